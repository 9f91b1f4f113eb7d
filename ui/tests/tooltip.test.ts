import { describe, expect, it } from 'vitest';
import { placeTooltip, spellTooltip, spellTooltipCache } from '../src/lib/tooltip';
import { fakeNative } from './fakeNative';

describe('tooltip placement', () => {
  it.each<[string, [number, number, number, number], { left: number; top: number }]>([
    ['right of the pointer', [100, 100, 200, 80], { left: 112, top: 100 }],
    ['flipped left near the right edge', [900, 100, 200, 80], { left: 688, top: 100 }],
    ['held 4 inside the left edge when flipped too far', [150, 100, 200, 80], { left: 162, top: 100 }],
    ['pushed up near the bottom', [100, 700, 200, 80], { left: 112, top: 684 }],
    ['a box taller than the window sits at 4', [100, 300, 200, 900], { left: 112, top: 4 }],
  ])('%s', (_why, [x, y, w, h], want) => {
    expect(placeTooltip(x, y, w, h, 1000, 768)).toEqual(want);
  });
});

describe('spell tooltips', () => {
  it('asks once per spell and expansion; a failure is not remembered; no spell asks nothing', async () => {
    spellTooltipCache.clear();
    let fail = true;
    const native = fakeNative({
      fetch_spell_tooltip: () => (fail ? { ok: false, value: 'orchestrator API error: timeout' } : { ok: true, value: '<b>Charge</b>' }),
    });
    expect(await spellTooltip(100, 'wotlk')).toBeNull();
    fail = false;
    expect(await spellTooltip(100, 'wotlk')).toBe('<b>Charge</b>');
    expect(await spellTooltip(100, 'wotlk')).toBe('<b>Charge</b>');
    expect(await spellTooltip(100, 'tbc')).toBe('<b>Charge</b>');
    expect(await spellTooltip(0, 'wotlk')).toBeNull();
    expect(native.calls).toEqual([
      ['fetch_spell_tooltip', { spellId: 100, expansion: 'wotlk' }],
      ['fetch_spell_tooltip', { spellId: 100, expansion: 'wotlk' }],
      ['fetch_spell_tooltip', { spellId: 100, expansion: 'tbc' }],
    ]);
    expect([...spellTooltipCache.keys()]).toEqual(['wotlk:100', 'tbc:100']);
  });
});
