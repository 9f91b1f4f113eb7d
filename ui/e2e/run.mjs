// Browser tests of the built UI: Debian's chromium (no browser download)
// drives the real page served from 127.0.0.1, with the native side of the
// IPC bridge replaced by a scripted stand-in (mockNative.js).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { DEFAULT_WINDOW, LARGE_WINDOW, launchChromium, serveStatic } from './harness.mjs';

const uiDir = join(dirname(fileURLToPath(import.meta.url)), '..');
const artifacts = join(uiDir, 'test-artifacts');
const distDir = join(artifacts, 'dist');
const shots = join(artifacts, 'screenshots');
const mockNative = readFileSync(join(uiDir, 'e2e', 'mockNative.js'), 'utf8').trim().replace(/;$/, '');

let server;
let baseUrl;
let browser;

before(async () => {
  mkdirSync(shots, { recursive: true });
  await build({ root: uiDir, logLevel: 'warn', build: { outDir: distDir, emptyOutDir: true } });
  ({ server, baseUrl } = await serveStatic(distDir));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
});

/** Opens the page with the scripted native side; resolves with the page. */
async function open(config = {}, { clock = null, gameIcons = null, size = LARGE_WINDOW } = {}) {
  const context = await browser.newContext(size);
  context.setDefaultTimeout(8000);
  // No network beyond the test server: outside addresses (game icons) fail fast.
  await context.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort());
  // Optionally the game icon service answers with a local picture.
  if (gameIcons) await context.route(/\/images\/wow\/icons\/medium\//, (route) => route.fulfill({ contentType: 'image/png', body: gameIcons }));
  await context.addInitScript(`(${mockNative})(${JSON.stringify(config)})`);
  if (clock !== null) await context.clock.install({ time: clock });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.errors = errors;
  await page.goto(baseUrl);
  return page;
}

const calls = (page) => page.evaluate(() => window.__mock.calls);
const count = (page, cmd) => page.evaluate((c) => window.__mock.count(c), cmd);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__mock.emit(e, p), [event, payload]);
const release = (page, cmd) => page.evaluate((c) => window.__mock.release(c), cmd);
const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`) });

async function waitFor(predicate, what, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await predicate()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

async function finish(page) {
  const violations = await page.evaluate(() => window.__mock.violations);
  assert.deepEqual(violations, [], 'content security policy violations');
  assert.deepEqual(page.errors, [], 'uncaught page errors');
  await page.context().close();
}

const PROFILE = {
  player_id: '6f1c8a1e-3b7a-4c2e-9a51-0d2f3e4b5c6d',
  username: 'ana',
  display_name: 'Anaïs <b>la</b> Brave',
  level: 12,
  points_balance: 340,
  total_points_earned: 900,
};

const ROOM = {
  id: '0b0e7d1c-1111-4a2b-8c3d-444455556666',
  state: 'waiting_for_players',
  raid_name: 'Naxxramas',
  mode_label: '10 joueurs',
  expansion: 'wotlk',
  players: [],
};

describe('asset set', () => {
  test('the build holds the page, its entry script, the app script and its deferred chunks, one stylesheet, 36 text fonts, the glyph fonts and 20 icons, hashed under /assets/', () => {
    const files = readdirSync(join(distDir, 'assets'));
    const html = readFileSync(join(distDir, 'index.html'), 'utf8');
    assert.match(html, /<title>Qelvarn<\/title>/);
    assert.match(html, /<html lang="en">/);
    assert.doesNotMatch(html, /<style|style=/, 'no inline style');
    // The page draws the splash itself, before any script has run.
    assert.match(
      html.replace(/\s+/g, ''),
      /<body><divid="app"><divclass="boot-splash"><h1>Qelvarn<\/h1><divclass="boot-spinner"role="status"aria-label="Chargement"><\/div><\/div><\/div><\/body>/,
    );
    assert.doesNotMatch(html, /<script(?![^>]*\ssrc=)[^>]*>/, 'no inline script');
    const byKind = (re) => files.filter((f) => re.test(f));
    const scripts = byKind(/\.js$/);
    for (const f of scripts) assert.match(f, /^[A-Za-z]+-[A-Za-z0-9_-]{8}\.js$/);
    assert.deepEqual(byKind(/\.css$/).map((f) => f.replace(/-[A-Za-z0-9_-]{8}\./, '.')), ['index.css']);
    const fonts = byKind(/\.woff2?$/).map((f) => f.replace(/-[A-Za-z0-9_-]{8}\./, '.')).sort();
    const expected = [];
    for (const [family, weights, subsets] of [
      ['inter', [400, 500], ['cyrillic', 'cyrillic-ext', 'greek', 'greek-ext', 'latin', 'latin-ext', 'vietnamese']],
      ['cinzel', [600, 700], ['latin', 'latin-ext']],
    ]) {
      for (const w of weights) for (const s of subsets) for (const ext of ['woff', 'woff2']) expected.push(`${family}-${s}-${w}-normal.${ext}`);
    }
    // Then the glyph fonts cut from the page's sources: monochrome symbols
    // and colour emoji.
    const glyphFonts = fonts.filter((f) => /^qelvarn-(symbols|emoji)-\d+\.woff2$/.test(f));
    assert.ok(glyphFonts.some((f) => f.startsWith('qelvarn-symbols-')) && glyphFonts.some((f) => f.startsWith('qelvarn-emoji-')));
    assert.deepEqual(fonts.filter((f) => !glyphFonts.includes(f)), expected.sort());
    const icons = byKind(/\.png$/);
    assert.equal(icons.length, 20);
    const classes = ['death-knight', 'druid', 'hunter', 'mage', 'paladin', 'priest', 'rogue', 'shaman', 'warlock', 'warrior'];
    for (const f of icons) {
      const png = readFileSync(join(distDir, 'assets', f));
      const size = png.readUInt32BE(16);
      assert.equal(png.readUInt32BE(20), size);
      assert.equal(png[24], 8, `${f} bit depth`);
      assert.equal(png[25], 6, `${f} is RGBA`);
      assert.equal(size, classes.includes(f.replace(/-[A-Za-z0-9_-]{8}\.png$/, '')) ? 100 : 64, f);
    }
    // The page refers to its small entry script only, which imports the app
    // script on demand; the app script fetches the updater script and the
    // parts that the first screen does not show (views, raid picker, update
    // dialog) when they are first needed, and every chunk is reached that way.
    const entries = scripts.filter((f) => html.includes(`/assets/${f}`));
    assert.equal(entries.length, 1);
    const [entry] = entries;
    assert.match(entry, /^index-/);
    const entryText = readFileSync(join(distDir, 'assets', entry), 'utf8');
    const app = scripts.find((f) => f.startsWith('app-'));
    assert.ok(app && entryText.includes(`import("./${app}")`), 'the entry imports the app script on demand');
    assert.ok(entryText.length < 16 * 1024, `the entry stays small (${entryText.length} bytes)`);
    const appText = readFileSync(join(distDir, 'assets', app), 'utf8');
    const deferred = ['updater', 'CharactersPage', 'RoomView', 'ClientSettingsPage', 'RaidPickerModal', 'UpdateModal'];
    for (const stem of deferred) {
      const chunk = scripts.find((f) => f.startsWith(`${stem}-`));
      assert.ok(chunk, `${stem} has a chunk of its own`);
      assert.ok(appText.includes(`import("./${chunk}")`), `${stem} is imported on demand`);
    }
    const reached = new Set([entry]);
    for (const queue = [entry]; queue.length > 0; ) {
      const text = readFileSync(join(distDir, 'assets', queue.pop()), 'utf8');
      for (const [, dep] of text.matchAll(/["'`]\.\/([\w-]+\.js)["'`]/g)) {
        if (!reached.has(dep)) {
          reached.add(dep);
          queue.push(dep);
        }
      }
    }
    assert.deepEqual([...reached].sort(), [...scripts].sort());
    // Only the text fonts of the first screens are fetched with the page.
    const preloads = [...html.matchAll(/<link rel="preload" as="font"[^>]*href="\/assets\/([^"]+)"/g)].map((m) => m[1].replace(/-[A-Za-z0-9_-]{8}\./, '.'));
    assert.deepEqual(preloads.sort(), ['cinzel-latin-600-normal.woff2', 'cinzel-latin-700-normal.woff2', 'inter-latin-400-normal.woff2']);
    for (const f of scripts) {
      const hash = createHash('sha256').update(readFileSync(join(distDir, 'assets', f))).digest('base64');
      assert.equal(`'sha256-${hash}'`.length, 53);
    }
  });
});

