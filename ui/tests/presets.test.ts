import { describe, expect, it } from 'vitest';
import {
  buildPresetRequest,
  hasUnsavedChanges,
  saveBlocker,
  snapshotOf,
  withSavedPreset,
  type PresetSnapshot,
} from '../src/lib/presets';
import type { CharacterPreset } from '../src/lib/types';

const preset: CharacterPreset = {
  id: '11111111-2222-4333-8444-555555555555',
  player_id: '6f1c8a1e-3b7a-4c2e-9a51-0d2f3e4b5c6d',
  name: 'Fury',
  expansion: 'wotlk',
  class: 1,
  race: 2,
  level: 80,
  gear: [
    { slot: 0, item_entry: 51227, perm_enchant: 3817, gems: [41398, 40111] },
    { slot: 15, item_entry: 50730, perm_enchant: null, gems: [] },
  ],
  talents: '0500',
  glyphs: { majors: [1, null, 3], minors: [null, null, null] },
  consumables: [
    { item_entry: 46377, count: 5 },
    { item_entry: 40211, count: 10 },
  ],
  created_at: 1,
  updated_at: 2,
};

describe('unsaved changes', () => {
  const base = snapshotOf(preset);
  type Edit = (s: PresetSnapshot) => void;

  it.each<[string, Edit, boolean]>([
    ['nothing touched', () => {}, false],
    ['gear in another order', (s) => s.gear.reverse(), false],
    ['consumables in another order', (s) => s.consumables.reverse(), false],
    ['an absent enchant where there was null', (s) => delete (s.gear[1] as { perm_enchant?: unknown }).perm_enchant, false],
    ['glyphs as an equal new record', (s) => (s.glyphs = { majors: [1, null, 3], minors: [null, null, null] }), false],
    ['a blank added to the name', (s) => (s.name += ' '), true],
    ['another race', (s) => (s.race = 5), true],
    ['talents emptied', (s) => (s.talents = ''), true],
    ['gems swapped', (s) => s.gear[0].gems.reverse(), true],
    ['a gem more', (s) => s.gear[0].gems.push(0), true],
    ['an enchant removed', (s) => (s.gear[0].perm_enchant = null), true],
    ['an item removed', (s) => s.gear.pop(), true],
    ['a minor glyph set', (s) => (s.glyphs!.minors[2] = 7), true],
    ['glyphs set to none', (s) => (s.glyphs = null), true],
    ['a consumable count', (s) => (s.consumables[1].count = 11), true],
  ])('%s', (_n, edit, dirty) => {
    const current = snapshotOf(preset);
    edit(current);
    expect(hasUnsavedChanges(base, current)).toBe(dirty);
  });

  it('a new preset starts clean with the default name, and no glyphs equals no glyphs', () => {
    const fresh = snapshotOf(null);
    expect(fresh).toMatchObject({ name: 'Mon preset', class: null, race: null, gear: [], glyphs: null });
    expect(hasUnsavedChanges(fresh, snapshotOf(null))).toBe(false);
    expect(hasUnsavedChanges(fresh, { ...snapshotOf(null), glyphs: { majors: [null, null, null], minors: [null, null, null] } })).toBe(true);
  });

  it('the snapshot is a copy: editing it leaves the preset alone', () => {
    snapshotOf(preset).gear[0].gems.push(1);
    expect(preset.gear[0].gems).toEqual([41398, 40111]);
  });
});

describe('saving', () => {
  it.each<[Partial<PresetSnapshot>, string]>([
    [{ class: null, race: null, name: '' }, 'Choisis une classe'],
    [{ class: 6, race: null, name: 'x' }, 'Choisis une race'],
    [{ class: 6, race: 1, name: ' \t ' }, 'Nom de preset requis'],
    [{ class: 6, race: 1, name: ' x ' }, ''],
  ])('%j gives the title "%s"', (s, title) => {
    expect(saveBlocker({ ...snapshotOf(null), ...s })).toBe(title);
  });

  it('the request carries the trimmed name and the level cap of the editor expansion', () => {
    const req = buildPresetRequest({ ...snapshotOf(preset), name: '  Fury  ' }, 'tbc');
    expect(req).toEqual({
      name: 'Fury',
      expansion: 'tbc',
      class: 1,
      race: 2,
      level: 70,
      gear: preset.gear,
      talents: '0500',
      glyphs: preset.glyphs,
      consumables: preset.consumables,
    });
    expect(Object.keys(req)).toEqual(['name', 'expansion', 'class', 'race', 'level', 'gear', 'talents', 'glyphs', 'consumables']);
  });

  it('the saved preset goes first in the list and replaces its older entry', () => {
    const other = { ...preset, id: 'b' };
    const saved = { ...preset, name: 'Arms' };
    expect(withSavedPreset([other, preset], saved)).toEqual([saved, other]);
    expect(withSavedPreset([other], saved)).toEqual([saved, other]);
  });
});
