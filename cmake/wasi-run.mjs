// Runs a WebAssembly module for WASI preview 1 under Node.js, for
// cmake/wasi-run.sh, which names the descriptors that were closed:
//
//   node wasi-run.mjs closed=[,FD...] MODULE.wasm [ARGUMENT...]
import { openSync, readFileSync } from 'node:fs';
import { isatty } from 'node:tty';
import { WASI } from 'node:wasi';

const [closedList, module, ...args] = process.argv.slice(2);
const closed = new Set(closedList.replace(/^closed=/, '').split(',').filter(Boolean).map(Number));

// A descriptor for the module: one on which every read, or every write,
// fails, for one that was closed; a terminal opened again, since Node.js
// makes its own terminal descriptors non-blocking and a read on them would
// fail at once; otherwise the descriptor itself.
function descriptor(fd, mode) {
  if (closed.has(fd)) {
    return openSync('/dev/null', mode === 'r' ? 'w' : 'r');
  }
  if (isatty(fd)) {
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
const instance = await WebAssembly.instantiate(await WebAssembly.compile(readFileSync(module)), wasi.getImportObject());
process.exitCode = wasi.start(instance);
