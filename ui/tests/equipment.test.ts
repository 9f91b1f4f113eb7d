import { describe, expect, it } from 'vitest';
import {
  defaultArmorFilter,
  emptySlot,
  enchantsForSlot,
  enchantSlotTypes,
  equipItem,
  gearMapOf,
  gemsAtPositions,
  hasTitansGrip,
  pairedSlot,
  pickerItems,
  searchEnchants,
  setEnchant,
  setGem,
  slotsForClass,
  socketsOf,
  visibleGems,
  visibleItems,
  type GearSlot,
  type ItemFilters,
} from '../src/lib/equipment';
import type { CachedEnchant, CachedGem, CachedItem, TalentCatalog } from '../src/lib/types';
import itemsFixture from '../../tests/orchestrator/fixtures/items.json';
import gemsFixture from '../../tests/orchestrator/fixtures/gems.json';
import enchantsFixture from '../../tests/orchestrator/fixtures/enchants.json';
import talentsFixture from '../../tests/orchestrator/fixtures/talents_wotlk.json';

const items = (itemsFixture as Partial<CachedItem>[]).map((i) => ({ socket_colors: [], ...i })) as CachedItem[];
const gems = gemsFixture as unknown as CachedGem[];
const enchants = (enchantsFixture as Partial<CachedEnchant>[]).map((e) => ({ icon_slug: '', power_rank: 0, ...e })) as CachedEnchant[];
const talents = talentsFixture as unknown as TalentCatalog;
const wotlk = items.filter((i) => i.expansion === 'wotlk');

const slot = (classId: number, bagSlot: number, tg = false): GearSlot => slotsForClass(classId, tg).find((s) => s.bagSlot === bagSlot)!;
const noFilters: ItemFilters = { exclude: [], armor: [], mainHand: [], offHand: [], search: '' };
const names = (list: { name: string }[]) => list.map((i) => i.name);
const ofTypes = (types: readonly number[]) => types.map((t) => wotlk.filter((i) => i.inventory_type === t));

describe('slots of a class', () => {
  it.each([
    [1, false, [14, 22, 23], 'Distant', [15, 25]],
    [1, true, [14, 17, 22, 23], 'Distant', [15, 25]],
    [3, false, [14, 22, 23], 'Distant', [15, 25]],
    [5, false, [14, 22, 23], 'Baguette', [26]],
    [6, false, [14, 22, 23], 'Cachet', [26, 28]],
  ])('class %i, Titan\'s Grip %s: off hand %j, third slot %s %j', (classId, tg, offHand, label, ranged) => {
    const slots = slotsForClass(classId, tg);
    expect(slots).toHaveLength(17);
    expect(slots[15]).toEqual({ bagSlot: 16, label: 'Main gauche', inventoryTypes: offHand });
    expect(slots[16]).toMatchObject({ bagSlot: 17, label, inventoryTypes: ranged });
    expect(slots.map((s) => s.bagSlot)).not.toContain(3);
    expect(slots.map((s) => s.bagSlot)).not.toContain(18);
  });

  it('a class without a third weapon entry has no slot 17', () => {
    expect(slotsForClass(10, false).map((s) => s.bagSlot)).not.toContain(17);
  });

  it('rings and trinkets are twins; other slots have none', () => {
    expect([10, 11, 12, 13, 0, 15].map(pairedSlot)).toEqual([11, 10, 13, 12, null, null]);
  });
});