describe('boot', () => {
  test('reachable server without a session: splash, then sign-in; one update check; room events subscribed', async () => {
    const page = await open({ hold: ['ping_orchestrator'] });
    await page.getByRole('status', { name: 'Chargement' }).waitFor();
    await shot(page, 'splash');
    assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Qelvarn');
    await release(page, 'ping_orchestrator');
    await page.getByRole('button', { name: 'Se connecter' }).waitFor();
    await waitFor(async () => (await page.evaluate(() => window.__mock.listeners('room:event'))) === 1, 'room:event listener');
    await waitFor(async () => (await count(page, 'plugin:updater|check')) === 1, 'update check');
    const names = (await calls(page)).map((c) => c.cmd);
    assert.deepEqual(
      names.filter((n) => ['ping_orchestrator', 'try_auto_login', 'get_current_room', 'plugin:event|listen'].includes(n)),
      ['ping_orchestrator', 'try_auto_login', 'plugin:event|listen'],
    );
    assert.equal(await page.getByRole('alert').count(), 0);
    const settings = page.getByRole('button', { name: "Configurer l'URL de l'orchestrator" });
    assert.equal(await settings.isDisabled(), true);
    assert.equal(await settings.getAttribute('title'), 'Serveur OK');
    assert.equal(await page.locator('[data-qelvarn-drag-region]').count(), 1);
    await shot(page, 'sign-in');
    await finish(page);
  });

  for (const [why, answer] of [
    ['answers false', { ok: true, value: false }],
    ['rejects', { ok: false, value: 'orchestrator API error: timeout' }],
  ]) {
    test(`unreachable server (the check ${why}): no automatic sign-in, banner, submit disabled`, async () => {
      const page = await open({ answers: { ping_orchestrator: answer } });
      await page.getByRole('alert').waitFor();
      assert.equal(
        (await page.getByRole('alert').textContent()).replace(/\s+/g, ' ').trim(),
        "Serveur injoignable. Vérifie ta connexion ou configure l'URL.",
      );
      assert.equal(await page.getByRole('button', { name: 'Se connecter' }).isDisabled(), true);
      const settings = page.getByRole('button', { name: "Configurer l'URL de l'orchestrator" });
      assert.equal(await settings.isEnabled(), true);
      assert.equal(await settings.getAttribute('title'), "Configurer l'URL");
      assert.equal(await count(page, 'try_auto_login'), 0);
      await waitFor(async () => (await count(page, 'plugin:updater|check')) === 1, 'update check');
      await finish(page);
    });
  }

  test('stored session with a held room: lobby then room view, navigation in order, room entry active', async () => {
    const page = await open({ answers: { try_auto_login: { ok: true, value: PROFILE }, get_current_room: { ok: true, value: ROOM } } });
    const nav = page.locator('nav.sidebar .nav-entry');
    await page.getByRole('button', { name: '⚔ Naxxramas — 10 joueurs' }).waitFor();
    assert.deepEqual(await nav.allTextContents(), ['Lobby', '⚔ Naxxramas — 10 joueurs', 'Personnages', 'Profile', 'Settings']);
    assert.equal(await page.locator('[aria-current="page"]').textContent(), '⚔ Naxxramas — 10 joueurs');
    // Server texts are shown as text, never as markup.
    assert.equal(await page.locator('.player-line').textContent(), 'Anaïs <b>la</b> Brave · Lv.12 · 340 pts');
    assert.equal(await page.locator('.topbar b').count(), 0);
    await finish(page);
  });
});

describe('signed in', () => {
  test('points events update the player line; sign-out returns to sign-in; signing in again shows the lobby', async () => {
    const page = await open({
      answers: { try_auto_login: { ok: true, value: PROFILE }, login: { ok: true, value: { ...PROFILE, level: 13 } }, logout: { ok: true, value: null } },
    });
    await page.getByRole('button', { name: 'Profile' }).click();
    await page.getByText('Coming soon — phase C: character creation wizard and multi-profile management.').waitFor();
    await waitFor(async () => (await page.evaluate(() => window.__mock.listeners('room:event'))) === 1, 'room:event listener');
    await emit(page, 'room:event', { t: 'points_awarded', new_balance: 120, new_level: 7, player_id: 'x' });
    await page.getByText('Anaïs <b>la</b> Brave · Lv.7 · 120 pts').waitFor();
    await emit(page, 'room:event', { t: 'room_snapshot', status: ROOM });
    await page.getByRole('button', { name: '⚔ Naxxramas — 10 joueurs' }).waitFor();
    await page.getByRole('button', { name: 'Déconnexion' }).click();
    await page.getByRole('button', { name: 'Se connecter' }).waitFor();
    await page.getByLabel("Nom d'utilisateur").fill('ana');
    await page.getByLabel('Mot de passe').fill('secret');
    await page.getByRole('button', { name: 'Se connecter' }).click();
    await page.locator('[aria-current="page"]', { hasText: 'Lobby' }).waitFor();
    // Logging out dropped the held room.
    assert.deepEqual(await page.locator('nav.sidebar .nav-entry').allTextContents(), ['Lobby', 'Personnages', 'Profile', 'Settings']);
    await page.getByRole('button', { name: 'Réduire' }).click();
    await page.getByRole('button', { name: 'Fermer' }).click();
    await waitFor(async () => (await count(page, 'plugin:window|close')) === 1, 'close');
    const win = (await calls(page)).filter((c) => c.cmd.startsWith('plugin:window|'));
    assert.deepEqual(win, [
      { cmd: 'plugin:window|minimize', args: { label: 'main' } },
      { cmd: 'plugin:window|close', args: { label: 'main' } },
    ]);
    await finish(page);
  });
});

describe('sign-in screen', () => {
  test('stored user name, tabs, field constraints and rejected sign-in and registration', async () => {
    const page = await open({
      answers: {
        get_stored_username: { ok: true, value: 'bob' },
        login: { ok: false, value: 'orchestrator API error: invalid credentials' },
        register: { ok: false, value: 'orchestrator API error: username already taken' },
      },
    });
    const user = page.getByLabel("Nom d'utilisateur");
    const pass = page.getByLabel('Mot de passe');
    await waitFor(async () => (await user.inputValue()) === 'bob', 'stored user name');

    // Too short a password is refused by the page itself.
    await pass.fill('abc');
    await pass.press('Enter');
    await page.waitForTimeout(100);
    assert.equal(await count(page, 'login'), 0);

    await pass.fill('abcd  ');
    await page.getByRole('button', { name: 'Se connecter' }).click();
    await page.getByText('orchestrator API error: invalid credentials').waitFor();
    const login = (await calls(page)).find((c) => c.cmd === 'login');
    assert.deepEqual(login.args, { username: 'bob', password: 'abcd  ' });
    assert.equal(await page.getByRole('button', { name: 'Se connecter' }).isEnabled(), true);

    await page.getByRole('button', { name: 'Créer un compte' }).click();
    assert.equal(await pass.inputValue(), '');
    assert.equal(await user.inputValue(), 'bob');
    assert.equal(await page.getByText('invalid credentials').count(), 0);
    const display = page.getByLabel('Nom affiché');
    assert.equal(await display.getAttribute('placeholder'), 'Votre nom en jeu');

    await pass.fill('longpass');
    await page.getByRole('button', { name: 'Créer le compte' }).click();
    await page.waitForTimeout(100);
    assert.equal(await count(page, 'register'), 0, 'display name is required');
    await display.fill(' Bobby ');
    await page.getByRole('button', { name: 'Créer le compte' }).click();
    await page.getByText('orchestrator API error: username already taken').waitFor();
    const reg = (await calls(page)).find((c) => c.cmd === 'register');
    assert.deepEqual(reg.args, { username: 'bob', password: 'longpass', displayName: ' Bobby ' });

    await page.getByRole('button', { name: 'Connexion' }).click();
    assert.equal(await display.count(), 0);
    await finish(page);
  });

  test('the submit button shows "…" and stays disabled while a sign-in runs', async () => {
    const page = await open({ hold: ['login'], answers: { login: { ok: true, value: PROFILE } } });
    await page.getByLabel("Nom d'utilisateur").fill('ana');
    await page.getByLabel('Mot de passe').fill('secret');
    await page.getByRole('button', { name: 'Se connecter' }).click();
    const busy = page.getByRole('button', { name: '…' });
    await busy.waitFor();
    assert.equal(await busy.isDisabled(), true);
    await release(page, 'login');
    await page.locator('.player-line').waitFor();
    await finish(page);
  });
});

