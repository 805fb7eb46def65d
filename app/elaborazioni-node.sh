#!/bin/sh
# Runs the WebAssembly module beside this file under Node.js 18 or newer, as
# the native program runs: in the web ZIP as `elaborazioni`, for
# elaborazioni.wasm; the tests put a copy beside each module they run, named
# after it.
#
#   sh elaborazioni [ARGUMENT...]
#   elaborazioni [ARGUMENT...]     (on PATH, itself or through a symlink)
#
# Node.js reopens a closed stdin, stdout or stderr on /dev/null before any
# script of its own can see it: they are looked at here, and
# elaborazioni.mjs, beside this file, gives the module a descriptor that
# fails for each that was closed. The arguments go to the program.
# Through a symlink, as on PATH: the files are beside the launcher itself.
self=$0
while [ -L "$self" ]; do
  link=$(readlink "$self")
  case $link in
  /*) self=$link ;;
  *) self=$(dirname "$self")/$link ;;
  esac
done
here=$(dirname "$self")
closed=""
{ true 3<&0; } 2>/dev/null || closed="$closed,0"
{ true 3>&1; } 2>/dev/null || closed="$closed,1"
true 3>&2 || closed="$closed,2"
exec node --no-warnings --experimental-wasi-unstable-preview1 "$here/elaborazioni.mjs" "closed=$closed" \
  "$self.wasm" "$@"
