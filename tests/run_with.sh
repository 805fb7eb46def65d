#!/bin/sh
# Runs a program with the descriptors check_program.cmake cannot arrange
# through CMake, each option in turn, then the program:
#
#   run_with.sh [close-stdin] [close-stdout] [append-limited FILE] [keep-rest FILE] -- PROGRAM [ARG...]
#
# append-limited appends stdout to FILE under a file-size limit of one
# 512-byte block, with SIGXFSZ ignored, so that a write past it fails with
# EFBIG. keep-rest runs the program as a child and then copies what it left
# of stdin to FILE, as the next reader of the same input would get it.
rest=""
while [ "$1" != "--" ]; do
  case $1 in
  close-stdin) exec <&- ;;
  close-stdout) exec >&- ;;
  append-limited)
    trap '' XFSZ
    ulimit -f 1
    exec >>"$2"
    shift
    ;;
  keep-rest)
    rest=$2
    shift
    ;;
  *) echo "run_with.sh: unknown option $1" >&2 && exit 2 ;;
  esac
  shift
done
shift
if [ -z "$rest" ]; then
  exec "$@"
fi
status=0
"$@" || status=$?
cat >"$rest"
exit "$status"