describe('server address dialog', () => {
  test('empty address, failed check, reset, then a saved address reruns the boot', async () => {
    const page = await open({
      answers: {
        ping_orchestrator: [{ ok: true, value: false }, { ok: true, value: true }],
        ping_orchestrator_url: [{ ok: true, value: false }, { ok: true, value: true }],
        set_orchestrator_url: { ok: true, value: null },
      },
    });
    await page.getByRole('button', { name: "configure l'URL" }).click();
    const dialog = page.getByRole('dialog', { name: "Configurer l'URL de l'orchestrator" });
    await dialog.waitFor();
    const field = dialog.getByLabel('Orchestrator URL');
    await waitFor(async () => (await field.inputValue()) === 'https://orchestrator.example', 'current address');
    await shot(page, 'address-dialog');

    await field.fill('   ');
    await dialog.getByRole('button', { name: 'Tester & Sauvegarder' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'URL vide' }).waitFor();
    assert.equal(await count(page, 'ping_orchestrator_url'), 0);

    await field.fill(' https://down.example ');
    await dialog.getByRole('button', { name: 'Tester & Sauvegarder' }).click();
    await dialog.getByText('Serveur injoignable à cette URL.').waitFor();
    assert.equal(await count(page, 'set_orchestrator_url'), 0);

    await dialog.getByRole('button', { name: 'Réinitialiser' }).click();
    await waitFor(async () => (await field.inputValue()) === 'https://default.example', 'default address');
    assert.equal(await count(page, 'ping_orchestrator_url'), 1, 'reset tests nothing');

    await dialog.getByRole('button', { name: 'Tester & Sauvegarder' }).click();
    await page.getByRole('button', { name: 'Se connecter' }).waitFor();
    await waitFor(async () => (await count(page, 'ping_orchestrator')) === 2, 'boot rerun');
    assert.equal(await dialog.count(), 0);
    const log = await calls(page);
    assert.deepEqual(
      log.filter((c) => c.cmd === 'ping_orchestrator_url' || c.cmd === 'set_orchestrator_url'),
      [
        { cmd: 'ping_orchestrator_url', args: { url: 'https://down.example' } },
        { cmd: 'ping_orchestrator_url', args: { url: 'https://default.example' } },
        { cmd: 'set_orchestrator_url', args: { url: 'https://default.example' } },
      ],
    );
    assert.equal(await page.getByRole('alert').count(), 0, 'server answers now');
    assert.equal(await count(page, 'try_auto_login'), 1);
    assert.equal(await count(page, 'plugin:updater|check'), 1, 'no second update check');
    assert.equal(await page.evaluate(() => window.__mock.listeners('room:event')), 1, 'no second subscription');
    await finish(page);
  });

  test('a refused save shows the error, the dialog stays; cancel closes it; controls lock while busy', async () => {
    const page = await open({
      hold: ['ping_orchestrator_url'],
      answers: {
        ping_orchestrator: { ok: true, value: false },
        ping_orchestrator_url: { ok: true, value: true },
        set_orchestrator_url: { ok: false, value: 'io error: read-only file system' },
      },
    });
    await page.getByRole('button', { name: "Configurer l'URL de l'orchestrator" }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: 'Tester & Sauvegarder' }).click();
    await dialog.getByRole('button', { name: 'Test en cours…' }).waitFor();
    for (const name of ['Annuler', 'Réinitialiser', 'Test en cours…']) {
      assert.equal(await dialog.getByRole('button', { name }).isDisabled(), true, name);
    }
    assert.equal(await dialog.getByLabel('Orchestrator URL').isDisabled(), true);
    await release(page, 'ping_orchestrator_url');
    await dialog.getByText('Erreur : io error: read-only file system').waitFor();
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 890);
    assert.equal(await dialog.count(), 1, 'neither Escape nor the backdrop closes it');
    await dialog.getByRole('button', { name: 'Annuler' }).click();
    assert.equal(await dialog.count(), 0);
    assert.equal(await count(page, 'ping_orchestrator'), 1);
    await finish(page);
  });
});

describe('client installation page', () => {
  const statusList = (wotlk, tbc) => [
    { expansion: 'wotlk', path: 'C:\\Qelvarn\\clients\\wotlk', present: wotlk },
    { expansion: 'tbc', path: 'C:\\Users\\ana\\AppData\\Roaming\\qelvarn\\clients\\tbc', present: tbc },
    { expansion: 'vanilla', path: 'C:\\x\\vanilla', present: false },
    { expansion: 'cataclysm', path: 'C:\\x\\cataclysm', present: false },
  ];
  const progress = (state, bytes_done, bytes_total, message) => ({ state, bytes_done, bytes_total, message });

  test('a wotlk download with live progress, extraction and the refresh after it', async () => {
    const page = await open({
      answers: {
        try_auto_login: { ok: true, value: PROFILE },
        get_client_status: [{ ok: true, value: statusList(false, false) }, { ok: true, value: statusList(true, false) }],
        download_wow_client: { ok: true, value: null },
        open_client_folder: { ok: true, value: null },
      },
    });
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByText('Client WoW — Versions installées').waitFor();
    await waitFor(async () => (await page.evaluate(() => window.__mock.listeners('client:download_progress'))) === 1, 'progress listener');
    const wotlk = page.locator('[data-client="wotlk"]');
    const tbc = page.locator('[data-client="tbc"]');
    await wotlk.getByText('○ Non installé').waitFor();
    await tbc.getByText('archive.example.org (.rar)').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Bientôt', exact: true }).count(), 2);

    await wotlk.getByRole('button', { name: 'Ouvrir le dossier' }).click();
    await wotlk.getByRole('button', { name: '↓ Télécharger' }).click();
    await waitFor(async () => (await count(page, 'download_wow_client')) === 1, 'download call');
    assert.equal(await wotlk.getByRole('button', { name: '…' }).isDisabled(), true);
    await wotlk.getByText('○ Non installé').waitFor();

    await emit(page, 'client:download_progress', progress('downloading', 0, 0, 'Connexion au serveur…'));
    await wotlk.getByText('Connexion au serveur…').waitFor();
    assert.equal(await wotlk.locator('.fill').evaluate((e) => e.style.width), '0%');
    await emit(page, 'client:download_progress', progress('downloading', 52428800, 104857600, '50 MB / 100 MB'));
    await wotlk.getByText('50 MB / 100 MB').waitFor();
    await wotlk.getByText('↓ Téléchargement…').waitFor();
    await page.waitForTimeout(350); // the fill moves smoothly
    const fraction = await wotlk.locator('.fill').evaluate((e) => e.getBoundingClientRect().width / e.parentElement.getBoundingClientRect().width);
    assert.ok(Math.abs(fraction - 0.5) < 0.01, `bar filled to ${fraction}`);
    await shot(page, 'client-page-downloading');

    await emit(page, 'client:download_progress', progress('extracting', 0, 0, 'Extraction en cours…'));
    await wotlk.getByText('⟳ Extraction en cours…').waitFor();
    await emit(page, 'client:download_progress', progress('done', 0, 0, 'Client installé !'));
    await wotlk.getByText('● Installé').waitFor();
    assert.equal(await wotlk.locator('.path').textContent(), 'C:\\Qelvarn\\clients\\wotlk');
    assert.equal(await wotlk.getByRole('button', { name: '✓ Prêt' }).isDisabled(), true);
    await wotlk.getByRole('button', { name: "Ouvrir le dossier d'installation" }).waitFor();
    await shot(page, 'client-page-installed');
    assert.equal(await count(page, 'get_client_status'), 2);

    // After the download ended, stray events change nothing.
    await emit(page, 'client:download_progress', progress('error', 0, 0, 'late'));
    assert.equal(await page.getByText('late').count(), 0);

    const log = await calls(page);
    assert.deepEqual(
      log.filter((c) => c.cmd === 'download_wow_client' || c.cmd === 'open_client_folder'),
      [
        { cmd: 'open_client_folder', args: { expansion: 'wotlk' } },
        { cmd: 'download_wow_client', args: { expansion: 'wotlk' } },
      ],
    );
    // Leaving the page ends the subscription.
    await page.getByRole('button', { name: 'Lobby' }).click();
    await waitFor(async () => (await page.evaluate(() => window.__mock.listeners('client:download_progress'))) === 0, 'unlisten');
    await finish(page);
  });

  test('tbc: manual extraction, then an error and a retry on wotlk', async () => {
    const page = await open({
      answers: {
        try_auto_login: { ok: true, value: PROFILE },
        get_client_status: { ok: true, value: statusList(false, false) },
        download_wow_client: { ok: true, value: null },
      },
    });
    await page.getByRole('button', { name: 'Settings' }).click();
    await waitFor(async () => (await page.evaluate(() => window.__mock.listeners('client:download_progress'))) === 1, 'progress listener');
    const wotlk = page.locator('[data-client="wotlk"]');
    const tbc = page.locator('[data-client="tbc"]');
    await tbc.getByRole('button', { name: '↓ Télécharger' }).click();
    const rarText = "Téléchargement OK (3 MB). Extrait l'archive C:\\x\\wow-tbc-client.rar dans C:\\x\\tbc avec WinRAR ou 7-Zip — le client sera détecté automatiquement.";
    await emit(page, 'client:download_progress', progress('rar_manual', 3000000, 3000000, rarText));
    await tbc.getByText('⚠ Extraction manuelle requise').waitFor();
    await tbc.getByText(rarText).waitFor();
    await tbc.getByRole('button', { name: '📁 Ouvrir le dossier' }).waitFor();
    assert.equal(await tbc.getByRole('button', { name: '📁 Ouvrir le dossier' }).getAttribute('title'), 'Ouvrir le dossier — extraire le .rar dedans');

    await wotlk.getByRole('button', { name: '↓ Télécharger' }).click();
    await emit(page, 'client:download_progress', progress('error', 0, 0, 'invalid zip: <script>alert(1)</script>'));
    await wotlk.getByText('✗ Erreur').waitFor();
    await wotlk.getByText('invalid zip: <script>alert(1)</script>').waitFor();
    await shot(page, 'client-page-error');
    await wotlk.getByRole('button', { name: '↓ Réessayer' }).click();
    await wotlk.getByRole('button', { name: '…' }).waitFor();
    assert.equal(await count(page, 'download_wow_client'), 3);
    await tbc.getByText('⚠ Extraction manuelle requise').waitFor();
    await finish(page);
  });
});

