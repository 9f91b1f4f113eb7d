import { describe, expect, it } from 'vitest';
import { UpdaterStore, type CheckResult } from '../src/lib/updaterStore.svelte';

const found = (log: string[], failAt?: 'download' | 'install'): CheckResult => ({
  available: true,
  version: '0.1.5',
  body: '',
  download: async () => {
    log.push('download');
    if (failAt === 'download') throw new Error('network down');
  },
  install: async () => {
    log.push('install');
    if (failAt === 'install') throw 'signature mismatch';
  },
});

describe('update flow', () => {
  it('goes to up-to-date when nothing newer exists and keeps earlier update fields', async () => {
    const s = new UpdaterStore();
    await s.check(async () => found([]));
    await s.check(async () => ({ available: false, version: '', body: null, download: async () => {}, install: async () => {} }));
    expect(s.state).toBe('up-to-date');
    expect(s.availableVersion).toBe('0.1.5');
    expect(s.hasUpdate).toBe(false);
  });

  it.each([
    ['an error object', () => Promise.reject(new Error('endpoint unreachable')), 'endpoint unreachable'],
    ['a text', () => Promise.reject('manifest invalid'), 'manifest invalid'],
  ])('a check rejected with %s ends in error with its message', async (_n, fetcher, message) => {
    const s = new UpdaterStore();
    await s.check(fetcher as () => Promise<CheckResult>);
    expect([s.state, s.errorMessage]).toEqual(['error', message]);
  });

  it('downloads then installs the found update, and does nothing unless one is available', async () => {
    const log: string[] = [];
    const s = new UpdaterStore();
    await s.applyUpdate();
    expect(s.state).toBe('idle');
    await s.check(async () => found(log));
    expect([s.state, s.hasUpdate]).toEqual(['available', true]);
    await s.applyUpdate();
    expect(log).toEqual(['download', 'install']);
    expect(s.state).toBe('ready');
    await s.applyUpdate();
    expect(log).toEqual(['download', 'install']);
  });

  it.each([
    ['download', ['download'], 'network down'],
    ['install', ['download', 'install'], 'signature mismatch'],
  ] as const)('a failing %s ends in error', async (failAt, steps, message) => {
    const log: string[] = [];
    const s = new UpdaterStore();
    await s.check(async () => found(log, failAt));
    await s.applyUpdate();
    expect(log).toEqual(steps);
    expect([s.state, s.errorMessage]).toEqual(['error', message]);
  });
});
