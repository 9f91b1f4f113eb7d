import { describe, expect, it } from 'vitest';
import { applyRoomEvent, defaultLoadout } from '../src/lib/roomStore.svelte';
import type { RoomSlot, RoomStatus } from '../src/lib/types';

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

const room = (players: RoomSlot[], expansion = 'tbc'): RoomStatus => ({
  id: 'r1',
  state: 'waiting_for_players',
  raid_name: 'Karazhan',
  mode_label: '10 N',
  expansion,
  players,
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
    expect(r).toEqual(frozen);
  });

  it('adds a joining player with the expansion default loadout, once', () => {
    const r = room([slot('a')], 'tbc');
    const joined = applyRoomEvent(r, { t: 'player_joined', player_id: 'b', username: 'bob', display_name: 'Bob' })!;
    expect(joined.players.map((p) => p.player_id)).toEqual(['a', 'b']);
    expect(joined.players[1]).toMatchObject({ username: 'bob', display_name: 'Bob', ready: false, preset_id: null, ilvl: null });
    expect(joined.players[1].loadout).toEqual({ ...defaultLoadout('tbc'), level: 70 });
    expect(joined.players[1].loadout).not.toHaveProperty('consumables');
    expect(applyRoomEvent(joined, { t: 'player_joined', player_id: 'b', username: 'x', display_name: 'X' })).toBe(joined);
  });

  it('marks readiness, adding an unknown player under its id', () => {
    const r = room([slot('a', { ready: true, preset_id: 'p1' })], 'wotlk');
    const unready = applyRoomEvent(r, { t: 'player_ready', player_id: 'a', ready: false, preset_id: null })!;
    expect(unready.players[0]).toMatchObject({ ready: false, preset_id: null, ilvl: 200 });
    const added = applyRoomEvent(r, { t: 'player_ready', player_id: 'zz', ready: true, preset_id: 'p9' })!;
    expect(added.players[1]).toMatchObject({ player_id: 'zz', username: 'zz', display_name: 'zz', ready: true, preset_id: 'p9', ilvl: null });
    expect(added.players[1].loadout.level).toBe(80);
  });

  it('replaces gear with placeholders and the new class; an unknown player changes nothing', () => {
    const r = room([slot('a')]);
    const geared = applyRoomEvent(r, { t: 'player_gear', player_id: 'a', class: 8, gear_count: 3 })!;
    expect(geared.players[0].loadout.class).toBe(8);
    expect(geared.players[0].loadout.equipment).toEqual([0, 1, 2].map((n) => ({ slot: n, item_entry: 0, perm_enchant: null, gems: [] })));
    expect(applyRoomEvent(r, { t: 'player_gear', player_id: 'nobody', class: 8, gear_count: 3 })).toBe(r);
  });

  it.each(['unit_death', 'loot', 'raid_end', 'points_awarded', 'something_new'])('%s leaves the room as it is', (t) => {
    const r = room([slot('a')]);
    expect(applyRoomEvent(r, { t, new_balance: 5 })).toBe(r);
  });

  it('removes a leaving player and changes the state', () => {
    const r = room([slot('a'), slot('b')]);
    expect(applyRoomEvent(r, { t: 'player_left', player_id: 'a' })!.players.map((p) => p.player_id)).toEqual(['b']);
    expect(applyRoomEvent(r, { t: 'room_state_changed', state: 'starting' })!.state).toBe('starting');
  });
});