describe('client installation page, failures', () => {
  test('a download rejected before any progress shows the error on its card, with the bundled emoji font', async () => {
    const page = await open({
      hold: ['download_wow_client'],
      answers: {
        try_auto_login: { ok: true, value: PROFILE },
        get_client_status: { ok: true, value: [{ expansion: 'wotlk', path: '/x/wotlk', present: false }] },
        download_wow_client: { ok: false, value: 'io error: Permission denied (os error 13)' },
      },
    });
    await page.getByRole('button', { name: 'Settings' }).click();
    const wotlk = page.locator('[data-client="wotlk"]');
    await wotlk.getByRole('button', { name: '↓ Télécharger' }).click();
    await wotlk.getByRole('button', { name: '…' }).waitFor();
    await release(page, 'download_wow_client');
    await wotlk.getByText('✗ Erreur').waitFor();
    await wotlk.getByText('io error: Permission denied (os error 13)').waitFor();
    await wotlk.getByRole('button', { name: '↓ Réessayer' }).waitFor();
    // The folder glyph comes from the page's own emoji face, not the system.
    const faces = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Qelvarn Emoji' && f.status === 'loaded').map((f) => f.unicodeRange);
    });
    assert.equal(faces.length, 1);
    assert.match(faces[0], /U\+1F4C1/);
    await shot(page, 'client-page-rejected');
    await finish(page);
  });
});

describe('update prompt', () => {
  const META = (version, body) => ({
    rid: 7,
    currentVersion: '0.1.4',
    version,
    date: '2026-12-01 10:00:00.0 +00:00:00',
    body,
    rawJson: { version, notes: body },
  });
  const GOLD = 'rgb(240, 208, 128)';
  const DIM = 'rgb(160, 132, 90)';
  const GREEN = 'rgb(58, 122, 74)';

  const badge = (page) => page.locator('.update-badge');
  const dialog = (page) => page.getByRole('dialog', { name: 'Mise à jour disponible' });
  const label = (page) => badge(page).getAttribute('title');
  const light = (page) =>
    badge(page)
      .locator('.light')
      .evaluate((e) => {
        const s = getComputedStyle(e);
        return { colour: s.backgroundColor, pulse: s.animationName !== 'none' ? `${s.animationDuration} ${s.animationIterationCount}` : null };
      });
  const waitLabel = (page, text) => waitFor(async () => (await label(page)) === text, `badge "${text}"`);
  const updaterCalls = async (page) => (await calls(page)).filter((c) => c.cmd.startsWith('plugin:updater|') || c.cmd.startsWith('plugin:resources|'));

  test('nothing newer: one check after the boot, a green light, the own version, no dialog', async () => {
    const page = await open({ hold: ['plugin:updater|check'] });
    await page.getByRole('button', { name: 'Se connecter' }).waitFor();
    await waitLabel(page, 'Vérification…');
    await release(page, 'plugin:updater|check');
    await waitLabel(page, 'À jour (v0.1.4)');
    assert.equal(await badge(page).getAttribute('aria-label'), 'À jour (v0.1.4)');
    assert.equal((await badge(page).textContent()).trim(), 'v0.1.4');
    assert.deepEqual(await light(page), { colour: GREEN, pulse: null });
    await page.waitForTimeout(150);
    assert.equal(await dialog(page).count(), 0);
    assert.deepEqual(await updaterCalls(page), [{ cmd: 'plugin:updater|check', args: {} }]);
    // The badge sits in the top-right corner, left of the window buttons.
    const b = await badge(page).boundingBox();
    const min = await page.getByRole('button', { name: 'Réduire' }).boundingBox();
    assert.ok(b.x + b.width <= min.x && min.x + min.width * 2 <= 1440 + 1 && b.y < 44, 'badge before the window buttons');
    await finish(page);
  });

  test('a newer version without notes: the dialog opens by itself, "Plus tard", the badge reopens it, then download and install', async () => {
    const page = await open({
      hold: ['plugin:updater|download', 'plugin:updater|install'],
      answers: {
        'plugin:updater|check': { ok: true, value: META('0.1.5', '') },
        'plugin:updater|download': { ok: true, value: 42 },
        'plugin:updater|install': { ok: true, value: null },
      },
    });
    const d = dialog(page);
    await d.waitFor();
    assert.equal(await d.getByRole('heading').textContent(), 'Mise à jour disponible');
    assert.equal((await d.locator('p').allTextContents()).join('|'), 'v0.1.5');
    assert.equal(await d.locator('pre').count(), 0, 'no notes block for empty notes');
    assert.deepEqual(await d.getByRole('button').allTextContents(), ['Plus tard', 'Installer maintenant']);
    await shot(page, 'update-dialog');

    // Neither Escape, nor the backdrop, nor the badge under it does anything.
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 890);
    const b = await badge(page).boundingBox();
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    assert.equal(await d.count(), 1);

    await d.getByRole('button', { name: 'Plus tard' }).click();
    assert.equal(await d.count(), 0);
    assert.equal(await label(page), 'v0.1.5 disponible — clic pour installer');
    assert.deepEqual(await light(page), { colour: GOLD, pulse: '1.6s infinite' });
    await badge(page).click();
    await d.waitFor();
    assert.equal(await count(page, 'plugin:updater|check'), 1, 'reopening does not check again');

    await d.getByRole('button', { name: 'Installer maintenant' }).click();
    await d.getByText('Téléchargement de v0.1.5…', { exact: true }).waitFor();
    assert.equal(await d.locator('.spinner').isVisible(), true);
    assert.equal(await d.getByRole('button').count(), 0, 'nothing to press while it runs');
    await shot(page, 'update-downloading');
    await waitFor(async () => (await count(page, 'plugin:updater|download')) === 1, 'download');
    const download = (await calls(page)).find((c) => c.cmd === 'plugin:updater|download');
    assert.equal(download.args.rid, 7);
    assert.equal(typeof download.args.onEvent, 'number');
    // Progress messages on the channel are accepted and change nothing.
    await page.evaluate((ch) => {
      window.__QELVARN__.channel(ch, { event: 'Started', data: { contentLength: 1000 } });
      window.__QELVARN__.channel(ch, { event: 'Progress', data: { chunkLength: 500 } });
    }, download.args.onEvent);
    await page.keyboard.press('Escape');
    assert.equal(await d.count(), 1);
    await release(page, 'plugin:updater|download');
    await waitFor(async () => (await count(page, 'plugin:updater|install')) === 1, 'install');
    assert.equal(await d.getByText('Téléchargement de v0.1.5…').count(), 1, 'still busy until the install returns');
    assert.equal(await label(page), 'v0.1.5 disponible — clic pour installer');
    await release(page, 'plugin:updater|install');
    await d.getByText("Installation terminée. L'application va redémarrer.", { exact: true }).waitFor();
    assert.equal(await d.getByRole('button').count(), 0);
    assert.equal(await d.locator('.spinner').count(), 0);
    assert.deepEqual(await updaterCalls(page), [
      { cmd: 'plugin:updater|check', args: {} },
      { cmd: 'plugin:updater|download', args: { onEvent: download.args.onEvent, rid: 7 } },
      { cmd: 'plugin:updater|install', args: { updateRid: 7, bytesRid: 42 } },
    ]);
    await finish(page);
  });

  test('release notes show as wrapping, scrolling plain text', async () => {
    const notes = ['Nouveautés de la 0.2.0 :', '- <b>Raids</b> & salons plus rapides', `- ${'une très longue ligne '.repeat(12)}`]
      .concat(Array.from({ length: 20 }, (_, i) => `- correction ${i + 1}`))
      .join('\n');
    const page = await open({ answers: { 'plugin:updater|check': { ok: true, value: META('0.2.0', notes) } } });
    const d = dialog(page);
    await d.waitFor();
    const pre = d.locator('pre');
    assert.equal(await pre.textContent(), notes);
    assert.equal(await pre.locator('b').count(), 0, 'notes are text, not markup');
    const box = await pre.evaluate((e) => ({ scroll: e.scrollHeight > e.clientHeight, wide: e.scrollWidth > e.clientWidth, h: e.getBoundingClientRect().height }));
    assert.deepEqual({ scroll: box.scroll, wide: box.wide }, { scroll: true, wide: false });
    assert.ok(box.h <= 240.5, `notes block ${box.h}px high`);
    const card = await d.boundingBox();
    assert.ok(Math.abs(card.width - 520) < 1, `dialog ${card.width}px wide`);
    await shot(page, 'update-dialog-notes');
    await finish(page);
  });

  for (const [step, answers] of [
    ['download', { 'plugin:updater|download': { ok: false, value: 'Download request failed with status: 404 Not Found' } }],
    ['install', { 'plugin:updater|download': { ok: true, value: 42 }, 'plugin:updater|install': { ok: false, value: 'signature verification failed' } }],
  ]) {
    test(`a failing ${step}: "Échec : " with the message, "Fermer", then the badge offers a new check`, async () => {
      const message = Object.values(answers).find((a) => !a.ok).value;
      const page = await open({
        answers: { 'plugin:updater|check': [{ ok: true, value: META('0.1.5', 'x') }, { ok: true, value: null }], ...answers },
      });
      const d = dialog(page);
      await d.getByRole('button', { name: 'Installer maintenant' }).click();
      const failure = d.getByText(`Échec : ${message}`, { exact: true });
      await failure.waitFor();
      assert.equal(await failure.evaluate((e) => getComputedStyle(e).color), 'rgb(204, 68, 68)');
      assert.deepEqual(await d.getByRole('button').allTextContents(), ['Fermer']);
      if (step === 'install') await shot(page, 'update-failed');
      await d.getByRole('button', { name: 'Fermer' }).click();
      assert.equal(await d.count(), 0);
      assert.equal(await label(page), `Vérification échouée: ${message}`);
      assert.deepEqual(await light(page), { colour: DIM, pulse: null });
      await badge(page).click();
      await waitLabel(page, 'À jour (v0.1.4)');
      assert.equal(await count(page, 'plugin:updater|check'), 2);
      assert.equal(await d.count(), 0);
      assert.equal(await count(page, 'plugin:updater|install'), step === 'install' ? 1 : 0);
      await finish(page);
    });
  }

  test('an unreachable update server only marks the badge; clicks during a check start more checks, the answer opens the dialog', async () => {
    const page = await open({
      answers: { 'plugin:updater|check': { ok: false, value: 'error sending request for url (https://updates.example/latest.json)' } },
    });
    await waitLabel(page, 'Vérification échouée: error sending request for url (https://updates.example/latest.json)');
    await page.getByRole('button', { name: 'Se connecter' }).waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.equal(await dialog(page).count(), 0);

    await page.evaluate((meta) => {
      window.__mock.hold('plugin:updater|check');
      window.__mock.set('plugin:updater|check', { ok: true, value: meta });
    }, META('0.1.5', ''));
    await badge(page).click();
    await waitLabel(page, 'Vérification…');
    assert.deepEqual(await light(page), { colour: GREEN, pulse: null });
    await badge(page).click();
    await waitFor(async () => (await count(page, 'plugin:updater|check')) === 3, 'second running check');
    await release(page, 'plugin:updater|check');
    await dialog(page).getByText('v0.1.5', { exact: true }).waitFor();
    await finish(page);
  });
});

