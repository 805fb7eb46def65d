// How long the web page takes to show both lines, beside the same page
// without its preloads, which finds each module only as the one before it
// imports it. Both are served from here and loaded in turn in headless
// Chromium, with the cache off; it prints the median of LOADS loads of each.
//
//   node bench/page.mjs PAGE MODULES CHROMIUM [LOADS]
//
// PAGE is the unpacked web ZIP's folder; MODULES, an npm ci of web/'s
// package-lock.json (puppeteer-core).
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';

const [page, modules, chromium, count = '40'] = process.argv.slice(2);
const puppeteer = createRequire(join(modules, 'puppeteer-core', 'package.json'))('puppeteer-core');

// The two pages, side by side in one folder.
const work = mkdtempSync(join(tmpdir(), 'page-bench-'));
cpSync(page, join(work, 'preloads'), { recursive: true });
cpSync(page, join(work, 'plain'), { recursive: true });
const plain = join(work, 'plain', 'index.html');
writeFileSync(plain, readFileSync(plain, 'utf8').replace(/^ *<link rel="(module)?preload"[^>]*>\n/gm, ''));

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
const server = createServer((request, response) => {
  const path = join(work, new URL(request.url, 'http://here').pathname.replace(/\/$/, '/index.html'));
  try {
    const body = readFileSync(path);
    response.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' }).end(body);
  } catch {
    response.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const browser = await puppeteer.launch({ executablePath: chromium, headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'] });
const tab = await browser.newPage();
await tab.setCacheEnabled(false);
// Milliseconds from the start of the navigation to both lines shown.
const both = async (url) => {
  await tab.goto(url);
  const handle = await tab.waitForFunction(() => {
    const rows = document.getElementById('uscita')?.textContent.split('\n') ?? [];
    return rows.length >= 2 && rows[1].includes('24') && performance.now();
  }, { polling: 'mutation' });
  return handle.jsonValue();
};
const times = { preloads: [], plain: [] };
for (let i = 0; i < Number(count); i += 1) {
  for (const name of i % 2 ? ['plain', 'preloads'] : ['preloads', 'plain']) {
    times[name].push(await both(`${base}/${name}/`));
  }
}
await browser.close();
server.close();
rmSync(work, { recursive: true });

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return (sorted[(sorted.length - 1) >> 1] + sorted[sorted.length >> 1]) / 2;
};
for (const [name, values] of Object.entries(times)) {
  console.log(`${name}: median ${median(values).toFixed(1)} ms to both lines, over ${values.length} loads`);
}
