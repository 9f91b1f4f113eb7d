// Consumables editor rules: categories, the selection kept in insertion
// order, the sections shown and the bag slots the selection takes.
import type { Expansion } from './types';

export type ConsumableCategory = 'flask' | 'elixir' | 'potion' | 'food' | 'scroll' | 'bandage';

export interface Consumable {
  item_entry: number;
  expansion: Expansion;
  name: string;
  icon_slug: string;
  category: ConsumableCategory;
  quality: number;
  item_level: number;
  required_level: number;
  stackable: number;
  allowed_class: number;
  spellcharges: number[];
}

export interface ConsumableSelection {
  item_entry: number;
  count: number;
}

export const consumableCategoryOrder: readonly ConsumableCategory[] = ['flask', 'elixir', 'potion', 'food', 'scroll', 'bandage'];

export const consumableCategoryLabels: Readonly<Record<ConsumableCategory, string>> = {
  flask: 'Flacons',
  elixir: 'Élixirs',
  potion: 'Potions',
  food: 'Nourriture',
  scroll: 'Scrolls',
  bandage: 'Bandages',
};

const qualityColors: Readonly<Record<number, string>> = {
  0: '#9d9d9d',
  1: '#ffffff',
  2: '#1eff00',
  3: '#0070dd',
  4: '#a335ee',
  5: '#ff8000',
};

/** Frame colour of a card by item quality; unknown qualities are white. */
export function qualityColor(quality: number): string {
  return Object.hasOwn(qualityColors, quality) ? qualityColors[quality] : '#fff';
}

export const MAX_COUNT = 99;
export const SHAMAN_CLASS = 7;

/** Bag slots a character has for consumables: shamans carry totems. */
export function bagCapacity(isShaman: boolean): number {
  return isShaman ? 56 : 60;
}

/** The selection as a map in list order; for a repeated entry the later
 *  count wins and the first place stays. */
export function selectionMap(list: readonly ConsumableSelection[] | null | undefined): Map<number, number> {
  const map = new Map<number, number>();
  for (const s of list ?? []) map.set(s.item_entry, s.count);
  return map;
}

export function selectionList(map: ReadonlyMap<number, number>): ConsumableSelection[] {
  return Array.from(map, ([item_entry, count]) => ({ item_entry, count }));
}

/** A new map with `entry` set to `count`: appended when new, kept in place
 *  when present, removed at 0 or less. */
export function withCount(map: ReadonlyMap<number, number>, entry: number, count: number): Map<number, number> {
  const next = new Map(map);
  if (count <= 0) next.delete(entry);
  else next.set(entry, count);
  return next;
}

/** Bag slots the selection takes: each catalog item's count over its stack
 *  size (at least 1), rounded up; items the catalog lacks take none. */
export function slotsUsed(map: ReadonlyMap<number, number>, catalog: readonly Consumable[]): number {
  const stack = new Map<number, number>();
  for (const c of catalog) if (!stack.has(c.item_entry)) stack.set(c.item_entry, c.stackable);
  let used = 0;
  for (const [entry, count] of map) {
    const s = stack.get(entry);
    if (s === undefined || count <= 0) continue;
    used += Math.ceil(count / Math.max(1, s));
  }
  return used;
}

export interface ConsumableSection {
  category: ConsumableCategory;
  label: string;
  items: Consumable[];
}

const collator = new Intl.Collator();

/** The sections shown, categories in display order: shown categories only,
 *  names holding the trimmed lower-cased search, only selected items when
 *  `inInventory`; highest item level first, then by name. */
export function consumableSections(
  catalog: readonly Consumable[],
  map: ReadonlyMap<number, number>,
  search: string,
  shown: ReadonlySet<ConsumableCategory>,
  inInventory: boolean,
): ConsumableSection[] {
  const key = search.trim().toLowerCase();
  const out: ConsumableSection[] = [];
  for (const category of consumableCategoryOrder) {
    if (!shown.has(category)) continue;
    const items = catalog
      .filter((c) => c.category === category)
      .filter((c) => key === '' || String(c.name).toLowerCase().includes(key))
      .filter((c) => !inInventory || (map.get(c.item_entry) ?? 0) > 0)
      .sort((a, b) => b.item_level - a.item_level || collator.compare(a.name, b.name));
    if (items.length) out.push({ category, label: consumableCategoryLabels[category], items });
  }
  return out;
}
