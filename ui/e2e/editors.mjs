// Browser tests of the preset editor's talent, glyph and consumable tabs.
// A test-only page (e2e/harness) mounts one tab with a draft preset and a
// host that merges every reported part into the draft; the native side is
// the scripted stand-in of mockNative.js answering with the orchestrator
// test double's catalog fixtures.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import { build } from 'vite';
import { launchChromium, serveStatic, waitFor } from './harness.mjs';

const uiDir = join(dirname(fileURLToPath(import.meta.url)), '..');
const artifacts = join(uiDir, 'test-artifacts');
const distDir = join(artifacts, 'harness-dist');
const shots = join(artifacts, 'screenshots');
const fixtures = join(uiDir, '..', 'tests', 'orchestrator', 'fixtures');
const mockNative = readFileSync(join(uiDir, 'e2e', 'mockNative.js'), 'utf8').trim().replace(/;$/, '');
const fixture = (name) => JSON.parse(readFileSync(join(fixtures, name), 'utf8'));
const TALENTS = fixture('talents_wotlk.json');
const GLYPHS = fixture('glyphs_wotlk.json');
const CONSUMABLES = fixture('consumables.json');

let server;
let baseUrl;
let browser;

before(async () => {
  mkdirSync(shots, { recursive: true });
  await build({
    configFile: join(uiDir, 'vite.config.ts'),
    root: join(uiDir, 'e2e', 'harness'),
    logLevel: 'warn',
    build: { outDir: distDir, emptyOutDir: true },
  });
  ({ server, baseUrl } = await serveStatic(distDir));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
});

// A 56×56 picture shaded from a colour picked by the icon's name, so cards
// look like item icons without any outside service.
function iconPng(seed) {
  let h = 0;
  for (const c of seed) h = (h * 31 + c.charCodeAt(0)) >>> 0;
  const [r, g, b] = [60 + (h & 0x7f), 50 + ((h >> 8) & 0x7f), 40 + ((h >> 16) & 0x7f)];
  const n = 56;
  const raw = Buffer.alloc((n * 3 + 1) * n);
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const d = Math.hypot(x - n / 2, y - n / 2) / (n / 2);
      const k = Math.max(0.25, 1.15 - d);
      const o = y * (n * 3 + 1) + 1 + x * 3;
      raw[o] = Math.min(255, r * k);
      raw[o + 1] = Math.min(255, g * k);
      raw[o + 2] = Math.min(255, b * k);
    }
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    let c = ~0;
    for (const byte of td) {
      c ^= byte;
      for (let i = 0; i < 8; i++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
    }
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(~c >>> 0);
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(n, 0);
  ihdr.writeUInt32BE(n, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

/** Opens the harness with one editor; resolves with the page. */
async function open(harness, config = {}, viewport = { width: 1100, height: 720 }, { missingIcon = null } = {}) {
  const context = await browser.newContext({ viewport });
  context.setDefaultTimeout(8000);
  // The later route wins: outside addresses fail, game icons are drawn here.
  await context.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort());
  await context.route(/\/images\/wow\/icons\/medium\//, (route) => {
    const slug = new URL(route.request().url()).pathname.split('/').pop();
    if (slug === missingIcon) return route.abort();
    return route.fulfill({ contentType: 'image/png', body: iconPng(slug) });
  });
  await context.addInitScript(`(${mockNative})(${JSON.stringify(config)}); window.__harness = ${JSON.stringify(harness)};`);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(baseUrl);
  return page;
}

