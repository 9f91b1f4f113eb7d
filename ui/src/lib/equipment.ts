// Rules of the equipment sheet and its item picker: which slots a class has,
// which items, gems and enchants each slot offers, and how the gear list
// changes when the player equips something.
import {
  armorTypesByClass,
  lookup,
  oneHandWeaponSubclasses,
  rangedSlotByClass,
  twoHandWeaponSubclasses,
} from './gameData';
import { socketColorMatch } from './tooltip';
import type { CachedEnchant, CachedGem, CachedItem, EquippedItem, Expansion, TalentCatalog } from './types';

export interface GearSlot {
  bagSlot: number;
  label: string;
  inventoryTypes: readonly number[];
}

export const MAIN_HAND = 15;
export const OFF_HAND = 16;
export const RANGED = 17;

export const gearSlots: readonly GearSlot[] = [
  { bagSlot: 0, label: 'Tête', inventoryTypes: [1] },
  { bagSlot: 1, label: 'Cou', inventoryTypes: [2] },
  { bagSlot: 2, label: 'Épaules', inventoryTypes: [3] },
  { bagSlot: 14, label: 'Dos', inventoryTypes: [16] },
  { bagSlot: 4, label: 'Torse', inventoryTypes: [5, 20] },
  { bagSlot: 8, label: 'Poignets', inventoryTypes: [9] },
  { bagSlot: 9, label: 'Mains', inventoryTypes: [10] },
  { bagSlot: 5, label: 'Ceinture', inventoryTypes: [6] },
  { bagSlot: 6, label: 'Jambes', inventoryTypes: [7] },
  { bagSlot: 7, label: 'Pieds', inventoryTypes: [8] },
  { bagSlot: 10, label: 'Bague 1', inventoryTypes: [11] },
  { bagSlot: 11, label: 'Bague 2', inventoryTypes: [11] },
  { bagSlot: 12, label: 'Bibelot 1', inventoryTypes: [12] },
  { bagSlot: 13, label: 'Bibelot 2', inventoryTypes: [12] },
  { bagSlot: MAIN_HAND, label: 'Main droite', inventoryTypes: [13, 17, 21] },
];

/** The slots of a class, in display order. */
export function slotsForClass(classId: number, hasTitansGrip: boolean): GearSlot[] {
  const slots: GearSlot[] = [
    ...gearSlots,
    { bagSlot: OFF_HAND, label: 'Main gauche', inventoryTypes: hasTitansGrip ? [14, 17, 22, 23] : [14, 22, 23] },
  ];
  const ranged = lookup(rangedSlotByClass, classId);
  if (ranged) slots.push({ bagSlot: RANGED, label: ranged.label, inventoryTypes: ranged.inventoryTypes });
  return slots;
}

/** The twin of a ring or trinket slot, whose item the slot does not offer. */
export function pairedSlot(bagSlot: number): number | null {
  const twins: Record<number, number> = { 10: 11, 11: 10, 12: 13, 13: 12 };
  return twins[bagSlot] ?? null;
}

export const armorSlotTypes: readonly number[] = [1, 3, 5, 6, 7, 8, 9, 10, 20];

export function isArmorSlot(slot: GearSlot): boolean {
  return armorSlotTypes.includes(slot.inventoryTypes[0]);
}

/** Inventory types an enchant must apply to for a weapon-hand item of the given type. */
export function enchantSlotTypes(inventoryType: number | null | undefined): number[] {
  switch (inventoryType) {
    case null:
    case undefined:
    case 23:
    case 26:
      return [];
    case 13:
    case 21:
      return [13, 21];
    case 22:
      return [13, 21, 22];
    case 15:
      return [15, 26];
    default:
      return [inventoryType];
  }
}

/** Ranks of a talent string: one digit per talent, anything else counts 0. */
function talentRanks(talents: string, count: number): number[] {
  const ranks = new Array<number>(count).fill(0);
  for (let i = 0; i < count && i < talents.length; i++) {
    const d = talents.charCodeAt(i) - 48;
    if (d >= 0 && d <= 9) ranks[i] = d;
  }
  return ranks;
}

export const TITANS_GRIP_ICON = 'ability_warrior_titansgrip';

