// Fixed game knowledge the orchestrator does not send. Keys are the game's
// own ids (races 1-11 without 9, classes 1-11 without 10) or expansion words.

import type { Expansion, RoomState } from './types';

export type { Expansion };
export const expansions: readonly Expansion[] = ['vanilla', 'tbc', 'wotlk'];

export const levelCapByExpansion: Readonly<Record<Expansion, number>> = { vanilla: 60, tbc: 70, wotlk: 80 };

export const expansionFeatures: Readonly<Record<Expansion, { hasGlyphs: boolean }>> = {
  vanilla: { hasGlyphs: false },
  tbc: { hasGlyphs: false },
  wotlk: { hasGlyphs: true },
};

export const talentAssetFolder: Readonly<Record<Expansion, string>> = { vanilla: 'wotlk', tbc: 'wotlk', wotlk: 'wotlk' };

export type Faction = 'alliance' | 'horde';

export interface RaceInfo {
  name: string;
  faction: Faction;
  icon: string;
}

export const raceInfo: Readonly<Record<number, RaceInfo>> = {
  1: { name: 'Human', faction: 'alliance', icon: 'human' },
  2: { name: 'Orc', faction: 'horde', icon: 'orc' },
  3: { name: 'Dwarf', faction: 'alliance', icon: 'dwarf' },
  4: { name: 'Night Elf', faction: 'alliance', icon: 'night-elf' },
  5: { name: 'Undead', faction: 'horde', icon: 'undead' },
  6: { name: 'Tauren', faction: 'horde', icon: 'tauren' },
  7: { name: 'Gnome', faction: 'alliance', icon: 'gnome' },
  8: { name: 'Troll', faction: 'horde', icon: 'troll' },
  10: { name: 'Blood Elf', faction: 'horde', icon: 'blood-elf' },
  11: { name: 'Draenei', faction: 'alliance', icon: 'draenei' },
};

export const raceNamesFr: Readonly<Record<number, string>> = {
  1: 'Humain',
  2: 'Orc',
  3: 'Nain',
  4: 'Elfe de la nuit',
  5: 'Mort-vivant',
  6: 'Tauren',
  7: 'Gnome',
  8: 'Troll',
  10: 'Elfe de sang',
  11: 'Draeneï',
};

export interface ClassInfo {
  name: string;
  color: string;
  icon: string;
}

export const classInfo: Readonly<Record<number, ClassInfo>> = {
  1: { name: 'Warrior', color: '#c79c6e', icon: 'warrior' },
  2: { name: 'Paladin', color: '#f58cba', icon: 'paladin' },
  3: { name: 'Hunter', color: '#abd473', icon: 'hunter' },
  4: { name: 'Rogue', color: '#fff569', icon: 'rogue' },
  5: { name: 'Priest', color: '#ffffff', icon: 'priest' },
  6: { name: 'Death Knight', color: '#c41e3a', icon: 'death-knight' },
  7: { name: 'Shaman', color: '#0070de', icon: 'shaman' },
  8: { name: 'Mage', color: '#40c7eb', icon: 'mage' },
  9: { name: 'Warlock', color: '#8788ee', icon: 'warlock' },
  11: { name: 'Druid', color: '#ff7d0a', icon: 'druid' },
};

export const classNamesFr: Readonly<Record<number, string>> = {
  1: 'Guerrier',
  2: 'Paladin',
  3: 'Chasseur',
  4: 'Voleur',
  5: 'Prêtre',
  6: 'Chevalier de la mort',
  7: 'Chaman',
  8: 'Mage',
  9: 'Démoniste',
  11: 'Druide',
};

/** Colours of player names in the room roster. */
export const rosterClassColors: Readonly<Record<number, string>> = {
  1: '#c79c6e',
  2: '#f58cba',
  3: '#abd473',
  4: '#fff569',
  5: '#ffffff',
  6: '#c41f3b',
  7: '#0070de',
  8: '#69ccf0',
  9: '#9482c9',
  11: '#ff7d0a',
};

export const classOrder: readonly number[] = [1, 2, 3, 4, 5, 6, 7, 8, 9, 11];
export const raceOrder: readonly number[] = [1, 3, 4, 7, 11, 2, 5, 6, 8, 10];

