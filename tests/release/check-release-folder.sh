#!/usr/bin/env bash
# Checks what a release says it ran, and that the rebuild (python3 -m release rebuild)
# judges the folder it is given: a changed package, an edited record, a
# line gone from SHA256SUMS and a stray file must each stop it before any
# root is made, naming the file.
#
#   tests/release/check-release-folder.sh RELEASE_DIR RELEASE_LOG
#
# RELEASE_LOG is python3 -m release make's output for that release.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$source_dir/tests/release/checks.sh"
# release.json's targets, through the release tool.
targets() { PYTHONPATH=$source_dir /usr/bin/python3 -P -m release query targets "$@"; }

dist=$(realpath "${1:?name a release folder}")
log=${2:?name the release log}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== what the release ran"
records=("$dist"/*.buildinfo)
record=${records[0]}
# Every target, published or not, was built and tested in the root.
all=$(targets --show name)
while read -r preset; do
  grep -qE "^ $preset: 100% tests passed, 0 tests failed out of [1-9]" "$record" ||
    fail "the record names no passed suite of $preset"
done <<<"$all"
grep -qx "Package-Checks: python3 -m release check-packages, passed before the release was published" "$record" ||
  fail "the record does not say the package checks ran"
grep -qx "Package checks: passed" "$log" || fail "the release's output does not say the package checks passed"
sed -n '/^Tests:/,/^[^ ]/p' "$record" | sed '$d'

# stops NAME MESSAGE CHANGE: README's rebuild on a copy of the release after the
# shell command CHANGE, run in it, stops within 30 s and says MESSAGE.
stops() {
  local name=$1 message=$2 copy="$work/$1" start=$SECONDS
  cp -r "$dist" "$copy"
  (cd "$copy" && eval "$3")
  if env -C "$source_dir" python3 -m release rebuild "$copy" >"$work/$name.log" 2>&1; then
    fail "$name: the rebuild passed"
  elif ! grep -qF -- "$message" "$work/$name.log"; then
    fail "$name: the rebuild does not say '$message': $(tail -n 3 "$work/$name.log")"
  elif ((SECONDS - start > 30)); then
    fail "$name: the rebuild stopped only after $((SECONDS - start)) s"
  else
    echo "  $name: $(grep -F -- "$message" "$work/$name.log" | head -n 1)"
  fi
  rm -rf "$copy"
}
echo "== the rebuild checks the folder first"
debs=("$dist"/*_riscv64.deb "$dist"/*.deb)
deb=${debs[0]##*/}
stops changed-package "$deb in the folder does not match SHA256SUMS" "change_byte $deb"
stops edited-record "the record's $deb is not the one SHA256SUMS lists" \
  "sed -i -E 's/^ [0-9a-f]{64}( [0-9]+ $deb)\$/ $(printf '0%.0s' {1..64})\\1/' ${record##*/}"
stops line-gone "$deb is in the folder, but not in SHA256SUMS" "sed -i '/  $deb\$/d' SHA256SUMS"
stops stray-file "notes.txt is in the folder, but not in SHA256SUMS" "echo note >notes.txt"

finish "the release says what it ran, and the rebuild judges the folder it is given"
