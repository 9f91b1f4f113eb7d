// Rules of the characters page and the preset editor: the list limits, the
// unsaved-changes check, the save conditions and the request a save sends.
import { levelCapByExpansion, lookup } from './gameData';
import type {
  CharacterPreset,
  ConsumableSelection,
  CreatePresetRequest,
  EquippedItem,
  Expansion,
  PresetGlyphs,
} from './types';

/** Presets a player keeps per expansion on the characters page. */
export const MAX_PRESETS_PER_EXPANSION = 10;

export interface ExpansionTile {
  key: Expansion;
  label: string;
  version: string;
  initial: string;
  available: boolean;
}

export const expansionTiles: readonly ExpansionTile[] = [
  { key: 'wotlk', label: 'WRATH OF THE LICH KING', version: '3.3.5a', initial: 'W', available: true },
  { key: 'tbc', label: 'THE BURNING CRUSADE', version: '2.4.3', initial: 'B', available: true },
  { key: 'vanilla', label: 'CLASSIC', version: '1.12', initial: 'C', available: false },
];

/** What the editor holds of a preset; compared against its opening state. */
export interface PresetSnapshot {
  race: number | null;
  class: number | null;
  gear: EquippedItem[];
  talents: string | null;
  name: string;
  glyphs: PresetGlyphs | null;
  consumables: ConsumableSelection[];
}

export const NEW_PRESET_NAME = 'Mon preset';

/** A plain deep copy (also of reactive proxies, which structuredClone refuses). */
function copy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export function snapshotOf(preset: CharacterPreset | null): PresetSnapshot {
  if (!preset) {
    return { race: null, class: null, gear: [], talents: null, name: NEW_PRESET_NAME, glyphs: null, consumables: [] };
  }
  return {
    race: preset.race,
    class: preset.class,
    gear: copy(preset.gear ?? []),
    talents: preset.talents ?? null,
    name: preset.name,
    glyphs: preset.glyphs ? copy(preset.glyphs) : null,
    consumables: copy(preset.consumables ?? []),
  };
}

function gearDiffers(a: readonly EquippedItem[], b: readonly EquippedItem[]): boolean {
  if (a.length !== b.length) return true;
  const sa = [...a].sort((x, y) => x.slot - y.slot);
  const sb = [...b].sort((x, y) => x.slot - y.slot);
  return sa.some((x, i) => {
    const y = sb[i];
    if (x.slot !== y.slot || x.item_entry !== y.item_entry) return true;
    if ((x.perm_enchant ?? null) !== (y.perm_enchant ?? null)) return true;
    const gx = x.gems ?? [];
    const gy = y.gems ?? [];
    return gx.length !== gy.length || gx.some((g, j) => g !== gy[j]);
  });
}

function glyphsDiffer(a: PresetGlyphs | null, b: PresetGlyphs | null): boolean {
  if (!a || !b) return a !== b;
  for (let i = 0; i < 3; i++) {
    if ((a.majors[i] ?? null) !== (b.majors[i] ?? null)) return true;
    if ((a.minors[i] ?? null) !== (b.minors[i] ?? null)) return true;
  }
  return false;
}

function consumablesDiffer(a: readonly ConsumableSelection[], b: readonly ConsumableSelection[]): boolean {
  if (a.length !== b.length) return true;
  const sa = [...a].sort((x, y) => x.item_entry - y.item_entry);
  const sb = [...b].sort((x, y) => x.item_entry - y.item_entry);
  return sa.some((x, i) => x.item_entry !== sb[i].item_entry || x.count !== sb[i].count);
}

/** Whether the current values differ from the opening ones. The order of the
 *  gear and consumable lists does not count. */
export function hasUnsavedChanges(baseline: PresetSnapshot, current: PresetSnapshot): boolean {
  return (
    baseline.name !== current.name ||
    baseline.race !== current.race ||
    baseline.class !== current.class ||
    baseline.talents !== current.talents ||
    gearDiffers(baseline.gear, current.gear) ||
    glyphsDiffer(baseline.glyphs, current.glyphs) ||
    consumablesDiffer(baseline.consumables, current.consumables)
  );
}

/** The first unmet save condition as the save button's title; empty when the
 *  preset can be saved. */
export function saveBlocker(current: Pick<PresetSnapshot, 'class' | 'race' | 'name'>): string {
  if (current.class === null) return 'Choisis une classe';
  if (current.race === null) return 'Choisis une race';
  if (current.name.trim() === '') return 'Nom de preset requis';
  return '';
}

/** The body of a save; the level is always the expansion's cap. */
export function buildPresetRequest(current: PresetSnapshot, expansion: Expansion): CreatePresetRequest {
  if (current.class === null || current.race === null) throw new Error('preset without class or race');
  return {
    name: current.name.trim(),
    expansion,
    class: current.class,
    race: current.race,
    level: lookup(levelCapByExpansion, expansion) ?? 80,
    gear: current.gear,
    talents: current.talents,
    glyphs: current.glyphs,
    consumables: current.consumables,
  };
}

/** The page's list after a save: the saved preset first, no other entry with its id. */
export function withSavedPreset(list: readonly CharacterPreset[], saved: CharacterPreset): CharacterPreset[] {
  return [saved, ...list.filter((p) => p.id !== saved.id)];
}

export function presetsOf(list: readonly CharacterPreset[], expansion: Expansion): CharacterPreset[] {
  return list.filter((p) => p.expansion === expansion);
}

export const CLASS_CHANGE_QUESTION =
  "Changer de classe va réinitialiser race, gear, talents, glyphes — et effacer tes barres d'action mémorisées (les sorts référencés ne seront plus valides). Continuer ?";
export const DISCARD_QUESTION = 'Tu as des modifications non sauvegardées. Les perdre ?';
