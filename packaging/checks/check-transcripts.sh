#!/usr/bin/env bash
# Runs README's transcripts on a release, as a user types them. A transcript
# is a console block that a marker comment precedes, naming the release's
# files it starts with, or all of them:
#
#   <!-- transcript: in a folder with FILE... -->
#   <!-- transcript: in a copy of the release -->
#
# Each "$ " line runs in a new folder holding those files (the commands of a
# block share it), with the user's environment; the lines after it are what
# it must print, stdout and stderr together. In them "..." stands for any
# text, and a line of only "..." for any lines. Every console block must be
# a transcript.
#
#   packaging/checks/check-transcripts.sh RELEASE [README]
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$source_dir/packaging/checks/checks.sh"
release=${1:?name the release folder}
readme=${2:-$source_dir/README.md}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# pattern TEXT: the expected text as a bash pattern, the characters that
# patterns give a meaning to quoted, "..." as *.
pattern() {
  local text=$1 quoted=""
  text=${text//$'\n'...$'\n'/$'\n'...}
  [[ $text != ...$'\n'* ]] || text=...${text#...$'\n'}
  [[ $text != *$'\n'... ]] || text=${text%$'\n'...}...
  while [[ $text == *...* ]]; do
    quoted+=$(quote "${text%%...*}")"*"
    text=${text#*...}
  done
  quoted+=$(quote "$text")
  printf '%s' "$quoted"
}
quote() { printf '%s' "$1" | sed 's/[][\\*?()|+@!]/\\&/g'; }

# check COMMAND EXPECTED: runs the command in the block's folder.
check() {
  local output status=0 want
  output=$(as_user "$folder" "$1" </dev/null 2>&1) || status=$?
  want=$(pattern "$2")
  # shellcheck disable=SC2053 # the expected text is a pattern
  if ((status)); then
    fail "README's '$1' exits with $status: $output"
  elif [[ $output != $want ]]; then
    fail "README's '$1' prints:"$'\n'"$output"$'\n'"not:"$'\n'"$2"
  fi
}

blocks=0
marker="" folder="" command="" expected="" in_block=0
while IFS= read -r line || [[ -n $line ]]; do
  if ((in_block)); then
    if [[ $line == '```' || $line == '$ '* ]]; then
      [[ -z $command ]] || check "$command" "$expected"
      command=${line#'$ '} expected=""
      if [[ $line == '```' ]]; then
        in_block=0 command=""
      fi
    elif [[ -z $command ]]; then
      fail "README's transcript has output before its first command: $line"
    else
      expected+=${expected:+$'\n'}$line
    fi
  elif [[ $line =~ ^'<!-- transcript: in a folder with '(.+)' -->'$ ]]; then
    marker=${BASH_REMATCH[1]}
  elif [[ $line == '<!-- transcript: in a copy of the release -->' ]]; then
    marker=.
  elif [[ $line == '```console' ]]; then
    in_block=1 command="" expected=""
    blocks=$((blocks + 1))
    if [[ -z $marker ]]; then
      fail "a console block of README has no transcript marker before it"
      marker=-
    fi
    folder="$work/block-$blocks"
    mkdir "$folder"
    read -r -a files <<<"$marker"
    for file in "${files[@]}"; do
      [[ $file == - ]] || cp -r "$release/$file" "$folder/" || fail "README's transcript needs $file, which the release lacks"
    done
    marker=""
  elif [[ -n $line ]]; then
    marker=""
  fi
done <"$readme"
((blocks)) || fail "README has no transcript"
finish "README's $blocks transcripts print what it says"
