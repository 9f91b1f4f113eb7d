import { describe, expect, it } from 'vitest';
import { applyRoomEvent, defaultLoadout, RoomStore } from '../src/lib/roomStore.svelte';
import type { Expansion, RaidEvent, RoomSlot, RoomStatus } from '../src/lib/types';

const slot = (id: string, extra: Partial<RoomSlot> = {}): RoomSlot => ({
  player_id: id,
  username: `u-${id}`,
  display_name: `D ${id}`,
  ready: false,
  loadout: defaultLoadout('wotlk'),
  preset_id: null,
  ilvl: 200,
  ...extra,
});

const room = (players: RoomSlot[], expansion: Expansion = 'tbc', id = 'r1'): RoomStatus => ({
  id,
  state: 'waiting_for_players',
  raid_template_id: 'karazhan',
  mode_id: '10n',
  raid_name: 'Karazhan',
  mode_label: '10 N',
  expansion,
  players,
  min_players: 1,
  size: 10,
  auth_host: '127.0.0.1',
  auth_port: 3724,
  world_host: '127.0.0.1',
  world_port: 8085,
  created_at: 0,
  started_at: null,
  creator_id: 'a',
});

describe('room events', () => {
  it('a snapshot becomes the held room, also when none was held', () => {
    const r = room([slot('a')]);
    expect(applyRoomEvent(null, { t: 'room_snapshot', status: r })).toBe(r);
  });

  it('other events are ignored while no room is held', () => {
    expect(applyRoomEvent(null, { t: 'room_state_changed', state: 'ready' })).toBeNull();
  });

  it('never modifies the held room object', () => {
    const r = room([slot('a')]);
    const frozen = structuredClone(r);
    applyRoomEvent(r, { t: 'room_state_changed', state: 'active' });
    applyRoomEvent(r, { t: 'player_ready', player_id: 'a', ready: true, preset_id: 'p' });
    applyRoomEvent(r, { t: 'player_gear', player_id: 'a', class: 8, gear_count: 2 });
    applyRoomEvent(r, { t: 'player_joined', player_id: 'b', username: 'b', display_name: 'B' });
    applyRoomEvent(r, { t: 'player_left', player_id: 'a' });
    expect(r).toEqual(frozen);
  });

  it('adds a joining player with the expansion default loadout, once', () => {
    const r = room([slot('a')], 'tbc');
    const joined = applyRoomEvent(r, { t: 'player_joined', player_id: 'b', username: 'bob', display_name: 'Bob' })!;
    expect(joined.players.map((p) => p.player_id)).toEqual(['a', 'b']);
    expect(joined.players[1]).toMatchObject({ username: 'bob', display_name: 'Bob', ready: false, preset_id: null, ilvl: null });
    // Written out in full: the loadout has the keys the native side reads.
    expect(joined.players[1].loadout).toStrictEqual({
      account: '',
      character_name: '',
      race: 1,
      class: 1,
      level: 70,
      map: 0,
      position: { x: 0, y: 0, z: 0, orientation: 0 },
      equipment: [],
      talents: null,
      glyphs: null,
    });
    expect(applyRoomEvent(joined, { t: 'player_joined', player_id: 'b', username: 'x', display_name: 'X' })).toBe(joined);
  });

  it('marks readiness, adding an unknown player under its id', () => {
    const r = room([slot('a', { ready: true, preset_id: 'p1' })], 'wotlk');
    const unready = applyRoomEvent(r, { t: 'player_ready', player_id: 'a', ready: false, preset_id: null })!;
    expect(unready.players[0]).toMatchObject({ ready: false, preset_id: null, ilvl: 200 });
    const added = applyRoomEvent(r, { t: 'player_ready', player_id: 'zz', ready: true, preset_id: 'p9' })!;
    expect(added.players[1]).toMatchObject({ player_id: 'zz', username: 'zz', display_name: 'zz', ready: true, preset_id: 'p9', ilvl: null });
    expect(added.players[1].loadout.level).toBe(80);
    // An absent preset reads as none.
    const bare = applyRoomEvent(r, { t: 'player_ready', player_id: 'a', ready: true })!;
    expect(bare.players[0].preset_id).toBeNull();
  });

  it('replaces gear with placeholders and the new class; an unknown player changes nothing', () => {
    const r = room([slot('a')]);
    const geared = applyRoomEvent(r, { t: 'player_gear', player_id: 'a', class: 8, gear_count: 3 })!;
    expect(geared.players[0].loadout.class).toBe(8);
    expect(geared.players[0].loadout.equipment).toEqual([0, 1, 2].map((n) => ({ slot: n, item_entry: 0, perm_enchant: null, gems: [] })));
    expect(geared.players[0].loadout.race).toBe(1);
    expect(applyRoomEvent(r, { t: 'player_gear', player_id: 'nobody', class: 8, gear_count: 3 })).toBe(r);
  });

  it.each<RaidEvent | { t: string }>([
    { t: 'unit_death', ts: 1, player_guid: 2, target_entry: 3, dmg: 4 },
    { t: 'loot', ts: 1, player_guid: 2, item: 3, count: 1 },
    { t: 'raid_end', ts: 1, success: true, duration_sec: 60 },
    { t: 'points_awarded', ts: 1, delta: 5, new_balance: 5, new_level: 2 },
    { t: 'something_new' },
  ])('$t leaves the room as it is', (ev) => {
    const r = room([slot('a')]);
    expect(applyRoomEvent(r, ev as RaidEvent)).toBe(r);
  });

  it('removes a leaving player and changes the state', () => {
    const r = room([slot('a'), slot('b')]);
    expect(applyRoomEvent(r, { t: 'player_left', player_id: 'a' })!.players.map((p) => p.player_id)).toEqual(['b']);
    expect(applyRoomEvent(r, { t: 'player_left', player_id: 'nobody' })!.players).toHaveLength(2);
    expect(applyRoomEvent(r, { t: 'room_state_changed', state: 'starting' })!.state).toBe('starting');
  });
});

