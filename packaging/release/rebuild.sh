#!/usr/bin/env bash
# Checks a release folder and rebuilds it from its build record: in a new
# Debian root with exactly the package versions the record names, from the
# source archive in the folder, in other surroundings than the release was
# made in (packaging/release/in-root.sh names them).
#
#   packaging/release/rebuild.sh [--key KEYS] [--test] DIR
#
# First the folder itself: every file against SHA256SUMS and its .sha256
# file, no file that SHA256SUMS does not list, the signature with KEYS (the
# project's public key) where the release is signed, and the record against
# SHA256SUMS. Then the rebuild: every file but the record must come out the
# same. Each difference is named. --test also runs the suite.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

usage() {
  echo "rebuild: $*" >&2
  echo "usage: rebuild.sh [--key KEYS] [--test] DIR" >&2
  exit 2
}
options=()
tests=--no-tests
keys=""
folders=()
while (($#)); do
  case $1 in
  # The record says whether a source was missing; kept for old commands.
  --allow-missing-sources) ;;
  --test) tests="" ;;
  --key)
    [[ $# -ge 2 && -f $2 ]] || usage "--key needs the public key file"
    keys=$(realpath "$2") && shift
    ;;
  -*) usage "unknown option $1" ;;
  *) folders+=("$1") ;;
  esac
  shift
done
if ((${#folders[@]} != 1)) || [[ ! -f ${folders[0]}/SHA256SUMS ]]; then
  usage "name one folder that holds a release"
fi
dist=$(realpath "${folders[0]}")

differ=0
differs() {
  echo "rebuild: $*" >&2
  differ=1
}

echo "== the files in $dist"
# Every file against SHA256SUMS, and each .sha256 file against its file.
declare -A listed=()
while read -r sum file; do
  listed[$file]=$sum
  if [[ ! -f $dist/$file ]]; then
    differs "$file, which SHA256SUMS lists, is not in the folder"
  elif [[ $(sha256sum "$dist/$file" | cut -d ' ' -f 1) != "$sum" ]]; then
    differs "$file in the folder does not match SHA256SUMS"
  fi
done <"$dist/SHA256SUMS"
while IFS= read -r -d '' file; do
  file=${file#./}
  case $file in
  SHA256SUMS | SHA256SUMS.asc) ;;
  *.sha256)
    [[ -n ${listed[${file%.sha256}]:-} ]] || differs "$file is for a file that SHA256SUMS does not list"
    (cd "$dist/$(dirname "$file")" && sha256sum --quiet --status -c "$(basename "$file")") ||
      differs "$file does not check out"
    ;;
  *) [[ -n ${listed[$file]:-} ]] || differs "$file is in the folder, but not in SHA256SUMS" ;;
  esac
done < <(cd "$dist" && find . -type f -print0)

# The signature, with the key the caller names.
if [[ -f $dist/SHA256SUMS.asc ]]; then
  if [[ -n $keys ]]; then
    keyring=$(mktemp)
    gpg --dearmor <"$keys" >"$keyring"
    gpgv --keyring "$keyring" "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" 2>&1 | sed 's/^/  /' ||
      differs "SHA256SUMS.asc is not a good signature of SHA256SUMS by the key in $keys"
    rm -f "$keyring"
  else
    echo "  (the signature is not checked: name the project's public key with --key KEYS)"
  fi
elif [[ -n $keys ]]; then
  differs "the release is not signed: it holds no SHA256SUMS.asc"
fi

# The record, and what it says the build made, against SHA256SUMS.
shopt -s nullglob
records=("$dist"/*.buildinfo)
shopt -u nullglob
((${#records[@]} == 1)) || { echo "rebuild: $dist holds no single build record" >&2 && exit 1; }
record=${records[0]}
record_name=$(basename "$record")
declare -A made=()
while read -r sum size file; do
  made[$file]=$sum
  [[ ${listed[$file]:-} == "$sum" ]] || differs "the record's $file is not the one SHA256SUMS lists"
  [[ ! -f $dist/$file || $(stat -c %s "$dist/$file") == "$size" ]] || differs "the record's $file has another size"
done < <(sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]*\) \([0-9]*\) \(.*\)$/\1 \2 \3/p' "$record")
((${#made[@]})) || { echo "rebuild: $record_name lists no files that its build made" >&2 && exit 1; }
for file in "${!listed[@]}"; do
  [[ $file == "$record_name" || -n ${made[$file]:-} ]] || differs "$file is in SHA256SUMS, but not in the record"
done
read -r archive_sum archive < <(sed -n 's/^Source-Archive: //p' "$record")
[[ -f $dist/$archive && $(sha256sum "$dist/$archive" | cut -d ' ' -f 1) == "$archive_sum" ]] ||
  differs "the folder holds no source archive $archive as the record names it"
if ((differ)); then
  echo "rebuild: the folder is not the release its SHA256SUMS and record describe; nothing was rebuilt" >&2
  exit 1
fi
echo "   every file matches SHA256SUMS and the record"

# A release whose record says a source was missing rebuilds the same way.
[[ -z ${made[sources/MISSING]:-} ]] || options+=(--allow-missing-sources)
SOURCE_DATE_EPOCH=$(sed -n 's/^Source-Date-Epoch: //p' "$record")
export SOURCE_DATE_EPOCH

# Marked as make-release.sh marks its own, so that after a SIGKILL the next
# run of either removes it.
work=$(mktemp -d "${TMPDIR:-/tmp}/elaborazioni-release.rebuild.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "$$ $(cut -d ' ' -f 22 "/proc/$$/stat")" >"$work/.made-by-make-release"
echo "== rebuilding $archive from $record_name"
# make-release.sh cleans up after itself on SIGTERM, which a signal here
# is passed on as, and which it also gets if this is killed.
setpriv --pdeathsig TERM "$source_dir/packaging/release/make-release.sh" --no-check ${tests:+"$tests"} ${options[@]+"${options[@]}"} \
  --source "$dist/$archive" --record "$record" --elsewhere "$work/dist" &
release=$!
stop() {
  kill -TERM "$release" 2>/dev/null || true
  wait "$release" || true
  exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP
wait "$release"
trap - INT TERM HUP

# Every file the release lists but the record, which names the day's
# mirror, must come out the same.
for file in "${!listed[@]}"; do
  [[ $file != "$record_name" ]] || continue
  if [[ ! -f $work/dist/$file ]]; then
    differs "$file was not made again"
  elif [[ $(sha256sum "$work/dist/$file" | cut -d ' ' -f 1) != "${listed[$file]}" ]]; then
    differs "$file differs"
  fi
done
if ((differ)); then
  exit 1
fi
echo "the rebuild gives the same $((${#listed[@]} - 1)) files, as SHA256SUMS and the record list them"