// ---------------------------------------------------------------- lobby and room

const T0 = Date.parse('2026-03-01T20:00:00Z');
const ME = PROFILE.player_id;
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const iconFile = (stem) => readdirSync(join(distDir, 'assets')).find((f) => f.startsWith(`${stem}-`) && f.endsWith('.png'));

const summary = (n, extra = {}) => ({
  id: uuid(n),
  state: 'waiting_for_players',
  raid_template_id: 'naxxramas',
  mode_id: '10n',
  raid_name: 'Naxxramas',
  mode_label: '10 joueurs',
  expansion: 'wotlk',
  player_count: 3,
  size: 10,
  created_at: 1,
  ...extra,
});

const mode = (id, label) => ({ id, size: Number.parseInt(id, 10) || 10, label, base_points: 10, multiplier: 1 });
const template = (id, name, tier, modes, extra = {}) => ({
  id,
  name,
  expansion: 'wotlk',
  release_order: tier,
  art_url: `/art/${id}.jpg`,
  min_players: 10,
  modes,
  tier,
  boss_count: 4,
  ...extra,
});

const CATALOG = {
  classes: {
    1: { trees: ['Arms', 'Fury', 'Protection'].map((name, i) => ({ name, icon_slug: `ability_warrior_${i}`, talents: [{ id: i, row: 0, col: 0, max_rank: 5, spell_ranks: [1] }] })) },
    8: { trees: ['Arcane', 'Fire', 'Frost'].map((name, i) => ({ name, icon_slug: `spell_mage_${i}`, talents: [{ id: i, row: 0, col: 0, max_rank: 5, spell_ranks: [1] }] })) },
  },
};

const loadout = (cls, race, talents) => ({
  account: '',
  character_name: '',
  race,
  class: cls,
  level: 80,
  map: 0,
  position: { x: 0, y: 0, z: 0, orientation: 0 },
  equipment: [],
  talents,
  glyphs: null,
});

const player = (id, name, extra = {}) => ({
  player_id: id,
  username: name.toLowerCase(),
  display_name: name,
  ready: false,
  loadout: loadout(1, 1, '050'),
  preset_id: null,
  ilvl: null,
  ...extra,
});

const fullRoom = (extra = {}) => ({
  id: uuid(1),
  state: 'waiting_for_players',
  raid_template_id: 'naxxramas',
  mode_id: '10n',
  raid_name: 'Naxxramas',
  mode_label: '10 joueurs',
  expansion: 'wotlk',
  players: [],
  min_players: 2,
  size: 10,
  auth_host: '127.0.0.1',
  auth_port: 3724,
  world_host: '127.0.0.1',
  world_port: 8085,
  created_at: 1,
  started_at: null,
  creator_id: ME,
  ...extra,
});

const PRESETS = [
  { id: uuid(901), name: 'Mage feu <i>raid</i>', expansion: 'wotlk', class: 8, race: 7, level: 80, talents: '050' },
  { id: uuid(902), name: 'Guerrier tank', expansion: 'wotlk', class: 1, race: 3, level: 80, talents: null },
];

const roomEvent = (page, payload) => emit(page, 'room:event', payload);
const text = (loc) => loc.evaluate((e) => e.textContent.replace(/\s+/g, ' ').trim());

