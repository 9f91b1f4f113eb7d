import { describe, expect, it } from 'vitest';
import fixture from '../../tests/orchestrator/fixtures/consumables.json';
import {
  bagCapacity,
  consumableCategoryOrder,
  consumableSections,
  qualityColor,
  selectionList,
  selectionMap,
  slotsUsed,
  withCount,
  type Consumable,
  type ConsumableCategory,
} from '../src/lib/consumables';

const catalog = fixture as unknown as Consumable[];
const all = new Set<ConsumableCategory>(consumableCategoryOrder);
const item = (entry: number, extra: Partial<Consumable> = {}): Consumable => ({
  item_entry: entry,
  expansion: 'wotlk',
  name: `Item ${entry}`,
  icon_slug: 'x',
  category: 'potion',
  quality: 1,
  item_level: 80,
  required_level: 70,
  stackable: 20,
  allowed_class: 0,
  spellcharges: [0, 0, 0, 0, 0],
  ...extra,
});

describe('bag slots', () => {
  it('counts stacks rounded up, a stack size of 0 as 1, and items the catalog lacks as nothing', () => {
    const cat = [item(1, { stackable: 20 }), item(2, { stackable: 0 }), item(3, { stackable: 1 })];
    expect(slotsUsed(selectionMap([{ item_entry: 1, count: 25 }]), cat)).toBe(2);
    expect(slotsUsed(selectionMap([{ item_entry: 1, count: 20 }]), cat)).toBe(1);
    expect(slotsUsed(selectionMap([{ item_entry: 2, count: 3 }]), cat)).toBe(3);
    expect(slotsUsed(selectionMap([{ item_entry: 3, count: 4 }, { item_entry: 404, count: 99 }]), cat)).toBe(4);
  });

  it('a shaman carries 56, every other class 60', () => {
    expect(bagCapacity(true)).toBe(56);
    expect(bagCapacity(false)).toBe(60);
  });

  it('a full fixture load of flasks takes what the stack sizes say', () => {
    const flasks = catalog.filter((c) => c.category === 'flask');
    const map = selectionMap(flasks.map((c) => ({ item_entry: c.item_entry, count: 99 })));
    expect(slotsUsed(map, catalog)).toBe(flasks.reduce((a, c) => a + Math.ceil(99 / Math.max(1, c.stackable)), 0));
  });
});

describe('selection', () => {
  it('keeps list order; a repeated entry keeps its first place with the later count', () => {
    const map = selectionMap([
      { item_entry: 5, count: 1 },
      { item_entry: 7, count: 2 },
      { item_entry: 5, count: 9 },
    ]);
    expect(selectionList(map)).toEqual([
      { item_entry: 5, count: 9 },
      { item_entry: 7, count: 2 },
    ]);
  });

  it('a count of 0 removes the entry; raising it again appends it; a change keeps the place', () => {
    let map = selectionMap([
      { item_entry: 1, count: 1 },
      { item_entry: 2, count: 3 },
    ]);
    map = withCount(map, 1, 0);
    expect(selectionList(map)).toEqual([{ item_entry: 2, count: 3 }]);
    map = withCount(map, 1, 1);
    map = withCount(map, 2, 4);
    expect(selectionList(map)).toEqual([
      { item_entry: 2, count: 4 },
      { item_entry: 1, count: 1 },
    ]);
  });
});

describe('sections', () => {
  it('follow the category order with only categories that have items, by level then name', () => {
    const cat = [
      item(1, { name: 'Zeta', item_level: 80 }),
      item(2, { name: 'alpha', item_level: 80 }),
      item(3, { name: 'Mid', item_level: 85 }),
      item(4, { name: 'Flask', category: 'flask', item_level: 1 }),
    ];
    const s = consumableSections(cat, new Map(), '', all, false);
    expect(s.map((x) => x.label)).toEqual(['Flacons', 'Potions']);
    expect(s[1].items.map((x) => x.name)).toEqual(['Mid', 'alpha', 'Zeta']);
  });

  it('search is trimmed and case-blind; hidden categories and the inventory switch filter', () => {
    const map = selectionMap([{ item_entry: 46377, count: 2 }]);
    expect(consumableSections(catalog, map, '  ENDLESS ', all, false).flatMap((s) => s.items.map((i) => i.name))).toEqual([
      'Flask of Endless Rage',
    ]);
    expect(consumableSections(catalog, map, '', all, true).flatMap((s) => s.items.map((i) => i.item_entry))).toEqual([46377]);
    expect(consumableSections(catalog, map, '', new Set<ConsumableCategory>(['food']), false).map((s) => s.category)).toEqual(['food']);
    expect(consumableSections(catalog, map, '', new Set(), false)).toEqual([]);
  });

  it('the fixture holds every category', () => {
    expect(consumableSections(catalog, new Map(), '', all, false).map((s) => s.category)).toEqual([...consumableCategoryOrder]);
  });
});

it.each([
  [0, '#9d9d9d'],
  [1, '#ffffff'],
  [4, '#a335ee'],
  [5, '#ff8000'],
  [7, '#fff'],
])('quality %i frames in %s', (q, colour) => expect(qualityColor(q)).toBe(colour));
