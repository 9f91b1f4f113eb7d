// Records exchanged with the native side, as the UI reads them.

export interface PlayerProfile {
  player_id: string;
  username: string;
  display_name: string;
  level: number;
  points_balance: number;
  total_points_earned: number;
}

export interface Position {
  x: number;
  y: number;
  z: number;
  o: number;
}

export interface EquippedItem {
  slot: number;
  item_entry: number;
  perm_enchant: number | null;
  gems: number[];
}

export interface PlayerLoadout {
  account: string;
  character_name: string;
  race: number;
  class: number;
  level: number;
  map: number;
  position: Position;
  equipment: EquippedItem[];
  talents: string | null;
  glyphs: unknown | null;
  consumables?: unknown;
}

export interface RoomSlot {
  player_id: string;
  username: string;
  display_name: string;
  ready: boolean;
  loadout: PlayerLoadout;
  preset_id: string | null;
  ilvl: number | null;
}

export interface RoomStatus {
  id: string;
  state: string;
  raid_name: string;
  mode_label: string;
  expansion: string;
  players: RoomSlot[];
  [key: string]: unknown;
}

/** One event of a room's stream; "t" names the kind. */
export interface RaidEvent {
  t: string;
  [key: string]: unknown;
}

export interface ClientStatus {
  expansion: string;
  path: string;
  present: boolean;
}

export interface DownloadProgress {
  state: string;
  bytes_done: number;
  bytes_total: number;
  message: string;
}

/** The text of a rejection value: texts unchanged, error objects by message. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}
