import { describe, expect, it } from 'vitest';
import fixture from '../../tests/orchestrator/fixtures/talents_wotlk.json';
import {
  arrowPaths,
  classTrees,
  decodeTalentString,
  dominantTalentTree,
  encodeTalentString,
  gridCells,
  isBlocked,
  isLocked,
  makeBoard,
  remainingPoints,
  resetAll,
  resetTree,
  safeAssetName,
  spendPoint,
  talentCatalogProblem,
  talentIconPath,
  talentPointsByExpansion,
  tooltipSpells,
  treeBackgroundPath,
  treeSlice,
  unspendPoint,
  type TalentBoard,
} from '../src/lib/talents';
import type { TalentCatalog, TalentEntry, TalentTreeEntry } from '../src/lib/types';

const catalog = fixture as unknown as TalentCatalog;
const warrior = classTrees(catalog, 1);

const t = (id: number, row: number, col: number, max_rank = 5, extra: Partial<TalentEntry> = {}): TalentEntry => ({
  id,
  row,
  col,
  max_rank,
  spell_ranks: [id * 10],
  ...extra,
});

/** One tree, ranks given as a string, in a board of `total` points. */
function board(talents: TalentEntry[], ranks: string, total = 71): TalentBoard {
  const b = makeBoard([{ name: 'T', icon_slug: 'x', talents }], ranks, 'wotlk');
  b.total = total;
  return b;
}

/** Applies a step to the board when allowed; returns whether it was. */
function step(b: TalentBoard, f: typeof spendPoint, j: number, t = 0): boolean {
  const next = f(b, t, j);
  if (next) b.ranks = next;
  return next !== null;
}

describe('talent string', () => {
  it('round-trips every class of the fixture, each tree at its own ranks', () => {
    for (const key of Object.keys(catalog.classes)) {
      const trees = classTrees(catalog, Number(key));
      const n = trees.reduce((a, tr) => a + tr.talents.length, 0);
      const ranks = trees.flatMap((tr) => tr.talents.map((x, j) => (j * 7 + tr.name.length) % (x.max_rank + 1)));
      const s = encodeTalentString(ranks);
      expect(s).toHaveLength(n);
      expect(decodeTalentString(s, n)).toEqual(ranks);
    }
    expect(warrior.map((tr) => tr.talents.length)).toEqual([31, 27, 27]);
  });

  it.each<[string | null, number, number[]]>([
    [null, 3, [0, 0, 0]],
    ['', 3, [0, 0, 0]],
    ['0000', 6, [0, 0, 0, 0, 0, 0]],
    ['12345', 3, [1, 2, 3]],
    ['1a3', 3, [1, 0, 3]],
    ['5 -', 3, [5, 0, 0]],
    ['٣9', 2, [0, 9]],
  ])('decodes %j against %i talents', (s, n, ranks) => {
    expect(decodeTalentString(s, n)).toEqual(ranks);
  });

  it('writes ranks above 9 as "9"', () => {
    expect(encodeTalentString([12, 0, 3])).toBe('903');
  });

  it('a board keeps a stored 70-character string to the class length without applying any rule', () => {
    const b = makeBoard(warrior, '5'.repeat(90), 'wotlk');
    expect(b.ranks).toHaveLength(85);
    expect(remainingPoints(b)).toBe(71 - 5 * 85);
  });
});

describe('points, tiers and prerequisites', () => {
  it.each([
    ['vanilla', 51],
    ['tbc', 61],
    ['wotlk', 71],
    ['cataclysm', 71],
  ])('%s gives %i points', (exp, n) => expect(talentPointsByExpansion(exp)).toBe(n));

  it('a row opens at five points per row, whatever rows hold them', () => {
    const b = board([t(1, 0, 0), t(2, 1, 0), t(3, 2, 0), t(4, 0, 1)], '');
    expect(step(b, spendPoint, 2)).toBe(false);
    for (let i = 0; i < 5; i++) step(b, spendPoint, 0);
    expect(step(b, spendPoint, 2)).toBe(false);
    for (let i = 0; i < 5; i++) expect(step(b, spendPoint, 3)).toBe(true);
    expect(step(b, spendPoint, 3)).toBe(false); // at max rank
    expect(step(b, spendPoint, 2)).toBe(true); // 10 points, all in row 0
  });

  it('a prerequisite must reach its rank; one outside the tree never does and draws no arrow', () => {
    const b = board([t(1, 0, 0, 3), t(2, 0, 1, 2, { requires_talent_id: 1, requires_rank: 3 }), t(3, 0, 2, 1, { requires_talent_id: 99 })], '');
    expect(step(b, spendPoint, 1)).toBe(false);
    step(b, spendPoint, 0);
    step(b, spendPoint, 0);
    expect(step(b, spendPoint, 1)).toBe(false);
    step(b, spendPoint, 0);
    expect(step(b, spendPoint, 1)).toBe(true);
    expect(step(b, spendPoint, 2)).toBe(false);
    expect(arrowPaths(b.trees[0])).toEqual(['M 42 24 L 45 24']);
  });

  it('a requires_rank below 1 counts as 1', () => {
    const b = board([t(1, 0, 0), t(2, 0, 1, 1, { requires_talent_id: 1, requires_rank: 0 })], '');
    expect(step(b, spendPoint, 1)).toBe(false);
    step(b, spendPoint, 0);
    expect(step(b, spendPoint, 1)).toBe(true);
  });

  it('nothing is spent once the total is reached, nor while a stored string is over it', () => {
    const b = board([t(1, 0, 0), t(2, 0, 1)], '40', 5);
    expect(step(b, spendPoint, 0)).toBe(true);
    expect(step(b, spendPoint, 1)).toBe(false);
    const over = makeBoard(warrior, '5'.repeat(14) + '4', 'wotlk');
    expect(remainingPoints(over)).toBe(-3);
    expect(spendPoint(over, 1, 0)).toBeNull();
  });
});

