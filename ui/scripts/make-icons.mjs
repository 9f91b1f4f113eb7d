#!/usr/bin/env node
// Draws the class emblems (100×100) and race portraits (64×64) as RGBA PNG
// files with a transparent background. The output is committed; run again
// (npm run icons) after changing a drawing. Deterministic: same bytes each run.
import { deflateSync } from 'node:zlib';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const outDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'assets', 'icons');

// ---- PNG encoding -------------------------------------------------------
const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
function encodePng(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc((size * 4 + 1) * size);
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---- shapes in unit coordinates (0..1, y down) ---------------------------
const circle = (cx, cy, r) => (x, y) => (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
const ellipse = (cx, cy, rx, ry) => (x, y) => ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1;
const ring = (cx, cy, r0, r1) => (x, y) => {
  const d = (x - cx) ** 2 + (y - cy) ** 2;
  return d <= r1 * r1 && d >= r0 * r0;
};
const rect = (x0, y0, x1, y1) => (x, y) => x >= x0 && x <= x1 && y >= y0 && y <= y1;
function segment(ax, ay, bx, by, r) {
  return (x, y) => {
    const dx = bx - ax, dy = by - ay;
    const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)));
    return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= r * r;
  };
}
function polygon(points) {
  return (x, y) => {
    let inside = false;
    for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
      const [xi, yi] = points[i], [xj, yj] = points[j];
      if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
  };
}
const union = (...shapes) => (x, y) => shapes.some((s) => s(x, y));
const minus = (a, b) => (x, y) => a(x, y) && !b(x, y);
const inter = (a, b) => (x, y) => a(x, y) && b(x, y);
function star(cx, cy, r0, r1, n, rot = -Math.PI / 2) {
  const pts = [];
  for (let i = 0; i < n * 2; i++) {
    const r = i % 2 ? r0 : r1;
    const a = rot + (i * Math.PI) / n;
    pts.push([cx + r * Math.cos(a), cy + r * Math.sin(a)]);
  }
  return polygon(pts);
}

function hex(color, alpha = 1) {
  const v = parseInt(color.slice(1), 16);
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255, alpha];
}

// Paints layers [shape, [r,g,b,a]] in order with 4×4 supersampling.
function render(size, layers) {
  const out = Buffer.alloc(size * size * 4);
  const ss = 4;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < ss; sy++) {
        for (let sx = 0; sx < ss; sx++) {
          const x = (px + (sx + 0.5) / ss) / size;
          const y = (py + (sy + 0.5) / ss) / size;
          let cr = 0, cg = 0, cb = 0, ca = 0; // premultiplied
          for (const [shape, [lr, lg, lb, la]] of layers) {
            if (!shape(x, y)) continue;
            cr = lr * la + cr * (1 - la);
            cg = lg * la + cg * (1 - la);
            cb = lb * la + cb * (1 - la);
            ca = la + ca * (1 - la);
          }
          r += cr; g += cg; b += cb; a += ca;
        }
      }
      const n = ss * ss;
      const i = (py * size + px) * 4;
      a /= n;
      out[i] = a ? Math.round(r / n / a) : 0;
      out[i + 1] = a ? Math.round(g / n / a) : 0;
      out[i + 2] = a ? Math.round(b / n / a) : 0;
      out[i + 3] = Math.round(a * 255);
    }
  }
  return out;
}

// ---- class emblems ---------------------------------------------------------
const classes = {
  warrior: ['#c79c6e', union(segment(0.3, 0.3, 0.7, 0.7, 0.045), segment(0.7, 0.3, 0.3, 0.7, 0.045), segment(0.26, 0.6, 0.4, 0.74, 0.03), segment(0.74, 0.6, 0.6, 0.74, 0.03))],
  paladin: ['#f58cba', union(rect(0.44, 0.24, 0.56, 0.76), rect(0.28, 0.38, 0.72, 0.5))],
  hunter: ['#abd473', union(segment(0.3, 0.7, 0.66, 0.34, 0.03), polygon([[0.74, 0.26], [0.58, 0.32], [0.68, 0.42]]), segment(0.3, 0.7, 0.24, 0.64, 0.025), segment(0.3, 0.7, 0.36, 0.76, 0.025))],
  rogue: ['#fff569', union(polygon([[0.5, 0.2], [0.56, 0.6], [0.44, 0.6]]), rect(0.36, 0.6, 0.64, 0.65), rect(0.47, 0.65, 0.53, 0.8))],
  priest: ['#ffffff', union(ring(0.5, 0.34, 0.08, 0.12), rect(0.46, 0.48, 0.54, 0.78), rect(0.36, 0.56, 0.64, 0.63))],
  'death-knight': ['#c41e3a', minus(polygon([[0.5, 0.2], [0.78, 0.5], [0.5, 0.8], [0.22, 0.5]]), polygon([[0.5, 0.34], [0.64, 0.5], [0.5, 0.66], [0.36, 0.5]]))],
  shaman: ['#0070de', polygon([[0.56, 0.18], [0.32, 0.54], [0.48, 0.54], [0.42, 0.82], [0.68, 0.44], [0.52, 0.44]])],
  mage: ['#40c7eb', union(star(0.5, 0.5, 0.12, 0.3, 4), ring(0.5, 0.5, 0.16, 0.19))],
  warlock: ['#8788ee', union(ring(0.5, 0.5, 0.24, 0.28), star(0.5, 0.52, 0.09, 0.22, 5))],
  druid: ['#ff7d0a', union(inter(circle(0.36, 0.5, 0.26), circle(0.64, 0.5, 0.26)), segment(0.5, 0.72, 0.5, 0.84, 0.02))],
};

