// Browser tests of the characters page, the preset editor and the equipment
// sheet, with the orchestrator test double's catalog fixtures as the scripted
// native side's data.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { DEFAULT_WINDOW, callsOf, count, finish, release, shot, startHarness, uiDir, waitFor } from './harness.mjs';

const fixture = (name) => JSON.parse(readFileSync(join(uiDir, '..', 'tests', 'orchestrator', 'fixtures', `${name}.json`), 'utf8'));

// The catalogs as the native side writes them to the page.
const ITEMS = fixture('items')
  .filter((i) => i.expansion === 'wotlk')
  .map((i) => ({ ...i, socket_colors: i.socket_colors ?? [] }));
const GEMS = fixture('gems')
  .filter((g) => g.expansion === 'wotlk')
  .map(({ expansion, ...g }) => g);
const ENCHANTS = fixture('enchants')
  .filter((e) => e.expansion === 'wotlk')
  .map(({ expansion, required_class, runeforge, ...e }) => ({
    icon_slug: '',
    power_rank: 0,
    ...e,
    ...(required_class?.length ? { required_class } : {}),
    ...(runeforge ? { runeforge } : {}),
  }));
const TALENTS = fixture('talents_wotlk');
const GLYPHS = fixture('glyphs_wotlk');
const CONSUMABLES = fixture('consumables').filter((c) => c.expansion === 'wotlk');

const ok = (value) => ({ ok: true, value });
const byType = {};
for (const i of ITEMS) (byType[i.inventory_type] ??= []).push(i);
const itemsByType = { by: 'inventoryType', answers: Object.fromEntries([...Array(30).keys()].map((t) => [t, ok(byType[t] ?? [])])) };

const PROFILE = {
  player_id: '6f1c8a1e-3b7a-4c2e-9a51-0d2f3e4b5c6d',
  username: 'ana',
  display_name: 'Ana',
  level: 12,
  points_balance: 340,
  total_points_earned: 900,
};
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const preset = (n, over = {}) => ({
  id: uuid(n),
  player_id: PROFILE.player_id,
  name: `Preset ${n}`,
  expansion: 'wotlk',
  class: 1,
  race: 2,
  level: 80,
  gear: [],
  talents: null,
  glyphs: null,
  consumables: [],
  created_at: 1,
  updated_at: 2,
  ...over,
});

// Fury without Titan's Grip: the catalogue's Fury tree follows Arms.
const trees = TALENTS.classes['1'].trees;
const tgOffset = trees[0].talents.length + trees[1].talents.findIndex((t) => t.icon_slug === 'ability_warrior_titansgrip');
const NO_GRIP = '0'.repeat(trees[0].talents.length) + '5'.repeat(5);
const WITH_GRIP = '0'.repeat(tgOffset) + '1';

// Tooltip HTML of the helmet, with what a hostile service could add.
const HELM_TOOLTIP =
  '<table><tr><td><b class="q4">Sanctified Ymirjar Lord\'s Helmet</b><br>Item Level 277<br>Binds when picked up' +
  '<table><tr><td>Head</td><th>Plate</th></tr></table>2021 Armor<br>+155 Strength<br>+166 Stamina<br>' +
  '<a href="/items/gems" class="socket-meta gem">Meta Socket</a><br>' +
  '<a href="/items/gems" class="socket-red gem">Red Socket</a><br>' +
  '<span class="q0">Socket Bonus: +8 Strength</span><br>Durability 100 / 100<br>Classes: Warrior<br>Requires level 80' +
  '<img src="https://evil.example/x.png" onerror="window.__pwned=1"><script>window.__pwned=2</script>' +
  '<span style="position:fixed;inset:0;background:red">covered</span>' +
  '<a href="javascript:window.__pwned=3">link</a></td></tr></table>';

const baseAnswers = (extra = {}) => ({
  try_auto_login: ok(PROFILE),
  list_rooms: ok([]),
  get_items: itemsByType,
  get_items_by_entries: ok(ITEMS),
  get_gems: ok(GEMS),
  get_enchants: ok(ENCHANTS),
  fetch_talents: ok(TALENTS),
  fetch_glyphs: ok(GLYPHS),
  fetch_item_tooltip: { by: 'itemId', answers: { 51227: ok(HELM_TOOLTIP), 49623: ok('<b class="q5">Shadowmourne</b><br>Two-Hand') } },
  ...extra,
});

