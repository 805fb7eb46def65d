// Runs elaborazioni.wasm, the program built for WASI, in a console view. A
// browser cannot block its page while the program reads: where it can
// suspend the module instead (WebAssembly's JavaScript Promise
// Integration), the program waits for a typed line and Enter, as at a
// console; elsewhere its stdin is empty, and it writes both lines and exits.
import { ConsoleStdout, Fd, File, OpenFile, WASI, WASIProcExit, wasi as defs } from './browser_wasi_shim/index.js';

// The output, a live region that screen readers read as it grows.
const log = document.getElementById('uscita');
const line = document.getElementById('riga');
const decoder = new TextDecoder();
const show = (text) => {
  log.textContent += text;
};

// stdin as a terminal gives it (canonical mode): each line once Enter is
// typed, edited in the input until then; Ctrl+D hands over what is typed,
// or at the start of a line ends the input; Ctrl+C ends the program as
// SIGINT would, with status 130. What is typed is echoed to the output as
// it is handed over; once the program has ended the input goes.
const interrupted = 130;
class TypedLines extends Fd {
  constructor() {
    super();
    this.pending = new Uint8Array();
    this.ended = false;
    this.waiting = null;
    this.interrupt = null;
  }

  // The line, once the program runs.
  start() {
    line.hidden = false;
    line.focus();
    line.addEventListener('keydown', (event) => this.key(event));
    // As wide as what is typed, so that it follows the output as a cursor.
    line.addEventListener('input', () => {
      line.style.width = `${line.value.length + 1}ch`;
    });
  }

  hand(text) {
    show(text);
    this.pending = new Uint8Array([...this.pending, ...new TextEncoder().encode(text)]);
    line.value = '';
    line.style.width = '';
    this.waiting?.();
  }

  key(event) {
    const control = event.ctrlKey && !event.altKey && !event.metaKey;
    if (event.key === 'Enter') {
      this.hand(`${line.value}\n`);
    } else if (control && event.key === 'd') {
      if (line.value) {
        this.hand(line.value);
      } else {
        this.ended = true;
        this.waiting?.();
      }
    } else if (control && event.key === 'c' && line.selectionStart === line.selectionEnd) {
      show(`${line.value}^C\n`);
      this.interrupt?.(new WASIProcExit(interrupted));
    } else {
      return;
    }
    event.preventDefault();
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
const stdin = suspends ? new TypedLines() : new OpenFile(new File([]));
const output = new ConsoleStdout((bytes) => show(decoder.decode(bytes, { stream: true })));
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

// Opened as a file, a browser may load the page's modules and still not
// fetch the program: then the page says so, as where it loads no module.
const loaded = await WebAssembly.instantiateStreaming(fetch('elaborazioni.wasm'), imports).catch((error) => {
  if (location.protocol !== 'file:') {
    throw error;
  }
  document.getElementById('non-avviabile').hidden = false;
  return null;
});
if (loaded) {
  await run(loaded.instance);
}

async function run(instance) {
  document.getElementById('istruzioni').textContent = suspends
    ? 'Il programma scrive due righe e aspetta: scrivi una riga e premi Invio.'
    : 'Questo browser non può sospendere il programma mentre legge: il programma scrive due righe e ' +
      'termina subito, come con lo standard input vuoto.';
  document.getElementById('console').hidden = false;
  if (suspends) {
    stdin.start();
  }
  const status = await exitStatus(instance);
  // The end on a line of its own, right below the output, whether or not a
  // typed line ended the last one; nothing more can be typed, and the focus
  // goes to the end's line, where a screen reader reads it.
  line.remove();
  document.getElementById('istruzioni').textContent = 'Il programma è terminato: ricarica la pagina per ' +
    'avviarlo di nuovo.';
  show(log.textContent.endsWith('\n') ? '' : '\n');
  const end = document.createElement('span');
  end.tabIndex = -1;
  end.textContent = `[elaborazioni è terminato con lo stato ${status}]`;
  log.append(end, '\n');
  end.focus();
}

// The program's exit status: 0 where it returns, else the one it exits with.
async function exitStatus(instance) {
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
    return error.code;
  }
  return 0;
}