describe('lobby', () => {
  test('rooms polled every 5 s, filtered by expansion; names, states, a failed join, then a join opens the room', async () => {
    const rooms = [
      summary(1, { player_count: 7 }),
      summary(2, { raid_name: '', raid_template_id: 'karazhan', expansion: 'tbc', mode_label: '10 N', state: 'ready_check' }),
      summary(3, { raid_name: '', raid_template_id: 'zul_aman', expansion: 'tbc', state: 'paused', size: 10, player_count: 10 }),
      summary(4, { raid_name: `<img src=x onerror=alert(1)> ${'Citadelle de la Couronne de glace '.repeat(3)}`, mode_label: '25 héroïque', state: 'active', size: 25, player_count: 25 }),
      summary(5, { raid_name: 'Cœur du Magma', raid_template_id: 'molten_core', expansion: 'vanilla', mode_label: '40', state: 'failed', size: 40, player_count: 12 }),
    ];
    const page = await open(
      {
        answers: {
          try_auto_login: { ok: true, value: PROFILE },
          list_rooms: [{ ok: true, value: rooms.slice(0, 2) }, { ok: false, value: 'orchestrator API error: timeout' }, { ok: true, value: rooms }],
          join_room: [
            { ok: false, value: 'orchestrator API error: join_room 00000000-0000-4000-8000-000000000002: 409 Conflict' },
            { ok: true, value: fullRoom({ id: uuid(2), raid_name: 'Karazhan', mode_label: '10 N', expansion: 'tbc', creator_id: uuid(77) }) },
          ],
          fetch_boot_eta: { ok: true, value: { median_sec: null, sample_count: 0 } },
          fetch_talents: { ok: true, value: CATALOG },
          get_presets: { ok: true, value: [] },
        },
      },
      { clock: T0 },
    );
    const rows = page.locator('.room-row');
    await rows.nth(1).waitFor();
    assert.equal(await count(page, 'list_rooms'), 1);
    assert.deepEqual(await rows.evaluateAll((rs) => rs.map((r) => r.querySelector('.name').textContent.replace(/\s+/g, ' ').trim())), [
      'Naxxramas · 10 joueurs',
      '🗼 Karazhan · 10 N',
    ]);
    // A failed poll keeps the list and shows nothing; the next one replaces it.
    await page.clock.runFor(5000);
    await waitFor(async () => (await count(page, 'list_rooms')) === 2, 'second poll');
    assert.equal(await rows.count(), 2);
    assert.equal(await page.getByRole('alert').count(), 0);
    await page.clock.runFor(5000);
    await waitFor(async () => (await rows.count()) === 5, 'third poll');
    assert.equal(await text(rows.nth(2).locator('.state')), 'paused');
    assert.equal(await text(rows.nth(2).locator('.name')), 'zul_aman · 10 joueurs');
    assert.equal(await text(rows.nth(1).locator('.state')), '✓ Ready Check');
    assert.equal(await rows.nth(3).locator('img').count(), 0, 'server names are text');
    assert.equal(await text(rows.nth(4).locator('.count')), '12/40 joueurs');
    // A long name stays on its row.
    const long = await rows.nth(3).locator('.name').evaluate((e) => ({ clipped: e.scrollWidth > e.clientWidth, right: e.getBoundingClientRect().right }));
    const rowBox = await rows.nth(3).boundingBox();
    assert.ok(long.clipped && long.right <= rowBox.x + rowBox.width, 'long name cut inside its row');
    await shot(page, 'lobby');

    await page.getByRole('button', { name: 'TBC' }).click();
    assert.equal(await rows.count(), 2);
    await page.getByRole('button', { name: 'Vanilla' }).click();
    assert.equal(await rows.count(), 1);
    await page.getByRole('button', { name: 'WotLK' }).click();
    assert.equal(await rows.count(), 2);
    await page.getByRole('button', { name: 'TBC' }).click();
    // The filter shows the empty text while other expansions have rooms.
    await page.evaluate((r) => window.__mock.set('list_rooms', { ok: true, value: [r] }), summary(9));
    await page.clock.runFor(5000);
    await page.getByText('Aucune room ouverte. Créez-en une !').waitFor();
    await page.getByRole('button', { name: 'Tous' }).click();
    await rows.first().waitFor();
    await page.getByRole('button', { name: 'TBC' }).click();

    await page.evaluate((list) => window.__mock.set('list_rooms', { ok: true, value: list }), [summary(2, { raid_name: 'Karazhan', expansion: 'tbc' })]);
    await page.clock.runFor(5000);
    await rows.first().getByRole('button', { name: 'Rejoindre' }).click();
    await page.getByRole('alert').filter({ hasText: '⚠ orchestrator API error: join_room 00000000-0000-4000-8000-000000000002: 409 Conflict' }).waitFor();
    await rows.first().getByRole('button', { name: 'Rejoindre' }).click();
    await page.getByRole('heading', { name: /Karazhan/ }).waitFor();
    assert.equal(await page.locator('[aria-current="page"]').textContent(), '⚔ Karazhan — 10 N');
    assert.deepEqual(
      (await calls(page)).filter((c) => c.cmd === 'join_room').map((c) => c.args),
      [{ roomId: uuid(2) }, { roomId: uuid(2) }],
    );
    // Back in the lobby while holding a room: joining and creating are off, polling goes on.
    await page.getByRole('button', { name: 'Lobby' }).click();
    await rows.first().waitFor();
    assert.equal(await rows.first().getByRole('button', { name: 'Rejoindre' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: '+ Créer une room' }).isDisabled(), true);
    const polls = await count(page, 'list_rooms');
    await page.clock.runFor(5000);
    await waitFor(async () => (await count(page, 'list_rooms')) === polls + 1, 'polling in a room');
    // Leaving the lobby stops the polling.
    await page.getByRole('button', { name: 'Profile' }).click();
    await page.clock.runFor(20000);
    await page.waitForTimeout(50);
    assert.equal(await count(page, 'list_rooms'), polls + 1);
    await finish(page);
  });
});

describe('raid picker', () => {
  const WOTLK = [
    template('ulduar', 'Ulduar', 8, [mode('10n', '10 joueurs'), mode('25n', '25 joueurs')]),
    template('naxxramas', 'Naxxramas', 7, [mode('10n', '10 joueurs'), mode('25n', '25 joueurs'), mode('10h', '10 héroïque'), mode('25h', '25 héroïque'), mode('40x', 'événement')]),
    template('obsidian_sanctum', 'Le Sanctum obsidien', 7, [mode('10n', '10 joueurs')]),
    template('icc', 'Citadelle de la Couronne de glace', 10, [mode('10n', '10 joueurs'), mode('10h', '10 héroïque')]),
  ];
  const TBC = [template('sunwell', 'Plateau du Puits de soleil', 7, [mode('25n', '25 joueurs')], { expansion: 'tbc' }), template('karazhan', 'Karazhan', 4, [mode('10n', '10 joueurs')], { expansion: 'tbc' })];

  test('tiers, modes, art and its placeholder, the 60-second cache, a refused and a successful creation', async () => {
    const page = await open(
      {
        hold: ['create_room'],
        answers: {
          try_auto_login: { ok: true, value: PROFILE },
          list_rooms: { ok: true, value: [] },
          get_orchestrator_url: { ok: true, value: baseUrl.replace(/\/$/, '') },
          fetch_raid_templates: { by: 'expansion', answers: { wotlk: { ok: true, value: WOTLK }, tbc: { ok: true, value: TBC } } },
          create_room: [{ ok: false, value: 'orchestrator API error: create_room failed: 409 Conflict' }, { ok: true, value: fullRoom({ raid_name: 'Naxxramas', mode_label: '10 héroïque' }) }],
          fetch_boot_eta: { ok: true, value: { median_sec: 40, sample_count: 5 } },
          fetch_talents: { ok: true, value: CATALOG },
          get_presets: { ok: true, value: [] },
        },
      },
      { clock: T0 },
    );
    // One raid's art is a real picture on the server, the others are missing there.
    WOTLK[1].art_url = `/assets/${iconFile('warrior')}`;
    await page.evaluate(([w, t]) => window.__mock.set('fetch_raid_templates', { by: 'expansion', answers: { wotlk: { ok: true, value: w }, tbc: { ok: true, value: t } } }), [WOTLK, TBC]);
    await page.getByRole('button', { name: '+ Créer une room' }).click();
    const dialog = page.getByRole('dialog', { name: 'Choisir un raid' });
    await dialog.locator('.raid-card').first().waitFor();
    assert.deepEqual(await dialog.locator('.tier').allTextContents(), ['TIER 7', 'TIER 8', 'TIER 10']);
    assert.deepEqual(await dialog.locator('.raid-card .name').allTextContents(), ['Naxxramas', 'Le Sanctum obsidien', 'Ulduar', 'Citadelle de la Couronne de glace']);
    const naxx = dialog.locator('[data-raid="naxxramas"]');
    assert.deepEqual(await naxx.locator('.modes:not(.heroic) button').allTextContents(), ['10 joueurs', '25 joueurs']);
    assert.deepEqual(await naxx.locator('.modes.heroic button').allTextContents(), ['10 héroïque', '25 héroïque']);
    assert.equal(await dialog.locator('[data-raid="ulduar"] .heroic').count(), 0);
    assert.equal(await text(naxx.locator('.meta')), 'Tier 7 · 4 boss');
    await waitFor(() => naxx.locator('img').evaluate((i) => i.complete && i.naturalWidth > 0), 'raid art');
    await dialog.locator('[data-raid="ulduar"] .initials').waitFor();
    assert.equal(await text(dialog.locator('[data-raid="icc"] .initials')), 'CD');
    assert.equal(await dialog.getByRole('button', { name: 'CLASSIC' }).isDisabled(), true);
    await shot(page, 'raid-picker');

    // A refused creation: busy while it runs, a second pick does nothing, then the banner.
    await naxx.getByRole('button', { name: '10 héroïque' }).click();
    assert.equal(await naxx.getByRole('button', { name: '25 joueurs' }).isDisabled(), true);
    await naxx.getByRole('button', { name: '25 joueurs' }).click({ force: true });
    await release(page, 'create_room');
    await dialog.getByRole('alert').filter({ hasText: '⚠ orchestrator API error: create_room failed: 409 Conflict' }).waitFor();
    assert.equal(await naxx.getByRole('button', { name: '25 joueurs' }).isEnabled(), true);
    assert.equal(await count(page, 'create_room'), 1);

    // The other expansion: SUNWELL heads tier 7 of tbc.
    await dialog.getByRole('button', { name: 'THE BURNING CRUSADE' }).click();
    await dialog.locator('[data-raid="karazhan"]').waitFor();
    assert.deepEqual(await dialog.locator('.tier').allTextContents(), ['TIER 4', 'SUNWELL']);
    assert.equal(await dialog.getByRole('alert').count(), 1, 'the banner stays across expansions');
    const fetches = () => calls(page).then((l) => l.filter((c) => c.cmd === 'fetch_raid_templates').map((c) => c.args.expansion));
    const first = await fetches();
    assert.deepEqual([...new Set(first)], ['wotlk', 'tbc']);

    // Escape closes; reopening within a minute asks for nothing.
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);
    await page.clock.runFor(30000);
    await page.getByRole('button', { name: '+ Créer une room' }).click();
    await dialog.locator('[data-raid="naxxramas"]').waitFor();
    await dialog.getByRole('button', { name: 'THE BURNING CRUSADE' }).click();
    await dialog.locator('[data-raid="karazhan"]').waitFor();
    assert.deepEqual(await fetches(), first, 'served from the cache');
    await dialog.getByRole('button', { name: 'Fermer' }).first().click();
    assert.equal(await dialog.count(), 0);
    // After a minute it asks again.
    await page.clock.runFor(31000);
    await page.getByRole('button', { name: '+ Créer une room' }).click();
    await dialog.locator('[data-raid="naxxramas"]').waitFor();
    await waitFor(async () => (await fetches()).length > first.length, 'a new request');
    // The backdrop closes, a click inside does not.
    await dialog.locator('.tabs').click({ position: { x: 5, y: 5 } });
    assert.equal(await dialog.count(), 1);
    await page.mouse.click(10, 890);
    assert.equal(await dialog.count(), 0);

    await page.getByRole('button', { name: '+ Créer une room' }).click();
    await dialog.locator('[data-raid="naxxramas"]').getByRole('button', { name: '10 héroïque' }).click();
    await release(page, 'create_room');
    await page.getByRole('heading', { name: /Naxxramas/ }).waitFor();
    assert.equal(await dialog.count(), 0);
    const creates = (await calls(page)).filter((c) => c.cmd === 'create_room').map((c) => c.args);
    assert.deepEqual(creates.at(-1), { raidTemplateId: 'naxxramas', modeId: '10h' });
    await finish(page);
  });
});

