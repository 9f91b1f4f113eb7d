import { describe, expect, it, vi } from 'vitest';
import { filterRooms, groupByTier, loadRaidTemplates, raidArtUrl, raidInitials, roomName, roomStateLabel, splitModes, type CacheEntry } from '../src/lib/lobby';
import type { RaidModeDto, RaidTemplateDto, RoomSummary } from '../src/lib/types';

const raid = (id: string, tier: number): RaidTemplateDto => ({
  id,
  name: id,
  expansion: 'wotlk',
  release_order: 1,
  art_url: `/art/${id}.jpg`,
  min_players: 10,
  modes: [],
  tier,
  boss_count: 4,
});

const summary = (id: string, extra: Partial<RoomSummary>): RoomSummary => ({
  id,
  state: 'waiting_for_players',
  raid_template_id: 'naxxramas',
  mode_id: '10n',
  raid_name: 'Naxxramas',
  mode_label: '10 N',
  expansion: 'wotlk',
  player_count: 1,
  size: 10,
  created_at: 0,
  ...extra,
});

describe('raid template cache', () => {
  it('asks once per expansion within 60 s, again after; failures store nothing', async () => {
    const cache = new Map<string, CacheEntry>();
    let now = 1_000_000;
    const fetch = vi.fn(async (e: string) => [raid(`${e}-${now}`, 7)]);
    const load = (e: 'wotlk' | 'tbc') => loadRaidTemplates(e, fetch, () => now, cache);

    const first = await load('wotlk');
    now += 59_999;
    expect(await load('wotlk')).toBe(first);
    expect(fetch).toHaveBeenCalledTimes(1);
    await load('tbc');
    expect(fetch).toHaveBeenCalledTimes(2);
    now += 1;
    expect(await load('wotlk')).not.toBe(first);
    expect(fetch).toHaveBeenCalledTimes(3);

    fetch.mockRejectedValueOnce('orchestrator API error: fetch_raid_templates failed: 503 Service Unavailable');
    now += 60_000;
    await expect(load('tbc')).rejects.toMatch(/503/);
    expect(cache.get('tbc')!.fetchedAt).toBe(1_000_000 + 59_999);
  });

  it('stamps an entry with the time taken before the request was sent', async () => {
    const cache = new Map<string, CacheEntry>();
    let now = 0;
    await loadRaidTemplates('tbc', async () => ((now = 5_000), []), () => now, cache);
    expect(cache.get('tbc')!.fetchedAt).toBe(0);
  });
});

describe('raid picker grouping and cards', () => {
  it('groups by ascending tier, keeping the reply order inside a tier', () => {
    const groups = groupByTier([raid('a', 9), raid('b', 7), raid('c', 9), raid('d', 8)]);
    expect(groups.map((g) => [g.tier, g.raids.map((r) => r.id)])).toEqual([
      [7, ['b']],
      [8, ['d']],
      [9, ['a', 'c']],
    ]);
  });

  it.each([
    ['Molten Core', 'MC'],
    ['Naxxramas', 'NAXX'],
    ['  the   Eye ', 'TE'],
    ['Ulduar', 'ULDU'],
    ['', ''],
    ['Oeil éternel', 'OÉ'],
  ])('initials of %j are %j', (name, initials) => {
    expect(raidInitials(name)).toBe(initials);
  });

  it('offers normal modes, then heroic ones; other modes are not offered', () => {
    const mode = (id: string): RaidModeDto => ({ id, size: 10, label: id, base_points: 1, multiplier: 1 });
    const { normal, heroic } = splitModes([mode('10n'), mode('10h'), mode('25n'), mode('25h'), mode('40x'), mode('event')]);
    expect(normal.map((m) => m.id)).toEqual(['10n', '25n']);
    expect(heroic.map((m) => m.id)).toEqual(['10h', '25h']);
  });

  it('joins the art path to the server address as it is; none without an address', () => {
    expect(raidArtUrl('https://orch.example', '/static/naxx.jpg')).toBe('https://orch.example/static/naxx.jpg');
    expect(raidArtUrl('', '/static/naxx.jpg')).toBeNull();
  });
});

describe('room list', () => {
  it('filters by expansion; a filter without rooms gives an empty list', () => {
    const rooms = [summary('1', { expansion: 'wotlk' }), summary('2', { expansion: 'tbc' })];
    expect(filterRooms(rooms, 'all').map((r) => r.id)).toEqual(['1', '2']);
    expect(filterRooms(rooms, 'tbc').map((r) => r.id)).toEqual(['2']);
    expect(filterRooms(rooms, 'vanilla')).toEqual([]);
  });

  it.each<[Partial<RoomSummary>, string]>([
    [{ raid_name: 'Naxxramas 25' }, 'Naxxramas 25'],
    [{ raid_name: '', raid_template_id: 'molten_core' }, '🌋 Molten Core'],
    [{ raid_name: '', raid_template_id: 'ulduar_x' }, 'ulduar_x'],
    [{ raid_name: '', raid_template_id: 'constructor' }, 'constructor'],
  ])('room %j is listed as %j', (extra, name) => {
    expect(roomName(summary('1', extra))).toBe(name);
  });

  it('labels known states and shows unknown ones raw', () => {
    expect(roomStateLabel('ready_check')).toBe('✓ Ready Check');
    expect(roomStateLabel('paused')).toBe('paused');
  });
});