/** Per expansion, per race, the classes that race may play ("vanilla" allows none). */
export const raceClasses: Readonly<Partial<Record<Expansion, Readonly<Record<number, readonly number[]>>>>> = {
  wotlk: {
    1: [1, 2, 3, 4, 5, 6, 8, 9],
    2: [1, 3, 4, 6, 7, 9],
    3: [1, 2, 3, 4, 5, 6],
    4: [1, 3, 4, 5, 6, 11],
    5: [1, 4, 5, 6, 8, 9],
    6: [1, 3, 6, 7, 11],
    7: [1, 4, 6, 8, 9],
    8: [1, 3, 4, 5, 6, 7, 8],
    10: [2, 3, 4, 5, 6, 8, 9],
    11: [1, 2, 3, 5, 6, 7, 8],
  },
  tbc: {
    1: [1, 2, 4, 5, 8, 9],
    2: [1, 3, 4, 7, 9],
    3: [1, 2, 3, 4, 5],
    4: [1, 3, 4, 5, 11],
    5: [1, 4, 5, 8, 9],
    6: [1, 3, 7, 11],
    7: [1, 4, 8, 9],
    8: [1, 3, 4, 5, 7, 8],
    10: [2, 3, 4, 5, 8, 9],
    11: [1, 2, 3, 5, 7, 8],
  },
};

/** Inverts a race → classes table into class → races, races ascending. */
export function invertRaceClasses(table: Readonly<Record<number, readonly number[]>> | undefined): Record<number, number[]> {
  const out: Record<number, number[]> = {};
  if (!table) return out;
  const races = Object.keys(table)
    .map(Number)
    .sort((a, b) => a - b);
  for (const race of races) {
    for (const cls of table[race]) (out[cls] ??= []).push(race);
  }
  return out;
}

export const classRaces: Readonly<Record<Expansion, Readonly<Record<number, readonly number[]>>>> = {
  vanilla: invertRaceClasses(raceClasses.vanilla),
  tbc: invertRaceClasses(raceClasses.tbc),
  wotlk: invertRaceClasses(raceClasses.wotlk),
};

/** Races that may play a class in an expansion; empty when none may. */
export function racesForClass(expansion: Expansion, classId: number): readonly number[] {
  return classRaces[expansion]?.[classId] ?? [];
}

export const armorTypesByClass: Readonly<Record<number, readonly number[]>> = {
  1: [1, 2, 3, 4],
  2: [1, 2, 3, 4],
  6: [1, 2, 3, 4],
  3: [1, 2, 3],
  7: [1, 2, 3],
  4: [1, 2],
  11: [1, 2],
  5: [1],
  8: [1],
  9: [1],
};

export const armorTypeLabels: Readonly<Record<number, string>> = { 1: 'Tissu', 2: 'Cuir', 3: 'Mailles', 4: 'Plaques' };

export interface RangedSlot {
  label: string;
  inventoryTypes: readonly number[];
  matches: (item: { inventory_type: number; subclass: number }) => boolean;
}

const rangedWeapon: RangedSlot = {
  label: 'Distant',
  inventoryTypes: [15, 25],
  matches: (item) => item.inventory_type === 15 || item.inventory_type === 25,
};

function relic(label: string, inventoryTypes: readonly number[], subclass: number): RangedSlot {
  return { label, inventoryTypes, matches: (item) => item.subclass === subclass };
}

export const rangedSlotByClass: Readonly<Record<number, RangedSlot>> = {
  1: rangedWeapon,
  3: rangedWeapon,
  4: rangedWeapon,
  2: relic('Libram', [26, 28], 7),
  7: relic('Totem', [26, 28], 9),
  11: relic('Idole', [26, 28], 8),
  6: relic('Cachet', [26, 28], 10),
  5: relic('Baguette', [26], 19),
  8: relic('Baguette', [26], 19),
  9: relic('Baguette', [26], 19),
};

export const oneHandWeaponSubclasses: readonly number[] = [0, 4, 7, 13, 15];
export const twoHandWeaponSubclasses: readonly number[] = [1, 5, 6, 8, 10];

export const roomStateLabels: Readonly<Record<RoomState, string>> = {
  waiting_for_players: '⏳ En attente',
  ready_check: '✓ Ready Check',
  starting: '🔄 Démarrage',
  ready: '✅ Prêt',
  active: '⚔ En cours',
  ended: '🏁 Terminé',
  failed: '❌ Échec',
  stopping: '🛑 Arrêt',
};

export const raidLabels: Readonly<Record<string, string>> = {
  naxxramas: '⚔ Naxxramas',
  molten_core: '🌋 Molten Core',
  karazhan: '🗼 Karazhan',
};

/** Heading of a tier group in the raid picker. */
export function tierLabel(tier: number, expansion: string): string {
  if (expansion === 'tbc' && tier === 7) return 'SUNWELL';
  return `TIER ${tier}`;
}

/** Own-property lookup, so ids such as "constructor" never hit the prototype. */
export function lookup<T>(table: Readonly<Record<string | number, T>>, key: string | number): T | undefined {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}
