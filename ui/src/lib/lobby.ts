// The lobby's logic: room list filter and names, the raid template cache,
// grouping of the raid picker and the raid cards' texts.
import { fetchRaidTemplates } from './api';
import { RAID_TEMPLATE_TTL_MS } from './constants';
import { lookup, raidLabels, roomStateLabels } from './gameData';
import type { Expansion, RaidModeDto, RaidTemplateDto, RoomSummary } from './types';

export type RoomFilter = 'all' | Expansion;

export const roomFilters: readonly { key: RoomFilter; label: string }[] = [
  { key: 'all', label: 'Tous' },
  { key: 'vanilla', label: 'Vanilla' },
  { key: 'tbc', label: 'TBC' },
  { key: 'wotlk', label: 'WotLK' },
];

export function filterRooms(rooms: readonly RoomSummary[], filter: RoomFilter): RoomSummary[] {
  return filter === 'all' ? [...rooms] : rooms.filter((r) => r.expansion === filter);
}

/** The name of a listed room: its raid name, else the label of its
 *  template, else the template id itself. */
export function roomName(room: Pick<RoomSummary, 'raid_name' | 'raid_template_id'>): string {
  if (room.raid_name) return room.raid_name;
  return lookup(raidLabels, room.raid_template_id) ?? room.raid_template_id;
}

/** The label of a room state, or the state itself when it has none. */
export function roomStateLabel(state: string): string {
  return lookup(roomStateLabels, state) ?? state;
}

export interface CacheEntry {
  fetchedAt: number;
  data: RaidTemplateDto[];
}

/** Raid templates by expansion, for the life of the page. */
export const raidTemplateCache = new Map<string, CacheEntry>();

/** The raid templates of an expansion, asked for at most once a minute. */
export async function loadRaidTemplates(
  expansion: Expansion,
  fetch: (e: Expansion) => Promise<RaidTemplateDto[]> = fetchRaidTemplates,
  now: () => number = Date.now,
  cache: Map<string, CacheEntry> = raidTemplateCache,
): Promise<RaidTemplateDto[]> {
  const at = now();
  const entry = cache.get(expansion);
  if (entry && at - entry.fetchedAt < RAID_TEMPLATE_TTL_MS) return entry.data;
  const data = await fetch(expansion);
  cache.set(expansion, { fetchedAt: at, data });
  return data;
}

export interface TierGroup {
  tier: number;
  raids: RaidTemplateDto[];
}

/** Raids grouped by tier, tiers ascending, reply order kept inside a tier. */
export function groupByTier(raids: readonly RaidTemplateDto[]): TierGroup[] {
  const groups = new Map<number, RaidTemplateDto[]>();
  for (const raid of raids) {
    const list = groups.get(raid.tier);
    if (list) list.push(raid);
    else groups.set(raid.tier, [raid]);
  }
  return [...groups.entries()].sort(([a], [b]) => a - b).map(([tier, list]) => ({ tier, raids: list }));
}

/** Placeholder letters of a raid without art: the initials of its first two
 *  words, or the first four characters of a one-word name. */
export function raidInitials(name: string): string {
  const words = name.split(/\s+/).filter((w) => w !== '');
  if (words.length >= 2) return ([...words[0]][0] + [...words[1]][0]).toUpperCase();
  return [...name].slice(0, 4).join('').toUpperCase();
}

/** Normal modes (id ending in "n") and heroic modes (ending in "h"), in
 *  reply order; other modes are not offered. */
export function splitModes(modes: readonly RaidModeDto[]): { normal: RaidModeDto[]; heroic: RaidModeDto[] } {
  return {
    normal: modes.filter((m) => m.id.endsWith('n')),
    heroic: modes.filter((m) => m.id.endsWith('h')),
  };
}

/** Address of a raid's art: the orchestrator address and the art path joined
 *  as they are; none without an address. */
export function raidArtUrl(orchestratorUrl: string, artUrl: string): string | null {
  return orchestratorUrl ? orchestratorUrl + artUrl : null;
}
