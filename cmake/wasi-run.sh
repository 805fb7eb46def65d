#!/bin/sh
# The tests' emulator for WebAssembly: runs MODULE.wasm through the copy of
# the web ZIP's launcher (app/elaborazioni-node.sh) that the build put beside
# it, named after it, as users run the program in the ZIP.
#
#   wasi-run.sh MODULE.wasm [ARGUMENT...]
module=$1
shift
exec sh "${module%.wasm}" "$@"
