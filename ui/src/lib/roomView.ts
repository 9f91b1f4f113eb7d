// The room view's derived values: flags of the toolbar, the status line,
// the boot countdown and the launch rule.
import { DEFAULT_BOOT_SECONDS, MIN_BOOT_SAMPLES } from './constants';
import type { BootEtaResponse, RoomState, RoomStatus } from './types';

export interface RoomFlags {
  creator: boolean;
  readyCount: number;
  live: boolean;
  ember: boolean;
  failed: boolean;
}

/** At least the minimum of players, and every one of them ready. */
export function allReady(readyCount: number, total: number, minPlayers: number): boolean {
  return total >= minPlayers && readyCount === total;
}

export function roomFlags(room: RoomStatus, myId: string | null): RoomFlags {
  const readyCount = room.players.filter((p) => p.ready).length;
  const everyoneReady = allReady(readyCount, room.players.length, room.min_players);
  return {
    creator: myId !== null && myId === room.creator_id,
    readyCount,
    live: room.state === 'ready' || room.state === 'active',
    ember: (room.state === 'ready_check' && everyoneReady) || (room.state === 'starting' && !room.started_at),
    failed: room.state === 'failed',
  };
}

/** The room can be launched by its creator. */
export function launchable(room: RoomStatus): boolean {
  const readyCount = room.players.filter((p) => p.ready).length;
  return allReady(readyCount, room.players.length, room.min_players) && room.state === 'starting';
}

/** Expected boot duration and the median to show, from the estimate. */
export function bootExpectation(eta: BootEtaResponse | null): { expected: number; median: number | null } {
  if (eta && eta.median_sec != null && eta.sample_count >= MIN_BOOT_SAMPLES) return { expected: eta.median_sec, median: eta.median_sec };
  return { expected: DEFAULT_BOOT_SECONDS, median: null };
}

/** Seconds left (rounded up) and the bar's fill in per cent. */
export function bootCountdown(nowMs: number, startedAt: number, expectedSec: number): { remaining: number; percent: number } {
  const elapsed = (nowMs - startedAt * 1000) / 1000;
  const remaining = Math.ceil(Math.max(0, expectedSec - elapsed));
  const percent = expectedSec > 0 ? Math.max(0, Math.min(100, (elapsed / expectedSec) * 100)) : 100;
  return { remaining, percent };
}

export type StatusLine =
  | { kind: 'preparing' }
  | { kind: 'all-ready' }
  | { kind: 'awaiting-launch' }
  | { kind: 'booting' }
  | { kind: 'live' }
  | { kind: 'failed' }
  | { kind: 'none' };

/** Which one line the status bar shows. */
export function statusLine(
  state: RoomState,
  readyCount: number,
  total: number,
  minPlayers: number,
  startedAt: number | null | undefined,
): StatusLine {
  if (state === 'waiting_for_players') return { kind: 'preparing' };
  if (state === 'ready_check' && allReady(readyCount, total, minPlayers)) return { kind: 'all-ready' };
  if (state === 'starting') return startedAt ? { kind: 'booting' } : { kind: 'awaiting-launch' };
  if (state === 'ready' || state === 'active') return { kind: 'live' };
  if (state === 'failed') return { kind: 'failed' };
  return { kind: 'none' };
}
