// One typed function per native command and per event the page listens to.
// Views call these, never `invoke` itself: command names and argument keys
// live here only. Every function resolves with the command's result or
// rejects with its error text, unchanged.
import { invoke, listen, type UnlistenFn } from './ipc';
import { WINDOW_LABEL } from './constants';
import type {
  BootEtaResponse,
  CachedEnchant,
  CachedGem,
  CachedItem,
  CharacterPreset,
  ClientExpansion,
  ClientStatus,
  CreatePresetRequest,
  DownloadProgress,
  Expansion,
  PlayerProfile,
  RaidEvent,
  RaidTemplateDto,
  RoomStatus,
  RoomSummary,
  TalentCatalog,
} from './types';
import type { Consumable } from './consumables';

/** The clients the page can download and open. */
export type InstallableClient = Extract<Expansion, 'wotlk' | 'tbc'>;

// Account and server address.
export const pingOrchestrator = () => invoke<boolean>('ping_orchestrator');
export const tryAutoLogin = () => invoke<PlayerProfile | null>('try_auto_login');
export const login = (username: string, password: string) => invoke<PlayerProfile>('login', { username, password });
export const register = (username: string, password: string, displayName: string) =>
  invoke<PlayerProfile>('register', { username, password, displayName });
export const logout = () => invoke<null>('logout');
export const getStoredUsername = () => invoke<string | null>('get_stored_username');
export const getOrchestratorUrl = () => invoke<string>('get_orchestrator_url');
export const getDefaultOrchestratorUrl = () => invoke<string>('get_default_orchestrator_url');
export const pingOrchestratorUrl = (url: string) => invoke<boolean>('ping_orchestrator_url', { url });
export const setOrchestratorUrl = (url: string) => invoke<null>('set_orchestrator_url', { url });

// Game clients.
export const getClientStatus = () => invoke<ClientStatus[]>('get_client_status');
export const downloadWowClient = (expansion: InstallableClient) => invoke<null>('download_wow_client', { expansion });
export const openClientFolder = (expansion: ClientExpansion) => invoke<null>('open_client_folder', { expansion });
export const getClientCacheRoot = () => invoke<string>('get_client_cache_root');

// Rooms.
export const listRooms = () => invoke<RoomSummary[]>('list_rooms');
export const joinRoom = (roomId: string) => invoke<RoomStatus>('join_room', { roomId });
export const createRoom = (raidTemplateId: string, modeId: string) =>
  invoke<RoomStatus>('create_room', { raidTemplateId, modeId });
export const leaveRoom = () => invoke<null>('leave_room');
export const getCurrentRoom = () => invoke<RoomStatus | null>('get_current_room');
export const toggleReady = (roomId: string, presetId: string | null) =>
  invoke<RoomStatus>('toggle_ready', { roomId, presetId });
export const startRoom = (roomId: string) => invoke<RoomStatus>('start_room', { roomId });
export const relaunchWow = () => invoke<null>('relaunch_wow');
export const fetchRaidTemplates = (expansion: Expansion) => invoke<RaidTemplateDto[]>('fetch_raid_templates', { expansion });
export const fetchBootEta = () => invoke<BootEtaResponse>('fetch_boot_eta');

// Presets and catalog. `getPresets` with null lists every expansion.
export const getPresets = (expansion: Expansion | null) => invoke<CharacterPreset[]>('get_presets', { expansion });
export const savePreset = (req: CreatePresetRequest) => invoke<CharacterPreset>('save_preset', { req });
export const updatePreset = (id: string, req: CreatePresetRequest) => invoke<CharacterPreset>('update_preset', { id, req });
export const deletePreset = (id: string) => invoke<null>('delete_preset', { id });
export const fetchTalents = (expansion: Expansion) => invoke<TalentCatalog>('fetch_talents', { expansion });
export const getItems = (expansion: Expansion, classId: number, inventoryType: number) =>
  invoke<CachedItem[]>('get_items', { expansion, class: classId, inventoryType });
export const getItemsByEntries = (itemEntries: number[], expansion: Expansion) =>
  invoke<CachedItem[]>('get_items_by_entries', { itemEntries, expansion });
export const getGems = (expansion: Expansion) => invoke<CachedGem[]>('get_gems', { expansion });
export const getEnchants = (expansion: Expansion) => invoke<CachedEnchant[]>('get_enchants', { expansion });
export const fetchItemTooltip = (itemId: number, expansion: Expansion) =>
  invoke<string>('fetch_item_tooltip', { itemId, expansion });

// Talent, glyph and consumable editors. Catalog replies are passed on as the
// orchestrator sent them: the editors test their shape themselves.
export const fetchGlyphs = (expansion: Expansion) => invoke<unknown>('fetch_glyphs', { expansion });
export const getConsumables = (expansion: Expansion) => invoke<Consumable[]>('get_consumables', { expansion });
export const fetchSpellTooltip = (spellId: number, expansion: Expansion) =>
  invoke<string>('fetch_spell_tooltip', { spellId, expansion });

// The window.
export const minimizeWindow = () => invoke<null>('plugin:window|minimize', { label: WINDOW_LABEL });
export const closeWindow = () => invoke<null>('plugin:window|close', { label: WINDOW_LABEL });

// Events.
export const onRoomEvent = (handler: (event: RaidEvent) => void): Promise<UnlistenFn> =>
  listen<RaidEvent>('room:event', (d) => handler(d.payload));
export const onDownloadProgress = (handler: (progress: DownloadProgress) => void): Promise<UnlistenFn> =>
  listen<DownloadProgress>('client:download_progress', (d) => handler(d.payload));

export type { UnlistenFn };
