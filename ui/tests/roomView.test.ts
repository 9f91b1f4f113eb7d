import { describe, expect, it } from 'vitest';
import { bootCountdown, bootExpectation, launchable, roomFlags, statusLine } from '../src/lib/roomView';
import type { RoomSlot, RoomState, RoomStatus } from '../src/lib/types';

const room = (state: RoomState, ready: boolean[], extra: Partial<RoomStatus> = {}): RoomStatus =>
  ({
    id: 'r',
    state,
    players: ready.map((r, i) => ({ player_id: `p${i}`, ready: r }) as RoomSlot),
    min_players: 2,
    size: 10,
    started_at: null,
    creator_id: 'p0',
    ...extra,
  }) as RoomStatus;

describe('boot countdown', () => {
  it('uses the median only from 3 samples on', () => {
    expect(bootExpectation({ median_sec: 40, sample_count: 5 })).toEqual({ expected: 40, median: 40 });
    expect(bootExpectation({ median_sec: 40, sample_count: 2 })).toEqual({ expected: 30, median: null });
    expect(bootExpectation({ median_sec: null, sample_count: 9 })).toEqual({ expected: 30, median: null });
    expect(bootExpectation(null)).toEqual({ expected: 30, median: null });
  });

  it.each([
    [10_000, 40, 30, 25],
    [10_500, 40, 30, 26.25],
    [45_000, 40, 0, 100],
    [0, 30, 30, 0],
  ])('%i ms after the start of a %i s boot: %i s left, bar at %f%%', (elapsedMs, expected, remaining, percent) => {
    const startedAt = 1_700_000_000;
    expect(bootCountdown(startedAt * 1000 + elapsedMs, startedAt, expected)).toEqual({ remaining, percent });
  });
});

describe('status line and toolbar', () => {
  it.each<[RoomState, boolean[], number | null, string]>([
    ['waiting_for_players', [false], null, 'preparing'],
    ['ready_check', [true, true], null, 'all-ready'],
    ['ready_check', [true], null, 'none'],
    ['ready_check', [true, false], null, 'none'],
    ['starting', [true, true], null, 'awaiting-launch'],
    ['starting', [true, true], 1_700_000_000, 'booting'],
    ['ready', [], null, 'live'],
    ['active', [], null, 'live'],
    ['failed', [], null, 'failed'],
    ['ended', [], null, 'none'],
    ['stopping', [], null, 'none'],
  ])('%s with %j, started %j: %s', (state, ready, startedAt, kind) => {
    expect(statusLine(state, ready.filter(Boolean).length, ready.length, 2, startedAt).kind).toBe(kind);
  });

  it('glows in an all-ready check and before the server start, and only the creator may launch once all are ready in "starting"', () => {
    expect(roomFlags(room('ready_check', [true, true]), 'p0')).toMatchObject({ creator: true, ember: true, live: false, readyCount: 2 });
    expect(roomFlags(room('ready_check', [true]), 'p1')).toMatchObject({ creator: false, ember: false });
    expect(roomFlags(room('starting', [true, true], { started_at: 5 }), null)).toMatchObject({ ember: false, creator: false });
    expect(launchable(room('starting', [true, true]))).toBe(true);
    expect(launchable(room('starting', [true]))).toBe(false);
    expect(launchable(room('ready_check', [true, true]))).toBe(false);
  });
});
