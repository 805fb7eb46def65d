#!/usr/bin/env bash
# Runs README's transcripts as a user types them. A transcript is a console
# block after a marker comment that says where it runs:
#
#   <!-- transcript: in a folder with FILE... -->   those files of a release
#   <!-- transcript: in a copy of the release -->   all of them
#   <!-- transcript: in the download folder -->     a new system's folder with
#                                                   the source archive
#   <!-- transcript: in the source folder -->       the tree unpacked there
#   <!-- transcript: with apt, adding the repository -->  a new Debian system
#   <!-- transcript: with apt, once a newer release is published -->
#   <!-- transcript: with apt, removing the repository -->
#
# Each "$ " line runs, and the lines after it are what it must print, stdout
# and stderr together; "..." stands for any text, a line of only "..." for
# any lines. Every console block must be a transcript.
#
#   packaging/checks/check-transcripts.sh RELEASE [README]
#   packaging/checks/check-transcripts.sh --place PLACE[,PLACE...] README RUNNER...
#
# The first runs the release's transcripts, each in a new folder with the
# user's environment; the second those of the places named (download,
# source, apt-add, apt-newer, apt-remove), as RUNNER... COMMAND, with
# TRANSCRIPT_PLACE set to the place.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$source_dir/packaging/checks/checks.sh"
runner=()
places=""
if [[ ${1:-} == --place ]]; then
  places=",${2:?name the places},"
  readme=${3:?name the README}
  runner=("${@:4}")
  ((${#runner[@]})) || { echo "check-transcripts: name the command that runs them" >&2 && exit 2; }
else
  release=${1:?name the release folder}
  readme=${2:-$source_dir/README.md}
fi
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

# check COMMAND EXPECTED: runs the command where its block runs.
check() {
  local output status=0 want
  if [[ $where != release ]]; then
    output=$(TRANSCRIPT_PLACE=$where "${runner[@]}" "$1" 2>&1) || status=$?
  else
    output=$(as_user "$folder" "$1" </dev/null 2>&1) || status=$?
  fi
  echo "\$ $1"
  tail -n 3 <<<"$output"
  want=$(pattern "$2")
  # shellcheck disable=SC2053 # the expected text is a pattern
  if ((status)); then
    fail "README's '$1' exits with $status: $(tail -n 20 <<<"$output")"
  elif [[ $output != $want ]]; then
    fail "README's '$1' prints:"$'\n'"$(tail -n 20 <<<"$output")"$'\n'"not:"$'\n'"$2"
  fi
}

# start MARKER: a block begins: where it runs, and, for a release's, its
# folder with the files it needs. Each run takes the blocks of its place.
start() {
  local files file
  blocks=$((blocks + 1))
  case $1 in
  '') fail "a console block of README has no transcript marker before it" && where=none ;;
  place:*) where=${1#place:} ;;
  *) where=release ;;
  esac
  if [[ $where != release && $places != *",$where,"* || $where == release && -n $places ]]; then
    where=none
  fi
  if [[ $where == release ]]; then
    folder="$work/block-$blocks"
    mkdir "$folder"
    read -r -a files <<<"$1"
    for file in "${files[@]}"; do
      cp -r "$release/$file" "$folder/" || fail "README's transcript needs $file, which the release lacks"
    done
  fi
  [[ $where == none ]] || ran=$((ran + 1))
}

# The places that a runner takes, by their markers' words.
declare -A named=(["in the download folder"]=download ["in the source folder"]=source
  ["with apt, adding the repository"]=apt-add ["with apt, once a newer release is published"]=apt-newer
  ["with apt, removing the repository"]=apt-remove)

blocks=0 ran=0
marker="" folder="" where="" command="" expected="" in_block=0
while IFS= read -r line || [[ -n $line ]]; do
  if ((in_block)); then
    if [[ $line == '```' || $line == '$ '* ]]; then
      [[ -z $command || $where == none ]] || check "$command" "$expected"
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
  elif [[ $line =~ ^'<!-- transcript: '(.+)' -->'$ && -n ${named[${BASH_REMATCH[1]}]:-} ]]; then
    marker=place:${named[${BASH_REMATCH[1]}]}
  elif [[ $line == '```console' ]]; then
    in_block=1 command="" expected=""
    start "$marker"
    marker=""
  elif [[ -n $line ]]; then
    marker=""
  fi
done <"$readme"
((ran)) || fail "README has no transcript to run here"
finish "README's $ran transcripts here print what it says"
