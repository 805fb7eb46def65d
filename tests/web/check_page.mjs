// Drives the web page, served at URL by README's command, in a headless
// browser, Chromium or Firefox (over WebDriver BiDi), as a person would: the two
// lines, the wait, a line typed and edited as on a terminal, the end and
// its status; what a screen reader and the keyboard reach; axe-core's
// WCAG 2.2 A and AA rules on each state; 200% zoom and a phone's width;
// screenshots at 1280 and 320 px in SCREENSHOTS. Each check says below
// what it requires.
//
//   node check_page.mjs PAGE URL MODULES BROWSER EXPECTED SCREENSHOTS [no-suspend]
//   node check_page.mjs PAGE URL MODULES BROWSER EXPECTED SCREENSHOTS file SERVE
//
// PAGE is the folder that URL serves.
//
// "no-suspend" opens it without JavaScript Promise Integration (Firefox:
// its preference off; Chromium: WebAssembly.Suspending removed); "file"
// opens it from the file system, by default and with file access, where it
// must run or say how to serve it (SERVE, README's command), and without
// JavaScript, where it must say that.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename, join } from 'node:path';

const [page, url, modules, browserPath, expectedFile, screenshots, mode, serve] = process.argv.slice(2);
const suspend = mode !== 'no-suspend';
const engine = basename(browserPath).startsWith('firefox') ? 'firefox' : 'chromium';
const puppeteer = createRequire(join(modules, 'puppeteer-core', 'package.json'))('puppeteer-core');
const expected = readFileSync(expectedFile, 'utf8').trimEnd().split('\n');
const exitLine = (status) => `[elaborazioni è terminato con lo stato ${status}]`;

const failures = [];
// launch(prefs, args): the browser, with these Firefox preferences or
// Chromium options.
const launch = (prefs = {}, args = []) => puppeteer.launch(engine === 'firefox'
  ? { browser: 'firefox', executablePath: browserPath, headless: true, extraPrefsFirefox: prefs }
  : { executablePath: browserPath, headless: true, args: ['--no-sandbox', '--disable-gpu', '--no-first-run', ...args] });
const browser = await launch(suspend ? {} : { 'javascript.options.wasm_js_promise_integration': false });

// The console's lines as text; waiting for one; the lines up to the last
// that is not blank.
const rowsOf = (tab) => tab.$eval('#uscita', (log) => log.textContent.split('\n').map((row) => row.trimEnd()));
const waitForRow = (tab, line, timeout = 10000) => tab.waitForFunction((text) => document.getElementById('uscita')
  .textContent.split('\n').some((row) => row.trimEnd() === text), { timeout }, line);
const upToLast = (rows) => rows.slice(0, rows.findLastIndex((line) => line !== '') + 1);

