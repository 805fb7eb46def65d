// Serves the web page on 127.0.0.1 and drives it in a headless Chromium as
// a person would: the two lines, the wait, a line typed and edited as on a
// terminal, the end and its status; what a screen reader and the keyboard
// reach; axe-core's WCAG 2.2 A and AA rules on each state; a phone's width;
// screenshots at 1280 and 320 px in SCREENSHOTS. Each check says below what
// it requires.
//
//   node check_page.mjs PAGE MODULES CHROMIUM EXPECTED SCREENSHOTS [no-suspend]
//   node check_page.mjs PAGE MODULES CHROMIUM EXPECTED SCREENSHOTS file README
//
// "no-suspend" opens it as a browser without JavaScript Promise Integration
// would; "file" opens it from the file system, where it must say how to
// serve it (README's command), and without JavaScript.
import { readFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { extname, join, normalize } from 'node:path';

const [page, modules, chromium, expectedFile, screenshots, mode, readme] = process.argv.slice(2);
const suspend = mode !== 'no-suspend';
const puppeteer = createRequire(join(modules, 'puppeteer-core', 'package.json'))('puppeteer-core');
const expected = readFileSync(expectedFile, 'utf8').trimEnd().split('\n');
const exitLine = (status) => `[elaborazioni è terminato con lo stato ${status}]`;

const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.txt': 'text/plain; charset=utf-8' };
const requests = [];
const server = createServer((request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^\/+/, '');
  const file = join(page, path || 'index.html');
  requests.push(path);
  if (!file.startsWith(page) || !existsSync(file)) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
  response.end(readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

const failures = [];
const browser = await puppeteer.launch({ executablePath: chromium, headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });

// The terminal's rows as text; waiting for one; the rows up to the last
// that is not blank.
const rowsOf = (tab) => tab.evaluate(() => [...document.querySelectorAll('.xterm-rows > div')]
  .map((row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd()));
const waitForRow = (tab, line, timeout = 10000) => tab.waitForFunction((text) => [...document
  .querySelectorAll('.xterm-rows > div')].some((row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd() === text),
{ timeout }, line);
const upToLast = (rows) => rows.slice(0, rows.findLastIndex((line) => line !== '') + 1);

// Opened from the file system, and served to a browser without JavaScript.
async function fromFile() {
  // README's command that serves the page, from its sh blocks.
  const serve = readFileSync(readme, 'utf8').split('\n').find((line) => line.startsWith('python3 -m http.server '));
  const tab = await browser.newPage();
  await tab.goto(`file://${join(page, 'index.html')}`);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const shown = await tab.evaluate(() => {
    const notice = document.getElementById('non-avviabile');
    return notice && !notice.hidden && notice.offsetHeight > 0 ? notice.textContent.replace(/\s+/g, ' ') : '';
  });
  if (!shown) {
    failures.push('opened from a file, the page does not say that it cannot run');
  } else if (!serve || !shown.includes(serve)) {
    failures.push(`opened from a file, the page does not give README's command "${serve}": ${shown}`);
  }
  await tab.screenshot({ path: join(screenshots, 'page-file.png') });
  // Served, but without JavaScript: the page says the same.
  const plain = await browser.newPage();
  await plain.setJavaScriptEnabled(false);
  await plain.goto(url);
  const text = (await plain.evaluate(() => document.body.innerText)).replace(/\s+/g, ' ');
  if (!serve || !text.includes(serve)) {
    failures.push(`without JavaScript, the page does not give README's command "${serve}": ${text}`);
  }
  return 'opened from a file: says it cannot run, and how to serve it';
}

// The page as it is used, with or without promise integration.
async function inUse() {
  const tab = await browser.newPage();
  const errors = [];
  tab.on('pageerror', (error) => errors.push(`page error: ${error.message}`));
  tab.on('console', (message) => message.type() === 'error' && errors.push(`console: ${message.text()}`));
  tab.on('requestfailed', (request) => errors.push(`request failed: ${request.url()}`));
  // Nothing may come from anywhere but the page's own server.
  await tab.setRequestInterception(true);
  tab.on('request', (request) => {
    if (request.url().startsWith(url)) {
      request.continue();
    } else {
      errors.push(`request elsewhere: ${request.url()}`);
      request.abort();
    }
  });
  if (!suspend) {
    await tab.evaluateOnNewDocument(() => { delete WebAssembly.Suspending; });
  }
  await tab.setViewport({ width: 1280, height: 800 });
  await tab.goto(url);
  // axe-core's automatic WCAG checks, on each state of the page.
  await tab.addScriptTag({ path: join(modules, 'axe-core', 'axe.min.js') });
  const audit = async (state) => {
    const violations = await tab.evaluate(async () => (await window.axe.run(document, {
      runOnly: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] })).violations
      .map((violation) => `${violation.id} (${violation.nodes.map((node) => node.target.join(' ')).join(', ')})`));
    failures.push(...violations.map((violation) => `axe, ${state}: ${violation}`));
  };
  await audit('loaded');
  await waitForRow(tab, expected[1]).catch(() => failures.push('the second line never showed'));
  let lines = await rowsOf(tab);
  for (const line of expected) {
    if (!lines.includes(line)) {
      failures.push(`no line "${line}" in the terminal`);
    }
  }
  if (suspend) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    if ((await rowsOf(tab)).includes(exitLine(0))) {
      failures.push('the program did not wait for Enter');
    }
    await audit('waiting');
    await tab.click('#terminal');
    // A terminal's line editing: keys that send escape sequences put
    // nothing in the line, and Backspace takes back a row that wrapped.
    for (const key of ['ArrowLeft', 'ArrowUp', 'Home', 'Delete', 'F1', 'PageUp']) {
      await tab.keyboard.press(key);
    }
    await tab.keyboard.type('x'.repeat(40));
    for (let i = 0; i < 40; i += 1) {
      await tab.keyboard.press('Backspace');
    }
    await tab.keyboard.type('ok');
    await tab.keyboard.press('Enter');
  }
  await waitForRow(tab, exitLine(0)).catch(() => failures.push(`no "${exitLine(0)}" in the terminal`));
  await audit('ended');
  // Once it has ended, nothing typed shows.
  if (suspend) {
    await tab.keyboard.type('zz');
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  lines = await rowsOf(tab);
  // No blank line in between.
  const shown = upToLast(lines);
  const wanted = [...expected.slice(0, -1), suspend ? `${expected.at(-1)}ok` : expected.at(-1), exitLine(0)];
  if (JSON.stringify(shown) !== JSON.stringify(wanted)) {
    failures.push(`the terminal shows ${JSON.stringify(shown)}, not ${JSON.stringify(wanted)}`);
  }
  // A screen reader finds both lines and the end in Chromium's
  // accessibility tree; no label there is xterm's English one.
  const names = [];
  const walk = (node) => {
    names.push(node.name ?? '');
    (node.children ?? []).forEach(walk);
  };
  walk(await tab.accessibility.snapshot({ interestingOnly: false }));
  const tree = names.join('\n');
  for (const line of [...expected, exitLine(0)]) {
    if (!tree.includes(line)) {
      failures.push(`the accessibility tree lacks "${line}"`);
    }
  }
  if (tree.includes('Terminal input')) {
    failures.push('the accessibility tree has the English label "Terminal input"');
  }
  // Tab leaves the terminal for the next link.
  await tab.focus('.xterm-helper-textarea');
  await tab.keyboard.press('Tab');
  const focused = await tab.evaluate(() => document.activeElement?.textContent);
  if (focused !== 'Licenze') {
    failures.push(`Tab from the terminal reaches "${focused}", not the link "Licenze"`);
  }
  const instructions = await tab.evaluate(() => document.getElementById('istruzioni')?.innerText.trim() ?? '');
  if (!instructions) {
    failures.push('the page shows no line of instructions');
  }
  const name = `page-${suspend ? 'suspends' : 'no-suspend'}`;
  await tab.screenshot({ path: join(screenshots, `${name}-1280.png`) });
  // On a phone's width the page does not scroll sideways, and the lines,
  // wrapped, are all there.
  await tab.setViewport({ width: 320, height: 640 });
  await new Promise((resolve) => setTimeout(resolve, 300));
  const narrow = await tab.evaluate(() => ({ scroll: document.documentElement.scrollWidth, width: innerWidth,
    right: document.querySelector('.xterm-screen').getBoundingClientRect().right,
    text: [...document.querySelectorAll('.xterm-rows > div')].map((row) => row.textContent).join('') }));
  if (narrow.scroll > narrow.width) {
    failures.push(`at 320 px wide the page is ${narrow.scroll} px wide and scrolls sideways`);
  }
  if (narrow.right > narrow.width) {
    failures.push(`at 320 px wide the terminal reaches ${Math.round(narrow.right)} px: its lines are cut`);
  }
  const flat = (text) => text.replace(/[\s\u00a0]+/g, ' ').trim();
  for (const line of wanted) {
    if (!flat(narrow.text).includes(flat(line))) {
      failures.push(`at 320 px wide the terminal lacks "${line}"`);
    }
  }
  await tab.screenshot({ path: join(screenshots, `${name}-320.png`) });

  // Ctrl+D at the start of the line ends the input: the program reads the
  // end and exits with 0; Ctrl+C ends it as SIGINT does, with 130.
  if (suspend) {
    for (const [key, end, status] of [['KeyD', '', 0], ['KeyC', '^C', 130]]) {
      const other = await browser.newPage();
      other.on('pageerror', (error) => errors.push(`page error: ${error.message}`));
      await other.goto(url);
      await waitForRow(other, expected[1]);
      await other.click('#terminal');
      await other.keyboard.down('Control');
      await other.keyboard.press(key);
      await other.keyboard.up('Control');
      const finished = await waitForRow(other, exitLine(status), 5000).then(() => true, () => false);
      const got = upToLast(await rowsOf(other));
      const want = [...expected.slice(0, -1), `${expected.at(-1)}${end}`, exitLine(status)];
      if (!finished || JSON.stringify(got) !== JSON.stringify(want)) {
        failures.push(`Ctrl+${key.slice(3)}: the terminal shows ${JSON.stringify(got)}, not ${JSON.stringify(want)}`);
      }
      await other.close();
    }
  }
  failures.push(...errors);
  return `${url}: ${suspend ? 'waited for Enter, then exited with 0' : 'printed both lines and exited with 0'}`;
}

let done;
try {
  done = mode === 'file' ? await fromFile() : await inUse();
} finally {
  await browser.close();
  server.close();
}
if (failures.length) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log(done);
