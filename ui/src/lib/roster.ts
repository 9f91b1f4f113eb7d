// The room roster's layout and what each place shows.
import { gameIconUrl } from './helpers.svelte';
import { lookup, raceNamesFr, rosterClassColors } from './gameData';
import { dominantTalentTree, type Specialisation } from './talents';
import type { RoomSlot, TalentCatalog } from './types';

export const GROUP_SIZE = 5;

/** Groups of five for a room size, and the columns they fill. */
export function rosterLayout(size: number): { groups: number; cols: number } {
  if (!(size > 0)) return { groups: 0, cols: 0 };
  const groups = Math.ceil(size / GROUP_SIZE);
  return { groups, cols: groups <= 5 ? groups : Math.ceil(groups / 2) };
}

/** The players placed in groups of five, free places as null; players past
 *  the last group are not placed. */
export function placeGroups(players: readonly RoomSlot[], groups: number): (RoomSlot | null)[][] {
  return Array.from({ length: groups }, (_, g) =>
    Array.from({ length: GROUP_SIZE }, (_, i) => players[g * GROUP_SIZE + i] ?? null),
  );
}

export function rosterTitle(playerCount: number, size: number, groups: number): string {
  return `Joueurs · ${playerCount}/${size} · ${groups} groupe${groups > 1 ? 's' : ''}`;
}

export const UNKNOWN_CLASS_COLOUR = '#c4a468';

export interface SlotView {
  colour: string;
  spec: Specialisation | null;
  specIcon: string | null;
  locked: boolean;
  subLine: string;
}

/** What a taken place shows. */
export function slotView(slot: RoomSlot, talents: TalentCatalog | null): SlotView {
  const loadout = slot.loadout;
  const spec = talents ? dominantTalentTree(loadout?.class as number, loadout?.talents, talents) : null;
  const locked = slot.ready === true && slot.preset_id != null;
  let subLine = 'en attente';
  if (locked) {
    const race = lookup(raceNamesFr, loadout?.race as number) ?? `Race ${loadout?.race}`;
    subLine = [spec?.name, race, slot.ilvl != null ? `ilvl ${slot.ilvl}` : null].filter((p) => p != null).join(' · ');
  }
  return {
    colour: lookup(rosterClassColors, loadout?.class as number) ?? UNKNOWN_CLASS_COLOUR,
    spec,
    specIcon: spec ? gameIconUrl(spec.icon_slug) || null : null,
    locked,
    subLine,
  };
}
