import { levelCapByExpansion } from './gameData';
import type { Expansion, PlayerLoadout, RaidEvent, RoomSlot, RoomStatus } from './types';

/** Loadout given to a player that an event adds to the held room. */
export function defaultLoadout(expansion: Expansion): PlayerLoadout {
  return {
    account: '',
    character_name: '',
    race: 1,
    class: 1,
    level: levelCapByExpansion[expansion],
    map: 0,
    position: { x: 0, y: 0, z: 0, orientation: 0 },
    equipment: [],
    talents: null,
    glyphs: null,
  };
}

function newSlot(id: string, username: string, displayName: string, expansion: Expansion): RoomSlot {
  return {
    player_id: id,
    username,
    display_name: displayName,
    ready: false,
    loadout: defaultLoadout(expansion),
    preset_id: null,
    ilvl: null,
  };
}

/** Applies one room event to a held room; returns the room to hold next.
 *  Every change yields a new room object; the given one is never modified. */
export function applyRoomEvent(current: RoomStatus | null, ev: RaidEvent): RoomStatus | null {
  if (ev.t === 'room_snapshot') return ev.status;
  if (!current) return current;
  const players = current.players;
  const has = (id: string) => players.some((p) => p.player_id === id);
  switch (ev.t) {
    case 'room_state_changed':
      return { ...current, state: ev.state };
    case 'player_joined':
      if (has(ev.player_id)) return current;
      return { ...current, players: [...players, newSlot(ev.player_id, ev.username, ev.display_name, current.expansion)] };
    case 'player_left':
      return { ...current, players: players.filter((p) => p.player_id !== ev.player_id) };
    case 'player_ready': {
      const presetId = ev.preset_id ?? null;
      if (has(ev.player_id)) {
        return {
          ...current,
          players: players.map((p) => (p.player_id === ev.player_id ? { ...p, ready: ev.ready, preset_id: presetId } : p)),
        };
      }
      const slot = { ...newSlot(ev.player_id, ev.player_id, ev.player_id, current.expansion), ready: ev.ready, preset_id: presetId };
      return { ...current, players: [...players, slot] };
    }
    case 'player_gear': {
      if (!has(ev.player_id)) return current;
      const count = Number(ev.gear_count) || 0;
      const equipment = Array.from({ length: count }, (_, n) => ({ slot: n, item_entry: 0, perm_enchant: null, gems: [] }));
      return {
        ...current,
        players: players.map((p) =>
          p.player_id === ev.player_id ? { ...p, loadout: { ...p.loadout, class: ev.class, equipment } } : p,
        ),
      };
    }
    default:
      return current;
  }
}

/** The room the player is in, for the whole page.
 *
 *  The native side may still deliver events of a room after the player left
 *  it (the stream ends on its own time). A left room stays left: its
 *  snapshots are ignored until the player joins it again, and every other
 *  event is ignored because no room is held then. */
export class RoomStore {
  // Every event yields a new room object and nothing mutates one, so the room
  // is held as given: a deep state proxy would wrap each new room, roster and
  // loadout again on every event, which is most of the page's garbage during a
  // burst of events.
  current = $state.raw<RoomStatus | null>(null);
  private readonly left = new Set<string>();

  setSnapshot(room: RoomStatus): void {
    this.left.delete(room.id);
    this.current = room;
  }

  /** Drops the held room (leaving it, signing out). */
  clear(): void {
    if (this.current) this.left.add(this.current.id);
    this.current = null;
  }

  applyEvent(ev: RaidEvent): void {
    if (ev.t === 'room_snapshot' && this.left.has(ev.status?.id)) return;
    this.current = applyRoomEvent(this.current, ev);
  }
}

export const roomStore = new RoomStore();
