#!/usr/bin/env bash
# The package checks' helpers stop a script at a command that fails where no
# check expects it: at the top level, inside a function, and inside a command
# substitution, each with a FAIL line that names the command; a failed check
# (fail) is counted, and the script goes on.
#
#   tests/package_checks_stop.sh packaging/checks/checks.sh
set -uo pipefail
checks=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# run BODY: BODY as a script that sources the helpers first; its output.
run() {
  printf 'source %q\n%s\n' "$checks" "$1" >"$work/script"
  bash "$work/script" 2>&1
}

# stops NAME BODY: a script that sources the helpers and runs BODY must exit
# non-zero, name `false` in a FAIL line and never print "after".
stops() {
  local output code=0
  output=$(run "$2; echo after") || code=$?
  if ((code == 0)) || [[ $output == *after* || $output != *"FAIL: \`false\` failed"* ]]; then
    echo "not stopped $1 (status $code): $output"
    status=1
  fi
}
stops "at the top level" 'false'
stops "in a function" 'f() { false; echo inside; }; f'
# shellcheck disable=SC2016 # the scripts' own code, expanded where they run
stops "in a command substitution" 'f() { false; echo inside; }; x=$(f); echo "$x"'
# shellcheck disable=SC2016 # likewise
stops "in a substitution in a local" 'g() { local x; x=$(false; echo inside); echo "$x"; }; g'

# A failed check is counted, and finish reports it.
code=0
output=$(run 'fail one; fail two; echo after; finish done') || code=$?
if ((code != 1)) || [[ $output != *after* || $output != *"2 check(s) failed"* ]]; then
  echo "failed checks not counted (status $code): $output"
  status=1
fi
exit "$status"
