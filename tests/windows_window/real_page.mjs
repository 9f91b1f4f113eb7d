// The real page in Debian's chromium, driven through the stand-in WebView2
// runtime: qelvarn.exe runs under Wine beside the stand-in, chromium plays
// the web view. Every request of the page goes to the program's resource
// handler (through the stand-in), the program's two document scripts and its
// document mark run at each document's start, the page's messages reach the
// program as the main frame of the app's origin, and each script the program
// executes is evaluated in the page. The page signs in against the
// demonstration orchestrator and reaches the lobby; its close button ends the
// program with 0.
//
// Usage: node real_page.mjs WINE_RUN PREFIX QELVARN_EXE DEMO_SERVER ARTIFACTS DISPLAY_FILE
// (DISPLAY_FILE: the display number of the window tests' Xvfb and prefix,
// display_fixture.sh).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', '..', 'ui', 'package.json'));
const { chromium } = require('playwright-core');

const [wineRun, prefix, exe, demoBin, artifacts, displayFile] = process.argv.slice(2);
const APP = 'qelvarn://localhost';
// What chromium loads instead of the app's scheme (it knows no custom scheme);
// every request to it is answered by the program.
const STAND_IN = 'http://qelvarn.localhost';
const deadline = (ms, what) =>
  new Promise((_, reject) => setTimeout(() => reject(new Error(`timed out: ${what}`)), ms).unref());
const children = [];
let programOut = '';
const work = mkdtempSync(join(tmpdir(), 'qelvarn-real-page-'));
mkdirSync(artifacts, { recursive: true });

function startChild(cmd, args, env) {
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  children.push(child);
  return child;
}

function firstLine(stream, pattern, what) {
  return Promise.race([
    new Promise((resolve) => {
      let text = '';
      stream.on('data', (d) => {
        text += d;
        const m = text.match(pattern);
        if (m) resolve(m);
      });
    }),
    deadline(30000, what),
  ]);
}