describe('room view', () => {
  const others = [
    player(uuid(11), 'Thrall', { ready: true, preset_id: uuid(801), ilvl: 232, loadout: loadout(8, 2, '005') }),
    player(uuid(12), 'Jaina', { ready: true, preset_id: null, loadout: loadout(8, 1, '500') }),
  ];
  const answers = (extra = {}) => ({
    try_auto_login: { ok: true, value: PROFILE },
    get_current_room: { ok: true, value: fullRoom({ players: [player(ME, PROFILE.display_name), ...others] }) },
    fetch_talents: { ok: true, value: CATALOG },
    fetch_boot_eta: { ok: true, value: { median_sec: 40, sample_count: 5 } },
    get_presets: { ok: true, value: PRESETS },
    toggle_ready: { ok: true, value: null },
    leave_room: { ok: true, value: null },
    start_room: { ok: false, value: 'orchestrator API error: start_room failed: 409 Conflict' },
    relaunch_wow: { ok: false, value: 'pas de room active' },
    list_rooms: { ok: true, value: [] },
    ...extra,
  });

  test('a 10-player room follows join, ready, gear, state and points events; ready countdown; boot countdown; leave', async () => {
    const page = await open({ answers: answers() }, { clock: T0, gameIcons: readFileSync(join(distDir, 'assets', iconFile('mage'))) });
    await page.locator('.room-view').waitFor();
    await waitFor(async () => (await page.evaluate(() => window.__mock.listeners('room:event'))) === 1, 'room:event listener');
    assert.equal(await text(page.locator('.roster .title')), 'Joueurs · 3/10 · 2 groupes');
    assert.equal(await page.locator('.slot.free').count(), 7);
    assert.equal(await text(page.getByRole('status')), '⏳ Préparation de la session…');
    const slotOf = (id) => page.locator(`[data-player="${id}"]`);
    const me = slotOf(ME);
    assert.equal(await text(me.locator('.line')), 'Anaïs <b>la</b> Brave (vous) ♛');
    assert.equal(await me.locator('.crown').getAttribute('title'), 'Créateur de la room');
    assert.equal(await text(slotOf(uuid(11)).locator('.sub')), 'Frost · Orc · ilvl 232');
    assert.equal(await slotOf(uuid(11)).locator('.name').evaluate((e) => getComputedStyle(e).color), 'rgb(105, 204, 240)');
    assert.equal(await text(slotOf(uuid(12)).locator('.sub')), 'en attente', 'ready without a preset is not locked');
    assert.equal(await page.getByRole('button', { name: '▶ Lancer le raid' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: '▶ Lancer le raid' }).getAttribute('title'), 'En attente que tous les joueurs soient prêts');
    assert.deepEqual((await calls(page)).filter((c) => c.cmd === 'fetch_talents').map((c) => c.args), [{ expansion: 'wotlk' }]);

    await roomEvent(page, { t: 'player_joined', player_id: uuid(13), username: 'garrosh', display_name: 'Garrosh' });
    await slotOf(uuid(13)).waitFor();
    await roomEvent(page, { t: 'player_gear', player_id: uuid(13), class: 11, gear_count: 17 });
    await waitFor(async () => (await slotOf(uuid(13)).locator('.name').evaluate((e) => getComputedStyle(e).color)) === 'rgb(255, 125, 10)', 'druid colour');
    await roomEvent(page, { t: 'player_ready', player_id: uuid(13), ready: true, preset_id: uuid(803) });
    await slotOf(uuid(13)).locator('.lock').waitFor();
    assert.equal(await text(slotOf(uuid(13)).locator('.sub')), 'Humain');
    await roomEvent(page, { t: 'player_left', player_id: uuid(12) });
    await waitFor(async () => (await slotOf(uuid(12)).count()) === 0, 'left');
    for (const t of [{ t: 'unit_death', ts: 1, player_guid: 1, target_entry: 2, dmg: 3 }, { t: 'loot', ts: 1, player_guid: 1, item: 2, count: 1 }]) await roomEvent(page, t);
    await roomEvent(page, { t: 'points_awarded', ts: 1, delta: 30, new_balance: 370, new_level: 13 });
    await page.getByText('Anaïs <b>la</b> Brave · Lv.13 · 370 pts').waitFor();
    assert.equal(await text(page.locator('.roster .title')), 'Joueurs · 3/10 · 2 groupes');

    // Ready check: pick a preset, count down, send.
    await roomEvent(page, { t: 'room_state_changed', state: 'ready_check' });
    const readyBtn = page.getByRole('button', { name: '✓ Prêt' });
    await readyBtn.waitFor();
    assert.equal(await readyBtn.isDisabled(), true);
    await page.getByRole('button', { name: /Choisir un preset/ }).click();
    const options = page.getByRole('option');
    assert.deepEqual(await options.evaluateAll((os) => os.map((o) => o.querySelector('.sub').textContent)), ['Mage · Gnome', 'Guerrier · Nain']);
    assert.equal(await page.locator('[role="listbox"] i').count(), 0, 'preset names are text');
    await page.keyboard.press('Escape');
    assert.equal(await options.count(), 0);
    await page.getByRole('button', { name: /Choisir un preset/ }).click();
    await options.first().click();
    assert.equal(await text(page.locator('.trigger .name')), 'Mage feu <i>raid</i>');
    await readyBtn.click();
    assert.equal(await text(page.locator('.countdown')), '3');
    assert.equal(await page.locator('.trigger').isDisabled(), true);
    await page.getByRole('button', { name: 'Annuler' }).click();
    await page.clock.runFor(4000);
    assert.equal(await count(page, 'toggle_ready'), 0, 'a cancelled countdown sends nothing');
    await readyBtn.click();
    await page.clock.runFor(1000);
    assert.equal(await text(page.locator('.countdown')), '2');
    await page.clock.runFor(1000);
    assert.equal(await text(page.locator('.countdown')), '1');
    assert.equal(await count(page, 'toggle_ready'), 0);
    await page.clock.runFor(1000);
    await waitFor(async () => (await count(page, 'toggle_ready')) === 1, 'ready request');
    assert.deepEqual((await calls(page)).find((c) => c.cmd === 'toggle_ready').args, { roomId: uuid(1), presetId: uuid(901) });
    await roomEvent(page, { t: 'player_ready', player_id: ME, ready: true, preset_id: uuid(901) });
    await waitFor(async () => (await readyBtn.count()) === 0, 'controls hidden once ready');
    await page.getByText('⚔ Tous prêts · 3/3').waitFor();
    assert.ok((await page.locator('.toolbar').getAttribute('class')).includes('ember'));

    // Starting: the creator may launch; a refused start shows its error.
    await roomEvent(page, { t: 'room_state_changed', state: 'starting' });
    await page.getByText('Tous prêts · en attente du lancement par le chef de raid').waitFor();
    const launch = page.getByRole('button', { name: '▶ Lancer le raid' });
    assert.equal(await launch.isEnabled(), true);
    assert.equal(await launch.getAttribute('title'), 'Lancer le raid');
    await launch.click();
    await page.getByText('Erreur au démarrage: orchestrator API error: start_room failed: 409 Conflict').waitFor();
    assert.equal(await launch.isEnabled(), true);

    // The server boots: 40 s median from 5 samples, started 10 s ago.
    const at = T0 + 120_000;
    await page.clock.pauseAt(at);
    await roomEvent(page, {
      t: 'room_snapshot',
      status: fullRoom({
        state: 'starting',
        started_at: at / 1000 - 10,
        players: [player(ME, PROFILE.display_name, { ready: true, preset_id: uuid(901), loadout: loadout(8, 7, '050'), ilvl: 240 }), ...others.slice(0, 1)],
      }),
    });
    await page.getByText('⚙ Démarrage du serveur… ~30s restants').waitFor();
    await page.getByText('(médiane 40s)').waitFor();
    await page.waitForTimeout(600);
    const quarter = await page.locator('.booting .fill').evaluate((e) => e.getBoundingClientRect().width / e.parentElement.getBoundingClientRect().width);
    assert.ok(Math.abs(quarter - 0.25) < 0.01, `bar a quarter full: ${quarter}`);
    await page.clock.runFor(1000);
    await page.getByText('⚙ Démarrage du serveur… ~29s restants').waitFor();
    await page.clock.runFor(40000);
    await page.getByText('⚙ Démarrage du serveur… ~0s restants').waitFor();
    await page.clock.resume();
    await page.waitForTimeout(600);
    const fill = await page.locator('.booting .fill').evaluate((e) => e.getBoundingClientRect().width / e.parentElement.getBoundingClientRect().width);
    assert.ok(fill > 0.99, `bar full: ${fill}`);

    await roomEvent(page, { t: 'room_state_changed', state: 'active' });
    await page.getByText('⚔ Raid actif — Wow.exe lancé').waitFor();
    await page.getByRole('button', { name: '↻ Relancer le client' }).click();
    await page.getByText('Erreur: pas de room active').waitFor();
    assert.equal(await page.getByRole('button', { name: '↻ Relancer le client' }).isEnabled(), true);
    await shot(page, 'room-10');

    // Leaving: the room's later events no longer change the view.
    await page.getByRole('button', { name: 'Quitter' }).click();
    await page.locator('[aria-current="page"]', { hasText: 'Lobby' }).waitFor();
    assert.equal(await count(page, 'leave_room'), 1);
    await roomEvent(page, { t: 'room_snapshot', status: fullRoom({ state: 'ready' }) });
    await roomEvent(page, { t: 'player_joined', player_id: uuid(14), username: 'x', display_name: 'X' });
    await page.waitForTimeout(100);
    assert.deepEqual(await page.locator('nav.sidebar .nav-entry').allTextContents(), ['Lobby', 'Personnages', 'Profile', 'Settings']);
    await finish(page);
  });

  test('a failed start is red and offers nothing to press; a 40-player room with long names fits', async () => {
    const classes = [1, 2, 3, 4, 5, 6, 7, 8, 9, 11];
    const crowd = Array.from({ length: 40 }, (_, i) =>
      player(i === 0 ? ME : uuid(100 + i), i % 7 === 3 ? `Anastasia-Bérénice de la Tour d'Ivoire ${i}` : `Joueur${i}`, {
        ready: i % 3 !== 0,
        preset_id: i % 3 !== 0 ? uuid(500 + i) : null,
        ilvl: 200 + i,
        loadout: loadout(classes[i % 10], [1, 2, 3, 4, 5, 6, 7, 8, 10, 11][i % 10], i % 2 ? '500' : '050'),
      }),
    );
    const big = fullRoom({ size: 40, min_players: 10, raid_name: 'Temple d’Ahn’Qiraj — le Fléau du désert', mode_label: '40 joueurs', expansion: 'vanilla', players: crowd, creator_id: uuid(103), state: 'failed' });
    const page = await open(
      { answers: answers({ get_current_room: { ok: true, value: big } }) },
      { gameIcons: readFileSync(join(distDir, 'assets', iconFile('warrior'))) },
    );
    await page.locator('.room-view').waitFor();
    const alert = page.getByRole('alert');
    await alert.waitFor();
    assert.equal(await text(alert), '⚠ Échec du démarrage · quitte et réessaie');
    assert.ok((await page.locator('.toolbar').getAttribute('class')).includes('failed'));
    assert.equal(await page.getByRole('button', { name: '▶ Lancer le raid' }).count(), 0, 'not the creator');
    assert.equal(await page.getByRole('button', { name: '↻ Relancer le client' }).count(), 0);
    await roomEvent(page, { t: 'room_state_changed', state: 'ready_check' });
    assert.equal(await text(page.locator('.roster .title')), 'Joueurs · 40/40 · 8 groupes');
    const groups = page.locator('.roster .group');
    assert.equal(await groups.count(), 8);
    const boxes = await groups.evaluateAll((gs) => gs.map((g) => g.getBoundingClientRect()).map((r) => [Math.round(r.x), Math.round(r.y)]));
    assert.equal(new Set(boxes.map(([, y]) => y)).size, 2, 'two rows');
    assert.equal(new Set(boxes.map(([x]) => x)).size, 4, 'four columns');
    // Nothing spills sideways: long names are cut inside their place.
    const overflow = await page.locator('.room-view').evaluate((v) => v.scrollWidth > v.clientWidth);
    assert.equal(overflow, false);
    const longName = page.locator(`[data-player="${uuid(103)}"] .name`);
    assert.ok(await longName.evaluate((e) => e.scrollWidth > e.clientWidth), 'long name is cut');
    await page.waitForTimeout(300);
    await shot(page, 'room-40');
    // Players beyond the last group are not shown.
    await roomEvent(page, { t: 'player_joined', player_id: uuid(999), username: 'extra', display_name: 'Extra' });
    await page.getByText('Joueurs · 41/40 · 8 groupes').waitFor();
    assert.equal(await page.locator(`[data-player="${uuid(999)}"]`).count(), 0);
    await finish(page);
  });
});

