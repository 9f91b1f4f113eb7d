import { describe, expect, it } from 'vitest';
import fixture from '../../tests/orchestrator/fixtures/glyphs_wotlk.json';
import {
  classGlyphs,
  emptyGlyphs,
  filterGlyphs,
  glyphCatalogProblem,
  glyphSlotLayout,
  initialGlyphs,
  pickGlyph,
  socketOffset,
  type GlyphCatalog,
  type PresetGlyphs,
} from '../src/lib/glyphs';

const catalog = fixture as unknown as GlyphCatalog;
const warrior = classGlyphs(catalog, 1);
const majors = warrior.filter((g) => g.type === 'major');
const minors = warrior.filter((g) => g.type === 'minor');

describe('glyph slots', () => {
  it('three majors and three minors alternate round the circle, 60 degrees apart', () => {
    expect(glyphSlotLayout.map((s) => `${s.kind}${s.index}@${s.angle}`)).toEqual([
      'major0@0',
      'minor0@60',
      'major1@120',
      'minor1@180',
      'major2@240',
      'minor2@300',
    ]);
    expect(socketOffset(0)).toEqual({ dx: 0, dy: -105 });
    expect(socketOffset(180)).toEqual({ dx: 0, dy: 105 });
    expect(socketOffset(60).dx).toBeCloseTo(90.93, 2);
  });

  it('a preset without glyphs starts with six empty sockets; a stored value is copied, not shared', () => {
    expect(initialGlyphs(null)).toEqual({ majors: [null, null, null], minors: [null, null, null] });
    const stored: PresetGlyphs = { majors: [489, null, null], minors: [null, null, null] };
    const v = initialGlyphs(stored);
    v.majors[1] = 1;
    expect(stored.majors[1]).toBeNull();
  });
});

describe('picking', () => {
  it('with no socket active minors fill in order and a fourth does nothing', () => {
    let v: PresetGlyphs = emptyGlyphs();
    for (const g of minors.slice(0, 3)) v = pickGlyph(v, null, g)!;
    expect(v.minors).toEqual(minors.slice(0, 3).map((g) => g.id));
    expect(v.majors).toEqual([null, null, null]);
    expect(pickGlyph(v, null, minors[3])).toBeNull();
  });

  it('an active socket takes a glyph of its kind, replacing what it held; another kind does nothing', () => {
    const v: PresetGlyphs = { majors: [majors[0].id, majors[1].id, null], minors: [null, null, null] };
    expect(pickGlyph(v, 2, majors[5])!.majors).toEqual([majors[0].id, majors[5].id, null]);
    expect(pickGlyph(v, 2, minors[0])).toBeNull();
    expect(pickGlyph(v, 1, minors[0])!.minors).toEqual([minors[0].id, null, null]);
    expect(v.majors[1]).toBe(majors[1].id); // the value given is not changed
  });

  it('a stored id the catalog lacks is not a free socket, and the same glyph may sit twice', () => {
    const v: PresetGlyphs = { majors: [9999, null, null], minors: [null, null, null] };
    const next = pickGlyph(pickGlyph(v, null, majors[0])!, null, majors[0])!;
    expect(next.majors).toEqual([9999, majors[0].id, majors[0].id]);
  });
});

describe('list filter', () => {
  it('keeps both kinds with no filter and one kind with one, in catalog order', () => {
    expect(filterGlyphs(warrior, null, '')).toEqual(warrior);
    expect(filterGlyphs(warrior, 'major', '').every((g) => g.type === 'major')).toBe(true);
    expect(filterGlyphs(warrior, 'minor', '')).toEqual(minors);
  });

  it.each([
    ['mortal', ['Glyph of Mortal Strike']],
    ['MORTAL STRIKE', ['Glyph of Mortal Strike']],
    [' mortal', ['Glyph of Mortal Strike']],
    ['mortal strike ', []],
    ['zzz', []],
  ])('search %j', (search, names) => {
    expect(filterGlyphs(warrior, null, search).map((g) => g.name)).toEqual(names);
  });
});

describe('catalog shape', () => {
  it.each<[unknown, boolean]>([
    [null, false],
    [[], false],
    [{ classes: null }, false],
    [{ glyphs: {} }, false],
    [{ classes: {} }, true],
    [fixture, true],
  ])('%j usable: %s', (value, ok) => expect(glyphCatalogProblem(value) === null).toBe(ok));

  it('a class entry that is not a list, or no entry, has no glyphs', () => {
    expect(classGlyphs({ classes: { '1': { x: 1 } } }, 1)).toEqual([]);
    expect(classGlyphs(catalog, 7)).toEqual([]);
    expect(warrior).toHaveLength(25);
  });
});