let h;
before(async () => {
  h = await startHarness('characters');
});
after(async () => {
  await h?.stop();
});

async function openCharacters(answers, opts) {
  const page = await h.open({ answers, hold: opts?.hold ?? [] }, { size: opts?.size });
  await page.getByRole('button', { name: 'Personnages' }).click();
  return page;
}

describe('characters page', () => {
  test('tiles, the ten-preset limit per expansion, cards and deletion with a failure first', async () => {
    const list = [
      ...Array.from({ length: 10 }, (_, i) =>
        preset(i + 1, { name: `Raid ${i + 1}`, class: [1, 2, 3, 4, 5, 6, 7, 8, 9, 11][i], race: [2, 1, 4, 8, 5, 10, 6, 11, 7, 4][i], gear: [] }),
      ),
      preset(11, { expansion: 'tbc', name: 'Vieux <b>pal</b>', class: 2, race: 11, gear: [{ slot: 0, item_entry: 1, perm_enchant: null, gems: [] }] }),
      preset(12, { expansion: 'vanilla', name: 'Classique' }),
      preset(13, { expansion: 'tbc', name: 'Inconnu', class: 10, race: 9 }),
    ];
    const page = await openCharacters(
      baseAnswers({
        get_presets: ok(list),
        delete_preset: [{ ok: false, value: 'orchestrator API error: delete_preset 404 Not Found' }, ok(null)],
      }),
    );
    await page.getByText('10 / 10 presets').waitFor();
    assert.deepEqual(await callsOf(page, 'get_presets'), [{ expansion: null }]);
    assert.equal(await page.getByRole('button', { name: '+ Nouveau preset' }).count(), 0);
    assert.equal(await page.locator('.card:not(.new)').count(), 10);
    assert.equal(await page.locator('.card').first().locator('.line').first().textContent(), 'Warrior · Orc');
    await shot(page, 'characters-page');

    // CLASSIC cannot be chosen, so vanilla presets never show.
    const classic = page.getByRole('button', { name: /CLASSIC/ });
    assert.equal(await classic.getAttribute('aria-disabled'), 'true');
    await classic.click({ force: true });
    await page.getByText('10 / 10 presets').waitFor();

    await page.getByRole('button', { name: /THE BURNING CRUSADE/ }).press('Enter');
    await page.getByText('2 / 10 presets').waitFor();
    await page.getByRole('button', { name: '+ Nouveau preset' }).waitFor();
    // Outside text stays text; unknown ids read as numbers.
    assert.equal(await page.locator('.card .name').first().textContent(), 'Vieux <b>pal</b>');
    assert.deepEqual(await page.locator('.card:not(.new) .line').allTextContents(), [
      'Paladin · Draenei',
      '1 items équipés',
      'Classe 10 · Race 9',
      '0 items équipés',
    ]);

    // A refused deletion keeps the card and shows the error above the cards.
    await page.getByRole('button', { name: 'Supprimer Inconnu' }).click();
    await page.getByRole('alert').filter({ hasText: 'orchestrator API error: delete_preset 404 Not Found' }).waitFor();
    assert.equal(await page.locator('.card:not(.new)').count(), 2);
    await page.getByRole('button', { name: 'Supprimer Inconnu' }).click();
    await waitFor(async () => (await page.locator('.card:not(.new)').count()) === 1, 'card removed');
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.deepEqual(await callsOf(page, 'delete_preset'), [{ id: uuid(13) }, { id: uuid(13) }]);
    // The delete button did not open the editor.
    assert.equal(await page.locator('.editor').count(), 0);
    await finish(page);
  });

  test('a failed load shows its text above an empty list', async () => {
    const page = await openCharacters(baseAnswers({ get_presets: { ok: false, value: 'orchestrator API error: list_presets 500 Internal Server Error' } }));
    await page.getByRole('alert').filter({ hasText: 'orchestrator API error: list_presets 500 Internal Server Error' }).waitFor();
    await page.getByText('0 / 10 presets').waitFor();
    await finish(page);
  });
});