describe('the page room store', () => {
  it('after leaving, the left room no longer changes the view, until it is joined again', () => {
    const store = new RoomStore();
    const a = room([slot('a')], 'wotlk', 'room-a');
    store.setSnapshot(a);
    store.applyEvent({ t: 'player_joined', player_id: 'b', username: 'b', display_name: 'B' });
    expect(store.current!.players).toHaveLength(2);

    store.clear();
    const late: RaidEvent[] = [
      { t: 'room_snapshot', status: { ...a, state: 'ready_check' } },
      { t: 'player_joined', player_id: 'c', username: 'c', display_name: 'C' },
      { t: 'room_state_changed', state: 'active' },
    ];
    for (const ev of late) store.applyEvent(ev);
    expect(store.current).toBeNull();

    // Another room's snapshot is taken; the left room's still is not.
    const b = room([], 'tbc', 'room-b');
    store.applyEvent({ t: 'room_snapshot', status: b });
    expect(store.current).toBe(b);
    store.applyEvent({ t: 'room_snapshot', status: a });
    expect(store.current).toBe(b);

    // Joining the left room again follows it again.
    store.setSnapshot(a);
    store.clear();
    store.setSnapshot(a);
    const again = { ...a, state: 'ready_check' as const };
    store.applyEvent({ t: 'room_snapshot', status: again });
    expect(store.current).toBe(again);
  });

  it('each event replaces the held object, so views following it see every change', () => {
    const store = new RoomStore();
    store.setSnapshot(room([slot('a')]));
    const seen = [store.current];
    for (const ev of [
      { t: 'player_ready', player_id: 'a', ready: true, preset_id: 'p' },
      { t: 'player_gear', player_id: 'a', class: 5, gear_count: 1 },
      { t: 'room_state_changed', state: 'starting' },
    ] as RaidEvent[]) {
      store.applyEvent(ev);
      seen.push(store.current);
    }
    expect(new Set(seen).size).toBe(4);
    expect(store.current).toMatchObject({ state: 'starting', players: [{ ready: true, preset_id: 'p', loadout: { class: 5 } }] });
  });
});
