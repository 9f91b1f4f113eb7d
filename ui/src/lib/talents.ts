import type { TalentCatalog, TalentEntry, TalentTreeEntry } from './types';

export interface Specialisation {
  name: string;
  icon_slug: string;
}

/** The tree of a class that holds most of a talent string's points, or null.
 *  The string has one digit per talent, trees in catalog order; characters
 *  that are not digits count nothing. The first of equal trees wins and a
 *  tree without points never does. */
export function dominantTalentTree(
  classId: number,
  talents: string | null | undefined,
  catalog: TalentCatalog | null | undefined,
): Specialisation | null {
  if (!talents || !catalog?.classes) return null;
  const key = String(classId);
  if (!Object.hasOwn(catalog.classes, key)) return null;
  const trees = catalog.classes[key]?.trees;
  if (!Array.isArray(trees)) return null;
  let offset = 0;
  let best: (typeof trees)[number] | null = null;
  let bestSum = 0;
  for (const tree of trees) {
    const count = Array.isArray(tree.talents) ? tree.talents.length : 0;
    let sum = 0;
    for (let i = offset; i < offset + count && i < talents.length; i++) {
      const c = talents.charCodeAt(i) - 48;
      if (c >= 0 && c <= 9) sum += c;
    }
    if (sum > bestSum) {
      bestSum = sum;
      best = tree;
    }
    offset += count;
  }
  return best ? { name: best.name, icon_slug: best.icon_slug } : null;
}

/** The first tree of a class in the catalog, or null. */
export function firstTalentTree(classId: number, catalog: TalentCatalog | null | undefined): Specialisation | null {
  const key = String(classId);
  if (!catalog?.classes || !Object.hasOwn(catalog.classes, key)) return null;
  const tree = catalog.classes[key]?.trees?.[0];
  return tree ? { name: tree.name, icon_slug: tree.icon_slug } : null;
}

// ---------------------------------------------------------------------------
// Talent calculator rules. Everything below works on plain values (the tree
// entries of the catalog and arrays of ranks) so the calculator, the room
// view and the tests share one set of rules.

/** Points a character has to spend, by expansion; unknown values get 71. */
export function talentPointsByExpansion(expansion: string): number {
  if (expansion === 'vanilla') return 51;
  if (expansion === 'tbc') return 61;
  return 71;
}

/** Points a tree must hold before a talent of `row` can be taken. */
export function tierRequirement(row: number): number {
  return 5 * row;
}

/** One decimal digit per rank; ranks above 9 are written "9". */
export function encodeTalentString(ranks: readonly number[]): string {
  let out = '';
  for (const r of ranks) out += String(Math.min(9, Math.max(0, Math.trunc(r) || 0)));
  return out;
}

/** `count` ranks read from a talent string: a missing or non-digit
 *  character is 0, characters beyond `count` are ignored, and no tier,
 *  prerequisite or total rule is applied. */
