// The glyph fonts of the page. Every character that the page's own sources
// use and the body font (Inter) lacks is drawn from a font shipped with the
// page, cut at build time from Debian's Noto fonts to exactly those
// characters: pictographs meant in colour (default emoji presentation, or
// written with U+FE0F) from Noto Color Emoji, every other symbol from the
// monochrome Noto Sans Symbols 2, Noto Sans Symbols or Noto Sans Math, so
// that CSS colours it like text.
//
// The Vite plugin serves the faces as the stylesheet `virtual:glyph-fonts.css`;
// the cut files are kept under node_modules/.cache, keyed by what went in.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const uiDir = join(dirname(fileURLToPath(import.meta.url)), '..');
const script = join(uiDir, 'scripts', 'glyph_fonts.py');
const notoDir = '/usr/share/fonts/truetype/noto';
const MONO_SOURCES = ['NotoSansSymbols2-Regular.ttf', 'NotoSansSymbols-Regular.ttf', 'NotoSansMath-Regular.ttf'];
const COLOUR_SOURCE = 'NotoColorEmoji.ttf';
export const FAMILIES = { mono: 'Qelvarn Symbols', colour: 'Qelvarn Emoji' };
const VIRTUAL_ID = 'virtual:glyph-fonts.css';

/** The Python with fontTools: Debian's own, whatever else is on PATH. */
export const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

// Comments say nothing to the user: their characters need no font.
function stripComments(text) {
  return text
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .replace(/<!--[\s\S]*?-->/g, '')
    .replace(/(^|\s)\/\/.*$/gm, '$1');
}

// Characters that draw nothing of their own: controls, format characters,
// spaces, combining marks and variation selectors.
const SILENT = /[\p{Cc}\p{Cf}\p{Z}\p{Mn}\p{Me}]/u;

function sourceFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path));
    else if (/\.(svelte|ts|js|css|html)$/.test(name)) out.push(path);
  }
  return out;
}

/** Every character beyond ASCII that the page's sources under `srcDir`
 *  show, in code point order, with whether it is meant as a colour emoji and
 *  the files that use it. */
export function collectTextChars(srcDir = join(uiDir, 'src')) {
  const found = new Map();
  for (const file of sourceFiles(srcDir)) {
    const chars = [...stripComments(readFileSync(file, 'utf8'))];
    chars.forEach((ch, i) => {
      const cp = ch.codePointAt(0);
      if (cp < 0x80 || SILENT.test(ch)) return;
      const entry = found.get(cp) ?? { ch, cp, colour: false, files: [] };
      if (/\p{Emoji_Presentation}/u.test(ch) || chars[i + 1] === '\uFE0F') entry.colour = true;
      const rel = file.slice(srcDir.length + 1);
      if (!entry.files.includes(rel)) entry.files.push(rel);
      found.set(cp, entry);
    });
  }
  return [...found.values()].sort((a, b) => a.cp - b.cp);
}

/** The body font's files: the weight the page loads, every subset. */
export function textFontFiles() {
  const dir = join(uiDir, 'node_modules', '@fontsource', 'inter', 'files');
  return readdirSync(dir)
    .filter((f) => /^inter-[a-z-]+-400-normal\.woff2$/.test(f))
    .sort()
    .map((f) => join(dir, f));
}

function sourceFont(name) {
  const path = join(notoDir, name);
  if (!existsSync(path)) {
    throw new Error(
      `glyph fonts: ${path} is missing; install fonts-noto-core fonts-noto-color-emoji python3-fonttools python3-brotli (scripts/setup)`,
    );
  }
  return path;
}

const hex = (cp) => cp.toString(16).toUpperCase().padStart(4, '0');

/** Cuts (or finds in the cache) the glyph fonts for the sources' characters.
 *  Resolves with the folder holding them and their stylesheet, and the code
 *  points that no font has. */
export function buildGlyphFonts() {
  const chars = collectTextChars();
  const request = {
    text_fonts: textFontFiles(),
    mono: MONO_SOURCES.map(sourceFont),
    colour: sourceFont(COLOUR_SOURCE),
    chars: chars.map(({ cp, colour }) => ({ cp, colour })),
  };
  const key = createHash('sha256')
    .update(JSON.stringify(request))
    .update(JSON.stringify([...request.text_fonts, ...request.mono, request.colour].map((f) => statSync(f).size)))
    .update(readFileSync(script))
    .update(readFileSync(fileURLToPath(import.meta.url)))
    .digest('hex')
    .slice(0, 16);
  const cacheRoot = join(uiDir, 'node_modules', '.cache', 'qelvarn-glyph-fonts');
  const dir = join(cacheRoot, key);
  const css = join(dir, 'glyph-fonts.css');
  if (existsSync(css)) return { dir, css, ...JSON.parse(readFileSync(join(dir, 'result.json'), 'utf8')) };

  // Cut into a private folder, then move it into place whole, so that two
  // builds at once never see a half-written set.
  const work = `${dir}.${process.pid}.tmp`;
  rmSync(work, { recursive: true, force: true });
  mkdirSync(work, { recursive: true });
  const result = JSON.parse(
    execFileSync(python, [script], { input: JSON.stringify({ ...request, out: work }), encoding: 'utf8' }),
  );
  const faces = result.faces.map(
    (face) => `@font-face {
  font-family: '${FAMILIES[face.family]}';
  font-style: normal;
  font-weight: 100 900;
  font-display: block;
  src: url('./${face.file}') format('woff2');
  unicode-range: ${face.cps.map((cp) => `U+${hex(cp)}`).join(', ')};
}
`,
  );
  writeFileSync(
    join(work, 'glyph-fonts.css'),
    `/* Generated from the page's sources by scripts/glyph-fonts.mjs; do not edit. */\n${faces.join('\n')}`,
  );
  writeFileSync(join(work, 'result.json'), JSON.stringify(result));
  try {
    renameSync(work, dir);
  } catch {
    rmSync(work, { recursive: true, force: true }); // another build put the same set in place first
  }
  return { dir, css, ...result };
}

/** The Vite plugin: `import 'virtual:glyph-fonts.css'` loads the faces. */
export function glyphFonts() {
  let built = null;
  return {
    name: 'qelvarn-glyph-fonts',
    resolveId(id) {
      if (id !== VIRTUAL_ID) return null;
      built ??= buildGlyphFonts();
      if (built.uncovered.length > 0) {
        this.warn(`no font has ${built.uncovered.map((cp) => `U+${hex(cp)}`).join(', ')}`);
      }
      return built.css;
    },
  };
}
