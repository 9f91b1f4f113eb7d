// Characters page in the real window: a warrior preset is made with gear
// (a helmet with a gem and an enchant, a two-hander with an enchant) and
// saved; reopened, its gear is there; talents, glyphs and consumables are set
// and saved; reopened again, everything shows; then it is deleted.
//
// What the page shows after each reopening is reported ("gear-seen",
// "all-seen") for the test to compare; "created" and "updated" tell it a save
// came back so it can look at the orchestrator's stored preset.

// The page must not ask anything in this flow; a question is reported and
// answered yes so the flow goes on and the test sees it.
window.confirm = (message) => {
  report('question', message);
  return true;
};

const labelled = (label, selector = '[aria-label]') =>
  [...document.querySelectorAll(selector)].find((e) => e.getAttribute('aria-label') === label) || null;

async function openTab(label) {
  const tab = await waitFor(`the tab "${label}"`, () => labelled(label, '[role="tab"]'));
  tab.click();
  await waitFor(`the tab "${label}" open`, () => labelled(label, '[role="tab"]')?.getAttribute('aria-selected') === 'true');
}

async function openSlot(label) {
  const slot = await waitFor(`the slot "${label}"`, () => labelled(label, 'button.slot'));
  slot.scrollIntoView({ block: 'center' });
  slot.click();
  await waitFor(`the picker of "${label}"`, () => textOf(document.querySelector('.picker .slot-label') || document.body) === label);
}

// The picker's own tabs: Item, Gemmes, Enchant.
async function pickerTab(text) {
  const b = await waitFor(`the picker tab "${text}"`, () => {
    const el = [...document.querySelectorAll('.picker header .tabs button')].find((e) => textOf(e) === text);
    return el && !el.disabled ? el : null;
  });
  b.click();
  await waitFor(`the picker tab "${text}" open`, () => b.classList.contains('active'));
}

const pickerRow = (name) => find('.picker .list button.row', name);

async function pickRow(name) {
  const row = await waitFor(`the row "${name}"`, () => {
    const r = pickerRow(name);
    return r && !r.disabled ? r : null;
  });
  row.scrollIntoView({ block: 'center' });
  row.click();
  await waitFor(`"${name}" chosen`, () => pickerRow(name)?.classList.contains('current'));
}

// A gem goes into the chosen socket; the slot's new content drops the socket
// selection.
async function pickGem(n, name) {
  const row = await waitFor(`the gem "${name}"`, () => {
    const r = pickerRow(name);
    return r && !r.disabled ? r : null;
  });
  row.scrollIntoView({ block: 'center' });
  row.click();
  await waitFor(`"${name}" in socket ${n}`, () => {
    const socket = document.querySelector(`.picker [title="Socket ${n}"]`);
    return socket && !textOf(socket).includes('◇');
  });
}

async function chooseSocket(n) {
  const socket = await waitFor(`socket ${n}`, () => document.querySelector(`.picker [title="Socket ${n}"]`));
  socket.click();
  await waitFor(`socket ${n} selected`, () => document.querySelector(`.picker [title="Socket ${n}"]`)?.classList.contains('selected'));
}

// Points go in with the left button, as a player clicks.
async function spend(talentId, times) {
  const cell = () => document.querySelector(`[data-talent="${talentId}"]`);
  await waitFor(`talent ${talentId}`, cell);
  for (let i = 0; i < times; i++) {
    const before = cell().getAttribute('aria-label');
    cell().dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 }));
    await waitFor(`a point in talent ${talentId}`, () => cell().getAttribute('aria-label') !== before);
  }
}

async function pickGlyph(name) {
  const entry = await waitFor(`the glyph "${name}"`, () => find('.list .entry', name));
  entry.click();
  await waitFor(`"${name}" socketed`, () => labelled(name, 'button.socket'));
}

const consumable = (name) => labelled(name, '[role="group"]');

async function addConsumable(name, times) {
  await waitFor(`the consumable "${name}"`, () => consumable(name));
  for (let i = 0; i < times; i++) consumable(name).querySelector('button[aria-label="Ajouter"]').click();
  await waitFor(`${times} × "${name}"`, () => textOf(consumable(name).querySelector('.count')) === String(times));
}