describe('removing points', () => {
  const tiered = () => [t(1, 0, 0), t(2, 0, 1), t(3, 1, 0), t(4, 1, 1, 3, { requires_talent_id: 3, requires_rank: 2 })];

  it.each<[string, string, number, boolean]>([
    ['a ranked row-1 talent would leave the tree below 5', '4010', 0, false],
    ['the tree keeps 5, its row-1 point included', '5010', 0, true],
    ['a ranked dependent would fall below its rank', '5021', 2, false],
    ['the dependent is unranked', '5020', 2, true],
    ['the dependent still has its rank', '5031', 2, true],
    ['the talent has no point', '5010', 1, false],
    ['a talent in the deepest row', '5010', 2, true],
  ])('%s (%s, talent %i)', (_why, ranks, j, ok) => {
    expect(unspendPoint(board(tiered(), ranks), 0, j) !== null).toBe(ok);
  });

  it('with every point spent a partial talent is locked, a maxed one gives its point back and unlocks the rest', () => {
    const b = board([t(1, 0, 0, 3), t(2, 0, 1, 5)], '25', 7);
    expect(remainingPoints(b)).toBe(0);
    expect(isLocked(b.trees[0], b.ranks, 0, 0)).toBe(true);
    expect(step(b, unspendPoint, 0)).toBe(false);
    expect(step(b, unspendPoint, 1)).toBe(true);
    expect(step(b, unspendPoint, 0)).toBe(true);
    expect(b.ranks).toEqual([1, 4]);
  });

  it('a digit above max_rank counts fully, cannot rise and can fall', () => {
    const b = board([t(1, 0, 0, 3)], '5');
    expect(remainingPoints(b)).toBe(66);
    expect(step(b, spendPoint, 0)).toBe(false);
    expect(step(b, unspendPoint, 0)).toBe(true);
    expect(b.ranks).toEqual([4]);
  });

  it('a stored string breaking the tier rule locks the deep talent and the rows above it; a tree reset clears it', () => {
    // 12 points: 5 + 5 in row 0, 2 in row 3 (needs 15).
    const b = board([t(1, 0, 0), t(2, 0, 1), t(3, 3, 0, 2)], '552');
    expect(isLocked(b.trees[0], b.ranks, 2, remainingPoints(b))).toBe(true);
    expect(step(b, unspendPoint, 2)).toBe(false);
    expect(step(b, unspendPoint, 0)).toBe(false);
    expect(step(b, unspendPoint, 1)).toBe(false);
    b.ranks = resetTree(b, 0)!;
    expect(b.ranks).toEqual([0, 0, 0]);
  });

  it('resets touch only their tree; a reset with nothing to do reports nothing', () => {
    const b = makeBoard(warrior, '', 'wotlk');
    expect(resetAll(b)).toBeNull();
    b.ranks = spendPoint(b, 0, 0)!;
    b.ranks = spendPoint(b, 1, 0)!;
    const afterTree = resetTree(b, 1)!;
    expect(encodeTalentString(afterTree)).toBe('1' + '0'.repeat(84));
    expect(resetAll(b)!.every((r) => r === 0)).toBe(true);
    const empty = makeBoard([{ name: 'E', icon_slug: '', talents: [] }], '', 'wotlk');
    expect(resetTree(empty, 0)).toBeNull();
  });

  it('greedy spending in the warrior fixture never leaves a ranked talent blocked', () => {
    const b = makeBoard(warrior, null, 'wotlk');
    const arms = b.trees[0];
    // Fill every Arms talent in array order, as far as the rules allow, twice over.
    for (let pass = 0; pass < 3; pass++) for (let j = 0; j < arms.talents.length; j++) while (step(b, spendPoint, j)) {}
    const slice = treeSlice(b, 0);
    expect(remainingPoints(b)).toBe(0);
    expect(slice.reduce((a, r) => a + r, 0)).toBe(71);
    slice.forEach((r, j) => expect(r === 0 || !isBlocked(arms, slice, j), `talent ${arms.talents[j].id}`).toBe(true));
    // A prerequisite talent was reached: Mortal Strike's chain.
    expect(slice[arms.talents.findIndex((x) => x.id === 141)]).toBe(1);
    expect(dominantTalentTree(1, encodeTalentString(b.ranks), catalog)?.name).toBe('Arms');
  });
});