describe('item list of a slot', () => {
  it('joins the per-type replies and sorts by item level, highest first, keeping equal levels in order', () => {
    const a = { item_entry: 1, item_level: 200 } as CachedItem;
    const b = { item_entry: 2, item_level: 264 } as CachedItem;
    const c = { item_entry: 3, item_level: 200 } as CachedItem;
    expect(pickerItems([[a], [b, c]], slot(1, 15), 1).map((i) => i.item_entry)).toEqual([2, 1, 3]);
  });

  it('the third weapon slot keeps only what the class may put there', () => {
    // The catalog's type-26 item is a crossbow (subclass 18), not a wand.
    expect(names(pickerItems(ofTypes([26]), slot(5, 17), 5))).toEqual([]);
    expect(names(pickerItems(ofTypes([26, 28]), slot(6, 17), 6))).toEqual(['Sigil of Virulence']);
    expect(names(pickerItems(ofTypes([15, 25]), slot(3, 17), 3))).toEqual(["Windrunner's Heartseeker"]);
  });

  it('an armour slot opens on the heaviest type of the class; a priest gets cloth, a warrior plate, both keep subclass 0', () => {
    const head = ofTypes([1])[0];
    const warrior = visibleItems(head, slot(1, 0), 1, { ...noFilters, armor: defaultArmorFilter(slot(1, 0), 1) });
    expect(warrior.every((i) => i.subclass === 4)).toBe(true);
    expect(warrior.length).toBe(3);
    expect(defaultArmorFilter(slot(5, 0), 5)).toEqual([1]);
    const cloak = { ...head[0], item_entry: 9, subclass: 0 };
    const leather = head.find((i) => i.subclass === 2)!;
    expect(visibleItems([...head, cloak], slot(5, 0), 5, { ...noFilters, armor: [1] }).map((i) => i.item_entry)).toEqual([9]);
    // A class never sees armour it cannot wear, even with the filter emptied.
    expect(visibleItems(head, slot(4, 0), 4, noFilters)).toEqual([leather]);
    expect(defaultArmorFilter(slot(1, 10), 1)).toEqual([]);
  });

  it.each<[string, Partial<ItemFilters>, string[]]>([
    ['1H', { mainHand: ['1H'] }, ["Havoc's Call, Blade of Lordaeron Kings", 'Bloodvenom Blade', 'Royal Scepter of Terenas II']],
    ['2H', { mainHand: ['2H'] }, ['Glorenzelg, High-Blade of the Silver Hand', 'Bryntroll, the Bone Arbiter', 'Shadowmourne']],
    ['a search, trimmed and case-blind', { search: '  SHADOW ' }, ['Shadowmourne']],
  ])('main hand filter %s', (_n, f, expected) => {
    const list = visibleItems(pickerItems(ofTypes([13, 17, 21]), slot(1, 15), 1), slot(1, 15), 1, { ...noFilters, ...f });
    expect(names(list).sort()).toEqual([...expected].sort());
  });

  it.each<[ItemFilters['offHand'], number[]]>([
    [['SHIELD'], [50729]],
    [['HOLDABLE'], [50719]],
    [['WEAPON'], [50684]],
    [['2H'], [50730, 50415, 49623]],
    [[], [50730, 50415, 49623, 50729, 50719, 50684]],
  ])('off hand groups %j', (offHand, entries) => {
    const list = pickerItems(ofTypes([14, 17, 22, 23]), slot(1, 16, true), 1);
    expect(visibleItems(list, slot(1, 16, true), 1, { ...noFilters, offHand }).map((i) => i.item_entry).sort()).toEqual([...entries].sort());
  });

  it('the item in the twin slot is not offered', () => {
    const rings = ofTypes([11])[0];
    const shown = visibleItems(rings, slot(1, 11), 1, { ...noFilters, exclude: [50604] });
    expect(shown.map((i) => i.item_entry)).not.toContain(50604);
    expect(shown).toHaveLength(rings.length - 1);
  });
});

describe('sockets and gems', () => {
  it('sockets come from the colours, else as many "any" sockets as counted', () => {
    expect(socketsOf({ socket_count: 2, socket_colors: ['meta', 'red'] } as CachedItem)).toEqual(['meta', 'red']);
    expect(socketsOf({ socket_count: 3, socket_colors: [] } as unknown as CachedItem)).toEqual(['any', 'any', 'any']);
    expect(socketsOf({ socket_count: 0, socket_colors: ['red'] } as CachedItem)).toEqual([]);
    expect(socketsOf(null)).toEqual([]);
  });

  it('a gem into the second of three empty sockets, then the third', () => {
    let gear = gearMapOf([{ slot: 15, item_entry: 50730, perm_enchant: null, gems: [] }]);
    gear = setGem(gear, 15, 1, 40111);
    expect(gear.get(15)!.gems).toEqual([0, 40111]);
    gear = setGem(gear, 15, 2, 40125);
    expect(gear.get(15)!.gems).toEqual([0, 40111, 40125]);
    gear = setGem(gear, 15, 0, 40119);
    expect(gear.get(15)!.gems).toEqual([40119, 40111, 40125]);
    // No gem goes into an empty slot.
    expect(setGem(gear, 16, 0, 40111).has(16)).toBe(false);
  });

  it('positions map to catalog gems; 0 and unknown entries are empty', () => {
    expect(gemsAtPositions([0, 40111, 999], gems).map((g) => g?.name ?? null)).toEqual([null, 'Bold Cardinal Ruby', null]);
  });

  it('the colour filter keeps the gems that fit one chosen socket colour; the search reads name and stats', () => {
    const wotlkGems = gems.filter((g) => (g as unknown as { expansion: string }).expansion === 'wotlk');
    const colours = (list: CachedGem[]) => [...new Set(list.map((g) => g.color))].sort();
    expect(colours(visibleGems(wotlkGems, ['red'], ''))).toEqual(['orange', 'prismatic', 'purple', 'red']);
    expect(colours(visibleGems(wotlkGems, ['meta'], ''))).toEqual(['meta']);
    expect(colours(visibleGems(wotlkGems, ['yellow', 'blue'], ''))).toEqual(['blue', 'green', 'orange', 'prismatic', 'purple', 'yellow']);
    expect(visibleGems(wotlkGems, [], '')).toHaveLength(wotlkGems.length);
    expect(names(visibleGems(wotlkGems, ['red'], ' dragon'))).toEqual(["Bold Dragon's Eye"]);
    expect(visibleGems(wotlkGems, [], '+20 strength').length).toBeGreaterThan(0);
  });
});

