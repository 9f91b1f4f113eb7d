// Every character the page's texts use is drawn from a font shipped with the
// page (never a system fallback, never an empty box), and the symbols the
// theme colours come from a monochrome font, so they take the CSS colour.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { collectTextChars } from '../scripts/glyph-fonts.mjs';
import { DEFAULT_WINDOW, finish, shot, startHarness } from './harness.mjs';

const PROFILE = { player_id: '6f1c8a1e-3b7a-4c2e-9a51-0d2f3e4b5c6d', username: 'ana', display_name: 'Ana', level: 12, points_balance: 340 };
const COLOUR_FONT = 'Noto Color Emoji';

let harness;
before(async () => {
  harness = await startHarness('glyphs');
});
after(async () => harness?.stop());

/** The fonts chromium drew each matching element's text with. */
async function fontsOf(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector });
  const out = [];
  for (const nodeId of nodeIds) {
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    out.push(fonts);
  }
  await cdp.detach();
  return out;
}

const color = (page, selector) => page.locator(selector).evaluate((e) => getComputedStyle(e).color);

describe('glyphs', () => {
  test('every character of the sources is drawn by a bundled font, in the body and the display font', async () => {
    const chars = collectTextChars();
    assert.ok(chars.some((c) => c.ch === '🧪') && chars.some((c) => c.ch === '⚔'), 'the scan finds the page texts');
    const page = await harness.open({ hold: ['ping_orchestrator'] });
    await page.getByRole('status', { name: 'Chargement' }).waitFor();
    await page.evaluate((list) => {
      const box = document.createElement('div');
      for (const font of ['--font-body', '--font-display']) {
        for (const ch of list) {
          const span = document.createElement('span');
          span.className = 'probe';
          span.style.fontFamily = `var(${font})`;
          span.textContent = ch;
          box.append(span);
        }
      }
      document.body.append(box);
    }, chars.map((c) => c.ch));
    await page.evaluate(async () => {
      await new Promise(requestAnimationFrame);
      await document.fonts.ready;
    });
    const drawn = await fontsOf(page, 'span.probe');
    assert.equal(drawn.length, chars.length * 2);
    const faults = [];
    drawn.forEach((fonts, i) => {
      const { ch, cp, colour, files } = chars[i % chars.length];
      const where = `${ch} U+${cp.toString(16).toUpperCase()} (${files.join(', ')})`;
      if (fonts.length === 0 || fonts.some((f) => !f.isCustomFont)) {
        faults.push(`${where}: drawn by ${fonts.map((f) => f.familyName).join(', ') || 'nothing'}`);
      } else if (colour !== fonts.some((f) => f.familyName === COLOUR_FONT)) {
        faults.push(`${where}: ${colour ? 'meant in colour' : 'meant monochrome'}, drawn by ${fonts.map((f) => f.familyName).join(', ')}`);
      }
    });
    assert.deepEqual(faults, []);
    await finish(page);
  });

  test('the brand sign is primary gold and the settings sign dim, gold on hover, both monochrome', async () => {
    const page = await harness.open({ answers: { ping_orchestrator: { ok: true, value: false } } }, { size: DEFAULT_WINDOW });
    const settings = page.getByRole('button', { name: "Configurer l'URL de l'orchestrator" });
    await settings.waitFor();
    await page.evaluate(() => document.fonts.ready);
    for (const fonts of await fontsOf(page, 'button.settings')) {
      assert.ok(fonts.length > 0 && fonts.every((f) => f.isCustomFont && f.familyName !== COLOUR_FONT), JSON.stringify(fonts));
    }
    assert.equal(await color(page, 'button.settings'), 'rgb(160, 132, 90)');
    await settings.hover();
    assert.equal(await color(page, 'button.settings'), 'rgb(240, 208, 128)');
    await shot(page, 'default-sign-in-settings-hover');
    await finish(page);

    const main = await harness.open({ answers: { try_auto_login: { ok: true, value: PROFILE } } }, { size: DEFAULT_WINDOW });
    await main.locator('.brand').waitFor();
    await main.evaluate(() => document.fonts.ready);
    const [brand] = await fontsOf(main, '.brand');
    assert.ok(brand.some((f) => f.familyName !== 'Cinzel' && f.familyName !== 'Inter' && f.isCustomFont), JSON.stringify(brand));
    assert.ok(brand.every((f) => f.isCustomFont && f.familyName !== COLOUR_FONT), JSON.stringify(brand));
    assert.equal(await color(main, '.brand'), 'rgb(240, 208, 128)');
    await shot(main, 'default-lobby-brand');
    await finish(main);
  });

  test('the server address and update dialogs share one modal, whole inside the default window', async () => {
    const { width: W, height: H } = DEFAULT_WINDOW.viewport;
    const looks = [];
    const look = async (page, name) => {
      const d = page.getByRole('dialog', { name });
      await d.waitFor();
      const b = await d.boundingBox();
      assert.ok(b.x >= 0 && b.y >= 0 && b.x + b.width <= W && b.y + b.height <= H, `${name} out of view: ${JSON.stringify(b)}`);
      looks.push(
        await d.evaluate((card) => {
          const h = card.querySelector('h2');
          const backdrop = getComputedStyle(card.parentElement);
          const hs = getComputedStyle(h);
          return [backdrop.position, backdrop.backgroundColor, backdrop.zIndex, hs.fontFamily, hs.color, hs.fontSize, getComputedStyle(card).backgroundColor];
        }),
      );
    };

    const signIn = await harness.open({ answers: { ping_orchestrator: { ok: true, value: false } } }, { size: DEFAULT_WINDOW });
    await signIn.getByRole('button', { name: "Configurer l'URL de l'orchestrator" }).click();
    await look(signIn, "Configurer l'URL de l'orchestrator");
    await shot(signIn, 'default-address-dialog');
    await finish(signIn);

    const update = { rid: 7, currentVersion: '0.1.4', version: '0.1.5', date: '2026-12-01 10:00:00.0 +00:00:00', body: 'Corrections', rawJson: {} };
    const lobby = await harness.open(
      { answers: { try_auto_login: { ok: true, value: PROFILE }, 'plugin:updater|check': { ok: true, value: update } } },
      { size: DEFAULT_WINDOW },
    );
    await look(lobby, 'Mise à jour disponible');
    await shot(lobby, 'default-update-dialog');
    await finish(lobby);

    assert.deepEqual(looks[0], looks[1]);
    assert.deepEqual(looks[0].slice(0, 3), ['fixed', 'rgba(0, 0, 0, 0.7)', '100']);
  });
});
