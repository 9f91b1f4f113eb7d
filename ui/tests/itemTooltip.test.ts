// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { completeTooltip, placeTooltip, sanitizeTooltipHtml } from '../src/lib/tooltip';
import type { CachedEnchant, CachedGem } from '../src/lib/types';

const gem = (color: string, stats = `+10 ${color}`, icon_slug = 'inv_jewelcrafting_gem_37'): CachedGem => ({
  item_entry: 40000 + color.length,
  enchant_id: 1,
  name: `${color} gem`,
  color,
  icon_slug,
  stats,
});
const enchant: CachedEnchant = { id: 3789, name: 'Berserking', applicable_slots: [13], description: '+400 <b>AP</b>', icon_slug: '', power_rank: 1 };

const TWO_SOCKETS =
  '<table><tr><td><b class="q4">Helm</b><br>' +
  '<a href="/items/gems" class="socket-meta gem">Meta Socket</a><br>' +
  '<a href="/items/gems" class="socket-red gem">Red Socket</a><br>' +
  '<span class="q0">Socket Bonus: +6 Strength</span><br>Durability 100 / 100</td></tr></table>';

function dom(html: string): HTMLElement {
  const div = document.createElement('div');
  div.innerHTML = html;
  return div;
}

describe('sanitiser', () => {
  it.each([
    ['<script>alert(1)</script><b>x</b>', 'script'],
    ['<img src="https://x/a.jpg" onerror="alert(1)">', 'onerror'],
    ['<a href="javascript:alert(1)" class="socket-red">s</a>', 'javascript:'],
    ['<a href="JaVaScRiPt&colon;alert(1)">s</a>', 'alert'],
    ['<iframe src="https://evil"></iframe>', 'iframe'],
    ['<object data="x.swf"></object><embed src="x">', 'object'],
    ['<svg><script>alert(1)</script></svg>', 'script'],
    ['<span style="position:fixed;inset:0">cover</span>', 'style'],
    ['<form action="https://evil"><input name=p></form>', 'form'],
    ['<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>', 'onerror'],
    ['<noscript><p title="</noscript><img src=x onerror=alert(1)>">', 'onerror'],
    ['<meta http-equiv="refresh" content="0;url=https://evil">', 'refresh'],
    ['<div onmouseover="alert(1)" data-x="1">t</div>', 'onmouseover'],
  ])('%s loses %s', (html, bad) => {
    expect(sanitizeTooltipHtml(html).toLowerCase()).not.toContain(bad.toLowerCase());
  });

  it('keeps text, tables, links, classed spans and images', () => {
    const kept = dom(sanitizeTooltipHtml(TWO_SOCKETS + '<img src="https://wow.example/icon.jpg" alt="">'));
    expect(kept.querySelectorAll('a.socket-red, a.socket-meta, span.q0, table td, img')).toHaveLength(5);
    expect(kept.textContent).toContain('Durability 100 / 100');
  });
});

