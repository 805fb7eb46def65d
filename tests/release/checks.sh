# shellcheck shell=bash
# Sourced by the package checks. A failed check is one FAIL line, counted,
# and the script goes on to the next; a command that fails where no check
# expects it stops the script with a FAIL line that names the command, also
# inside a function or a command substitution (inherit_errexit). As bash
# has it, errexit is off in a command whose status a condition tests
# (`if f`, `f || fail ...`), in a function called there too.
set -eEuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: \`$BASH_COMMAND\` failed with status $? (${BASH_SOURCE[0]##*/}, line $LINENO)" >&2' ERR

failures=0

# fail MESSAGE...: one failed check.
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# change_byte FILE: one byte in the middle of the file made another.
change_byte() {
  local offset byte
  offset=$(($(stat -c %s "$1") / 2))
  byte=$(od -An -tu1 -j "$offset" -N1 "$1" | tr -d ' ')
  printf '%b' "\\0$(printf %03o $(((byte + 1) % 256)))" | dd of="$1" bs=1 seek="$offset" conv=notrunc 2>/dev/null
}

# as_user DIR COMMAND: the command as a user types it, in DIR: bash with a
# new home, a Debian user's PATH, and nothing else of this environment
# (no GNUPGHOME, no CI variable). The caller's $work holds the home.
as_user() {
  local home=${work:?}/user-home
  mkdir -p "$home"
  (cd "$1" && exec env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 bash -c "$2")
}

# finish MESSAGE: exits 1 if any check failed, else shows the message.
finish() {
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "$1"
}