/** Whether a warrior of "wotlk" has learnt Titan's Grip in a talent string. */
export function hasTitansGrip(
  classId: number,
  expansion: Expansion,
  talents: string | null | undefined,
  catalog: TalentCatalog | null | undefined,
): boolean {
  if (classId !== 1 || expansion !== 'wotlk' || !talents || !catalog?.classes) return false;
  const trees = Object.hasOwn(catalog.classes, '1') ? catalog.classes['1']?.trees : undefined;
  if (!Array.isArray(trees)) return false;
  const sizes = trees.map((t) => (Array.isArray(t.talents) ? t.talents.length : 0));
  const ranks = talentRanks(talents, sizes.reduce((a, b) => a + b, 0));
  let offset = 0;
  for (let t = 0; t < trees.length; t++) {
    const index = sizes[t] ? trees[t].talents.findIndex((x) => x?.icon_slug === TITANS_GRIP_ICON) : -1;
    if (index >= 0) return ranks[offset + index] >= 1;
    offset += sizes[t];
  }
  return false;
}

/** The picker's list of a slot from the per-type replies, joined in order:
 *  highest item level first (a stable sort), the third weapon slot keeping
 *  only what the class may put there. */
export function pickerItems(replies: readonly (readonly CachedItem[])[], slot: GearSlot, classId: number): CachedItem[] {
  const joined = replies.flat().sort((a, b) => b.item_level - a.item_level);
  if (slot.bagSlot !== RANGED) return joined;
  const ranged = lookup(rangedSlotByClass, classId);
  return ranged ? joined.filter((i) => ranged.matches(i)) : [];
}

export type MainHandGroup = '1H' | '2H' | 'OTHER';
export type OffHandGroup = 'WEAPON' | 'SHIELD' | 'HOLDABLE' | '2H';

export interface ItemFilters {
  exclude: readonly number[];
  armor: readonly number[];
  mainHand: readonly MainHandGroup[];
  offHand: readonly OffHandGroup[];
  search: string;
}

function mainHandGroupOf(item: CachedItem): MainHandGroup {
  if (oneHandWeaponSubclasses.includes(item.subclass)) return '1H';
  if (twoHandWeaponSubclasses.includes(item.subclass)) return '2H';
  return 'OTHER';
}

const offHandTypes: Record<OffHandGroup, readonly number[]> = {
  WEAPON: [13, 21, 22],
  SHIELD: [14],
  HOLDABLE: [23],
  '2H': [17],
};

/** The items a slot's picker shows under its filters. */
export function visibleItems(items: readonly CachedItem[], slot: GearSlot, classId: number, f: ItemFilters): CachedItem[] {
  let out = items.filter((i) => !f.exclude.includes(i.item_entry));
  if (isArmorSlot(slot)) {
    const wearable = lookup(armorTypesByClass, classId) ?? [];
    out = out.filter((i) => i.subclass === 0 || wearable.includes(i.subclass));
    if (f.armor.length) out = out.filter((i) => i.subclass === 0 || f.armor.includes(i.subclass));
  }
  if (slot.bagSlot === MAIN_HAND && f.mainHand.length) out = out.filter((i) => f.mainHand.includes(mainHandGroupOf(i)));
  if (slot.bagSlot === OFF_HAND && f.offHand.length) {
    out = out.filter((i) => f.offHand.some((g) => offHandTypes[g].includes(i.inventory_type)));
  }
  const q = f.search.trim().toLowerCase();
  if (q) out = out.filter((i) => i.name.toLowerCase().includes(q));
  return out;
}

/** The armour filter a slot opens with: the heaviest type the class wears. */
export function defaultArmorFilter(slot: GearSlot, classId: number): number[] {
  const types = lookup(armorTypesByClass, classId);
  return isArmorSlot(slot) && types?.length ? [types[types.length - 1]] : [];
}

export type SocketColor = 'red' | 'yellow' | 'blue' | 'meta' | 'prismatic' | 'any' | string;

/** The sockets of an item, by position. */
export function socketsOf(item: CachedItem | null | undefined): SocketColor[] {
  if (!item || !(item.socket_count > 0)) return [];
  if (item.socket_colors?.length) return [...item.socket_colors];
  return new Array<SocketColor>(item.socket_count).fill('any');
}

/** The gem filter a socket selection sets. */
export function gemFilterForSocket(color: SocketColor): string[] {
  return ['red', 'yellow', 'blue', 'meta'].includes(color) ? [color] : [];
}

/** The catalog gem held at each position of a gem list (null for an empty
 *  position, a 0 or an entry the catalog lacks). */
