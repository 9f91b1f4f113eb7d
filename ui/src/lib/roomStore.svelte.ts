import { levelCapByExpansion, type Expansion } from './gameData';
import type { PlayerLoadout, RaidEvent, RoomSlot, RoomStatus } from './types';

/** Loadout given to a player that an event adds to the held room. */
export function defaultLoadout(expansion: string): PlayerLoadout {
  return {
    account: '',
    character_name: '',
    race: 1,
    class: 1,
    level: levelCapByExpansion[expansion as Expansion],
    map: 0,
    position: { x: 0, y: 0, z: 0, o: 0 },
    equipment: [],
    talents: null,
    glyphs: null,
  };
}

/** Applies one room event to a held room; returns the room to hold next.
 *  Every change yields a new room object; the given one is never modified. */
export function applyRoomEvent(current: RoomStatus | null, ev: RaidEvent): RoomStatus | null {
  if (ev.t === 'room_snapshot') return ev.status as RoomStatus;
  if (!current) return current;
  const players = current.players;
  switch (ev.t) {
    case 'room_state_changed':
      return { ...current, state: ev.state as string };
    case 'player_joined': {
      if (players.some((p) => p.player_id === ev.player_id)) return current;
      const slot: RoomSlot = {
        player_id: ev.player_id as string,
        username: ev.username as string,
        display_name: ev.display_name as string,
        ready: false,
        loadout: defaultLoadout(current.expansion),
        preset_id: null,
        ilvl: null,
      };
      return { ...current, players: [...players, slot] };
    }
    case 'player_left':
      return { ...current, players: players.filter((p) => p.player_id !== ev.player_id) };
    case 'player_ready': {
      const ready = ev.ready as boolean;
      const presetId = (ev.preset_id ?? null) as string | null;
      if (players.some((p) => p.player_id === ev.player_id)) {
        return {
          ...current,
          players: players.map((p) => (p.player_id === ev.player_id ? { ...p, ready, preset_id: presetId } : p)),
        };
      }
      const id = ev.player_id as string;
      const slot: RoomSlot = {
        player_id: id,
        username: id,
        display_name: id,
        ready,
        loadout: defaultLoadout(current.expansion),
        preset_id: presetId,
        ilvl: null,
      };
      return { ...current, players: [...players, slot] };
    }
    case 'player_gear': {
      if (!players.some((p) => p.player_id === ev.player_id)) return current;
      const count = Number(ev.gear_count) || 0;
      const equipment = Array.from({ length: count }, (_, n) => ({ slot: n, item_entry: 0, perm_enchant: null, gems: [] }));
      return {
        ...current,
        players: players.map((p) =>
          p.player_id === ev.player_id ? { ...p, loadout: { ...p.loadout, class: ev.class as number, equipment } } : p,
        ),
      };
    }
    default:
      return current;
  }
}

/** The room the player is in, for the whole page. */
class RoomStore {
  current = $state<RoomStatus | null>(null);

  setSnapshot(room: RoomStatus): void {
    this.current = room;
  }

  clear(): void {
    this.current = null;
  }

  applyEvent(ev: RaidEvent): void {
    this.current = applyRoomEvent(this.current, ev);
  }
}

export const roomStore = new RoomStore();
