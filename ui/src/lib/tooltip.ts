// Floating game tooltips: the one sanitiser every piece of outside tooltip
// markup passes before it enters the page, the page's item and spell tooltip
// caches, the completion of an item tooltip with the player's enchant and
// gems, and the placement beside the pointer.
import DOMPurify from 'dompurify';
import { fetchSpellTooltip } from './api';
import { gameIconUrl } from './helpers.svelte';
import type { CachedEnchant, CachedGem, Expansion } from './types';

/** Gem colours that fit each socket colour. */
export const socketColorMatch: Readonly<Record<string, readonly string[]>> = {
  red: ['red', 'purple', 'orange', 'prismatic'],
  yellow: ['yellow', 'orange', 'green', 'prismatic'],
  blue: ['blue', 'purple', 'green', 'prismatic'],
  meta: ['meta'],
  prismatic: ['red', 'yellow', 'blue', 'meta', 'prismatic', 'purple', 'orange', 'green'],
};

/** Display colour of each gem colour word. */
export const gemDisplayColors: Readonly<Record<string, string>> = {
  red: '#ff4444',
  yellow: '#ffcc00',
  blue: '#4499ff',
  meta: '#88aaee',
  prismatic: '#aaffaa',
  purple: '#cc66ee',
  orange: '#ff9944',
  green: '#66ee66',
};

export function gemColor(color: string): string {
  return Object.hasOwn(gemDisplayColors, color) ? gemDisplayColors[color] : '#cccccc';
}

/** Tooltip HTML by "{expansion}:{item id}", successful replies only, for as
 *  long as the page lives. */
export const itemTooltipCache = new Map<string, string>();

export function tooltipKey(expansion: string, itemId: number): string {
  return `${expansion}:${itemId}`;
}

// Markup kept from outside HTML: text, tables, links, spans with their
// classes and images. Anything that runs, loads a document or restyles the
// page goes; inline styles too, so a tooltip cannot cover the window.
const PURIFY_CONFIG = {
  ALLOWED_TAGS: [
    'a', 'b', 'br', 'div', 'em', 'i', 'img', 'li', 'p', 'small', 'span', 'strong', 'sub', 'sup',
    'table', 'tbody', 'td', 'th', 'thead', 'tr', 'ul', 'ol', 'u', 'font', 'h1', 'h2', 'h3', 'h4',
  ],
  ALLOWED_ATTR: ['class', 'href', 'src', 'alt', 'title', 'width', 'height', 'colspan', 'rowspan', 'color'],
  ALLOW_DATA_ATTR: false,
  ALLOWED_URI_REGEXP: /^(?:https?:|#|\/(?!\/))/i,
};

function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** The shared sanitiser of outside tooltip markup: text, tables, links,
 *  classed spans and images stay; whatever runs, loads a document or carries
 *  an inline style goes. Markup it refuses to clean (trees nested past the
 *  parser's limits) comes out as its plain text. */
export function sanitizeTooltipHtml(html: string): string {
  // Handler and style attributes are renamed before any parsing: the parser
  // reports each one to the page's policy, even in an inert document. The
  // renamed data- attributes are then dropped with everything else.
  const renamed = html.replace(/<[a-zA-Z][^>]*>/g, (tag) => tag.replace(/([\s/])(on[a-z0-9_-]*|style)(\s*=)/gi, '$1data-dropped-$2$3'));
  try {
    return DOMPurify.sanitize(renamed, PURIFY_CONFIG) as unknown as string;
  } catch {
    return escapeHtml(parse(renamed)?.body.textContent ?? '');
  }
}

function parse(html: string): Document | null {
  try {
    return new DOMParser().parseFromString(html, 'text/html');
  } catch {
    return null;
  }
}

function q2Span(doc: Document, text: string): HTMLSpanElement {
  const span = doc.createElement('span');
  span.className = 'q2';
  span.textContent = text;
  return span;
}

function socketAnchors(doc: Document): HTMLAnchorElement[] {
  return [...doc.querySelectorAll('a')].filter((a) => a.className.includes('socket-'));
}

function addEnchant(html: string, enchant: CachedEnchant): string {
  const doc = parse(html);
  if (!doc) return html;
  const line = q2Span(doc, `Enchanted: ${enchant.description}`);
  const br = doc.createElement('br');
  const anchor = socketAnchors(doc)[0];
  let before: Node | undefined = anchor;
  if (!before) {
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n.nodeValue?.includes('Durability')) {
        before = n;
        break;
      }
    }
  }
  if (before?.parentNode) {
    before.parentNode.insertBefore(line, before);
    before.parentNode.insertBefore(br, before);
  } else {
    doc.body.append(br, line);
  }
  return doc.body.innerHTML;
}