export function decodeTalentString(talents: string | null | undefined, count: number): number[] {
  const ranks = new Array<number>(Math.max(0, count)).fill(0);
  if (!talents) return ranks;
  for (let i = 0; i < ranks.length && i < talents.length; i++) {
    const c = talents.charCodeAt(i) - 48;
    if (c >= 0 && c <= 9) ranks[i] = c;
  }
  return ranks;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Why a `fetch_talents` reply cannot be used for `classId`, or null when it
 *  can. Only the class's own trees must carry a talents array. */
export function talentCatalogProblem(value: unknown, classId: number): string | null {
  if (!isObject(value)) return 'la réponse n’est pas un objet';
  if (!isObject(value.classes)) return 'la réponse n’a pas d’objet « classes »';
  const key = String(classId);
  if (!Object.hasOwn(value.classes, key)) return null;
  const entry = value.classes[key];
  const trees = isObject(entry) ? entry.trees : undefined;
  if (!Array.isArray(trees)) return `la classe ${key} n’a pas de liste « trees »`;
  for (const [i, tree] of trees.entries()) {
    if (!isObject(tree) || !Array.isArray(tree.talents)) return `l’arbre ${i + 1} de la classe ${key} n’a pas de liste « talents »`;
  }
  return null;
}

/** The class's trees in catalog order; empty for a class without an entry. */
export function classTrees(catalog: TalentCatalog | null | undefined, classId: number): TalentTreeEntry[] {
  const key = String(classId);
  if (!catalog?.classes || !Object.hasOwn(catalog.classes, key)) return [];
  const trees = catalog.classes[key]?.trees;
  return Array.isArray(trees) ? trees : [];
}

/** Start of each tree's slice of the rank array, plus the total count. */
export function treeOffsets(trees: readonly TalentTreeEntry[]): { offsets: number[]; count: number } {
  const offsets: number[] = [];
  let count = 0;
  for (const t of trees) {
    offsets.push(count);
    count += t.talents.length;
  }
  return { offsets, count };
}

const sum = (xs: readonly number[]) => xs.reduce((a, b) => a + b, 0);
const neededRank = (t: TalentEntry) => Math.max(t.requires_rank ?? 1, 1);
const hasPrereq = (t: TalentEntry) => t.requires_talent_id !== null && t.requires_talent_id !== undefined;

/** The prerequisite of talent `j` inside its tree (index), or -1 (none found). */
function prereqIndex(tree: TalentTreeEntry, j: number): number {
  const want = Number(tree.talents[j].requires_talent_id);
  return tree.talents.findIndex((t) => Number(t.id) === want);
}

/** Tier or prerequisite rule keeps talent `j` of a tree closed. `ranks` is
 *  the tree's slice of the rank array. */
export function isBlocked(tree: TalentTreeEntry, ranks: readonly number[], j: number): boolean {
  const talent = tree.talents[j];
  if (sum(ranks) < tierRequirement(talent.row)) return true;
  if (hasPrereq(talent)) {
    const p = prereqIndex(tree, j);
    if (p < 0 || (ranks[p] ?? 0) < neededRank(talent)) return true;
  }
  return false;
}

/** Blocked, or still short of its maximum while no point remains. */
export function isLocked(tree: TalentTreeEntry, ranks: readonly number[], j: number, remaining: number): boolean {
  return isBlocked(tree, ranks, j) || ((ranks[j] ?? 0) < tree.talents[j].max_rank && remaining <= 0);
}

/** A point can go into talent `j`. */
export function canSpend(tree: TalentTreeEntry, ranks: readonly number[], j: number, remaining: number): boolean {
  const rank = ranks[j] ?? 0;
  // Not blocked with points left and room to grow is also "not locked".
  return !isBlocked(tree, ranks, j) && remaining > 0 && rank < tree.talents[j].max_rank;
}

/** Taking a point out of talent `j` breaks no dependent and no deeper tier. */
export function removalAllowed(tree: TalentTreeEntry, ranks: readonly number[], j: number): boolean {
  const rank = ranks[j] ?? 0;
  if (rank <= 0) return false;
  const me = tree.talents[j];
  const total = sum(ranks);
  for (const [k, t] of tree.talents.entries()) {
    if ((ranks[k] ?? 0) <= 0) continue;
    if (hasPrereq(t) && Number(t.requires_talent_id) === Number(me.id) && rank - 1 < neededRank(t)) return false;
    if (t.row > me.row && total - 1 < tierRequirement(t.row)) return false;
  }
  return true;
}

/** A point can come out of talent `j` by a click (a locked cell ignores it). */
export function canUnspend(tree: TalentTreeEntry, ranks: readonly number[], j: number, remaining: number): boolean {
  return !isLocked(tree, ranks, j, remaining) && removalAllowed(tree, ranks, j);
}

/** The calculator's state of one class: its trees and the rank array. */
export interface TalentBoard {
  trees: TalentTreeEntry[];
  offsets: number[];
  ranks: number[];
  total: number;
}

export function makeBoard(trees: TalentTreeEntry[], talents: string | null | undefined, expansion: string): TalentBoard {
  const { offsets, count } = treeOffsets(trees);
  return { trees, offsets, ranks: decodeTalentString(talents, count), total: talentPointsByExpansion(expansion) };
}

export const remainingPoints = (b: TalentBoard) => b.total - sum(b.ranks);
export const treeSlice = (b: TalentBoard, t: number) => b.ranks.slice(b.offsets[t], b.offsets[t] + b.trees[t].talents.length);

/** New rank array after spending a point on talent `j` of tree `t`, or null
 *  when the rules refuse it. */
export function spendPoint(b: TalentBoard, t: number, j: number): number[] | null {
  if (!canSpend(b.trees[t], treeSlice(b, t), j, remainingPoints(b))) return null;
  const ranks = b.ranks.slice();
  ranks[b.offsets[t] + j] += 1;
  return ranks;
}

/** New rank array after removing a point from talent `j` of tree `t`, or null. */
export function unspendPoint(b: TalentBoard, t: number, j: number): number[] | null {
  if (!canUnspend(b.trees[t], treeSlice(b, t), j, remainingPoints(b))) return null;
  const ranks = b.ranks.slice();
  ranks[b.offsets[t] + j] -= 1;
  return ranks;
}

/** Every rank of tree `t` set to 0, or null when the tree has no talent. */
export function resetTree(b: TalentBoard, t: number): number[] | null {
  const n = b.trees[t].talents.length;
  if (n === 0) return null;
  const ranks = b.ranks.slice();
  ranks.fill(0, b.offsets[t], b.offsets[t] + n);
  return ranks;
}

/** Every rank set to 0, or null when nothing is spent. */
export function resetAll(b: TalentBoard): number[] | null {
  return b.ranks.some((r) => r > 0) ? b.ranks.map(() => 0) : null;
}

// Tree grid geometry, in pixels from the grid's top-left corner.
export const CELL = 36;
export const GAP = 3;
export const PAD = 6;
const STEP = CELL + GAP;
export const GRID_WIDTH = PAD + 4 * STEP - GAP + PAD;

export const gridRows = (tree: TalentTreeEntry) => (tree.talents.length ? Math.max(...tree.talents.map((t) => t.row)) + 1 : 0);
export const gridHeight = (rows: number) => STEP * rows + 9;

/** The talent shown at each (row, col) position of the grid, by index into
 *  the tree's array (the later of two talents at one place wins), or -1. */
export function gridCells(tree: TalentTreeEntry): number[][] {
  const rows = gridRows(tree);
  const grid = Array.from({ length: rows }, () => [-1, -1, -1, -1]);
  tree.talents.forEach((t, i) => {
    if (t.col >= 0 && t.col < 4 && t.row >= 0 && t.row < rows) grid[t.row][t.col] = i;
  });
  return grid;
}

/** SVG path data of each prerequisite arrow of a tree; a prerequisite that
 *  is not in the tree draws nothing. */
export function arrowPaths(tree: TalentTreeEntry): string[] {
  const x0 = (c: number) => PAD + STEP * c;
  const y0 = (r: number) => PAD + STEP * r;
  const out: string[] = [];
  tree.talents.forEach((t, j) => {
    if (!hasPrereq(t)) return;
    const p = prereqIndex(tree, j);
    if (p < 0) return;
    const q = tree.talents[p];
    if (q.col === t.col) {
      out.push(`M ${x0(q.col) + 18} ${y0(q.row) + CELL} L ${x0(t.col) + 18} ${y0(t.row)}`);
    } else if (q.row === t.row) {
      const y = y0(t.row) + 18;
      if (t.col > q.col) out.push(`M ${x0(q.col) + CELL} ${y} L ${x0(t.col)} ${y}`);
      else out.push(`M ${x0(q.col)} ${y} L ${x0(t.col) + CELL} ${y}`);
    } else {
      const fromY = y0(q.row) + CELL;
      const toY = y0(t.row);
      const mid = (fromY + toY) / 2;
      out.push(`M ${x0(q.col) + 18} ${fromY} L ${x0(q.col) + 18} ${mid} L ${x0(t.col) + 18} ${mid} L ${x0(t.col) + 18} ${toY}`);
    }
  });
  return out;
}

/** A picture name sent by the orchestrator is used only when it is one plain
 *  file name: no separator, no "..", no drive or scheme colon, no NUL. */
export function safeAssetName(name: string | null | undefined): name is string {
  return typeof name === 'string' && name !== '' && !/[/\\:\0]/.test(name) && !name.includes('..');
}

/** Relative paths under the client-cache folder, or '' for a refused name. */
export function talentIconPath(folder: string, slug: string | null | undefined): string {
  return safeAssetName(slug) ? `talent-assets/${folder}/icons/${slug}.jpg` : '';
}
export function treeBackgroundPath(folder: string, slug: string | null | undefined): string {
  return safeAssetName(slug) ? `talent-assets/${folder}/backgrounds/${slug}.jpg` : '';
}

/** The talent has at least one known spell (otherwise it is an inert place). */
export const hasSpell = (t: TalentEntry) => Array.isArray(t.spell_ranks) && t.spell_ranks.some((s) => s);

/** Spells of the tooltip: the current rank's (the first when unranked) and
 *  the next rank's; 0 means none. */
export function tooltipSpells(t: TalentEntry, rank: number): { current: number; next: number } {
  const spells = Array.isArray(t.spell_ranks) ? t.spell_ranks : [];
  const current = (rank > 0 ? spells[rank - 1] : spells[0]) ?? 0;
  const next = rank > 0 && rank < t.max_rank ? (spells[rank] ?? 0) : 0;
  return { current, next };
}
