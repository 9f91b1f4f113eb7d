// Floating game tooltips: where the box goes, and what of an outside
// service's tooltip markup may enter the page.
import { fetchSpellTooltip } from './api';
import type { Expansion } from './types';

/** Position of a tooltip box of `w`×`h` beside the pointer (`x`, `y`) inside
 *  a window of `W`×`H`: right of the pointer unless that passes the right
 *  edge, then kept 4 pixels inside the window (upper bounds first). */
export function placeTooltip(x: number, y: number, w: number, h: number, W: number, H: number): { left: number; top: number } {
  let left = x + 12;
  if (left + w > W - 4) left = x - w - 12;
  left = Math.max(4, Math.min(left, W - w - 4));
  const top = Math.max(4, Math.min(y, H - h - 4));
  return { left, top };
}

const DROPPED = 'script,iframe,frame,frameset,object,embed,applet,link,meta,base,style,form,noscript,template';

/** The tooltip markup without anything that runs or loads active content:
 *  script-like elements, event-handler and inline style attributes, and
 *  addresses with a script scheme. Text, tables, spans and classes stay. */
export function sanitizeTooltipHtml(html: string): string {
  // Handler and style attributes are renamed before parsing: the parser
  // itself reports every one of them to the page's policy, even in an inert
  // document. The
  // DOM pass below is what makes the markup safe.
  const renamed = html.replace(/<[a-zA-Z][^>]*>/g, (tag) => tag.replace(/([\s/])(on[a-z0-9_-]*|style)(\s*=)/gi, '$1data-dropped-$2$3'));
  const doc = new DOMParser().parseFromString(`<body>${renamed}</body>`, 'text/html');
  for (const el of Array.from(doc.body.querySelectorAll(DROPPED))) el.remove();
  for (const el of Array.from(doc.body.querySelectorAll('*'))) {
    for (const attr of Array.from(el.attributes)) {
      const name = attr.name.toLowerCase();
      const value = attr.value.replace(/[\s\0-\x1f]+/g, '').toLowerCase();
      // Inline styles are dropped too: the page's policy refuses them anyway.
      if (name.startsWith('on') || name.startsWith('data-dropped-') || name === 'style' || name === 'srcdoc' || /^(javascript|vbscript|data):/.test(value)) {
        el.removeAttribute(attr.name);
      }
    }
  }
  return doc.body.innerHTML;
}

/** Spell tooltip markup by "{expansion}:{spellId}", successes only, for the
 *  life of the page. */
export const spellTooltipCache = new Map<string, string>();

/** The tooltip markup of a spell, from the cache or the native side; null
 *  for no spell (0) or a failed lookup, which is not remembered. */
export async function spellTooltip(spellId: number, expansion: Expansion): Promise<string | null> {
  if (!spellId) return null;
  const key = `${expansion}:${spellId}`;
  const hit = spellTooltipCache.get(key);
  if (hit !== undefined) return hit;
  try {
    const html = await fetchSpellTooltip(spellId, expansion);
    spellTooltipCache.set(key, html);
    return html;
  } catch {
    return null;
  }
}