const SOCKET_COLORS = ['red', 'yellow', 'blue', 'meta', 'prismatic'] as const;

function gemMark(doc: Document, gem: CachedGem): HTMLElement {
  const src = gem.icon_slug && gem.icon_slug !== 'inv_jewelcrafting_gem_01' ? gameIconUrl(gem.icon_slug) : '';
  if (src) {
    const img = doc.createElement('img');
    img.src = src;
    img.className = 'gem-tooltip-icon';
    img.alt = '';
    img.width = 14;
    img.height = 14;
    return img;
  }
  const dot = doc.createElement('span');
  dot.className = Object.hasOwn(gemDisplayColors, gem.color) ? `gem-dot gem-dot-${gem.color}` : 'gem-dot';
  dot.textContent = '◆';
  return dot;
}

function addGems(html: string, gems: readonly (CachedGem | null | undefined)[]): string {
  const doc = parse(html);
  if (!doc) return html;
  const sockets = socketAnchors(doc).filter((a) => SOCKET_COLORS.some((c) => a.classList.contains(`socket-${c}`)));
  if (!sockets.length) return html;
  let unmatched = false;
  sockets.forEach((socket, i) => {
    const gem = gems[i];
    if (!gem) {
      unmatched = true;
      return;
    }
    const color = SOCKET_COLORS.find((c) => socket.classList.contains(`socket-${c}`))!;
    if (!socketColorMatch[color].includes(gem.color)) unmatched = true;
    socket.replaceWith(gemMark(doc, gem), doc.createTextNode(' '), q2Span(doc, gem.stats));
  });
  if (gems.length === sockets.length && !unmatched) {
    const bonus = [...doc.querySelectorAll('span.q0')].find((s) => (s.textContent ?? '').trim().startsWith('Socket Bonus'));
    if (bonus) {
      bonus.classList.remove('q0');
      bonus.classList.add('q2');
    }
  }
  return doc.body.innerHTML;
}

/** Outside tooltip HTML, cleaned, with the chosen enchant and gems written in. */
export function completeTooltip(
  raw: string,
  gems: readonly (CachedGem | null | undefined)[] = [],
  enchant: CachedEnchant | null = null,
): string {
  let html = sanitizeTooltipHtml(raw);
  if (enchant) html = addEnchant(html, enchant);
  if (gems.length) html = addGems(html, gems);
  // The additions are built as elements and text, and the whole passes the
  // sanitiser once more before the page parses it again.
  return sanitizeTooltipHtml(html);
}

/** The box's corner for a pointer at (x, y): right of the pointer unless it
 *  would pass the window's right edge, always 4 pixels inside the window. */
export function placeTooltip(
  x: number,
  y: number,
  w: number,
  h: number,
  W: number,
  H: number,
): { left: number; top: number } {
  let left = x + 12;
  if (x + 12 + w > W - 4) left = x - w - 12;
  left = Math.max(4, Math.min(left, W - w - 4));
  const top = Math.max(4, Math.min(y, H - h - 4));
  return { left, top };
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