describe('preset editor', () => {
  test('create: class, race, an item with a gem and an enchant, the tooltip, then save with the exact request', async () => {
    const saved = preset(50, { name: 'Fury Orc' });
    const page = await openCharacters(
      baseAnswers({ get_presets: ok([preset(1, { name: 'Ancien' })]), save_preset: ok(saved) }),
      { hold: ['fetch_item_tooltip', 'save_preset'] },
    );
    await page.getByRole('button', { name: '+ Nouveau preset' }).click();
    await page.getByRole('button', { name: 'Death Knight' }).waitFor();
    // Leaving an untouched editor asks nothing.
    const asked = [];
    page.on('dialog', (d) => {
      asked.push(d.message());
      d.dismiss();
    });
    await page.getByRole('button', { name: 'Retour à la liste' }).click();
    await page.getByRole('button', { name: '+ Nouveau preset' }).click();
    assert.deepEqual(asked, []);

    await page.getByRole('button', { name: 'Warrior' }).click();
    await page.getByRole('tab', { name: 'Race', selected: true }).waitFor();
    const saveBtn = page.getByRole('button', { name: 'Sauvegarder' });
    assert.equal(await saveBtn.getAttribute('title'), 'Choisis une race');
    assert.equal(await saveBtn.isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Blood Elf' }).getAttribute('title'), 'Incompatible avec Warrior');
    await page.getByRole('button', { name: 'Orc' }).click();
    await page.getByRole('tab', { name: 'Équipement', selected: true }).waitFor();
    await page.getByText('Clique sur un slot pour voir les items disponibles.').waitFor();
    assert.deepEqual(await callsOf(page, 'get_gems'), [{ expansion: 'wotlk' }]);
    assert.deepEqual(await callsOf(page, 'get_enchants'), [{ expansion: 'wotlk' }]);
    assert.equal(await count(page, 'get_items_by_entries'), 0, 'no gear, no lookup');

    // The head slot: plate only at first; the pill Plaques is on.
    await page.getByRole('button', { name: 'Tête', exact: true }).click();
    await page.getByRole('button', { name: /Sanctified Ymirjar Lord's Helmet/ }).waitFor();
    assert.deepEqual(await callsOf(page, 'get_items'), [{ expansion: 'wotlk', class: 1, inventoryType: 1 }]);
    const rows = page.locator('.picker .row .name');
    assert.deepEqual(await rows.allTextContents(), ["Sanctified Ymirjar Lord's Helmet", 'Broken Ram Skull Helm', 'Valorous Dreadnaught Helmet']);
    await page.getByRole('button', { name: 'Cuir' }).click();
    await waitFor(async () => (await rows.count()) === 4, 'leather helm shown');
    await page.getByRole('button', { name: /Sanctified Ymirjar Lord's Helmet/ }).click();
    assert.equal(await page.locator('.slot.filled').count(), 1);

    // A gem into the second socket, then an enchant.
    await page.getByRole('button', { name: 'Gemmes' }).click();
    await page.getByText('Sélectionne un socket pour équiper une gemme.').waitFor();
    await page.getByTitle('Socket 2').click();
    assert.equal(await page.getByRole('button', { name: /Chaotic Skyflare Diamond/ }).count(), 0, 'meta gems filtered out of a red socket');
    await page.getByRole('button', { name: /Sovereign Dreadstone/ }).waitFor();
    await page.getByRole('button', { name: /Bold Cardinal Ruby/ }).click();
    await page.getByRole('button', { name: 'Enchant', exact: true }).click();
    assert.deepEqual(await page.locator('.picker .row .name').allTextContents(), ['Arcanum of Burning Mysteries', 'Arcanum of Torment']);
    await page.getByRole('button', { name: /Arcanum of Torment/ }).click();
    await page.getByText('Équipé').waitFor();

    // The tooltip: "…" while fetched, then the cleaned HTML with the gem and the enchant.
    await page.getByRole('button', { name: 'Tête', exact: true }).hover();
    const tip = page.getByRole('tooltip');
    await tip.getByText('…').waitFor();
    await release(page, 'fetch_item_tooltip');
    await tip.getByText('Enchanted: +50 Attack Power and +20 Critical Strike Rating').waitFor();
    assert.equal(await tip.locator('a.socket-meta').count(), 1, 'the empty meta socket stays');
    assert.equal(await tip.locator('img.gem-tooltip-icon').count(), 1);
    assert.equal(await tip.locator('.q0', { hasText: 'Socket Bonus' }).count(), 1, 'bonus inactive with a socket empty');
    assert.equal(await tip.locator('script, [onerror], [style]').count(), 0);
    assert.equal(await tip.locator('a[href^="javascript"]').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    const box = await tip.boundingBox();
    const slotBox = await page.getByRole('button', { name: 'Tête', exact: true }).boundingBox();
    assert.ok(box.x > slotBox.x && box.x + box.width <= 1440 - 4 && box.y + box.height <= 900 - 4, 'beside the pointer, inside the window');
    await shot(page, 'equipment-tooltip');
    // A second showing finds the cache.
    const tooltipCalls = await count(page, 'fetch_item_tooltip');
    await page.mouse.move(700, 880);
    await waitFor(async () => (await tip.count()) === 0, 'tooltip hidden');
    await page.getByRole('button', { name: 'Tête', exact: true }).hover();
    await tip.getByText('Enchanted:', { exact: false }).waitFor();
    assert.equal(await count(page, 'fetch_item_tooltip'), tooltipCalls);
    await page.mouse.move(700, 880);

    // The main-hand picker, as a screenshot of the item list.
    await page.getByRole('button', { name: 'Main droite' }).click();
    await page.getByRole('button', { name: /Shadowmourne/ }).waitFor();
    assert.deepEqual((await callsOf(page, 'get_items')).slice(1), [13, 17, 21].map((t) => ({ expansion: 'wotlk', class: 1, inventoryType: t })));
    await page.getByRole('button', { name: '2H', exact: true }).click();
    await waitFor(async () => (await rows.count()) === 3, 'two-handers only');
    await shot(page, 'item-picker');
    // The ranged slot of a warrior keeps only bows, guns, crossbows and thrown.
    await page.getByRole('button', { name: 'Distant' }).click();
    await page.getByRole('button', { name: /Windrunner's Heartseeker/ }).waitFor();
    assert.equal(await rows.count(), 1);

    // A blank name cannot be saved; a padded one is stored trimmed.
    const name = page.getByPlaceholder('Nom du preset…');
    assert.equal(await name.inputValue(), 'Mon preset');
    await name.fill('   ');
    assert.equal(await saveBtn.getAttribute('title'), 'Nom de preset requis');
    await name.fill('  Fury Orc  ');
    assert.equal(await saveBtn.getAttribute('title'), '');
    await saveBtn.click();
    await page.getByRole('button', { name: '…' }).waitFor();
    assert.equal(await page.getByRole('button', { name: '…' }).isDisabled(), true);
    assert.deepEqual(await callsOf(page, 'save_preset'), [
      {
        req: {
          name: 'Fury Orc',
          expansion: 'wotlk',
          class: 1,
          race: 2,
          level: 80,
          gear: [{ slot: 0, item_entry: 51227, perm_enchant: 3817, gems: [0, 40111] }],
          talents: null,
          glyphs: null,
          consumables: [],
        },
      },
    ]);
    await release(page, 'save_preset');
    await page.getByText('2 / 10 presets').waitFor();
    assert.deepEqual(await page.locator('.card:not(.new) .name').allTextContents(), ['Fury Orc', 'Ancien']);
    assert.equal(await count(page, 'update_preset'), 0);
    await finish(page);
  });

  test("edit: Titan's Grip rule, the unsaved-changes question, a refused then a stored update, the class-change question", async () => {
    const stored = preset(7, {
      name: 'Fury',
      talents: NO_GRIP,
      gear: [
        { slot: 15, item_entry: 49623, perm_enchant: 3789, gems: [40111, 0, 40125] },
        { slot: 16, item_entry: 50730, perm_enchant: null, gems: [] },
      ],
    });
    const page = await openCharacters(
      baseAnswers({
        get_presets: ok([stored]),
        update_preset: [{ ok: false, value: 'orchestrator API error: update_preset 409 Conflict' }, ok({ ...stored, name: 'Fury 2' })],
      }),
    );
    await page.getByRole('button', { name: 'Fury', exact: true }).press('Enter');
    await page.getByRole('tab', { name: 'Race', selected: true }).waitFor();
    await page.getByRole('tab', { name: 'Équipement' }).click();
    await page.getByRole('button', { name: "⚠ Main gauche déséquipée : Titan's Grip n'est plus appris. ✕" }).waitFor();
    assert.deepEqual(await callsOf(page, 'get_items_by_entries'), [{ itemEntries: [49623, 50730], expansion: 'wotlk' }]);
    assert.deepEqual(await callsOf(page, 'fetch_talents'), [{ expansion: 'wotlk' }]);
    assert.equal(await page.locator('.slot.filled').count(), 1);
    // Without the talent the off hand offers no two-handers.
    await page.getByRole('button', { name: 'Main gauche', exact: true }).click();
    await page.getByRole('button', { name: /Icecrown Glacial Wall/ }).waitFor();
    assert.equal(await page.getByRole('button', { name: '2H', exact: true }).count(), 0);
    await page.getByRole('button', { name: /Main gauche déséquipée/ }).press('Enter');
    await waitFor(async () => (await page.getByRole('button', { name: /Main gauche déséquipée/ }).count()) === 0, 'warning dismissed');

    const asked = [];
    let answer = false;
    page.on('dialog', (d) => {
      asked.push(d.message());
      answer ? d.accept() : d.dismiss();
    });
    await page.getByRole('button', { name: '← Retour' }).click();
    assert.deepEqual(asked, ['Tu as des modifications non sauvegardées. Les perdre ?']);
    await page.getByRole('button', { name: 'Sauvegarder' }).waitFor();

    await page.getByPlaceholder('Nom du preset…').fill('Fury 2');
    await page.getByRole('button', { name: 'Sauvegarder' }).click();
    await page.getByRole('alert').filter({ hasText: 'orchestrator API error: update_preset 409 Conflict' }).waitFor();
    const req = {
      name: 'Fury 2',
      expansion: 'wotlk',
      class: 1,
      race: 2,
      level: 80,
      gear: [{ slot: 15, item_entry: 49623, perm_enchant: 3789, gems: [40111, 0, 40125] }],
      talents: NO_GRIP,
      glyphs: null,
      consumables: [],
    };
    assert.deepEqual(await callsOf(page, 'update_preset'), [{ id: uuid(7), req }]);

    // Declining the class change keeps everything; accepting clears all but the name.
    await page.getByRole('button', { name: 'Changer de classe' }).click();
    assert.equal(asked.length, 2);
    assert.match(asked[1], /^Changer de classe va réinitialiser race, gear, talents, glyphes/);
    await page.getByRole('tab', { name: 'Équipement' }).waitFor();
    answer = true;
    await page.getByRole('button', { name: 'Changer de classe' }).click();
    await page.getByRole('button', { name: 'Death Knight' }).click();
    await page.getByRole('button', { name: 'Orc' }).click();
    await page.getByRole('button', { name: 'Sauvegarder' }).click();
    await page.getByText('1 / 10 presets').waitFor();
    assert.deepEqual((await callsOf(page, 'update_preset'))[1], {
      id: uuid(7),
      req: { ...req, class: 6, gear: [], talents: null },
    });
    await finish(page);
  });

  test("with Titan's Grip the off hand keeps its two-hander and offers the pill 2H", async () => {
    const stored = preset(8, { name: 'Grip', talents: WITH_GRIP, gear: [{ slot: 16, item_entry: 49623, perm_enchant: null, gems: [] }] });
    const page = await openCharacters(baseAnswers({ get_presets: ok([stored]) }));
    await page.getByRole('button', { name: 'Modifier' }).click();
    await page.getByRole('tab', { name: 'Équipement' }).click();
    await waitFor(async () => (await count(page, 'fetch_talents')) === 1, 'talents asked');
    await page.getByRole('button', { name: 'Main gauche', exact: true }).click();
    await page.getByRole('button', { name: '2H', exact: true }).waitFor();
    assert.deepEqual(
      (await callsOf(page, 'get_items')).map((a) => a.inventoryType),
      [14, 17, 22, 23],
    );
    assert.equal(await page.locator('.slot.filled').count(), 1);
    assert.equal(await page.getByRole('button', { name: /Main gauche déséquipée/ }).count(), 0);
    // Leaving untouched asks nothing.
    const asked = [];
    page.on('dialog', (d) => {
      asked.push(d.message());
      d.dismiss();
    });
    await page.getByRole('button', { name: '← Retour' }).click();
    await page.getByText('1 / 10 presets').waitFor();
    // The glyph editor fills empty glyphs at once: that is a change to keep.
    await page.getByRole('button', { name: 'Modifier' }).click();
    await page.getByRole('tab', { name: 'Glyphes' }).click();
    await waitFor(async () => (await count(page, 'fetch_glyphs')) === 1, 'glyphs asked');
    await page.getByRole('button', { name: '← Retour' }).click();
    assert.deepEqual(asked, ['Tu as des modifications non sauvegardées. Les perdre ?']);
    await page.getByRole('tab', { name: 'Glyphes', selected: true }).waitFor();
    await finish(page);
  });
});

// Where the fault shows: the program's window at its default size.
describe('the default window', () => {
  const { width: W, height: H } = DEFAULT_WINDOW.viewport;

  /** The element's box, asserted whole inside the window and inside every
   *  ancestor that clips, so a player sees it without scrolling. */
  async function assertSeen(locator, what) {
    const seen = await locator.evaluate((el) => {
      const box = el.getBoundingClientRect();
      const clipped = [];
      for (let a = el.parentElement; a; a = a.parentElement) {
        if (getComputedStyle(a).overflow === 'visible') continue;
        const r = a.getBoundingClientRect();
        if (box.top < r.top - 0.5 || box.bottom > r.bottom + 0.5 || box.left < r.left - 0.5 || box.right > r.right + 0.5) clipped.push(a.className);
      }
      return { top: box.top, bottom: box.bottom, left: box.left, right: box.right, clipped };
    });
    assert.ok(seen.top >= 0 && seen.left >= 0 && seen.bottom <= H && seen.right <= W, `${what} lies outside the window: ${JSON.stringify(seen)}`);
    assert.deepEqual(seen.clipped, [], `${what} is cut off`);
  }

  /** Elements between `locator` and the page that scroll: a player's wheel
   *  moves only the first one. */
  const scrollers = (locator) =>
    locator.evaluate((el) => {
      const found = [];
      for (let a = el; a; a = a.parentElement) {
        const o = getComputedStyle(a).overflowY;
        if ((o === 'auto' || o === 'scroll') && a.scrollHeight > a.clientHeight + 1) found.push(a.className);
      }
      return found;
    });

  test('square tiles; every slot, the picker header with its tabs and sockets and the save bar in view; one scroll area; glyph and consumable tooltips', async () => {
    const stored = preset(20, {
      name: 'Fury',
      gear: [
        { slot: 0, item_entry: 51227, perm_enchant: 3817, gems: [0, 40111] },
        { slot: 15, item_entry: 49623, perm_enchant: null, gems: [] },
      ],
      glyphs: { majors: [GLYPHS.classes['1'][0].id, null, null], minors: [null, null, null] },
      consumables: [{ item_entry: CONSUMABLES[0].item_entry, count: 2 }],
    });
    const glyph = GLYPHS.classes['1'][0];
    const flask = CONSUMABLES[0];
    const page = await openCharacters(
      baseAnswers({
        get_presets: ok([stored]),
        get_consumables: ok(CONSUMABLES),
        fetch_item_tooltip: {
          by: 'itemId',
          answers: {
            51227: ok(HELM_TOOLTIP),
            49623: ok('<b class="q5">Shadowmourne</b><br>Two-Hand'),
            [glyph.item_entry]: ok(`<b class="q1">${glyph.name}</b><br>Major Glyph`),
            [flask.item_entry]: ok(`<b class="q1">${flask.name}</b><br>Use: +180 attack power`),
          },
        },
      }),
      { size: DEFAULT_WINDOW },
    );
    assert.deepEqual(await page.evaluate(() => [innerWidth, innerHeight]), [W, H]);

    // The list: square art on every tile, the preset cards in view.
    await page.getByText('1 / 10 presets').waitFor();
    for (const art of await page.locator('.tile .art').all()) {
      const b = await art.boundingBox();
      assert.ok(Math.abs(b.width - b.height) <= 1, `tile art ${b.width}×${b.height}`);
    }
    await assertSeen(page.locator('.card', { hasText: 'Fury' }), 'the preset card');
    await assertSeen(page.getByRole('button', { name: '+ Nouveau preset' }), 'the new preset card');
    await shot(page, 'default-characters-page');

    // The sheet: all seventeen slots of a warrior, the picker's header, its
    // tabs and the socket row, and the save bar.
    await page.getByRole('button', { name: 'Modifier' }).click();
    await page.getByRole('tab', { name: 'Équipement' }).click();
    await page.getByRole('button', { name: 'Tête', exact: true }).click();
    await page.getByRole('button', { name: 'Gemmes' }).click();
    await page.getByTitle('Socket 2').waitFor();
    const slots = page.locator('button.slot');
    assert.equal(await slots.count(), 17);
    for (const slot of await slots.all()) await assertSeen(slot, `the slot "${await slot.getAttribute('aria-label')}"`);
    for (const label of ['Main droite', 'Main gauche', 'Distant']) assert.equal(await page.locator(`.weapons button[aria-label="${label}"]`).count(), 1);
    await assertSeen(page.locator('.picker header'), "the picker's header");
    for (const tab of ['Item', 'Gemmes', 'Enchant']) await assertSeen(page.locator('.picker header').getByRole('button', { name: tab, exact: true }), `the picker tab "${tab}"`);
    await assertSeen(page.locator('.picker .sockets'), 'the socket row');
    await assertSeen(page.locator('.savebar'), 'the save bar');
    await assertSeen(page.getByRole('button', { name: 'Sauvegarder' }), 'the save button');
    await shot(page, 'default-equipment-gems');

    // A long list scrolls by itself: nothing around it does.
    await page.getByRole('button', { name: 'Main droite' }).click();
    await page.getByRole('button', { name: /Shadowmourne/ }).waitFor();
    const list = page.locator('.picker .list');
    assert.deepEqual((await scrollers(list)).filter((c) => !/\blist\b/.test(c)), [], 'only the list may scroll');
    await assertSeen(page.locator('.picker header'), "the main hand picker's header");
    await page.getByRole('button', { name: 'Main droite' }).hover();
    await page.getByRole('tooltip').getByText('Shadowmourne').waitFor();
    await shot(page, 'default-item-picker');
    await page.mouse.move(W - 2, 60);

    // The glyph list fills its panel; a glyph shows its item's tooltip.
    await page.getByRole('tab', { name: 'Glyphes' }).click();
    const entries = page.locator('.list .entry');
    await entries.first().waitFor();
    const circle = await page.locator('.circle').boundingBox();
    const panel = await page.locator('.list-panel').boundingBox();
    const body = await page.locator('.editor .body').boundingBox();
    assert.ok(panel.y + panel.height > circle.y + circle.height + 40, `the list stops at ${panel.y + panel.height}, the circle at ${circle.y + circle.height}`);
    assert.ok(panel.y + panel.height <= body.y + body.height, 'the list stays inside the editor');
    const last = await entries.last().boundingBox();
    assert.ok(last.y + last.height > circle.y + circle.height, 'entries fill the height beside the circle');
    await page.getByRole('button', { name: glyph.name, exact: true }).hover();
    await page.getByRole('tooltip').getByText('Major Glyph').waitFor();
    await assertSeen(page.getByRole('tooltip'), 'the glyph tooltip');
    await shot(page, 'default-glyphs');
    await page.mouse.move(W - 2, 60);

    // A consumable card names its item through the tooltip.
    await page.getByRole('tab', { name: 'Consommables' }).click();
    await page.getByRole('group', { name: flask.name, exact: true }).hover();
    await page.getByRole('tooltip').getByText('Use: +180 attack power').waitFor();
    await assertSeen(page.getByRole('tooltip'), 'the consumable tooltip');
    await shot(page, 'default-consumables');
    await finish(page);
  });
});