describe('tooltip completion', () => {
  it('the enchant line goes before the first socket', () => {
    const out = dom(completeTooltip(TWO_SOCKETS, [], enchant));
    const line = out.querySelector('span.q2')!;
    expect(line.textContent).toBe('Enchanted: +400 <b>AP</b>');
    expect(line.nextElementSibling?.tagName).toBe('BR');
    expect(line.nextElementSibling?.nextElementSibling?.className).toContain('socket-meta');
  });

  it('without sockets it goes before "Durability", else at the end after a line break', () => {
    const html = completeTooltip('<b>Ring</b><br>Durability 50 / 50', [], enchant);
    expect(html).toMatch(/<span class="q2">Enchanted: \+400 &lt;b&gt;AP&lt;\/b&gt;<\/span><br>Durability/);
    expect(completeTooltip('<b>Ring</b>', [], enchant)).toBe('<b>Ring</b><br><span class="q2">Enchanted: +400 &lt;b&gt;AP&lt;/b&gt;</span>');
  });

  it.each<[string, (CachedGem | null)[], boolean]>([
    ['every socket filled with a fitting gem', [gem('meta'), gem('purple')], true],
    ['prismatic fits red', [gem('meta'), gem('prismatic')], true],
    ['one socket empty', [gem('meta'), null], false],
    ['a gem of the wrong colour', [gem('meta'), gem('blue')], false],
    ['a non-meta gem in the meta socket', [gem('red'), gem('red')], false],
    ['fewer gems than sockets', [gem('meta')], false],
    ['more gems than sockets', [gem('meta'), gem('red'), gem('red')], false],
  ])('%s: socket bonus active = %s', (_n, gems, active) => {
    const out = dom(completeTooltip(TWO_SOCKETS, gems));
    const bonus = [...out.querySelectorAll('span')].find((s) => s.textContent?.startsWith('Socket Bonus'))!;
    expect(bonus.className).toBe(active ? 'q2' : 'q0');
  });

  it('a gem replaces its socket with its mark and stats; an empty position keeps the socket', () => {
    const out = dom(completeTooltip(TWO_SOCKETS, [null, gem('red', '+20 Strength')]));
    expect(out.querySelector('a.socket-meta')).not.toBeNull();
    expect(out.querySelector('a.socket-red')).toBeNull();
    const icon = out.querySelector('img.gem-tooltip-icon') as HTMLImageElement;
    expect(icon.getAttribute('src')).toMatch(/^https:\/\/.*\/inv_jewelcrafting_gem_37\.jpg$/);
    expect(icon.getAttribute('alt')).toBe('');
    expect(icon.nextSibling?.textContent).toBe(' ');
    expect(icon.nextSibling?.nextSibling?.textContent).toBe('+20 Strength');
  });

  it.each(['inv_jewelcrafting_gem_01', '', '../../evil', 'a/b'])('a gem with the icon "%s" shows the coloured diamond', (slug) => {
    const out = dom(completeTooltip(TWO_SOCKETS, [gem('meta', 'x', slug)]));
    expect(out.querySelector('img')).toBeNull();
    const dot = out.querySelector('span.gem-dot')!;
    expect(dot.className).toBe('gem-dot gem-dot-meta');
    expect(dot.textContent).toBe('◆');
  });

  it('hostile gem and enchant texts stay text', () => {
    const evil = gem('red"><img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>', '');
    const html = completeTooltip(TWO_SOCKETS, [evil, evil], { ...enchant, description: '<script>alert(1)</script>' });
    const out = dom(html);
    expect(out.querySelectorAll('script, [onerror]')).toHaveLength(0);
    expect(out.textContent).toContain('<img src=x onerror=alert(1)>');
    expect(out.querySelector('span.gem-dot')?.className).toBe('gem-dot');
  });

  it('deeply nested and huge input does not throw', () => {
    const deep = '<span>'.repeat(1000) + 'x' + '</span>'.repeat(1000);
    expect(dom(completeTooltip(deep, [gem('red')], enchant)).textContent).toContain('x');
    expect(completeTooltip('a'.repeat(200_000)).length).toBeGreaterThanOrEqual(200_000);
  });
});

describe('placement', () => {
  it.each([
    ['beside the pointer', [100, 100, 200, 80, 1000, 800], { left: 112, top: 100 }],
    ['flipped left near the right edge', [900, 100, 200, 80, 1000, 800], { left: 688, top: 100 }],
    ['held inside when flipping would pass the left edge', [150, 100, 200, 80, 300, 800], { left: 4, top: 100 }],
    ['moved up near the bottom', [100, 780, 200, 80, 1000, 800], { left: 112, top: 716 }],
    ['at 4 when larger than the window', [100, 100, 2000, 2000, 1000, 800], { left: 4, top: 4 }],
    ['kept 4 pixels from the top', [100, -50, 200, 80, 1000, 800], { left: 112, top: 4 }],
  ])('%s', (_n, [x, y, w, h, W, H], expected) => {
    expect(placeTooltip(x, y, w, h, W, H)).toEqual(expected);
  });
});