describe('dominantTalentTree', () => {
  const s = (a: number, f: number, p: number) => {
    const r = new Array(85).fill(0);
    const put = (start: number, n: number) => {
      for (let i = 0; n > 0; i++, n -= Math.min(n, 5)) r[start + i] = Math.min(n, 5);
    };
    put(0, a);
    put(31, f);
    put(58, p);
    return encodeTalentString(r);
  };
  it.each<[string, string | null, number, string | null]>([
    ['5/31/31: the first of equal trees', s(5, 31, 31), 1, 'Fury'],
    ['0/5/40', s(0, 5, 40), 1, 'Protection'],
    ['a string of zeros', '0'.repeat(85), 1, null],
    ['null', null, 1, null],
    ['a class missing from the catalog', s(10, 0, 0), 7, null],
  ])('%s', (_why, talents, classId, name) => {
    expect(dominantTalentTree(classId, talents, catalog)?.name ?? null).toBe(name);
  });
  it('gives the icon of the tree', () => {
    expect(dominantTalentTree(1, s(0, 0, 3), catalog)).toEqual({ name: 'Protection', icon_slug: 'ability_warrior_defensivestance' });
  });
});

describe('catalog shape', () => {
  it.each<[unknown, boolean]>([
    [null, false],
    [[], false],
    [{}, false],
    [{ classes: [] }, false],
    [{ classes: { '1': { trees: [{ name: 'A' }] } } }, false],
    [{ classes: { '1': {} } }, false],
    [{ classes: {} }, true],
    [{ classes: { '2': 'junk' } }, true],
    [fixture, true],
  ])('%j usable: %s', (value, ok) => {
    expect(talentCatalogProblem(value, 1) === null).toBe(ok);
  });
});

describe('grid and arrows', () => {
  const tree = (talents: TalentEntry[]): TalentTreeEntry => ({ name: 'T', icon_slug: '', talents });

  it('places talents by row and column; the later of two wins; column 4 is hidden but keeps its place', () => {
    const g = gridCells(tree([t(1, 0, 0), t(2, 0, 0), t(3, 1, 4), t(4, 1, 3)]));
    expect(g).toEqual([
      [1, -1, -1, -1],
      [-1, -1, -1, 3],
    ]);
    expect(decodeTalentString('0090', 4)[2]).toBe(9);
  });

  it('draws straight down, across a row either way, and elbows otherwise', () => {
    const paths = arrowPaths(
      tree([
        t(1, 0, 1),
        t(2, 2, 1, 1, { requires_talent_id: 1 }),
        t(3, 1, 0),
        t(4, 1, 2, 1, { requires_talent_id: 3 }),
        t(5, 1, 3),
        t(6, 1, 1, 1, { requires_talent_id: 5 }),
        t(7, 3, 3, 1, { requires_talent_id: 1 }),
      ]),
    );
    expect(paths).toEqual([
      'M 63 42 L 63 84',
      'M 42 63 L 84 63',
      'M 123 63 L 81 63',
      'M 63 42 L 63 82.5 L 141 82.5 L 141 123',
    ]);
  });
});

describe('pictures and tooltip spells', () => {
  it.each([
    ['ability_warrior_bladestorm', true],
    ['', false],
    [null, false],
    ['../../etc/passwd', false],
    ['..', false],
    ['a/b', false],
    ['a\\b', false],
    ['C:evil', false],
    ['x\0y', false],
  ])('name %j is usable: %s', (name, ok) => {
    expect(safeAssetName(name)).toBe(ok);
    expect(talentIconPath('wotlk', name) !== '').toBe(ok);
  });

  it('builds the picture paths under talent-assets', () => {
    expect(talentIconPath('wotlk', 'inv_axe_09')).toBe('talent-assets/wotlk/icons/inv_axe_09.jpg');
    expect(treeBackgroundPath('wotlk', 'warriorarms')).toBe('talent-assets/wotlk/backgrounds/warriorarms.jpg');
    expect(treeBackgroundPath('wotlk', null)).toBe('');
  });

  it.each<[number, { current: number; next: number }]>([
    [0, { current: 11, next: 0 }],
    [1, { current: 11, next: 12 }],
    [2, { current: 12, next: 13 }],
    [3, { current: 13, next: 0 }],
    [5, { current: 0, next: 0 }],
  ])('rank %i', (rank, want) => {
    expect(tooltipSpells(t(1, 0, 0, 3, { spell_ranks: [11, 12, 13] }), rank)).toEqual(want);
  });
});
