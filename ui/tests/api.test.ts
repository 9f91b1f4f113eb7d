import { describe, expect, it } from 'vitest';
import * as api from '../src/lib/api';
import { APP_VERSION, DEFAULT_ORCHESTRATOR_URL, WINDOW_LABEL } from '../src/lib/constants';
import { fakeNative } from './fakeNative';

import appConfig from '../../config/app.json';
import nativeConfigHeader from '../../src/store/app_config.h?raw';
import uiPackage from '../package.json';

const components = import.meta.glob<string>('../src/components/*.svelte', { query: '?raw', import: 'default', eager: true });

const REQ = {
  name: 'Fury',
  expansion: 'wotlk' as const,
  class: 1,
  race: 2,
  level: 80,
  gear: [{ slot: 0, item_entry: 51227, perm_enchant: null, gems: [] }],
  talents: null,
  glyphs: null,
  consumables: [],
};

describe('command functions', () => {
  // Names and argument keys are the contract with the native side.
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ['register', () => api.register('ana', 'pw', 'Ana'), 'register', { username: 'ana', password: 'pw', displayName: 'Ana' }],
    ['joinRoom', () => api.joinRoom('r-1'), 'join_room', { roomId: 'r-1' }],
    ['createRoom', () => api.createRoom('naxxramas', '10n'), 'create_room', { raidTemplateId: 'naxxramas', modeId: '10n' }],
    ['toggleReady', () => api.toggleReady('r-1', 'p-1'), 'toggle_ready', { roomId: 'r-1', presetId: 'p-1' }],
    ['startRoom', () => api.startRoom('r-1'), 'start_room', { roomId: 'r-1' }],
    ['fetchRaidTemplates', () => api.fetchRaidTemplates('tbc'), 'fetch_raid_templates', { expansion: 'tbc' }],
    ['getPresets', () => api.getPresets('wotlk'), 'get_presets', { expansion: 'wotlk' }],
    ['getPresets of every expansion', () => api.getPresets(null), 'get_presets', { expansion: null }],
    ['savePreset', () => api.savePreset(REQ), 'save_preset', { req: REQ }],
    ['updatePreset', () => api.updatePreset('p-1', REQ), 'update_preset', { id: 'p-1', req: REQ }],
    ['deletePreset', () => api.deletePreset('p-1'), 'delete_preset', { id: 'p-1' }],
    ['getItems', () => api.getItems('wotlk', 1, 17), 'get_items', { expansion: 'wotlk', class: 1, inventoryType: 17 }],
    ['getItemsByEntries', () => api.getItemsByEntries([40000, 7], 'tbc'), 'get_items_by_entries', { itemEntries: [40000, 7], expansion: 'tbc' }],
    ['getGems', () => api.getGems('wotlk'), 'get_gems', { expansion: 'wotlk' }],
    ['getEnchants', () => api.getEnchants('wotlk'), 'get_enchants', { expansion: 'wotlk' }],
    ['fetchItemTooltip', () => api.fetchItemTooltip(50730, 'wotlk'), 'fetch_item_tooltip', { itemId: 50730, expansion: 'wotlk' }],
    ['fetchTalents', () => api.fetchTalents('vanilla'), 'fetch_talents', { expansion: 'vanilla' }],
    ['fetchGlyphs', () => api.fetchGlyphs('wotlk'), 'fetch_glyphs', { expansion: 'wotlk' }],
    ['getConsumables', () => api.getConsumables('tbc'), 'get_consumables', { expansion: 'tbc' }],
    ['fetchSpellTooltip', () => api.fetchSpellTooltip(12294, 'wotlk'), 'fetch_spell_tooltip', { spellId: 12294, expansion: 'wotlk' }],
    ['downloadWowClient', () => api.downloadWowClient('tbc'), 'download_wow_client', { expansion: 'tbc' }],
    ['leaveRoom', () => api.leaveRoom(), 'leave_room', {}],
    ['closeWindow', () => api.closeWindow(), 'plugin:window|close', { label: 'main' }],
  ])('%s', async (_name, call, cmd, args) => {
    const native = fakeNative({ [cmd]: { ok: true, value: null } });
    await call();
    expect(native.calls).toEqual([[cmd, args]]);
  });

  it('a rejection reaches the caller as the command error text', async () => {
    fakeNative({ join_room: { ok: false, value: 'orchestrator API error: join_room r-1: 404 Not Found' } });
    await expect(api.joinRoom('r-1')).rejects.toBe('orchestrator API error: join_room r-1: 404 Not Found');
  });
});

describe('one source for shared values', () => {
  it('the version is the application configuration one, and the UI package says the same', () => {
    expect(APP_VERSION).toBe(appConfig.version);
    expect(uiPackage.version).toBe(APP_VERSION);
    expect(WINDOW_LABEL).toBe('main');
  });

  it('the default server address is the native default', () => {
    expect(nativeConfigHeader).toContain(`DEFAULT_ORCHESTRATOR_URL = "${DEFAULT_ORCHESTRATOR_URL}"`);
  });

  it('no component reaches the bridge itself', () => {
    expect(Object.keys(components).length).toBeGreaterThan(10);
    for (const [f, text] of Object.entries(components)) {
      expect(text, f).not.toMatch(/lib\/ipc['"]/);
      expect(text, f).not.toMatch(/\binvoke\s*[(<]/);
    }
  });
});
