#!/usr/bin/env bash
# Rebuilds a release from its build record and checks that it gives the same
# bytes: in a new Debian root with exactly the package versions the record
# names, from the source archive in the release, in other surroundings than
# the release was made in (packaging/release/in-root.sh names them).
#
#   packaging/release/rebuild.sh [--allow-missing-sources] [--test] DIR
#
# DIR holds a release as packaging/release/make-release.sh made it. Exits 0
# only when every file of DIR's SHA256SUMS but the build record itself
# (which names the day's state of the mirror), and every file the record
# lists as made by its build, comes out the same; otherwise it names each
# file that differs, or each recorded package version that the mirror no
# longer has. Needs mmdebstrap, as make-release.sh does. The suite, which the
# release ran on these bytes, is left out unless --test is given.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

options=()
tests=--no-tests
while [[ ${1:-} == --* ]]; do
  case $1 in
  --allow-missing-sources) options+=("$1") ;;
  --test) tests="" ;;
  *) echo "rebuild: unknown option $1" >&2 && exit 2 ;;
  esac
  shift
done
[[ -n ${1:-} && -f $1/SHA256SUMS ]] || { echo "rebuild: name a folder that holds a release" >&2 && exit 2; }
dist=$(realpath "$1")

shopt -s nullglob
records=("$dist"/*.buildinfo)
shopt -u nullglob
((${#records[@]} == 1)) || { echo "rebuild: $dist holds no single build record" >&2 && exit 1; }
record=${records[0]}
read -r archive_sum archive < <(sed -n 's/^Source-Archive: //p' "$record")
[[ -f $dist/$archive ]] || { echo "rebuild: the record names $archive, which $dist does not hold" >&2 && exit 1; }
[[ $(sha256sum "$dist/$archive" | cut -d ' ' -f 1) == "$archive_sum" ]] ||
  { echo "rebuild: $archive is not the source archive the record names" >&2 && exit 1; }
SOURCE_DATE_EPOCH=$(sed -n 's/^Source-Date-Epoch: //p' "$record")
export SOURCE_DATE_EPOCH

work=$(mktemp -d "${TMPDIR:-/tmp}/elaborazioni-rebuild.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "== rebuilding $archive from $(basename "$record")"
"$source_dir/packaging/release/make-release.sh" --no-check ${tests:+"$tests"} "${options[@]}" --source "$dist/$archive" --record "$record" \
  --elsewhere "$work/dist"

# compare LIST: each "SUM FILE" line of the list names a file that the
# rebuild must have made with that SHA-256.
differ=0
compare() {
  local list=$1 sum file
  while read -r sum file; do
    [[ $file == "$(basename "$record")" ]] && continue
    if [[ ! -f $work/dist/$file ]]; then
      echo "rebuild: $file was not made again ($list)" >&2
      differ=1
    elif [[ $(sha256sum "$work/dist/$file" | cut -d ' ' -f 1) != "$sum" ]]; then
      echo "rebuild: $file differs ($list)" >&2
      differ=1
    fi
  done
}
compare SHA256SUMS <"$dist/SHA256SUMS"
made=$(sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]*\) [0-9]* \(.*\)$/\1 \2/p' "$record")
[[ -n $made ]] || { echo "rebuild: $(basename "$record") lists no files that its build made" >&2 && exit 1; }
compare "the record's Checksums-Sha256" <<<"$made"
if ((differ)); then
  exit 1
fi
echo "the rebuild gives the same $(($(wc -l <"$dist/SHA256SUMS") - 1)) files, as SHA256SUMS and the record list them"
