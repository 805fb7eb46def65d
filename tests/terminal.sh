#!/bin/sh
# Runs the program on a terminal, as a user meets it at a console: script(1)
# gives it a pseudo-terminal, and what the user types reaches it when this
# test sends it. One case a run:
#
#   terminal.sh CASE EXPECTED LINE_END DRAWS -- COMMAND...
#
# waits: both lines are on the screen while it waits; "xyz" and Enter end it
#   with status 0, the screen shows only their echo, and the whole line went
#   with it. file: the same with stdout on a file, which holds both lines
#   before Enter. pipe: with stdin a pipe it does not wait, and takes one
#   byte of it. probe: COMMAND says "stdin: terminal" on the terminal and
#   "stdin: not a terminal" from a file. full, closed: with stdout on a
#   full device or closed, it says so on the terminal and ends with the
#   write error's status at once, without waiting for Enter.
# EXPECTED is the file of the two lines; LINE_END is LF or CRLF, as the
# program ends a line in a file; DRAWS is 1 where the console draws its
# screen with escape sequences of its own (Wine's): then the screen must
# hold the text, not exactly these bytes.
set -u
case=$1 expected=$2 line_end=$3 draws=$4
shift 5
work=$(mktemp -d)
trap 'exec 3>&-; kill "$session" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
session=""
# How long the program may take to show its lines: under an emulator a
# start takes seconds.
limit=300
cr=$(printf '\r')
line_1=$(sed -n 1p "$expected")
line_2=$(sed -n 2p "$expected")

fail() {
  echo "FAIL ($case): $*"
  echo "screen: $(od -c "$work/screen" | head -n 12)"
  exit 1
}
# The command as script's shell reads it, each word quoted.
command=""
for word; do
  command="$command '$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'"
done
# start SHELL_COMMAND: a terminal of its own runs it; what the user types
# goes to descriptor 3, what the screen shows to $work/screen.
start() {
  mkfifo "$work/keys"
  exec 3<>"$work/keys"
  script -qefc "$1" /dev/null <"$work/keys" >"$work/screen" 2>&1 &
  session=$!
}
# text FILE: the file's text as the screen shows it: a move of the cursor
# forward as blanks, without other escape sequences or carriage returns.
escape=$(printf '\033')
forward="s/$escape\\[C/ /g"
for n in 1 2 3 4 5 6 7 8 9; do
  forward="$forward;s/$escape\\[${n}C/$(printf "%${n}s" "")/g"
done
text() {
  sed -e "$forward" -e "s/$escape\\[[0-9;?]*[A-Za-z]//g" "$1" | tr -d '\r'
}
# shows FILE TEXT [DRAWS]: within the limit, FILE holds exactly TEXT (or,
# on a console that draws, text that holds both lines).
shows() {
  i=0
  while [ "$i" -lt "$limit" ]; do
    if [ "${3:-$draws}" = 1 ]; then
      text "$1" | grep -qF "$line_2" && text "$1" | grep -qF "$line_1" && return 0
    else
      [ "$(cat "$1" 2>/dev/null; echo .)" = "$2." ] && return 0
    fi
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}
# ended: the session ends within the limit; its status in $status.
ended() {
  i=0
  while kill -0 "$session" 2>/dev/null; do
    [ "$i" -lt "$limit" ] || return 1
    sleep 0.1
    i=$((i + 1))
  done
  wait "$session"
  status=$?
  session=""
}
# After the program, a reader of the same terminal gets what it left
# (--foreground: in a group of its own it would be stopped for reading).
# shellcheck disable=SC2016 # for script's shell to expand
left='echo "left:[$(timeout --foreground 2 cat)]"'

case $case in
waits | file)
  screen_text="$line_1$cr
$line_2"
  redirect=""
  if [ "$case" = file ]; then
    redirect=" >'$work/output'"
    screen_text=""
  fi
  start "$command$redirect; : >'$work/ended'; $left"
  if [ "$case" = file ]; then
    want="$line_1
$line_2"
    [ "$line_end" = CRLF ] && want="$line_1$cr
$line_2"
    shows "$work/output" "$want" 0 || fail "the file does not hold both lines while it waits: $(od -c "$work/output" | head -n 8)"
  else
    shows "$work/screen" "$screen_text" || fail "both lines are not on the screen while it waits"
  fi
  sleep 1
  [ ! -e "$work/ended" ] || fail "it did not wait for Enter"
  printf 'xyz\r' >&3
  ended || fail "Enter did not end it"
  [ "$status" = 0 ] || fail "status $status"
  if [ "$draws" = 1 ]; then
    text "$work/screen" | grep -qF 'xyz' || fail "the screen does not show the typed line's echo"
    text "$work/screen" | grep -qx 'left:\[\]' || fail "it left part of the typed line for the next reader"
  else
    [ "$(cat "$work/screen"; echo .)" = "${screen_text}xyz$cr
left:[]$cr
." ] || fail "more than the echo on the screen, or part of the typed line left for the next reader"
  fi
  ;;
pipe)
  start "printf 'abc\\ndef\\n' | { $command; cat >'$work/rest'; }"
  ended || fail "it waited with stdin a pipe"
  [ "$status" = 0 ] || fail "status $status"
  [ "$draws" = 1 ] || shows "$work/screen" "$line_1$cr
$line_2" || fail "the screen does not show exactly both lines"
  [ "$(cat "$work/rest")" = "bc
def" ] || fail "it took more than one byte of the pipe: left '$(cat "$work/rest")'"
  ;;
full | closed)
  redirect=" >/dev/full"
  [ "$case" = full ] || redirect=" >&-"
  message=$(cat "$(dirname "$expected")/write-error.txt")
  start "$command$redirect"
  ended || fail "it waited for Enter after a failed write"
  [ "$status" = "$(sed -n 's/^write-error //p' "$(dirname "$expected")/exit-status.txt")" ] || fail "status $status"
  if [ "$draws" = 1 ]; then
    text "$work/screen" | grep -qxF "$message" || fail "the screen does not show '$message'"
  else
    [ "$(cat "$work/screen"; echo .)" = "$message$cr
." ] || fail "the screen does not show exactly '$message'"
  fi
  ;;
probe)
  echo abc >"$work/input"
  start "$command; $command <'$work/input'"
  ended || fail "the probe did not end"
  [ "$(text "$work/screen")" = "stdin: terminal
stdin: not a terminal" ] || fail "the probe does not tell a terminal from a file"
  ;;
*) fail "no such case" ;;
esac
echo "$case: passed"
