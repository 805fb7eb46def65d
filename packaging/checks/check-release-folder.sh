#!/usr/bin/env bash
# Checks what a release says it ran, and that packaging/release/rebuild.sh
# judges the folder it is given: a changed package, an edited record, a
# line gone from SHA256SUMS and a stray file must each stop it before any
# root is made, naming the file; and that the web ZIP's check reads nothing
# from another server on its port.
#
#   packaging/checks/check-release-folder.sh RELEASE_DIR RELEASE_LOG
#
# RELEASE_LOG is make-release.sh's output for that release.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$source_dir/packaging/checks/checks.sh"
source "$source_dir/cmake/manifest.sh"

dist=$(realpath "${1:?name a release folder}")
log=${2:?name the release log}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== what the release ran"
records=("$dist"/*.buildinfo)
record=${records[0]}
published=$(targets publish=true -- name)
while read -r preset; do
  grep -qE "^ $preset: 100% tests passed, 0 tests failed out of [1-9]" "$record" ||
    fail "the record names no passed suite of $preset"
done <<<"$published"
grep -qx "Package-Checks: packaging/checks/check-packages.sh, passed before the release was published" "$record" ||
  fail "the record does not say the package checks ran"
grep -qx "Package checks: passed" "$log" || fail "the release's output does not say the package checks passed"
sed -n '/^Tests:/,/^[^ ]/p' "$record" | sed '$d'

# stops NAME MESSAGE CHANGE: rebuild.sh on a copy of the release after the
# shell command CHANGE, run in it, stops within 30 s and says MESSAGE.
stops() {
  local name=$1 message=$2 copy="$work/$1" start=$SECONDS
  cp -r "$dist" "$copy"
  (cd "$copy" && eval "$3")
  if "$source_dir/packaging/release/rebuild.sh" "$copy" >"$work/$name.log" 2>&1; then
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

# The web ZIP's check with README's port taken by another server, which
# serves a folder of its own: it must say so and read nothing from it.
echo "== the web check with its port in use"
port=$(sed -n -E 's/^python3 -m http\.server .* ([0-9]+)$/\1/p' "$source_dir/README.md" | head -n 1)
mkdir -p "$work/web" "$work/other"
cp "$dist"/*-web.zip "$dist"/*-web.zip.sha256 "$work/web/"
python3 -m http.server --bind 127.0.0.1 --directory "$work/other" "$port" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
if "$source_dir/packaging/checks/check-packages.sh" "$work/web" >"$work/web.log" 2>&1; then
  fail "the web check passed with port $port in use"
elif ! grep -qF "port $port is in use" "$work/web.log" || grep -qF "does not serve" "$work/web.log"; then
  fail "the web check with port $port in use: $(grep FAIL "$work/web.log")"
else
  echo "  refused: $(grep -F "port $port is in use" "$work/web.log" | sed "s/^FAIL: //")"
fi
kill "$server"
wait "$server" 2>/dev/null || true

finish "the release says what it ran, and the rebuild judges the folder it is given"
