// Records exchanged with the native side, as the UI reads them. Enumerations
// that the native side fixes are closed unions.

export type Expansion = 'vanilla' | 'tbc' | 'wotlk';

/** Client folders also know a "cataclysm" entry (presence check only). */
export type ClientExpansion = Expansion | 'cataclysm';

export type RoomState =
  | 'waiting_for_players'
  | 'ready_check'
  | 'starting'
  | 'ready'
  | 'active'
  | 'ended'
  | 'failed'
  | 'stopping';

export type DownloadState = 'downloading' | 'rar_manual' | 'extracting' | 'done' | 'error';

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
  orientation: number;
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

/** What a room's full status and its line in the room list both carry. */
interface RoomBase {
  id: string;
  state: RoomState;
  raid_template_id: string;
  mode_id: string;
  raid_name: string;
  mode_label: string;
  expansion: Expansion;
  size: number;
  created_at: number;
}

export interface RoomStatus extends RoomBase {
  players: RoomSlot[];
  min_players: number;
  auth_host: string;
  auth_port: number;
  world_host: string;
  world_port: number;
  started_at?: number | null;
  creator_id: string;
}

export interface RoomSummary extends RoomBase {
  player_count: number;
}

export interface RaidModeDto {
  id: string;
  size: number;
  label: string;
  base_points: number;
  multiplier: number | null;
}

export interface RaidTemplateDto {
  id: string;
  name: string;
  expansion: Expansion;
  release_order: number;
  art_url: string;
  min_players: number;
  modes: RaidModeDto[];
  tier: number;
  boss_count: number;
}

export interface BootEtaResponse {
  median_sec?: number | null;
  sample_count: number;
}

/** Three major and three minor glyph sockets, null for an empty one. */
export interface PresetGlyphs {
  majors: (number | null)[];
  minors: (number | null)[];
}

export interface ConsumableSelection {
  item_entry: number;
  count: number;
}

/** The body that creates or replaces a preset (keys stay snake_case). */
export interface CreatePresetRequest {
  name: string;
  expansion: Expansion;
  class: number;
  race: number;
  level: number;
  gear: EquippedItem[];
  talents: string | null;
  glyphs: PresetGlyphs | null;
  consumables: ConsumableSelection[];
}

/** A stored preset as the orchestrator returns it. */
export interface CharacterPreset extends CreatePresetRequest {
  id: string;
  player_id: string;
  created_at: number;
  updated_at: number;
}

export interface CachedItem {
  item_entry: number;
  expansion: Expansion;
  name: string;
  quality: number;
  item_level: number;
  inventory_type: number;
  subclass: number;
  allowed_class: number;
  socket_count: number;
  socket_colors: string[];
  icon_slug: string;
}

export interface CachedGem {
  item_entry: number;
  enchant_id: number;
  name: string;
  color: string;
  icon_slug: string;
  stats: string;
}

export interface CachedEnchant {
  id: number;
  name: string;
  applicable_slots: number[];
  description: string;
  icon_slug: string;
  power_rank: number;
  required_class?: number[];
  runeforge?: boolean;
}

export interface TalentEntry {
  id: number;
  row: number;
  col: number;
  max_rank: number;
  spell_ranks: number[];
  icon_slug?: string | null;
  requires_talent_id?: number | null;
  requires_rank?: number;
}

export interface TalentTreeEntry {
  name: string;
  icon_slug: string;
  background_slug?: string | null;
  talents: TalentEntry[];
}

export interface TalentCatalog {
  classes: Record<string, { trees: TalentTreeEntry[] }>;
}

/** One event of a room's stream; "t" names the kind. */
export type RaidEvent =
  | { t: 'unit_death'; ts: number; player_guid: number; target_entry: number; dmg: number }
  | { t: 'loot'; ts: number; player_guid: number; item: number; count: number }
  | { t: 'raid_end'; ts: number; success: boolean; duration_sec: number }
  | { t: 'points_awarded'; ts: number; delta: number; new_balance: number; new_level: number }
  | { t: 'room_state_changed'; state: RoomState }
  | { t: 'player_joined'; player_id: string; username: string; display_name: string }
  | { t: 'player_left'; player_id: string }
  | { t: 'player_ready'; player_id: string; ready: boolean; preset_id?: string | null }
  | { t: 'player_gear'; player_id: string; class: number; gear_count: number }
  | { t: 'room_snapshot'; status: RoomStatus };

export interface ClientStatus {
  expansion: ClientExpansion;
  path: string;
  present: boolean;
}

export interface DownloadProgress {
  state: DownloadState;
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
