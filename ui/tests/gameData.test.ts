import { describe, expect, it } from 'vitest';
import {
  armorTypesByClass,
  classInfo,
  classOrder,
  classRaces,
  invertRaceClasses,
  raceClasses,
  raceInfo,
  raceOrder,
  racesForClass,
  rangedSlotByClass,
  tierLabel,
  type Expansion,
} from '../src/lib/gameData';
import { gameIconUrl, isSafeSlug, qualityName } from '../src/lib/helpers.svelte';

describe('classRaces', () => {
  it.each<[Expansion, number, number[]]>([
    ['wotlk', 3, [1, 2, 3, 4, 6, 8, 10, 11]],
    ['wotlk', 11, [4, 6]],
    ['tbc', 11, [4, 6]],
    ['tbc', 6, []],
    ['tbc', 3, [2, 3, 4, 6, 8, 10, 11]],
    ['wotlk', 6, [1, 2, 3, 4, 5, 6, 7, 8, 10, 11]],
    ['vanilla', 1, []],
  ])('%s class %i may be played by races %j', (exp, cls, races) => {
    expect(racesForClass(exp, cls)).toEqual(races);
  });

  it('has no entry at all for vanilla and none for death knights in tbc', () => {
    expect(Object.keys(classRaces.vanilla)).toEqual([]);
    expect(classRaces.tbc[6]).toBeUndefined();
  });

  it('inverts every race row exactly (each pair appears once on both sides)', () => {
    for (const exp of ['tbc', 'wotlk'] as const) {
      const forward = raceClasses[exp]!;
      const pairs = Object.entries(forward).flatMap(([race, classes]) => classes.map((c) => `${race}:${c}`));
      const back = Object.entries(classRaces[exp]).flatMap(([cls, races]) => races.map((r) => `${r}:${cls}`));
      expect(back.sort()).toEqual(pairs.sort());
      for (const races of Object.values(classRaces[exp])) expect([...races]).toEqual([...races].sort((a, b) => a - b));
    }
  });

  it('walks races in ascending id whatever the key order', () => {
    expect(invertRaceClasses({ 10: [2], 2: [2], 1: [2] })).toEqual({ 2: [1, 2, 10] });
  });
});

describe('tierLabel', () => {
  it.each([
    [7, 'tbc', 'SUNWELL'],
    [7, 'wotlk', 'TIER 7'],
    [6, 'tbc', 'TIER 6'],
    [10, 'wotlk', 'TIER 10'],
  ])('tier %i of %s is %s', (tier, exp, label) => {
    expect(tierLabel(tier, exp)).toBe(label);
  });
});

describe('class and race tables', () => {
  it.each([
    [[1, 2, 6], 4],
    [[3, 7], 3],
    [[4, 11], 2],
    [[5, 8, 9], 1],
  ])('the heaviest armour of classes %j is %i', (classes, heaviest) => {
    for (const c of classes) expect(armorTypesByClass[c].at(-1)).toBe(heaviest);
  });

  it('offers every known class and race once, in order, and nothing else', () => {
    expect([...classOrder].sort((a, b) => a - b)).toEqual(Object.keys(classInfo).map(Number));
    expect([...raceOrder].sort((a, b) => a - b)).toEqual(Object.keys(raceInfo).map(Number));
    expect(raceOrder.slice(0, 5).every((r) => raceInfo[r].faction === 'alliance')).toBe(true);
    expect(raceOrder.slice(5).every((r) => raceInfo[r].faction === 'horde')).toBe(true);
  });

  it.each([
    [1, { inventory_type: 25, subclass: 16 }, true],
    [3, { inventory_type: 15, subclass: 2 }, true],
    [4, { inventory_type: 26, subclass: 19 }, false],
    [2, { inventory_type: 28, subclass: 7 }, true],
    [2, { inventory_type: 28, subclass: 9 }, false],
    [7, { inventory_type: 28, subclass: 9 }, true],
    [11, { inventory_type: 28, subclass: 8 }, true],
    [6, { inventory_type: 28, subclass: 10 }, true],
    [8, { inventory_type: 26, subclass: 19 }, true],
  ])('the third weapon slot of class %i keeps %j: %s', (cls, item, kept) => {
    expect(rangedSlotByClass[cls].matches(item)).toBe(kept);
  });
});

describe('shared helpers', () => {
  it.each([
    [0, ''],
    [1, 'common'],
    [2, 'uncommon'],
    [3, 'rare'],
    [4, 'epic'],
    [5, 'legendary'],
    [6, 'common'],
    [7, 'common'],
    [-1, 'common'],
    [undefined, 'common'],
  ])('qualityName(%s) is "%s"', (q, word) => {
    expect(qualityName(q as number | undefined)).toBe(word);
  });

  it('builds game icon addresses with the slug unchanged', () => {
    expect(gameIconUrl('inv_sword_04')).toMatch(/^https:\/\/[^/]+\/images\/wow\/icons\/medium\/inv_sword_04\.jpg$/);
    expect(gameIconUrl('')).toMatch(/\/medium\/\.jpg$/);
  });
});

describe('outside picture names', () => {
  it.each(['../../etc/passwd', 'a/b', 'a\\b', '..', 'x?y=1', 'x#y', '%2e%2e', 'https:evil', 'a\nb'])('"%s" never becomes an icon address', (slug) => {
    expect(isSafeSlug(slug)).toBe(false);
    expect(gameIconUrl(slug)).toBe('');
  });

  it.each(['inv_sword_04', 'inv_misc_gem_pearl_12', 'ability_warrior_titansgrip', 'a.b'])('"%s" is an icon name', (slug) => {
    expect(isSafeSlug(slug)).toBe(true);
  });
});
