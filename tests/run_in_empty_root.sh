#!/bin/sh
# Runs the program as the only file in an otherwise empty root folder: only a
# program that loads nothing from the system can start there.
#
#   run_in_empty_root.sh PROGRAM EXPECTED_OUTPUT [cross]
#
# Exits 77, which CTest reports as skipped, where the machine allows neither
# chroot nor chroot in a user namespace, or, with "cross", where the kernel
# cannot start the program's architecture without an emulator.
set -u
program=$1
expected=$2
cross=${3:-}

skip() {
  echo "skipped: $*"
  exit 77
}

if chroot / true 2>/dev/null; then
  set -- chroot
elif unshare --map-root-user chroot / true 2>/dev/null; then
  set -- unshare --map-root-user chroot
else
  skip "this machine allows neither chroot nor unshare --map-root-user chroot"
fi
if [ -n "$cross" ] && ! "$program" </dev/null >/dev/null 2>&1; then
  skip "this kernel cannot start $program without an emulator"
fi

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/root"
cp "$program" "$work/root/elaborazioni" || exit 1

"$@" "$work/root" /elaborazioni </dev/null >"$work/stdout" 2>"$work/stderr"
status=$?

failed=0
if ! cmp -s "$expected" "$work/stdout"; then
  echo "stdout differs from the expected two lines:"
  od -c "$work/stdout" | head -n 20
  failed=1
fi
if [ -s "$work/stderr" ]; then
  echo "stderr is not empty:"
  cat "$work/stderr"
  failed=1
fi
if [ "$status" -ne 0 ]; then
  echo "exit status: expected 0, actual $status"
  failed=1
fi
exit "$failed"
