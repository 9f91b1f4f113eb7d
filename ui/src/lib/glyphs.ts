// Glyph editor rules: the glyph catalog as the orchestrator sends it, the
// six sockets of the circle and how a picked glyph finds its socket.

export type GlyphType = 'major' | 'minor';

/** Three major and three minor sockets, each a glyph id or null. */
export interface PresetGlyphs {
  majors: (number | null)[];
  minors: (number | null)[];
}

export interface GlyphEntry {
  id: number;
  type: GlyphType;
  name: string;
  item_entry: number;
}

export interface GlyphCatalog {
  classes: Record<string, unknown>;
}

export interface GlyphSocket {
  kind: GlyphType;
  angle: number;
  /** Place in `majors` or `minors`. */
  index: number;
}

/** The circle's sockets in layout order, angles clockwise from straight up. */
export const glyphSlotLayout: readonly GlyphSocket[] = [
  { kind: 'major', angle: 0, index: 0 },
  { kind: 'minor', angle: 60, index: 0 },
  { kind: 'major', angle: 120, index: 1 },
  { kind: 'minor', angle: 180, index: 1 },
  { kind: 'major', angle: 240, index: 2 },
  { kind: 'minor', angle: 300, index: 2 },
];

/** Distance of every socket's centre from the circle's centre, in pixels. */
export const GLYPH_RADIUS = 105;

export const emptyGlyphs = (): PresetGlyphs => ({ majors: [null, null, null], minors: [null, null, null] });

/** The editor's starting value: a copy of the stored one, or six empty sockets. */
export function initialGlyphs(stored: PresetGlyphs | null | undefined): PresetGlyphs {
  if (!stored) return emptyGlyphs();
  return { majors: [...stored.majors], minors: [...stored.minors] };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Why a `fetch_glyphs` reply cannot be used, or null. */
export function glyphCatalogProblem(value: unknown): string | null {
  if (!isObject(value)) return 'la réponse n’est pas un objet';
  if (!isObject(value.classes)) return 'la réponse n’a pas d’objet « classes »';
  return null;
}

/** The class's glyphs in catalog order; a missing or malformed entry is none. */
export function classGlyphs(catalog: GlyphCatalog | null | undefined, classId: number): GlyphEntry[] {
  const key = String(classId);
  if (!catalog || !isObject(catalog.classes) || !Object.hasOwn(catalog.classes, key)) return [];
  const list = catalog.classes[key];
  return Array.isArray(list) ? list.filter(isObject).map((g) => g as unknown as GlyphEntry) : [];
}

/** Glyphs of the wanted kind (any with null) whose lower-cased name holds
 *  the lower-cased search text, untrimmed; catalog order kept. */
export function filterGlyphs(glyphs: readonly GlyphEntry[], kind: GlyphType | null, search: string): GlyphEntry[] {
  const needle = search.toLowerCase();
  return glyphs.filter((g) => (kind === null || g.type === kind) && (needle === '' || String(g.name ?? '').toLowerCase().includes(needle)));
}

/** The id held by socket `s`. */
export function socketValue(value: PresetGlyphs, s: number): number | null {
  const socket = glyphSlotLayout[s];
  return (socket.kind === 'major' ? value.majors : value.minors)[socket.index] ?? null;
}

/** The socket a picked glyph goes to: the active socket when it fits the
 *  glyph's kind, else (no socket active) the first empty one of its kind.
 *  -1 when the pick does nothing. A stored id the catalog lacks is not empty. */
export function targetSocket(value: PresetGlyphs, active: number | null, glyph: GlyphEntry): number {
  if (active !== null) return glyphSlotLayout[active]?.kind === glyph.type ? active : -1;
  return glyphSlotLayout.findIndex((s, i) => s.kind === glyph.type && socketValue(value, i) === null);
}

/** The value after placing `glyph`, or null when the pick does nothing. */
export function pickGlyph(value: PresetGlyphs, active: number | null, glyph: GlyphEntry): PresetGlyphs | null {
  const s = targetSocket(value, active, glyph);
  if (s < 0) return null;
  const next = { majors: [...value.majors], minors: [...value.minors] };
  const socket = glyphSlotLayout[s];
  (socket.kind === 'major' ? next.majors : next.minors)[socket.index] = glyph.id;
  return next;
}

/** Offset of a socket's centre from the circle's centre, for its angle. */
export function socketOffset(angle: number, radius = GLYPH_RADIUS): { dx: number; dy: number } {
  const a = (angle * Math.PI) / 180;
  return { dx: Math.round(radius * Math.sin(a) * 100) / 100, dy: Math.round(-radius * Math.cos(a) * 100) / 100 };
}
