#!/usr/bin/env bash
# Checks a release folder and rebuilds it from its build record: in a new
# Debian root with exactly the package versions the record names, from the
# source archive in the folder, in other surroundings than the release was
# made in (packaging/release/in-root.sh names them).
#
#   packaging/release/rebuild.sh [--key KEYS] [--test] DIR
#
# First the folder itself, as sha256sum -c and README's per-file lines judge
# it: every file against SHA256SUMS, its own line in its .sha256 file,
# nothing that SHA256SUMS does not list (but the signatures of it and of
# the apt repository's index), the signature with KEYS (the
# project's public key, not revoked) where the release is signed, and the
# record against SHA256SUMS. Then the rebuild: every file but the record
# must come out the same. Each difference is named. --test also runs the
# suite.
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
# The key, as a keyring gpgv reads, removed on the way out.
keyring=""
if [[ -n $keys ]]; then
  keyring=$(mktemp)
  trap 'rm -f "$keyring" "$keyring.status"' EXIT
  if ! gpg --batch --with-colons --show-keys "$keys" 2>/dev/null | grep -q '^pub:' ||
    ! gpg --dearmor <"$keys" >"$keyring" 2>/dev/null; then
    usage "--key: $keys holds no OpenPGP public key (the project's KEYS, armoured)"
  fi
fi

differ=0
differs() {
  echo "rebuild: $*" >&2
  differ=1
}

echo "== the files in $dist"
# SHA256SUMS as sha256sum -c reads it ("HASH  NAME" or "HASH *NAME", a
# carriage return or not), and sha256sum -c itself on the files.
checksum_line='^([0-9a-f]{64}) [ *](.+)$'
declare -A listed=()
while IFS= read -r line || [[ -n $line ]]; do
  line=${line%$'\r'}
  if [[ $line =~ $checksum_line ]]; then
    listed[${BASH_REMATCH[2]}]=${BASH_REMATCH[1]}
  else
    differs "SHA256SUMS has a line that is not a file's checksum: $line"
  fi
done <"$dist/SHA256SUMS"
# Each file it fails is named; a failure it names no file for, as it is.
if ! sums=$(cd "$dist" && LC_ALL=C sha256sum --quiet -c SHA256SUMS 2>&1); then
  named=0
  while IFS= read -r line; do
    case $line in
    *': FAILED open or read') differs "${line%: FAILED open or read}, which SHA256SUMS lists, is not in the folder" ;;
    *': FAILED') differs "${line%: FAILED} in the folder does not match SHA256SUMS" ;;
    *) continue ;;
    esac
    named=1
  done <<<"$sums"
  ((named)) || differs "sha256sum -c SHA256SUMS fails: $sums"
fi
# Each file at the top has its .sha256 beside it, which holds its own line
# of SHA256SUMS and nothing else, as README's per-file check reads it.
for file in "${!listed[@]}"; do
  [[ $file != */* ]] || continue
  if [[ ! -f $dist/$file.sha256 || -L $dist/$file.sha256 ]]; then
    differs "$file has no $file.sha256 beside it"
    continue
  fi
  mapfile -t lines <"$dist/$file.sha256"
  line=${lines[0]:-} line=${line%$'\r'}
  if ((${#lines[@]} != 1)) || [[ ! $line =~ $checksum_line ]] ||
    [[ ${BASH_REMATCH[2]} != "$file" || ${BASH_REMATCH[1]} != "${listed[$file]}" ]]; then
    differs "$file.sha256 does not hold $file's line of SHA256SUMS alone"
  fi
done
# Nothing else: no file, link, folder or other entry that SHA256SUMS does
# not account for.
while IFS= read -r -d '' entry; do
  entry=${entry#./}
  if [[ $entry == SHA256SUMS || $entry == SHA256SUMS.asc || $entry == apt/InRelease || $entry == apt/Release.gpg ||
    -n ${listed[$entry]:-} ]]; then
    [[ -f $dist/$entry && ! -L $dist/$entry ]] || differs "$entry is not a plain file"
  elif [[ -L $dist/$entry || ! (-f $dist/$entry || -d $dist/$entry) ]]; then
    differs "$entry is in the folder, but is not a plain file or folder"
  elif [[ -d $dist/$entry ]]; then
    inside=0
    for file in "${!listed[@]}"; do
      [[ $file != "$entry"/* ]] || inside=1
    done
    ((inside)) || differs "$entry/ is a folder that SHA256SUMS lists nothing in"
  elif [[ $entry != *.sha256 || -z ${listed[${entry%.sha256}]:-} ]]; then
    differs "$entry is in the folder, but not in SHA256SUMS"
  fi
done < <(cd "$dist" && find . -mindepth 1 -print0)

# The signature, with the key the caller names: good, by that key, and the
# key not revoked (one that expired since the signature still vouches).
if [[ -f $dist/SHA256SUMS.asc ]]; then
  if [[ -n $keys ]]; then
    gpgv --status-fd 3 --keyring "$keyring" "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" 3>"$keyring.status" 2>&1 |
      sed 's/^/  /' || true
    grep -qE '^\[GNUPG:\] (GOODSIG|EXPKEYSIG) ' "$keyring.status" ||
      differs "SHA256SUMS.asc is not a good signature of SHA256SUMS by a key in $keys that is not revoked"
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
trap 'rm -rf "$work" ${keyring:+"$keyring" "$keyring.status"}' EXIT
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