// Opened from the file system, and served to a browser without JavaScript.
async function fromFile() {
  // As a browser opens files by default, and with a profile that lets a
  // file's page load the files beside it: the page either runs the program
  // or says it cannot, and then shows no console.
  const permissive = engine === 'firefox'
    ? await launch({ 'security.fileuri.strict_origin_policy': false })
    : await launch({}, ['--allow-file-access-from-files']);
  const outcomes = [];
  for (const [profile, opener] of [['default', browser], ['file access', permissive]]) {
    const tab = await opener.newPage();
    await tab.goto(`file://${join(page, 'index.html')}`);
    const state = () => tab.evaluate(() => {
      const notice = document.getElementById('non-avviabile');
      return { notice: !notice.hidden && notice.offsetHeight > 0 ? notice.textContent.replace(/\s+/g, ' ') : '',
        console: document.getElementById('console').offsetHeight > 0,
        ran: document.getElementById('uscita').textContent };
    });
    let seen = await state();
    for (let i = 0; i < 30 && !seen.notice && !seen.ran; i += 1) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      seen = await state();
    }
    const ran = seen.ran.split('\n').some((row) => row.trimEnd() === expected[1]);
    if (ran && seen.notice) {
      failures.push(`opened from a file (${profile}), the page runs the program and says that it cannot`);
    } else if (!ran && !seen.notice) {
      failures.push(`opened from a file (${profile}), the page neither runs the program nor says that it cannot`);
    } else if (seen.notice && seen.console) {
      failures.push(`opened from a file (${profile}), the page shows a console above the notice`);
    } else if (seen.notice && (!serve || !seen.notice.includes(serve))) {
      failures.push(`opened from a file, the page does not give README's command "${serve}": ${seen.notice}`);
    }
    outcomes.push(`${profile}: ${ran ? 'runs' : 'says it cannot run'}`);
    await tab.screenshot({ path: join(screenshots, `page-${engine}-file${opener === browser ? '' : '-access'}.png`) });
  }
  await permissive.close();
  // Served, but without JavaScript: the page says the same. (Over BiDi,
  // Firefox turns JavaScript off only by its preference.)
  const plainBrowser = engine === 'firefox' ? await launch({ 'javascript.enabled': false }) : browser;
  const plain = await plainBrowser.newPage();
  if (engine === 'chromium') {
    await plain.setJavaScriptEnabled(false);
  }
  await plain.goto(url);
  const text = (await plain.$eval('body', (body) => body.innerText)).replace(/\s+/g, ' ');
  if (!serve || !text.includes(serve)) {
    failures.push(`without JavaScript, the page does not give README's command "${serve}": ${text}`);
  }
  if (await plain.$eval('#console', (view) => view.offsetHeight > 0)) {
    failures.push('without JavaScript, the page shows an empty console');
  }
  if (plainBrowser !== browser) {
    await plainBrowser.close();
  }
  return `opened from a file: ${outcomes.join(', ')}; without JavaScript, says how to serve it`;
}