// What a player sees of the sheet and the picker without scrolling: the
// boxes of every slot, of the picker's header and tabs, of the socket row and
// of the save bar, with the viewport's size and the scroll state of the parts
// that could scroll.
function sheetLayout() {
  const boxes = {};
  for (const b of document.querySelectorAll('button.slot')) boxes['slot ' + b.getAttribute('aria-label')] = boxOf(b);
  for (const b of document.querySelectorAll('.picker header .tabs button')) boxes['tab ' + textOf(b)] = boxOf(b);
  const parts = { header: '.picker header', sockets: '.picker .sockets', savebar: '.savebar', weapons: '.weapons' };
  for (const [name, selector] of Object.entries(parts)) {
    const el = document.querySelector(selector);
    if (el) boxes[name] = boxOf(el);
  }
  const body = document.querySelector('.editor .body');
  return {
    viewport: { width: window.innerWidth, height: window.innerHeight },
    boxes,
    body_scrolls: body.scrollHeight > body.clientHeight + 1,
  };
}

const tooltipText = () => {
  const tip = document.querySelector('[role="tooltip"]');
  return tip ? textOf(tip) : '';
};

// Points at `el` with the real pointer, waits for the item tooltip holding
// `text`, moves the pointer across `el`, and reports what was seen.
async function hoverTooltip(kind, el, text) {
  el.scrollIntoView({ block: 'nearest' });
  pointAt(el, 0.3, 0.5);
  await waitFor(`the tooltip "${text}"`, () => tooltipText().includes(text));
  const first = document.querySelector('[role="tooltip"]').getBoundingClientRect();
  pointAt(el, 0.7, 0.6);
  await waitFor('the tooltip following the pointer', () => {
    const now = document.querySelector('[role="tooltip"]')?.getBoundingClientRect();
    return now && (now.left !== first.left || now.top !== first.top);
  });
  const tip = document.querySelector('[role="tooltip"]');
  report(kind, { text: tip.innerText.replace(/\s+/g, ' ').trim(), box: boxOf(tip), viewport: { width: window.innerWidth, height: window.innerHeight } });
}

// Takes the pointer off anything that shows a tooltip.
async function pointAway() {
  pointAt(document.querySelector('.savebar .name'), 0.5, 0.5);
  await waitFor('the tooltip gone', () => !document.querySelector('[role="tooltip"]'));
}

async function save(countText) {
  await click('Sauvegarder');
  await waitText(countText, 'p');
}

async function reopen(name) {
  const card = await waitFor(`the card "${name}"`, () => labelled(name, '.card'));
  const edit = [...card.querySelectorAll('button')].find((b) => textOf(b) === 'Modifier');
  edit.click();
  await waitFor('the editor', () => labelled('Race', '[role="tab"]'));
}

// What the equipment sheet shows: filled slots, and per slot the item,
// enchant and gems the picker marks as current.
async function seenGear() {
  await openTab('Équipement');
  await waitFor('the sheet', () => document.querySelector('button.slot'));
  // Icons and items come from the catalog: give them the time to arrive (the
  // presets this flow reopens all carry gear).
  await waitFor('filled slots', () => document.querySelectorAll('button.slot.filled').length > 0);
  const gear = {};
  for (const slot of [...document.querySelectorAll('button.slot.filled')].map((b) => b.getAttribute('aria-label'))) {
    await openSlot(slot);
    const seen = {};
    seen.item = textOf((await waitFor('the current item', () => document.querySelector('.picker .row.current .name'))));
    await pickerTab('Enchant');
    const equipped = document.querySelector('.picker .equipped-enchant .name');
    seen.enchant = equipped ? textOf(equipped) : null;
    seen.gems = [];
    const gemTab = [...document.querySelectorAll('.picker header .tabs button')].find((e) => textOf(e) === 'Gemmes');
    if (gemTab) {
      await pickerTab('Gemmes');
      const count = document.querySelectorAll('.picker .socket').length;
      for (let n = 1; n <= count; n++) {
        await chooseSocket(n);
        const current = document.querySelector('.picker .list .row.current .name');
        seen.gems.push(current ? textOf(current) : null);
      }
    }
    gear[slot] = seen;
  }
  return gear;
}

async function seenTalents() {
  await openTab('Talents');
  const points = await waitFor('the talent trees', () => document.querySelector('.points'));
  const ranks = {};
  for (const cell of document.querySelectorAll('[data-talent]')) {
    if (!cell.getAttribute('aria-label').startsWith('0/')) ranks[cell.dataset.talent] = cell.getAttribute('aria-label');
  }
  return { points: textOf(points), ranks };
}

async function seenGlyphs() {
  await openTab('Glyphes');
  await waitFor('the glyph list', () => find('.list .entry'));
  const names = (type) => [...document.querySelectorAll(`button.socket.${type}`)].map((b) => b.getAttribute('aria-label'));
  return { majors: names('major'), minors: names('minor') };
}

