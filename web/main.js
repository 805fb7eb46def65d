// Runs elaborazioni.wasm, the program built for WASI, in a terminal view. A
// browser cannot block its page while the program reads: where it can
// suspend the module instead (WebAssembly's JavaScript Promise
// Integration), the program waits for a typed line and Enter, as at a
// console; elsewhere its stdin is empty, and it writes both lines and exits.
import { Terminal } from './xterm.mjs';
import { ConsoleStdout, Fd, File, OpenFile, WASI, WASIProcExit, wasi as defs } from './browser_wasi_shim/index.js';

// The input's label for screen readers, in the page's language.
Terminal.strings.promptLabel = 'Riga da scrivere al programma';
const term = new Terminal({ convertEol: true, cursorBlink: true, rows: 12, cols: 80 });
term.open(document.getElementById('terminal'));
// Tab and Shift+Tab move the focus on, as everywhere else on a page.
term.attachCustomKeyEventHandler((event) => event.key !== 'Tab');
term.focus();
// The terminal's rows are hidden from screen readers: the output, and the
// end, also go to a live region that they read.
const log = document.getElementById('uscita');
const decoder = new TextDecoder();

// As many columns as the page's width holds, up to 80, so that on a phone
// the lines wrap rather than the page scrolling sideways.
function fit() {
  const context = document.createElement('canvas').getContext('2d');
  context.font = `${term.options.fontSize}px ${term.options.fontFamily}`;
  const cell = context.measureText('0'.repeat(20)).width / 20;
  const width = document.getElementById('terminal').clientWidth;
  term.resize(Math.max(20, Math.min(80, Math.floor(width / cell) - 1)), term.rows);
}
fit();
addEventListener('resize', fit);

// stdin as a terminal gives it (canonical mode): each line once Enter is
// typed, echoed as it is typed; Backspace takes back a character, across a
// wrapped row too (reverse wraparound); Ctrl+D hands over what is typed, or
// at the start of a line ends the input; Ctrl+C ends the program as SIGINT
// would, with status 130. Escape sequences (arrows, Home, F-keys) are
// dropped whole. Once the program has ended nothing is echoed.
const interrupted = 130;
class TypedLines extends Fd {
  constructor() {
    super();
    this.pending = new Uint8Array();
    this.typed = '';
    this.ended = false;
    this.closed = false;
    this.waiting = null;
    this.interrupt = null;
    term.write('\x1b[?45h');
    term.onData((data) => this.type(data));
  }

  hand(text) {
    this.pending = new Uint8Array([...this.pending, ...new TextEncoder().encode(text)]);
    this.typed = '';
    this.waiting?.();
  }

  type(data) {
    if (this.closed) {
      return;
    }
    for (let i = 0; i < data.length; i += 1) {
      const character = data[i];
      if (character === '\x1b') {
        // ESC [ parameters final, ESC O final, or ESC and one character.
        if (data[i + 1] === '[') {
          i += 2;
          while (i < data.length && !/[@-~]/.test(data[i])) {
            i += 1;
          }
        } else {
          i += data[i + 1] === 'O' ? 2 : 1;
        }
      } else if (character === '\r') {
        term.write('\r\n');
        this.hand(`${this.typed}\n`);
      } else if (character === '\x7f' || character === '\b') {
        if (this.typed) {
          this.typed = [...this.typed].slice(0, -1).join('');
          term.write('\b \b');
        }
      } else if (character === '\x04') {
        if (this.typed) {
          this.hand(this.typed);
        } else {
          this.ended = true;
          this.waiting?.();
        }
      } else if (character === '\x03') {
        term.write('^C\r\n');
        this.interrupt?.(new WASIProcExit(interrupted));
      } else if (character >= ' ') {
        this.typed += character;
        term.write(character);
      }
    }
  }

  // Resolves once there is something to read, or the input has ended;
  // rejects with the program's end on Ctrl+C.
  ready() {
    if (this.pending.length || this.ended) {
      return Promise.resolve();
    }
    return new Promise((resolve, reject) => {
      this.waiting = resolve;
      this.interrupt = reject;
    });
  }

  fd_fdstat_get() {
    const fdstat = new defs.Fdstat(defs.FILETYPE_CHARACTER_DEVICE, 0);
    fdstat.fs_rights_base = BigInt(defs.RIGHTS_FD_READ);
    return { ret: defs.ERRNO_SUCCESS, fdstat };
  }

  fd_read(size) {
    const data = this.pending.slice(0, size);
    this.pending = this.pending.slice(data.length);
    return { ret: defs.ERRNO_SUCCESS, data };
  }
}

const suspends = typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function';
document.getElementById('istruzioni').textContent = suspends
  ? 'Il programma scrive due righe e aspetta: scrivi una riga e premi Invio.'
  : 'Questo browser non può sospendere il programma mentre legge: il programma scrive due righe e ' +
    'termina subito, come con lo standard input vuoto.';
const stdin = suspends ? new TypedLines() : new OpenFile(new File([]));
const output = new ConsoleStdout((bytes) => {
  term.write(bytes);
  log.textContent += decoder.decode(bytes, { stream: true });
});
const wasi = new WASI(['elaborazioni'], [], [stdin, output, output]);

const imports = { wasi_snapshot_preview1: { ...wasi.wasiImport } };
if (suspends) {
  const read = wasi.wasiImport.fd_read;
  imports.wasi_snapshot_preview1.fd_read = new WebAssembly.Suspending(async (fd, iovs, count, nread) => {
    if (fd === 0) {
      await stdin.ready();
    }
    return read(fd, iovs, count, nread);
  });
}

const { instance } = await WebAssembly.instantiateStreaming(fetch('elaborazioni.wasm'), imports);
let status = 0;
try {
  wasi.inst = instance;
  if (suspends) {
    await WebAssembly.promising(instance.exports._start)();
  } else {
    instance.exports._start();
  }
} catch (error) {
  if (!(error instanceof WASIProcExit)) {
    throw error;
  }
  status = error.code;
}
// The end on a line of its own, right below the output, whether or not a
// typed line ended the last one.
await new Promise((resolve) => term.write('', resolve));
const end = `[elaborazioni è terminato con lo stato ${status}]`;
term.write(`${term.buffer.active.cursorX === 0 ? '' : '\r\n'}${end}\r\n`);
log.textContent += `\n${end}`;
// Ended: nothing more is echoed, and the cursor stops and hides.
if (suspends) {
  stdin.closed = true;
}
term.options.cursorBlink = false;
term.write('\x1b[?25l');
