// Shared set-up of the browser suites: builds the UI, serves it from
// 127.0.0.1 under the test policy, and opens pages in Debian's chromium with
// the scripted native side (mockNative.js) installed before any page script.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, readFileSync, readdirSync, existsSync } from 'node:fs';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { chromium } from 'playwright-core';

export const uiDir = join(dirname(fileURLToPath(import.meta.url)), '..');
const artifacts = join(uiDir, 'test-artifacts');
export const shots = join(artifacts, 'screenshots');
const mockNative = readFileSync(join(uiDir, 'e2e', 'mockNative.js'), 'utf8').trim().replace(/;$/, '');

const CSP = [
  "default-src 'none'",
  "script-src 'self'",
  "style-src 'self'",
  "font-src 'self'",
  "img-src 'self' https: asset:",
  "connect-src 'self'",
].join('; ');

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

/** Serves `distDir` on 127.0.0.1 under the test policy; resolves with the
 *  server and its address. */
export async function serveStatic(distDir) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const rel = path === '/' ? '/index.html' : path;
    const file = normalize(join(distDir, rel));
    if (!file.startsWith(distDir) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    const headers = { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' };
    if (extname(file) === '.html') headers['content-security-policy'] = CSP;
    res.writeHead(200, headers).end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, baseUrl: `http://127.0.0.1:${server.address().port}/` };
}

/** Debian's chromium, headless, with nothing that reaches outside. */
export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.QELVARN_CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

/** A large desktop window at zoom 1. */
export const LARGE_WINDOW = { viewport: { width: 1440, height: 900 } };
/** The program's window at its default size: 1440×900 device pixels with the
 *  page zoomed 1.55, so the page lays out in about 930×580 CSS pixels. */
export const DEFAULT_WINDOW = { viewport: { width: 930, height: 580 }, deviceScaleFactor: 1.55 };

/** Builds into its own folder and starts the server and the browser. */
export async function startHarness(name) {
  const distDir = join(artifacts, `dist-${name}`);
  mkdirSync(shots, { recursive: true });
  await build({ root: uiDir, logLevel: 'warn', build: { outDir: distDir, emptyOutDir: true } });
  const { server, baseUrl } = await serveStatic(distDir);
  const browser = await launchChromium();
  // The built icons stand in for the outside game-icon service, one per slug.
  const assets = join(distDir, 'assets');
  const pictures = readdirSync(assets)
    .filter((f) => f.endsWith('.png'))
    .sort()
    .map((f) => readFileSync(join(assets, f)));

  return {
    /** Opens the page with the scripted native side; resolves with the page.
     *  `size` picks the window: the default is a large desktop window;
     *  DEFAULT_WINDOW is what the program's own window shows. */
    async open(config = {}, { clock = null, size = LARGE_WINDOW } = {}) {
      const context = await browser.newContext(size);
      context.setDefaultTimeout(8000);
      await context.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => {
        const m = /\/images\/wow\/icons\/medium\/([^/]+)\.jpg$/.exec(route.request().url());
        if (!m) return route.abort();
        let h = 0;
        for (const c of m[1]) h = (h * 31 + c.charCodeAt(0)) >>> 0;
        return route.fulfill({ contentType: 'image/png', body: pictures[h % pictures.length] });
      });
      await context.addInitScript(`(${mockNative})(${JSON.stringify(config)})`);
      if (clock !== null) await context.clock.install({ time: clock });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      page.errors = errors;
      await page.goto(baseUrl);
      return page;
    },
    async stop() {
      await browser?.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

export const calls = (page) => page.evaluate(() => window.__mock.calls);
export const callsOf = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);
export const count = (page, cmd) => page.evaluate((c) => window.__mock.count(c), cmd);
export const release = (page, cmd) => page.evaluate((c) => window.__mock.release(c), cmd);
export const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`) });

export async function waitFor(predicate, what, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await predicate()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

/** Checks that the page broke no policy and threw nothing, then closes it. */
export async function finish(page) {
  const violations = await page.evaluate(() => window.__mock.violations);
  assert.deepEqual(violations, [], 'content security policy violations');
  assert.deepEqual(page.errors, [], 'uncaught page errors');
  await page.context().close();
}
