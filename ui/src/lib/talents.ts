import type { TalentCatalog } from './types';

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