const changes = (page) => page.evaluate(() => window.__changes);
const calls = (page, cmd) => page.evaluate((c) => window.__mock.calls.filter((x) => x.cmd === c), cmd);
const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`) });
const ok = (value) => ({ ok: true, value });

async function finish(page) {
  assert.deepEqual(await page.evaluate(() => window.__mock.violations), [], 'content security policy violations');
  assert.deepEqual(page.errors, [], 'uncaught page errors');
  await page.context().close();
}

// ---------------------------------------------------------------------------
// Talents. The warrior's trees hold 31, 27 and 27 talents: 85 characters.
const N = 85;
const zeros = (n) => '0'.repeat(n);
const ARMS = [3, 5, 2, 2, 3, 3, 2, 1, 3, 2, 3, 2, ...new Array(19).fill(0)];
const FURY = [3, 2, 5, 5, 5, 3, 1, 0, 1, 5, 0, 5, 3, 1, 0, 0, 0, 0, 1, ...new Array(8).fill(0)];
/** 31 Arms and 40 Fury points: all 71 spent. */
const ARMS_FURY = ARMS.join('') + FURY.join('') + zeros(27);

const talentsPage = (talents, answers = {}, viewport) =>
  open({ editor: 'talents', preset: { expansion: 'wotlk', class: 1, talents } }, { answers: { fetch_talents: ok(TALENTS), ...answers } }, viewport);
const cell = (page, id) => page.locator(`[data-talent="${id}"]`);
const badge = (page) => page.locator('.points').textContent();

describe('talent calculator', () => {
  test('a preset without talents keeps null until a click; spending follows the tier rule; every change reports the full string', async () => {
    const page = await talentsPage(null);
    await page.getByText('Points restants : 71 / 71').waitFor();
    assert.deepEqual(await calls(page, 'fetch_talents'), [{ cmd: 'fetch_talents', args: { expansion: 'wotlk' } }]);
    assert.deepEqual(await page.locator('section.tree header .name').allTextContents(), ['Arms', 'Fury', 'Protection']);
    assert.equal(await page.getByRole('button', { name: '↺ Tout réinitialiser' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: "Réinitialiser l'arbre Arms" }).isDisabled(), true);
    assert.deepEqual(await changes(page), [], 'nothing reported before a click');

    // Row 1 (Charge, 124) is locked until the tree holds 5 points.
    assert.match(await cell(page, 124).getAttribute('class'), /locked/);
    await cell(page, 124).click();
    assert.deepEqual(await changes(page), []);
    for (let i = 0; i < 6; i++) await cell(page, 122).click(); // Deflection 5/5, the sixth click does nothing
    assert.equal(await cell(page, 122).getAttribute('aria-label'), '5/5');
    assert.match(await cell(page, 122).getAttribute('class'), /maxed/);
    await cell(page, 124).click();
    await page.getByText('Points restants : 65 / 71').waitFor();
    const seen = await changes(page);
    assert.equal(seen.length, 6);
    for (const c of seen) assert.equal(c.talents.length, N);
    assert.equal(seen[5].talents, '05010' + zeros(N - 5));

    // 5 + 1 points: one Deflection point can go, a second would leave Charge
    // (row 1) in a tree of 4 points.
    await cell(page, 122).click({ button: 'right' });
    await cell(page, 122).click({ button: 'right' });
    assert.deepEqual((await changes(page)).slice(6).map((c) => c.talents.slice(0, 5)), ['04010'], 'tier rule refuses the second removal');
    await cell(page, 124).click({ button: 'right' });
    await cell(page, 122).click({ button: 'right' });
    assert.deepEqual((await changes(page)).slice(7).map((c) => c.talents.slice(0, 5)), ['04000', '03000']);
    assert.equal(await page.getByText('3 pts').count(), 1);

    // A Fury point, then the Arms tree alone is reset, then everything.
    await cell(page, 152).click();
    await page.getByRole('button', { name: "Réinitialiser l'arbre Arms" }).click();
    assert.equal((await changes(page)).at(-1).talents, zeros(31) + '1' + zeros(53));
    await page.getByRole('button', { name: '↺ Tout réinitialiser' }).click();
    assert.deepEqual((await changes(page)).at(-1), { talents: zeros(N) });
    assert.equal(await page.getByRole('button', { name: '↺ Tout réinitialiser' }).isDisabled(), true);
    assert.deepEqual(await page.evaluate(() => window.__draft), { expansion: 'wotlk', class: 1, talents: zeros(N) });
    await finish(page);
  });

  test('all points spent: partial talents are locked, a maxed one gives its point back and unlocks them', async () => {
    const page = await talentsPage(ARMS_FURY);
    await page.getByText('Points restants : 0 / 71').waitFor();
    await page.getByText('31 pts').waitFor();
    await page.getByText('40 pts').waitFor();
    await shot(page, 'talents-arms-fury');
    // Dual Wield Specialization (160) sits at 1 of 5 with no point left.
    assert.match(await cell(page, 160).getAttribute('class'), /locked/);
    await cell(page, 160).click({ button: 'right', force: true });
    assert.deepEqual(await changes(page), []);
    // Improved Hamstring (132, 2/2) depends on nothing below it: its point comes back.
    await cell(page, 132).click({ button: 'right' });
    await page.getByText('Points restants : 1 / 71').waitFor();
    assert.doesNotMatch(await cell(page, 160).getAttribute('class'), /locked/);
    await cell(page, 160).click({ button: 'right' });
    const last = (await changes(page)).at(-1).talents;
    assert.equal(last.length, N);
    assert.equal(last[11], '1');
    assert.equal(last[31 + 8], '0');
    await finish(page);
  });

  test('a stored string over the total shows a negative count and spends nothing; a digit above max_rank shows as is', async () => {
    // 74 points: Arms and Fury as above, Anger Management-like 3 more in Protection, plus a 5 on a 3-rank talent.
    const stored = ARMS_FURY.slice(0, 58) + '500' + zeros(24);
    const page = await talentsPage(stored);
    await page.getByText('Points restants : -5 / 71').waitFor();
    assert.equal(await cell(page, 179).getAttribute('aria-label'), '5/2');
    await cell(page, 180).click({ force: true });
    assert.deepEqual(await changes(page), []);
    await cell(page, 179).click({ button: 'right' });
    assert.equal((await changes(page)).at(-1).talents.slice(58, 61), '400');
    await finish(page);
  });

  test('the tooltip shows the spell and the next rank, cleaned of scripts, and asks once per spell', async () => {
    const html = (name) => `<table><tr><td><b class="q1">${name}</b><script>window.__pwned=1</script><img onerror="window.__pwned=2"><a href="javascript:window.__pwned=3">x</a></td></tr></table>`;
    const page = await talentsPage(null, {
      fetch_spell_tooltip: { by: 'spellId', answers: { 16100: ok(html('Rank one')), 16101: ok(html('Rank two')), 16102: ok(html('Rank three')) } },
    });
    await cell(page, 121).hover();
    const box = page.locator('body > .talent-tooltip');
    await box.getByText('Rank one').waitFor();
    assert.equal(await box.getByText('Clic pour ajouter un point').count(), 1);
    await cell(page, 121).click();
    await box.getByText('Rang suivant :').waitFor();
    await box.getByText('Rank two').waitFor();
    await shot(page, 'talents-tooltip');
    assert.equal(await box.locator('script, [onerror], [href^="javascript"]').count(), 0);
    await page.mouse.move(1000, 700);
    assert.equal(await box.count(), 0);
    await cell(page, 121).hover();
    await box.getByText('Rank two').waitFor();
    const asked = (await calls(page, 'fetch_spell_tooltip')).map((c) => c.args.spellId);
    assert.deepEqual(asked.sort(), [16100, 16101], 'rank 1 shows ranks one and two; hovering again asks nothing');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await finish(page);
  });

  test('pictures come from the client cache; a name with a separator or ".." gives no address', async () => {
    const catalog = structuredClone(TALENTS);
    const arms = catalog.classes['1'].trees[0];
    arms.background_slug = '../../../etc/secret';
    arms.talents[0].icon_slug = '..\\..\\boot';
    const page = await open({ editor: 'talents', preset: { expansion: 'tbc', class: 1, talents: null }, catalog });
    await page.getByText('Points restants : 61 / 61').waitFor();
    assert.equal(await calls(page, 'fetch_talents').then((c) => c.length), 0, 'a given catalog is not asked for');
    const srcs = await page.locator('.grid img').evaluateAll((imgs) => imgs.map((i) => i.getAttribute('src')));
    assert.ok(srcs.includes('asset://localhost/srv/client-cache/talent-assets/wotlk/icons/ability_parry.jpg'), srcs[0]);
    assert.ok(srcs.includes('asset://localhost/srv/client-cache/talent-assets/wotlk/backgrounds/warriorfury.jpg'));
    assert.ok(srcs.every((s) => !s.includes('..') && !s.includes('%5C')), 'no refused name reaches an address');
    assert.equal(await cell(page, 121).locator('img').count(), 0);
    await finish(page);
  });

  for (const [why, answer, text] of [
    ['the command fails', { ok: false, value: 'orchestrator API error: fetch_talents wotlk: 404 Not Found' }, 'orchestrator API error: fetch_talents wotlk: 404 Not Found'],
    ['the reply has no classes', ok([]), 'la réponse n’est pas un objet'],
  ]) {
    test(`the whole tab shows the error when ${why}`, async () => {
      const page = await talentsPage('123', { fetch_talents: answer });
      await page.getByText(`Erreur chargement talents : ${text}`).waitFor();
      assert.equal(await page.locator('.points').count(), 0);
      await finish(page);
    });
  }

  test('a class without trees shows the full total and no tree; a small window scales the trees down', async () => {
    const page = await open({ editor: 'talents', preset: { expansion: 'wotlk', class: 8, talents: '555' } }, { answers: { fetch_talents: ok(TALENTS) } });
    await page.getByText('Points restants : 71 / 71').waitFor();
    assert.equal(await page.locator('section.tree').count(), 0);
    assert.equal(await page.getByRole('button', { name: '↺ Tout réinitialiser' }).isDisabled(), true);
    await page.context().close();
    const small = await talentsPage(null, {}, { width: 900, height: 420 });
    await small.getByText('Arms').waitFor();
    const transform = await small.locator('.trees').evaluate((e) => e.style.transform);
    assert.match(transform, /^scale\(0\.\d+\)$/);
    await finish(small);
  });
});

// ---------------------------------------------------------------------------
// Glyphs.
const warriorGlyphs = GLYPHS.classes['1'];
const byName = (n) => warriorGlyphs.find((g) => g.name === n);
const glyphsPage = (glyphs, answers = {}) =>
  open({ editor: 'glyphs', preset: { expansion: 'wotlk', class: 1, glyphs } }, { answers: { fetch_glyphs: ok(GLYPHS), ...answers } });
const list = (page) => page.locator('.list .entry .name').allTextContents();
const minorNames = warriorGlyphs.filter((g) => g.type === 'minor').map((g) => g.name);
const majorNames = warriorGlyphs.filter((g) => g.type === 'major').map((g) => g.name);

describe('glyph editor', () => {
  test('null glyphs are reported as six empty sockets at once; minors fill in order and a fourth does nothing', async () => {
    const page = await glyphsPage(null);
    await page.getByRole('button', { name: 'major slot' }).first().waitFor();
    assert.deepEqual(await changes(page), [{ glyphs: { majors: [null, null, null], minors: [null, null, null] } }]);
    assert.deepEqual(await calls(page, 'fetch_glyphs'), [{ cmd: 'fetch_glyphs', args: { expansion: 'wotlk' } }]);
    assert.deepEqual(await list(page), warriorGlyphs.map((g) => g.name), 'both kinds, catalog order');
    for (const name of minorNames.slice(0, 4)) await page.locator('.list .entry', { hasText: name }).click();
    const seen = await changes(page);
    assert.equal(seen.length, 4);
    assert.deepEqual(seen.at(-1).glyphs.minors, minorNames.slice(0, 3).map((n) => byName(n).id));
    assert.equal(await page.getByRole('button', { name: minorNames[0], exact: true }).count(), 1, 'a filled socket is named after its glyph');
    await finish(page);
  });

  test('an active major socket filters the list, takes a pick even when filled, then lets go; a wrong kind does nothing', async () => {
    const mortal = byName('Glyph of Mortal Strike');
    const page = await glyphsPage({ majors: [mortal.id, 9999, null], minors: [null, null, null] });
    const socket = page.getByRole('button', { name: 'Glyph of Mortal Strike', exact: true });
    await socket.click();
    assert.equal(await socket.getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await list(page), majorNames);
    await page.getByLabel('Rechercher un glyphe…').fill('over');
    assert.deepEqual(await list(page), ['Glyph of Overpower']);
    await page.locator('.list .entry').click();
    const after = (await changes(page)).at(-1).glyphs;
    assert.deepEqual(after.majors, [byName('Glyph of Overpower').id, 9999, null], 'the unknown id stays in the value');
    assert.equal(await page.locator('[aria-pressed="true"]').count(), 0);
    // The unknown id shows empty but is not free: a pick without a socket goes to the third major.
    await page.getByRole('button', { name: 'Effacer' }).click();
    assert.equal(await page.getByRole('button', { name: 'major slot' }).count(), 2);
    await page.locator('.list .entry', { hasText: 'Glyph of Whirlwind' }).click();
    assert.deepEqual((await changes(page)).at(-1).glyphs.majors, [byName('Glyph of Overpower').id, 9999, byName('Glyph of Whirlwind').id]);
    // A minor socket active: a major pick does nothing and the socket stays active.
    await page.getByRole('button', { name: 'minor slot' }).first().click();
    assert.deepEqual(await list(page), minorNames);
    const before = (await changes(page)).length;
    await page.getByRole('button', { name: 'minor slot' }).first().click();
    assert.equal(await page.locator('[aria-pressed="true"]').count(), 0, 'a second click lets go');
    assert.equal((await changes(page)).length, before);
    await page.locator('.list .entry', { hasText: minorNames[2] }).click();
    await shot(page, 'glyphs');
    await finish(page);
  });

  test("a filled socket and a list entry show their glyph's item tooltip, which follows the pointer", async () => {
    const mortal = byName('Glyph of Mortal Strike');
    const command = byName('Glyph of Command');
    const page = await glyphsPage(
      { majors: [mortal.id, null, null], minors: [null, null, null] },
      {
        fetch_item_tooltip: {
          by: 'itemId',
          answers: {
            [mortal.item_entry]: ok('<b class="q1">Glyph of Mortal Strike</b><br>Major Glyph'),
            [command.item_entry]: ok('<b class="q1">Glyph of Command</b><br>Minor Glyph'),
          },
        },
      },
    );
    const tip = page.getByRole('tooltip');
    const socket = page.getByRole('button', { name: 'Glyph of Mortal Strike', exact: true });
    const s = await socket.boundingBox();
    await page.mouse.move(s.x + 10, s.y + s.height / 2);
    await tip.getByText('Major Glyph').waitFor();
    assert.deepEqual(await calls(page, 'fetch_item_tooltip'), [{ cmd: 'fetch_item_tooltip', args: { itemId: mortal.item_entry, expansion: 'wotlk' } }]);
    // The box sits beside the pointer and moves with it.
    const first = await tip.boundingBox();
    assert.ok(Math.abs(first.x - (s.x + 10 + 12)) <= 1, `box at ${first.x}, pointer at ${s.x + 10}`);
    await page.mouse.move(s.x + s.width - 10, s.y + s.height / 2);
    await waitFor(async () => Math.abs((await tip.boundingBox()).x - (s.x + s.width - 10 + 12)) <= 1, 'the box following the pointer');
    // An empty socket shows none; leaving hides it.
    const empty = await page.getByRole('button', { name: 'major slot' }).first().boundingBox();
    await page.mouse.move(empty.x + empty.width / 2, empty.y + empty.height / 2);
    await waitFor(async () => (await tip.count()) === 0, 'no tooltip over an empty socket');

    // A list entry, from the cache of the tooltips on its second showing.
    const entry = page.locator('.list .entry', { hasText: 'Glyph of Command' });
    await entry.hover();
    await tip.getByText('Minor Glyph').waitFor();
    await page.mouse.move(1, 1);
    await waitFor(async () => (await tip.count()) === 0, 'tooltip gone with the pointer');
    await entry.hover();
    await tip.getByText('Minor Glyph').waitFor();
    // After a search the first entry is another glyph: its own tooltip shows.
    await page.mouse.move(1, 1);
    await page.getByLabel('Rechercher un glyphe…').fill('command');
    await page.locator('.list .entry').first().hover();
    await tip.getByText('Minor Glyph').waitFor();
    assert.deepEqual((await calls(page, 'fetch_item_tooltip')).map((x) => x.args.itemId), [mortal.item_entry, command.item_entry]);
    await shot(page, 'glyphs-tooltip');
    await finish(page);
  });

  for (const [why, answer, text] of [
    ['the command fails', { ok: false, value: 'orchestrator API error: fetch_glyphs wotlk: 500 Internal Server Error' }, 'orchestrator API error: fetch_glyphs wotlk: 500 Internal Server Error'],
    ['the reply has no classes object', ok({ classes: null }), 'la réponse n’a pas d’objet « classes »'],
  ]) {
    test(`the tab shows the error when ${why}, after reporting the value once`, async () => {
      const page = await glyphsPage(null, { fetch_glyphs: answer });
      await page.getByText(`Erreur de chargement : ${text}`).waitFor();
      assert.equal((await changes(page)).length, 1);
      await finish(page);
    });
  }
});

// ---------------------------------------------------------------------------
// Consumables.
const consumablesPage = (preset, answers = {}) =>
  open({ editor: 'consumables', preset: { expansion: 'wotlk', class: 1, consumables: [], ...preset } }, { answers: { get_consumables: ok(CONSUMABLES), ...answers } });
const card = (page, name) => page.getByRole('group', { name, exact: true });

describe('consumables editor', () => {
  test('counts go up and down within 0..99, a 0 drops the entry, a new one goes last; items the catalog lacks stay', async () => {
    const flask = CONSUMABLES.find((c) => c.name === 'Flask of Endless Rage');
    const page = await consumablesPage({ consumables: [{ item_entry: 999999, count: 3 }, { item_entry: flask.item_entry, count: 1 }] });
    await page.getByRole('heading', { name: '◆ Flacons' }).waitFor();
    assert.deepEqual(await calls(page, 'get_consumables'), [{ cmd: 'get_consumables', args: { expansion: 'wotlk' } }]);
    assert.deepEqual(await page.locator('h3').allTextContents(), ['◆ Flacons', '◆ Élixirs', '◆ Potions', '◆ Nourriture', '◆ Scrolls', '◆ Bandages']);
    await page.getByText('1 / 60 emplacements').waitFor();
    const f = card(page, flask.name);
    await f.getByRole('button', { name: 'Retirer' }).click();
    assert.equal(await f.getByRole('button', { name: 'Retirer' }).isDisabled(), true);
    await f.getByRole('button', { name: 'Ajouter' }).click();
    assert.deepEqual(await changes(page), [
      { consumables: [{ item_entry: 999999, count: 3 }] },
      { consumables: [{ item_entry: 999999, count: 3 }, { item_entry: flask.item_entry, count: 1 }] },
    ]);
    await page.getByText('1 / 60 emplacements').waitFor();
    await finish(page);
  });

  test('a stored count above 99 shows as is and can only fall; over capacity the counter turns into an alert', async () => {
    const food = CONSUMABLES;
    const preset = { class: 7, consumables: food.map((c) => ({ item_entry: c.item_entry, count: 120 })) };
    const page = await consumablesPage(preset);
    const used = food.reduce((a, c) => a + Math.ceil(120 / Math.max(1, c.stackable)), 0);
    const counter = page.getByText(`${used} / 56 emplacements`);
    await counter.waitFor();
    assert.equal(used > 56, true, 'the whole fixture overflows a shaman bag');
    assert.equal(await counter.getAttribute('role'), 'alert');
    const first = card(page, food[0].name);
    assert.equal(await first.locator('.count').textContent(), '120');
    assert.equal(await first.getByRole('button', { name: 'Ajouter' }).isDisabled(), true);
    await first.getByRole('button', { name: 'Retirer' }).click();
    assert.equal((await changes(page)).at(-1).consumables[0].count, 119);
    await finish(page);
  });

  test('search, categories and the inventory switch filter the list without touching the selection', async () => {
    const page = await consumablesPage({});
    await page.getByRole('heading', { name: '◆ Potions' }).waitFor();
    await page.getByText('0 / 60 emplacements').waitFor();
    const potions = CONSUMABLES.filter((c) => c.category === 'potion');
    const top = [...potions].sort((a, b) => b.item_level - a.item_level || a.name.localeCompare(b.name));
    assert.deepEqual(await page.locator('section[aria-label="Potions"] [role="group"]').evaluateAll((g) => g.map((x) => x.getAttribute('aria-label'))), top.map((c) => c.name));
    for (const c of top.slice(0, 2)) {
      for (let i = 0; i < 3; i++) await card(page, c.name).getByRole('button', { name: 'Ajouter' }).click();
    }
    await card(page, 'Flask of Endless Rage').getByRole('button', { name: 'Ajouter' }).click();
    await shot(page, 'consumables');
    await page.getByLabel("Dans l'inventaire").check();
    assert.deepEqual(await page.locator('h3').allTextContents(), ['◆ Flacons', '◆ Potions']);
    await page.getByRole('button', { name: 'Flacons' }).click();
    assert.deepEqual(await page.locator('h3').allTextContents(), ['◆ Potions']);
    // Lowering a listed item to 0 removes it from the list at once.
    const lone = card(page, top[0].name);
    for (let i = 0; i < 3; i++) await lone.getByRole('button', { name: 'Retirer' }).click();
    assert.equal(await lone.count(), 0);
    await page.getByLabel("Dans l'inventaire").uncheck();
    await page.getByLabel('Rechercher un consommable…').fill('  ' + top[1].name.split(' ').at(-1).toUpperCase() + '  ');
    assert.ok((await page.locator('[role="group"]').count()) >= 1);
    const last = (await changes(page)).at(-1).consumables;
    assert.deepEqual(last, [{ item_entry: top[1].item_entry, count: 3 }, { item_entry: CONSUMABLES[0].item_entry, count: 1 }]);
    await finish(page);
  });

  test("the pointer over a card shows the item's tooltip for the item's own expansion and the box follows it", async () => {
    const flask = CONSUMABLES.find((c) => c.name === 'Flask of Endless Rage');
    // A catalog entry of another expansion asks for its own expansion's tooltip.
    const old = CONSUMABLES.find((c) => c.expansion === 'tbc');
    const page = await consumablesPage(
      { consumables: [{ item_entry: flask.item_entry, count: 2 }] },
      {
        fetch_item_tooltip: {
          by: 'itemId',
          answers: {
            [flask.item_entry]: ok('<b class="q1">Flask of Endless Rage</b><br>Use: +180 attack power'),
            [old.item_entry]: ok(`<b class="q1">${old.name}</b>`),
          },
        },
      },
    );
    const tip = page.getByRole('tooltip');
    // A chosen card is drawn brighter through a filter: the box must still
    // sit at the pointer, not inside the card.
    const c = await card(page, flask.name).boundingBox();
    await page.mouse.move(c.x + 8, c.y + 8);
    await tip.getByText('Use: +180 attack power').waitFor();
    const at = await tip.boundingBox();
    assert.ok(Math.abs(at.x - (c.x + 8 + 12)) <= 1 && Math.abs(at.y - (c.y + 8)) <= 1, `box at ${at.x},${at.y}`);
    await page.mouse.move(c.x + 40, c.y + 30);
    await waitFor(async () => Math.abs((await tip.boundingBox()).x - (c.x + 40 + 12)) <= 1, 'the box following the pointer');
    await shot(page, 'consumables-tooltip');

    await card(page, old.name).hover();
    await tip.getByText(old.name).waitFor();
    assert.deepEqual(
      (await calls(page, 'fetch_item_tooltip')).map((x) => x.args),
      [
        { itemId: flask.item_entry, expansion: 'wotlk' },
        { itemId: old.item_entry, expansion: 'tbc' },
      ],
    );
    await page.mouse.move(1, 1);
    await waitFor(async () => (await tip.count()) === 0, 'tooltip gone with the pointer');
    await finish(page);
  });

  test('a card whose picture does not load dims it and writes its name on it', async () => {
    const flask = CONSUMABLES.find((c) => c.name === 'Flask of Endless Rage');
    const page = await open(
      { editor: 'consumables', preset: { expansion: 'wotlk', class: 1, consumables: [] } },
      { answers: { get_consumables: ok(CONSUMABLES) } },
      undefined,
      { missingIcon: `${flask.icon_slug}.jpg` },
    );
    const c = card(page, flask.name);
    await c.getByText(flask.name).waitFor();
    assert.equal(await c.locator('img').evaluate((i) => getComputedStyle(i).opacity), '0.3');
    // The others show their picture alone.
    assert.equal(await page.locator('.alt').count(), 1);
    await finish(page);
  });

  test('a failed catalog shows the empty text; the stored selection is passed on unchanged', async () => {
    const page = await consumablesPage({ consumables: [{ item_entry: 1, count: 5 }] }, { get_consumables: { ok: false, value: 'orchestrator API error: list_consumables wotlk: 502 Bad Gateway' } });
    await page.getByText('Catalogue vide ou indisponible.').waitFor();
    await page.getByText('0 / 60 emplacements').waitFor();
    assert.equal(await page.getByText('502').count(), 0, 'the error text is not shown');
    await page.context().close();
  });
});
