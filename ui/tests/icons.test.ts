import { describe, expect, it } from 'vitest';
import { classIconUrl, raceIconUrl } from '../src/lib/icons';
import { classInfo, classOrder, raceInfo, raceOrder } from '../src/lib/gameData';

describe('class and race pictures', () => {
  it('every class and race of the tables has its own picture', () => {
    const urls = [...classOrder.map(classIconUrl), ...raceOrder.map(raceIconUrl)];
    expect(urls.every((u) => typeof u === 'string' && u.length > 0)).toBe(true);
    expect(new Set(urls).size).toBe(20);
    for (const id of classOrder) expect(classIconUrl(id)).toContain(classInfo[id].icon);
    for (const id of raceOrder) expect(raceIconUrl(id)).toContain(raceInfo[id].icon);
  });

  it.each([0, 10, 12, -1, Number.NaN])('class id %s has no picture', (id) => {
    expect(classIconUrl(id)).toBeUndefined();
  });

  it.each([0, 9, 12])('race id %s has no picture', (id) => {
    expect(raceIconUrl(id)).toBeUndefined();
  });
});
