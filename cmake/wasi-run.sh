#!/bin/sh
# Runs a WebAssembly module for WASI under Node.js, as an emulator runs a
# program: stdin, stdout, stderr, arguments and exit status are the module's.
#
#   wasi-run.sh MODULE.wasm [ARGUMENT...]
#
# Node.js reopens a closed stdin, stdout or stderr on /dev/null before any
# script of its own can see it: the descriptors are looked at here, and
# app/elaborazioni.mjs gives the module one that fails for each that was
# closed.
closed=""
{ true 3<&0; } 2>/dev/null || closed="$closed,0"
{ true 3>&1; } 2>/dev/null || closed="$closed,1"
true 3>&2 || closed="$closed,2"
exec node --no-warnings --experimental-wasi-unstable-preview1 "$(dirname "$0")/../app/elaborazioni.mjs" "closed=$closed" "$@"
