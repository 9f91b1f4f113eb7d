import { describe, expect, it } from 'vitest';
import { defaultLoadout } from '../src/lib/roomStore.svelte';
import { placeGroups, rosterLayout, rosterTitle, slotView } from '../src/lib/roster';
import { dominantTalentTree } from '../src/lib/talents';
import type { RoomSlot, TalentCatalog } from '../src/lib/types';

const talents = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i, row: 0, col: 0, max_rank: 5, spell_ranks: [1] }));
const catalog: TalentCatalog = {
  classes: {
    '8': {
      trees: [
        { name: 'Arcane', icon_slug: 'spell_holy_magicalsentry', talents: talents(3) },
        { name: 'Fire', icon_slug: 'spell_fire_firebolt02', talents: talents(2) },
        { name: 'Frost', icon_slug: 'spell_frost_frostbolt02', talents: talents(3) },
      ],
    },
  },
};

const slot = (extra: Partial<RoomSlot> = {}, loadout: Partial<RoomSlot['loadout']> = {}): RoomSlot => ({
  player_id: 'p',
  username: 'u',
  display_name: 'Ana',
  ready: true,
  preset_id: 'preset',
  ilvl: 245,
  ...extra,
  loadout: { ...defaultLoadout('wotlk'), class: 8, race: 7, talents: '000' + '00' + '005', ...loadout },
});

describe('roster layout', () => {
  it.each([
    [-5, 0, 0],
    [0, 0, 0],
    [1, 1, 1],
    [5, 1, 1],
    [10, 2, 2],
    [20, 4, 4],
    [25, 5, 5],
    [26, 6, 3],
    [30, 6, 3],
    [40, 8, 4],
  ])('size %i gives %i groups in %i columns', (size, groups, cols) => {
    expect(rosterLayout(size)).toEqual({ groups, cols });
  });

  it('places players in order, free places as null, and drops players past the last group', () => {
    const players = Array.from({ length: 12 }, (_, i) => slot({ player_id: `p${i}` }));
    const groups = placeGroups(players.slice(0, 3), 2);
    expect(groups.map((g) => g.map((s) => s?.player_id ?? null))).toEqual([
      ['p0', 'p1', 'p2', null, null],
      [null, null, null, null, null],
    ]);
    expect(placeGroups(players, 2).flat().map((s) => s!.player_id)).toEqual(players.slice(0, 10).map((p) => p.player_id));
  });

  it.each([
    [3, 10, 2, 'Joueurs · 3/10 · 2 groupes'],
    [5, 5, 1, 'Joueurs · 5/5 · 1 groupe'],
    [0, 0, 0, 'Joueurs · 0/0 · 0 groupe'],
  ])('title of %i/%i in %i groups', (n, size, groups, title) => {
    expect(rosterTitle(n, size, groups)).toBe(title);
  });
});

describe('a roster place', () => {
  it('a locked player shows specialisation, French race and item level, in the roster class colour', () => {
    const view = slotView(slot(), catalog);
    expect(view).toMatchObject({ colour: '#69ccf0', locked: true, subLine: 'Frost · Gnome · ilvl 245' });
    expect(view.specIcon).toBe('https://wow.zamimg.com/images/wow/icons/medium/spell_frost_frostbolt02.jpg');
  });

  it.each<[string, Partial<RoomSlot>, Partial<RoomSlot['loadout']>, TalentCatalog | null, Partial<ReturnType<typeof slotView>>]>([
    ['ready without preset', { preset_id: null }, {}, catalog, { locked: false, subLine: 'en attente' }],
    ['not ready', { ready: false }, {}, catalog, { locked: false, subLine: 'en attente' }],
    ['no catalog', {}, {}, null, { spec: null, specIcon: null, subLine: 'Gnome · ilvl 245' }],
    ['talents without points', {}, { talents: '00000000' }, catalog, { spec: null, subLine: 'Gnome · ilvl 245' }],
    ['unknown race, no item level', { ilvl: null }, { race: 9 }, catalog, { subLine: 'Frost · Race 9' }],
    ['unknown class', {}, { class: 10 }, catalog, { colour: '#c4a468', spec: null }],
  ])('%s', (_name, extra, loadout, talentsData, expected) => {
    expect(slotView(slot(extra, loadout), talentsData)).toMatchObject(expected);
  });
});

describe('dominant talent tree', () => {
  it.each<[string, number, string | null, string | null]>([
    ['most points', 8, '100' + '11' + '001', 'Fire'],
    ['first of equal trees', 8, '200' + '20' + '000', 'Arcane'],
    ['string shorter than the trees', 8, '0001', 'Fire'],
    ['non-digits skipped', 8, 'x9a' + '5b' + '990', 'Frost'],
    ['no points', 8, '00000000', null],
    ['empty string', 8, '', null],
    ['null string', 8, null, null],
    ['class missing from the catalog', 1, '55555', null],
    ['class key from the prototype', 0, '5', null],
  ])('%s', (_name, classId, str, expected) => {
    const cat = classId === 0 ? ({ classes: { ...catalog.classes, toString: { trees: [] } } } as unknown as TalentCatalog) : catalog;
    expect(dominantTalentTree(classId, str, cat)?.name ?? null).toBe(expected);
  });
});
