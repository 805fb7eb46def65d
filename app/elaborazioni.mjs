// Runs a module built for WASI preview 1 under Node.js, for the launcher
// beside it (elaborazioni-node.sh, `elaborazioni` in the web ZIP), which
// starts it as
//
//   node elaborazioni.mjs closed=FD,... MODULE.wasm [ARGUMENT...]
//
// closed= names the descriptors that were closed before Node.js started,
// which it reopens on /dev/null before this can see them. Both come from
// the launcher, never from the user's arguments, which follow them.
import { openSync, readFileSync } from 'node:fs';
import { isatty } from 'node:tty';
import { WASI } from 'node:wasi';

const [channel, module, ...args] = process.argv.slice(2);
if (!channel?.startsWith('closed=') || !module) {
  process.stderr.write('elaborazioni.mjs: avvialo con il lanciatore accanto: sh elaborazioni\n');
  process.exit(2);
}
const closed = new Set(channel.slice('closed='.length).split(',').filter(Boolean).map(Number));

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