async function seenConsumables() {
  await openTab('Consommables');
  await waitFor('the consumables', () => document.querySelector('[role="group"]'));
  const chosen = [...document.querySelectorAll('[role="group"]')]
    .map((g) => [g.getAttribute('aria-label'), Number(textOf(g.querySelector('.count')))])
    .filter(([, n]) => n > 0);
  return { chosen: Object.fromEntries(chosen), bags: textOf(document.querySelector('.bags')) };
}

async function flow() {
  await fill('username', 'aldric');
  await fill('password', 'braise-du-nord');
  await click('Se connecter');
  await click('Personnages');
  await waitText('0 / 10 presets', 'p');
  await shot('01-characters-empty');

  // A new warrior orc.
  await click('+ Nouveau preset');
  await waitFor('the classes', () => labelled('Warrior', 'button'));
  await shot('02-class-select');
  await click('Warrior');
  await waitFor('the races', () => labelled('Orc', 'button'));
  await click('Orc');
  await waitFor('the sheet', () => labelled('Tête', 'button.slot'));

  // Head: the helmet, a ruby in its red socket, an arcanum.
  await openSlot('Tête');
  await pickRow("Sanctified Ymirjar Lord's Helmet");
  await pickerTab('Gemmes');
  await chooseSocket(2);
  report('sheet-layout', sheetLayout());
  await pickGem(2, 'Bold Cardinal Ruby');
  await pickerTab('Enchant');
  await pickRow('Arcanum of Torment');
  await waitFor('the enchant shown as equipped', () => find('.picker .equipped-enchant', 'Arcanum of Torment'));
  await shot('03-head-gem-enchant');

  // Main hand: Shadowmourne with a two-hander enchant.
  await openSlot('Main droite');
  await pickRow('Shadowmourne');
  await pickerTab('Enchant');
  await pickRow('Enchant 2H Weapon - Massacre');
  await waitFor('the weapon enchant shown as equipped', () => find('.picker .equipped-enchant', 'Massacre'));
  await shot('04-main-hand-enchant');

  await fill('Nom du preset', 'Fury Orc');
  await save('1 / 10 presets');
  await waitFor('the card', () => find('.card', '2 items équipés'));
  report('created', true);
  await shot('05-created');

  // Reopened: the gear is there; then talents, glyphs and consumables.
  await reopen('Fury Orc');
  report('gear-seen', await seenGear());
  await shot('06-reopened-gear');

  await openTab('Talents');
  await spend(122, 5); // Deflection 5/5 opens the second row
  await spend(124, 1); // Improved Charge
  await spend(152, 1); // the first Fury talent
  await waitText('Points restants : 64 / 71', '.points');
  await shot('07-talents');

  await openTab('Glyphes');
  await pickGlyph('Glyph of Mortal Strike');
  await pickGlyph('Glyph of Overpower');
  await pickGlyph('Glyph of Command');
  await shot('08-glyphs');
  await hoverTooltip('glyph-tooltip', labelled('Glyph of Mortal Strike', 'button.socket'), 'Major Glyph');
  await shot('08a-glyph-socket-tooltip');
  await hoverTooltip('glyph-entry-tooltip', find('.list .entry', 'Glyph of Command'), 'Minor Glyph');
  await shot('08b-glyph-entry-tooltip');
  await pointAway();

  await openTab('Consommables');
  await addConsumable('Flask of Endless Rage', 1);
  await addConsumable('Potion of Speed', 3);
  await shot('09-consumables');
  await hoverTooltip('consumable-tooltip', consumable('Flask of Endless Rage'), 'Use: Increases attack power');
  await shot('09a-consumable-tooltip');
  await pointAway();

  await save('1 / 10 presets');
  report('updated', true);

  // Reopened again: everything shows.
  await reopen('Fury Orc');
  const all = { gear: await seenGear() };
  await shot('10-reopened-gear');
  all.talents = await seenTalents();
  await shot('11-reopened-talents');
  all.glyphs = await seenGlyphs();
  await shot('12-reopened-glyphs');
  all.consumables = await seenConsumables();
  await shot('13-reopened-consumables');
  report('all-seen', all);

  // Nothing changed: leaving asks nothing; then the preset goes.
  await click('← Retour');
  await waitText('1 / 10 presets', 'p');
  await click('Supprimer Fury Orc');
  await waitText('0 / 10 presets', 'p');
  await waitFor('the card gone', () => !labelled('Fury Orc', '.card'));
  await shot('14-deleted');
}