// The program's window at its default size (1440×900 at zoom 1.55).
describe('the default window', () => {
  const { width: W, height: H } = DEFAULT_WINDOW.viewport;
  const inView = async (locator, what) => {
    const b = await locator.boundingBox();
    assert.ok(b && b.x >= 0 && b.y >= 0 && b.x + b.width <= W && b.y + b.height <= H, `${what} out of view: ${JSON.stringify(b)}`);
  };
  const noSideScroll = (page) => page.evaluate(() => [...document.querySelectorAll('*')].filter((e) => e.scrollWidth > e.clientWidth + 1 && ['auto', 'scroll'].includes(getComputedStyle(e).overflowX)).map((e) => e.className));

  test('the lobby and a room keep their controls in view', async () => {
    const rooms = [summary(1, { player_count: 7 }), summary(2, { raid_name: 'Karazhan', expansion: 'tbc', mode_label: '10 N', state: 'ready_check' })];
    const me = player(ME, PROFILE.display_name);
    const room = fullRoom({ players: [me, player(uuid(11), 'Thrall', { ready: true, ilvl: 232, loadout: loadout(8, 2, '005') })] });
    const page = await open(
      {
        answers: {
          try_auto_login: { ok: true, value: PROFILE },
          list_rooms: { ok: true, value: rooms },
          join_room: { ok: true, value: room },
          fetch_boot_eta: { ok: true, value: { median_sec: 40, sample_count: 5 } },
          fetch_talents: { ok: true, value: CATALOG },
          get_presets: { ok: true, value: PRESETS },
        },
      },
      { size: DEFAULT_WINDOW },
    );
    const rows = page.locator('.room-row');
    await rows.nth(1).waitFor();
    await inView(page.getByRole('button', { name: '+ Créer une room' }), 'the create button');
    for (const row of await rows.all()) await inView(row, 'a room row');
    assert.deepEqual(await noSideScroll(page), []);
    await shot(page, 'default-lobby');

    await rows.first().getByRole('button', { name: 'Rejoindre' }).click();
    await page.locator('.room-view').waitFor();
    await page.getByText('Joueurs · 2/10 · 2 groupes').waitFor();
    await inView(page.getByRole('button', { name: 'Quitter' }), 'the leave button');
    await inView(page.getByRole('status'), 'the status bar');
    await inView(page.locator('.roster .title'), "the roster's title");
    assert.deepEqual(await noSideScroll(page), []);
    await shot(page, 'default-room');
    await finish(page);
  });
});