async function main() {
  // The X display for the program's window.
  const display = ':' + readFileSync(displayFile, 'utf8').trim();

  const demo = startChild(demoBin, [], {});
  const orchestrator = (await firstLine(demo.stdout, /listening (http:\/\/127\.0\.0\.1:\d+)/, 'the demo server'))[1];

  // The stand-in's channel.
  const records = [];
  const waiters = [];
  let socket;
  const listener = createServer((s) => {
    socket = s;
    let buffer = '';
    s.on('data', (d) => {
      buffer += d;
      for (let nl; (nl = buffer.indexOf('\n')) >= 0; ) {
        const r = JSON.parse(buffer.slice(0, nl));
        buffer = buffer.slice(nl + 1);
        records.push(r);
        for (const w of [...waiters]) if (w.match(r)) waiters.splice(waiters.indexOf(w), 1) && w.resolve(r);
        onRecord(r);
      }
    });
  });
  await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
  const send = (cmd) => socket.write(JSON.stringify(cmd) + '\n');
  const wait = (match, what, ms = 30000) => {
    const found = records.find(match);
    if (found) return Promise.resolve(found);
    return Promise.race([new Promise((resolve) => waiters.push({ match, resolve })), deadline(ms, what)]);
  };

  // Scripts the program executes go to the page, in order, once it is there.
  let page = null;
  let chain = Promise.resolve();
  const early = [];
  const onRecord = (r) => {
    if (r.ev !== 'execute') return;
    if (!page) {
      early.push(r.script);
      return;
    }
    chain = chain.then(() => page.evaluate(r.script).catch((e) => console.error('script failed:', e.message)));
  };

  const program = startChild('sh', [wineRun, prefix, exe], {
    DISPLAY: display,
    QELVARN_STANDIN_PORT: String(listener.address().port),
    QELVARN_ORCHESTRATOR_URL: orchestrator,
    QELVARN_UPDATE_ENDPOINT: orchestrator + '/latest.json',
    QELVARN_TEST_ROAMING_DIR: 'Z:' + join(work, 'roaming'),
    QELVARN_TEST_LOCAL_DIR: 'Z:' + join(work, 'local'),
    QELVARN_CLIENT_CACHE_ROOT: 'Z:' + join(work, 'clients'),
    QELVARN_TEST_NO_MESSAGE_BOX: '1',
    NO_COLOR: '1',
  });
  programOut = '';
  program.stdout.on('data', (d) => (programOut += d));
  program.stderr.on('data', (d) => (programOut += d));
  const exited = new Promise((resolve) => program.on('exit', (code) => resolve(code)));

  // The program's first document: its scripts and its number.
  const doc = await wait((r) => r.ev === 'document', 'the first document', 90000);
  assert.equal(doc.uri, `${APP}/index.html`);
  const scripts = records.filter((r) => r.ev === 'add_script').map((r) => r.script);
  assert.equal(scripts.length, 2);
  await wait((r) => r.ev === 'execute' && r.script === 'window.__QELVARN_DOCUMENT__=1;', 'the document mark');
  const mark = early.shift();
  assert.equal(mark, 'window.__QELVARN_DOCUMENT__=1;');

  const browser = await chromium.launch({
    executablePath: process.env.QELVARN_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  try {
    // The program's window: 930 x 580 CSS pixels at its zoom.
    const context = await browser.newContext({ viewport: { width: 930, height: 580 }, deviceScaleFactor: 1.55 });
    context.setDefaultTimeout(15000);
    await context.route('**/*', async (route) => {
      const url = route.request().url();
      if (!url.startsWith(STAND_IN + '/')) return route.abort();
      const uri = APP + url.slice(STAND_IN.length);
      const from = records.length;
      send({ cmd: 'request', uri });
      const r = await wait((x) => x.ev === 'response' && x.uri === uri && records.indexOf(x) >= from, uri);
      const headers = {};
      for (const line of (r.headers ?? '').split('\r\n')) {
        const at = line.indexOf(': ');
        if (at > 0) headers[line.slice(0, at).toLowerCase()] = line.slice(at + 2);
      }
      await route.fulfill({ status: r.status, headers, body: Buffer.from(r.body ?? '', 'base64') });
    });
    await context.exposeBinding('__standinPost', (_source, text) =>
      send({ cmd: 'message', source: `${APP}/index.html`, text: String(text) }),
    );
    // The web view's channel, then the program's own document scripts and
    // its document mark, before any script of the page.
    await context.addInitScript(
      '(function(){ if (window.top !== window) return;' +
        ' window.chrome = window.chrome || {};' +
        ' window.chrome.webview = { postMessage: function(m){ window.__standinPost(typeof m === "string" ? m : JSON.stringify(m)); } };' +
        '})();\n' +
        scripts.join('\n') +
        '\n' +
        mark,
    );
    page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`${STAND_IN}/index.html`);
    for (const s of early.splice(0)) chain = chain.then(() => page.evaluate(s).catch(() => {}));

    await page.getByRole('button', { name: 'Se connecter' }).waitFor();
    await page.screenshot({ path: join(artifacts, '1-sign-in.png') });
    await page.getByLabel("Nom d'utilisateur").fill('demo');
    await page.getByLabel('Mot de passe').fill('demo');
    await page.getByRole('button', { name: 'Se connecter' }).click();
    await page.getByRole('button', { name: '+ Créer une room' }).waitFor({ timeout: 30000 });
    await page.screenshot({ path: join(artifacts, '2-lobby.png') });
    assert.deepEqual(errors, []);

    // The page's close button: the program ends with 0.
    await page.getByRole('button', { name: /fermer/i }).first().click();
    const code = await Promise.race([exited, deadline(20000, 'the program to end')]);
    assert.equal(code, 0, programOut);
    console.log('real page: signed in, lobby shown, closed with 0; screenshots in ' + artifacts);
  } finally {
    await browser.close();
  }
}

try {
  await main();
} catch (e) {
  console.error('FAIL:', e.stack ?? e);
  console.error('--- the program:\n' + programOut.slice(-3000));
  process.exitCode = 1;
} finally {
  for (const c of children) c.kill('SIGKILL');
  rmSync(work, { recursive: true, force: true });
  setTimeout(() => process.exit(), 200).unref();
}