export function gemsAtPositions(gems: readonly number[] | undefined, catalog: readonly CachedGem[]): (CachedGem | null)[] {
  return (gems ?? []).map((e) => (e ? (catalog.find((g) => g.item_entry === e) ?? null) : null));
}

/** The gem list of the picker under its colour filter and search. */
export function visibleGems(catalog: readonly CachedGem[], colors: readonly string[], search: string): CachedGem[] {
  const q = search.trim().toLowerCase();
  return catalog.filter(
    (g) =>
      (!colors.length || colors.some((c) => (socketColorMatch[c] ?? []).includes(g.color))) &&
      (!q || g.name.toLowerCase().includes(q) || g.stats.toLowerCase().includes(q)),
  );
}

/** The enchants a slot offers, in the order the picker lists them. `itemType`
 *  is the inventory type of the item in the slot (weapon hands only). */
export function enchantsForSlot(
  catalog: readonly CachedEnchant[],
  slot: GearSlot,
  classId: number,
  itemType: number | null | undefined,
): CachedEnchant[] {
  const types = slot.bagSlot === MAIN_HAND || slot.bagSlot === OFF_HAND ? enchantSlotTypes(itemType) : [...slot.inventoryTypes];
  if (!types.length) return [];
  const offered = catalog.filter(
    (e) =>
      (!e.required_class?.length || e.required_class.includes(classId)) &&
      e.applicable_slots.some((s) => types.includes(s)),
  );
  return offered.sort(
    (a, b) =>
      (classId === 6 ? Number(!!b.runeforge) - Number(!!a.runeforge) : 0) ||
      (b.power_rank ?? 0) - (a.power_rank ?? 0) ||
      a.name.localeCompare(b.name),
  );
}

export function searchEnchants(list: readonly CachedEnchant[], search: string): CachedEnchant[] {
  const q = search.trim().toLowerCase();
  if (!q) return [...list];
  return list.filter((e) => e.name.toLowerCase().includes(q) || e.description.toLowerCase().includes(q));
}

// The sheet's gear, by slot number in insertion order. Each change gives a new
// map so the views see it.
export type GearMap = Map<number, EquippedItem>;

export function gearMapOf(gear: readonly EquippedItem[]): GearMap {
  const map: GearMap = new Map();
  for (const g of gear) if (!map.has(g.slot)) map.set(g.slot, { ...g, gems: [...(g.gems ?? [])] });
  return map;
}

export function equipItem(gear: GearMap, bagSlot: number, itemEntry: number): GearMap {
  const next = new Map(gear);
  next.set(bagSlot, { slot: bagSlot, item_entry: itemEntry, perm_enchant: null, gems: [] });
  return next;
}

export function emptySlot(gear: GearMap, bagSlot: number): GearMap {
  const next = new Map(gear);
  next.delete(bagSlot);
  return next;
}

/** A gem into one socket: missing positions before it hold 0. */
export function withGem(gems: readonly number[], socket: number, entry: number): number[] {
  const out = [...gems];
  while (out.length <= socket) out.push(0);
  out[socket] = entry;
  return out;
}

export function setGem(gear: GearMap, bagSlot: number, socket: number, entry: number): GearMap {
  const current = gear.get(bagSlot);
  if (!current) return gear;
  const next = new Map(gear);
  next.set(bagSlot, { ...current, gems: withGem(current.gems ?? [], socket, entry) });
  return next;
}

export function setEnchant(gear: GearMap, bagSlot: number, enchantId: number | null): GearMap {
  const current = gear.get(bagSlot);
  if (!current) return gear;
  const next = new Map(gear);
  next.set(bagSlot, { ...current, perm_enchant: enchantId });
  return next;
}

// Display colours.
export const socketDisplayColors: Readonly<Record<string, string>> = {
  red: '#cc2222',
  yellow: '#ccaa00',
  blue: '#2255cc',
  meta: '#5a7a9a',
  prismatic: '#44cc88',
};

export const qualityColors: Readonly<Record<string, string>> = {
  uncommon: '#44cc44',
  rare: '#4499ff',
  epic: '#cc88ff',
  legendary: '#ff8800',
};

/** Icons that stand for "no picture" in the catalog. */
export const PLACEHOLDER_ITEM_ICON = 'inv_misc_questionmark';
export const PLACEHOLDER_GEM_ICON = 'inv_jewelcrafting_gem_01';
export const FALLBACK_ENCHANT_ICON = 'inv_enchant_disenchant';