describe('enchants of a slot', () => {
  it.each([
    [13, [13, 21]],
    [21, [13, 21]],
    [17, [17]],
    [22, [13, 21, 22]],
    [14, [14]],
    [15, [15, 26]],
    [23, []],
    [26, []],
    [11, [11]],
    [undefined, []],
  ])('weapon-hand item of type %s matches %j', (type, expected) => {
    expect(enchantSlotTypes(type)).toEqual(expected);
  });

  const wotlkEnchants = enchants.filter((e) => (e as unknown as { expansion: string }).expansion === 'wotlk');

  it('a death knight sees the runeforges first, then by rank and name; a paladin none of them', () => {
    const dk = enchantsForSlot(wotlkEnchants, slot(6, 15), 6, 17).map((e) => e.name);
    expect(dk).toEqual([
      'Rune of the Fallen Crusader',
      'Rune of Razorice',
      'Rune of the Stoneskin Gargoyle',
      'Rune of Swordbreaking',
      'Enchant Weapon - Berserking',
      'Enchant Weapon - Black Magic',
      'Enchant 2H Weapon - Massacre',
    ]);
    const paladin = enchantsForSlot(wotlkEnchants, slot(2, 15), 2, 17).map((e) => e.name);
    expect(paladin).toEqual(['Enchant Weapon - Berserking', 'Enchant Weapon - Black Magic', 'Enchant 2H Weapon - Massacre']);
  });

  it('a one-hander misses the two-hand enchants; a holdable and an empty hand get none; armour slots use their own types', () => {
    expect(enchantsForSlot(wotlkEnchants, slot(1, 15), 1, 13).map((e) => e.id)).toEqual([3789, 3790]);
    expect(enchantsForSlot(wotlkEnchants, slot(1, 16), 1, 23)).toEqual([]);
    expect(enchantsForSlot(wotlkEnchants, slot(1, 15), 1, undefined)).toEqual([]);
    expect(enchantsForSlot(wotlkEnchants, slot(1, 16), 1, 14).map((e) => e.id)).toEqual([3849]);
    expect(enchantsForSlot(wotlkEnchants, slot(1, 4), 1, undefined).map((e) => e.id)).toEqual([3832]);
    // The search reads name and description, trimmed and case-blind.
    expect(searchEnchants(enchantsForSlot(wotlkEnchants, slot(1, 9), 1, undefined), ' CRUSHER').map((e) => e.id)).toEqual([1603]);
    expect(searchEnchants(enchantsForSlot(wotlkEnchants, slot(1, 8), 1, undefined), 'attack power').map((e) => e.id)).toEqual([3845]);
  });
});

describe("Titan's Grip", () => {
  const trees = talents.classes['1'].trees;
  const total = trees.reduce((n, t) => n + t.talents.length, 0);
  const fury = trees[0].talents.length; // Offset of the Fury tree.
  const tgIndex = trees[1].talents.findIndex((t) => t.icon_slug === 'ability_warrior_titansgrip');
  const withPoint = '0'.repeat(fury + tgIndex) + '1';

  it.each<[string, number, 'wotlk' | 'tbc', string | null, TalentCatalog | null, boolean]>([
    ['the point given', 1, 'wotlk', withPoint, talents, true],
    ['a longer string with the point', 1, 'wotlk', withPoint + '5'.repeat(total), talents, true],
    ['no point there', 1, 'wotlk', '5'.repeat(fury + tgIndex) + '0', talents, false],
    ['a non-digit there', 1, 'wotlk', '0'.repeat(fury + tgIndex) + 'x', talents, false],
    ['no talents', 1, 'wotlk', null, talents, false],
    ['no catalogue', 1, 'wotlk', withPoint, null, false],
    ['another expansion', 1, 'tbc', withPoint, talents, false],
    ['another class', 2, 'wotlk', withPoint, talents, false],
    ['a catalogue without the talent', 1, 'wotlk', withPoint, { classes: { '1': { trees: [trees[0]] } } }, false],
  ])('%s', (_n, classId, expansion, t, catalog, expected) => {
    expect(hasTitansGrip(classId, expansion, t, catalog)).toBe(expected);
  });
});

describe('gear changes', () => {
  it('equipping drops the enchant and gems, also for the same item; a new slot goes to the end; emptying removes it', () => {
    let gear = gearMapOf([
      { slot: 15, item_entry: 50730, perm_enchant: 3789, gems: [40111] },
      { slot: 0, item_entry: 51227, gems: [] } as never,
    ]);
    gear = equipItem(gear, 15, 50730);
    expect(gear.get(15)).toEqual({ slot: 15, item_entry: 50730, perm_enchant: null, gems: [] });
    gear = equipItem(gear, 16, 50729);
    expect([...gear.keys()]).toEqual([15, 0, 16]);
    gear = setEnchant(gear, 16, 3849);
    expect(gear.get(16)!.perm_enchant).toBe(3849);
    gear = setEnchant(gear, 16, null);
    expect(gear.get(16)!.perm_enchant).toBeNull();
    gear = emptySlot(gear, 0);
    expect([...gear.keys()]).toEqual([15, 16]);
    // Equipping a two-hander in the main hand leaves the off hand alone.
    expect(equipItem(gear, 15, 49623).get(16)!.item_entry).toBe(50729);
  });
});
