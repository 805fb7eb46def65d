// Runs elaborazioni, built for WASI preview 1, under Node.js:
//
//   node elaborazioni.mjs [closed=FD,...] [MODULE.wasm] [ARGUMENT...]
//
// MODULE is elaborazioni.wasm beside this file unless another is named.
// closed= names the descriptors that were closed before Node.js started,
// which it reopens on /dev/null before this can see them (cmake/wasi-run.sh
// finds them out for the tests).
import { openSync, readFileSync } from 'node:fs';
import { isatty } from 'node:tty';
import { fileURLToPath } from 'node:url';
import { WASI } from 'node:wasi';

let args = process.argv.slice(2);
let closed = new Set();
if (args[0]?.startsWith('closed=')) {
  closed = new Set(args[0].slice('closed='.length).split(',').filter(Boolean).map(Number));
  args = args.slice(1);
}
let module = fileURLToPath(new URL('elaborazioni.wasm', import.meta.url));
if (args[0]?.endsWith('.wasm')) {
  [module, ...args] = args;
}

// A descriptor for the module: one on which every read, or every write,
// fails, for one that was closed; a terminal opened again, since Node.js
// makes its own terminal descriptors non-blocking and a read on them would
// fail at once (on Linux, where /proc opens it again); otherwise the
// descriptor itself.
function descriptor(fd, mode) {
  if (closed.has(fd)) {
    return openSync('/dev/null', mode === 'r' ? 'w' : 'r');
  }
  if (isatty(fd) && process.platform === 'linux') {
    return openSync(`/proc/self/fd/${fd}`, mode);
  }
  return fd;
}

const wasi = new WASI({
  version: 'preview1',
  args: [module, ...args],
  env: {},
  stdin: descriptor(0, 'r'),
  stdout: descriptor(1, 'w'),
  stderr: descriptor(2, 'w'),
  returnOnExit: true,
});
const imports = { wasi_snapshot_preview1: wasi.wasiImport };
const instance = await WebAssembly.instantiate(await WebAssembly.compile(readFileSync(module)), imports);
process.exitCode = wasi.start(instance);