// The page as it is used, with or without promise integration.
async function inUse() {
  const tab = await browser.newPage();
  const errors = [];
  tab.on('pageerror', (error) => errors.push(`page error: ${error.message}`));
  tab.on('console', (message) => message.type() === 'error' && errors.push(`console: ${message.text()}`));
  tab.on('requestfailed', (request) => errors.push(`request failed: ${request.url()}`));
  // Nothing may come from anywhere but the page's own server. (A data: URL
  // is in the page itself; Firefox reports it as a request, Chromium not.)
  await tab.setRequestInterception(true);
  tab.on('request', (request) => {
    if (request.url().startsWith(url) || request.url().startsWith('data:')) {
      request.continue();
    } else {
      errors.push(`request elsewhere: ${request.url()}`);
      request.abort();
    }
  });
  if (!suspend && engine === 'chromium') {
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
      failures.push(`no line "${line}" in the console`);
    }
  }
  if (suspend) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    if ((await rowsOf(tab)).includes(exitLine(0))) {
      failures.push('the program did not wait for Enter');
    }
    await audit('waiting');
    // Tab leaves the line for the next link, and Shift+Tab comes back.
    await tab.focus('#riga');
    await tab.keyboard.press('Tab');
    const focused = await tab.evaluate(() => document.activeElement?.textContent);
    if (focused !== 'Licenze') {
      failures.push(`Tab from the line reaches "${focused}", not the link "Licenze"`);
    }
    await tab.keyboard.down('Shift');
    await tab.keyboard.press('Tab');
    await tab.keyboard.up('Shift');
    if (await tab.evaluate(() => document.activeElement?.id) !== 'riga') {
      failures.push('Shift+Tab from the link does not come back to the line');
    }
    await tab.click('#riga');
    // A terminal's line editing: keys that a terminal sends as escape
    // sequences put nothing in the line, and Backspace takes back what a
    // line longer than the input's width holds.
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
  await waitForRow(tab, exitLine(0)).catch(() => failures.push(`no "${exitLine(0)}" in the console`));
  // The focus, which was on the line, goes to the end.
  const focus = await tab.evaluate(() => document.activeElement?.textContent);
  if (focus !== exitLine(0)) {
    failures.push(`at the end the focus is on "${focus}", not on "${exitLine(0)}"`);
  }
  await audit('ended');
  // Once it has ended, nothing takes a line and nothing typed shows.
  if (await tab.evaluate(() => document.getElementById('riga')?.checkVisibility() ?? false)) {
    failures.push('after the end the page still takes a line');
  }
  if (suspend) {
    await tab.keyboard.type('zz');
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  lines = await rowsOf(tab);
  // No blank line in between.
  const shown = upToLast(lines);
  const wanted = [...expected.slice(0, -1), suspend ? `${expected.at(-1)}ok` : expected.at(-1), exitLine(0)];
  if (JSON.stringify(shown) !== JSON.stringify(wanted)) {
    failures.push(`the console shows ${JSON.stringify(shown)}, not ${JSON.stringify(wanted)}`);
  }
  // A screen reader finds both lines and the end in Chromium's
  // accessibility tree; every label there is Italian. Firefox
  // gives no tree over BiDi: there the page's text and labels outside
  // aria-hidden stand for it.
  // The lines are in a log, the live region a screen reader reads as it grows.
  const names = [];
  const logs = [];
  const walk = (node, inLog) => {
    names.push(node.name ?? '');
    if (inLog) {
      logs.push(node.name ?? '');
    }
    (node.children ?? []).forEach((child) => walk(child, inLog || node.role === 'log'));
  };
  if (engine === 'chromium') {
    walk(await tab.accessibility.snapshot({ interestingOnly: false }), false);
  } else {
    const texts = (selector) => tab.evaluate((inside) => [...document.querySelectorAll(inside)]
      .filter((element) => !element.closest('[aria-hidden="true"]'))
      .flatMap((element) => [element.getAttribute('aria-label') ?? '', ...[...element.childNodes]
        .filter((node) => node.nodeType === Node.TEXT_NODE).map((node) => node.textContent)]), selector);
    names.push(...await texts('body *'));
    logs.push(...await texts('[role="log"], [role="log"] *'));
  }
  const tree = names.join('\n');
  const log = logs.join('\n');
  for (const line of [...expected, exitLine(0)]) {
    if (!tree.includes(line)) {
      failures.push(`the accessibility tree lacks "${line}"`);
    } else if (!log.includes(line)) {
      failures.push(`"${line}" is not in a log, the live region a screen reader follows`);
    }
  }
  if (tree.includes('Terminal input')) {
    failures.push('the accessibility tree has the English label "Terminal input"');
  }
  // Tab from the start of the ended page reaches the link.
  await tab.evaluate(() => document.activeElement?.blur());
  await tab.keyboard.press('Tab');
  const linked = await tab.evaluate(() => document.activeElement?.textContent);
  if (linked !== 'Licenze') {
    failures.push(`Tab on the ended page reaches "${linked}", not the link "Licenze"`);
  }
  // The ended page: a heading names the program; the instructions say
  // that it has ended; the console is no taller than its lines and one
  // more; every module and the program were preloaded, not found one
  // import after another.
  const ended = await tab.evaluate(() => {
    const box = document.getElementById('console');
    const style = getComputedStyle(box);
    const preloaded = new Set([...document.querySelectorAll('link[rel="modulepreload"], link[rel="preload"]')]
      .map((link) => link.href));
    return { heading: document.querySelector('h1')?.textContent.trim() ?? '',
      instructions: document.getElementById('istruzioni')?.innerText.trim() ?? '',
      height: box.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom),
      line: parseFloat(style.lineHeight),
      rows: document.getElementById('uscita').textContent.trimEnd().split('\n').length,
      unpreloaded: performance.getEntriesByType('resource').map((entry) => entry.name)
        .filter((name) => /\.(js|wasm)$/.test(new URL(name).pathname) && !preloaded.has(name)) };
  });
  if (ended.heading !== 'elaborazioni') {
    failures.push(`the page has no heading "elaborazioni": "${ended.heading}"`);
  }
  if (!ended.instructions.includes('terminato')) {
    failures.push(`after the end the instructions do not say that the program has ended: "${ended.instructions}"`);
  }
  if (ended.height > (ended.rows + 1) * ended.line + 1) {
    failures.push(`the console is ${Math.round(ended.height)} px tall, taller than its ${ended.rows} lines and one more`);
  }
  if (ended.unpreloaded.length) {
    failures.push(`the page fetches ${ended.unpreloaded.join(', ')} without preloading it`);
  }
  const name = `page-${engine}-${suspend ? 'suspends' : 'no-suspend'}`;
  await tab.screenshot({ path: join(screenshots, `${name}-1280.png`) });
  // At 200% zoom (a 1280 px window is then 640 CSS px wide) and on a
  // phone's width the page does not scroll sideways, and the lines, wrapped,
  // are all there.
  const flat = (text) => text.replace(/[\s\u00a0]+/g, ' ').trim();
  for (const width of [640, 320]) {
    await tab.setViewport({ width, height: 640 });
    await new Promise((resolve) => setTimeout(resolve, 300));
    const narrow = await tab.evaluate(() => ({ scroll: document.documentElement.scrollWidth, width: innerWidth,
      right: document.getElementById('console').getBoundingClientRect().right,
      text: document.getElementById('uscita').textContent }));
    if (narrow.scroll > narrow.width) {
      failures.push(`at ${width} px wide the page is ${narrow.scroll} px wide and scrolls sideways`);
    }
    if (narrow.right > narrow.width) {
      failures.push(`at ${width} px wide the console reaches ${Math.round(narrow.right)} px: its lines are cut`);
    }
    for (const line of wanted) {
      if (!flat(narrow.text).includes(flat(line))) {
        failures.push(`at ${width} px wide the console lacks "${line}"`);
      }
    }
  }
  await tab.screenshot({ path: join(screenshots, `${name}-320.png`) });

  // A terminal's line discipline: Ctrl+D at the start of the line ends the
  // input, after text it hands the text over without a line end; Ctrl+C
  // ends the program as SIGINT does, with 130, after what was typed, but
  // with text selected it copies it. Each row: what is typed, the keys
  // after it ('select' selects the line), what the last line then shows,
  // and the status.
  if (suspend) {
    const cases = [['', ['Control+KeyD'], '', 0], ['ab', ['Control+KeyD'], 'ab', 0],
      ['', ['Control+KeyC'], '^C', 130], ['ab', ['Control+KeyC'], 'ab^C', 130],
      ['ab', ['select', 'Control+KeyC', 'Enter'], 'ab', 0]];
    for (const [typed, keys, end, status] of cases) {
      const other = await browser.newPage();
      other.on('pageerror', (error) => errors.push(`page error: ${error.message}`));
      await other.goto(url);
      await waitForRow(other, expected[1]);
      await other.click('#riga');
      await other.keyboard.type(typed);
      for (const key of keys) {
        if (key === 'select') {
          await other.$eval('#riga', (input) => input.select());
        } else {
          const [modifier, name] = key.includes('+') ? key.split('+') : [null, key];
          if (modifier) {
            await other.keyboard.down(modifier);
          }
          await other.keyboard.press(name);
          if (modifier) {
            await other.keyboard.up(modifier);
          }
        }
      }
      const finished = await waitForRow(other, exitLine(status), 5000).then(() => true, () => false);
      const got = upToLast(await rowsOf(other));
      const want = [...expected.slice(0, -1), `${expected.at(-1)}${end}`, exitLine(status)];
      if (!finished || JSON.stringify(got) !== JSON.stringify(want)) {
        failures.push(`"${typed}", then ${keys.join(', ')}: the console shows ${JSON.stringify(got)}, ` +
          `not ${JSON.stringify(want)}`);
      }
      await other.close();
    }
  }
  failures.push(...errors);
  return `${engine}, ${url}: ${suspend ? 'waited for Enter, then exited with 0' : 'printed both lines and exited with 0'}`;
}

let done;
try {
  done = mode === 'file' ? await fromFile() : await inUse();
} finally {
  await browser.close();
}
if (failures.length) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log(done);