function classEmblem(color, glyph) {
  return render(100, [
    [circle(0.5, 0.5, 0.47), hex('#2b1d10', 1)],
    [ring(0.5, 0.5, 0.42, 0.47), hex('#c89844', 1)],
    [circle(0.5, 0.5, 0.42), hex(color, 0.18)],
    [glyph, hex(color, 1)],
  ]);
}

// ---- race portraits --------------------------------------------------------
const faction = { alliance: '#1f3b73', horde: '#6e1a1a' };
const head = ellipse(0.5, 0.55, 0.22, 0.27);
const eyes = union(circle(0.42, 0.52, 0.028), circle(0.58, 0.52, 0.028));
const elfEars = union(polygon([[0.3, 0.5], [0.12, 0.34], [0.32, 0.6]]), polygon([[0.7, 0.5], [0.88, 0.34], [0.68, 0.6]]));
const horns = union(polygon([[0.33, 0.36], [0.14, 0.14], [0.4, 0.3]]), polygon([[0.67, 0.36], [0.86, 0.14], [0.6, 0.3]]));
const tusks = union(polygon([[0.4, 0.7], [0.36, 0.58], [0.44, 0.69]]), polygon([[0.6, 0.7], [0.64, 0.58], [0.56, 0.69]]));
const beard = inter(ellipse(0.5, 0.72, 0.24, 0.22), rect(0, 0.62, 1, 1));
const mouth = rect(0.44, 0.68, 0.56, 0.7);
const races = {
  human: ['alliance', '#e0b48c', [[ellipse(0.5, 0.33, 0.23, 0.12), '#6b4a2a'], [mouth, '#7a3e2a']]],
  orc: ['horde', '#5f8a3a', [[tusks, '#f2ead8'], [rect(0.36, 0.44, 0.64, 0.47), '#2f4a1a']]],
  dwarf: ['alliance', '#d9a07a', [[beard, '#8a4a20'], [ellipse(0.5, 0.6, 0.05, 0.04), '#c07a5a']]],
  'night-elf': ['alliance', '#8a7ac9', [[elfEars, '#8a7ac9', true], [ellipse(0.5, 0.3, 0.22, 0.1), '#3a8a8a'], [mouth, '#4a3a7a']]],
  undead: ['horde', '#9aa59a', [[union(circle(0.42, 0.52, 0.05), circle(0.58, 0.52, 0.05)), '#1a1a1a'], [rect(0.4, 0.68, 0.6, 0.71), '#3a3a3a']]],
  tauren: ['horde', '#7a5232', [[horns, '#e8dcc0', true], [ellipse(0.5, 0.7, 0.12, 0.08), '#5a3a22']]],
  gnome: ['alliance', '#f0c8a0', [[union(polygon([[0.3, 0.52], [0.16, 0.44], [0.32, 0.6]]), polygon([[0.7, 0.52], [0.84, 0.44], [0.68, 0.6]])), '#f0c8a0', true], [ellipse(0.5, 0.3, 0.25, 0.1), '#d04a8a'], [mouth, '#a05a4a']]],
  troll: ['horde', '#4f8fa0', [[elfEars, '#4f8fa0', true], [tusks, '#f2ead8'], [ellipse(0.5, 0.27, 0.1, 0.12), '#c04040']]],
  'blood-elf': ['horde', '#f0d0b0', [[elfEars, '#f0d0b0', true], [ellipse(0.5, 0.3, 0.23, 0.1), '#e8c040'], [mouth, '#a05a4a']]],
  draenei: ['alliance', '#8aa0e0', [[horns, '#3a3a6a', true], [union(segment(0.4, 0.76, 0.38, 0.84, 0.02), segment(0.6, 0.76, 0.62, 0.84, 0.02)), '#6a80c0'], [mouth, '#4a4a8a']]],
};

// Ears and horns sit behind the head; everything else is drawn over it.
function racePortrait(side, skin, features) {
  const inside = circle(0.5, 0.5, 0.44);
  const layers = [
    [circle(0.5, 0.5, 0.48), hex(faction[side], 1)],
    [ring(0.5, 0.5, 0.44, 0.48), hex('#c89844', 1)],
  ];
  for (const [shape, color, behind] of features) if (behind) layers.push([inter(shape, inside), hex(color, 1)]);
  layers.push([inter(head, inside), hex(skin, 1)]);
  for (const [shape, color, behind] of features) if (!behind) layers.push([inter(shape, inside), hex(color, 1)]);
  layers.push([eyes, hex('#1a120a', 1)]);
  return render(64, layers);
}

mkdirSync(outDir, { recursive: true });
for (const [slug, [color, glyph]] of Object.entries(classes)) {
  writeFileSync(join(outDir, `${slug}.png`), encodePng(100, classEmblem(color, glyph)));
}
for (const [slug, [side, skin, features]] of Object.entries(races)) {
  writeFileSync(join(outDir, `${slug}.png`), encodePng(64, racePortrait(side, skin, features)));
}
console.log(`icons written to ${outDir}`);
