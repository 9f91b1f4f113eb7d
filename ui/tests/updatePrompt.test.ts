import { describe, expect, it } from 'vitest';
import pkg from '../package.json';
import { UI_VERSION, UpdaterStore, type CheckResult, type UpdaterState } from '../src/lib/updaterStore.svelte';
import { badgeClick, badgeLabel, badgeLight } from '../src/lib/updatePrompt';

const nothing = async () => {};
const none: CheckResult = { available: false, version: '', body: null, download: nothing, install: nothing };
const found = (version: string): CheckResult => ({ available: true, version, body: 'notes', download: nothing, install: nothing });

const settled = () => new Promise((r) => setTimeout(r, 0));

/** A fetcher whose answer the test gives later. */
function deferred() {
  let settle!: { resolve: (r: CheckResult) => void; reject: (e: unknown) => void };
  const promise = new Promise<CheckResult>((resolve, reject) => (settle = { resolve, reject }));
  return { fetcher: () => promise, ...settle };
}

describe('update badge', () => {
  const row = (state: UpdaterState, availableVersion: string | null, errorMessage: string | null) => ({
    state,
    hasUpdate: state === 'available' || state === 'downloading' || state === 'ready',
    availableVersion,
    errorMessage,
  });

  it.each([
    [row('idle', null, null), `À jour (v${UI_VERSION})`, 'fine'],
    [row('checking', null, null), 'Vérification…', 'fine'],
    [row('up-to-date', '0.1.5', null), 'À jour (v0.1.4)', 'fine'],
    [row('available', '0.1.5', null), 'v0.1.5 disponible — clic pour installer', 'update'],
    [row('downloading', '0.1.5', null), 'v0.1.5 disponible — clic pour installer', 'update'],
    [row('ready', '0.1.5', null), 'v0.1.5 disponible — clic pour installer', 'update'],
    [row('error', null, 'error sending request'), 'Vérification échouée: error sending request', 'failed'],
    [row('error', null, ''), 'Vérification échouée', 'failed'],
    [row('error', null, null), 'Vérification échouée', 'failed'],
  ])('%o reads "%s" with the %s light', (source, label, light) => {
    expect(badgeLabel(source)).toBe(label);
    expect(badgeLight(source)).toBe(light);
  });

  it('the version shown is the UI package version', () => {
    expect(UI_VERSION).toBe(pkg.version);
  });

  it('a click opens the dialog while an update is known, and checks again otherwise', async () => {
    const s = new UpdaterStore();
    let opened = 0;
    let asked = 0;
    const fetcher = async () => (++asked === 1 ? none : found('0.1.5'));
    badgeClick(s, fetcher, () => opened++);
    await settled();
    expect([s.state, asked, opened]).toEqual(['up-to-date', 1, 0]);
    badgeClick(s, fetcher, () => opened++);
    await settled();
    expect([s.state, asked, opened]).toEqual(['available', 2, 0]);
    badgeClick(s, fetcher, () => opened++);
    expect([s.state, asked, opened]).toEqual(['available', 2, 1]);
  });
});

describe('overlapping and repeated checks', () => {
  it.each([
    ['the update answers last', 'available'],
    ['nothing-newer answers last', 'up-to-date'],
  ] as const)('two running checks: %s, so it decides', async (order, final) => {
    const s = new UpdaterStore();
    const first = deferred();
    const second = deferred();
    const a = s.check(first.fetcher);
    const b = s.check(second.fetcher);
    expect(s.state).toBe('checking');
    if (order === 'the update answers last') {
      second.resolve(none);
      await b;
      first.resolve(found('0.1.5'));
      await a;
    } else {
      first.resolve(found('0.1.5'));
      await a;
      second.resolve(none);
      await b;
    }
    expect(s.state).toBe(final);
  });

  it('a new check after a failure clears the message while it runs and can succeed', async () => {
    const s = new UpdaterStore();
    await s.check(() => Promise.reject(new Error('error sending request')));
    expect(s.errorMessage).toBe('error sending request');
    const next = deferred();
    const running = s.check(next.fetcher);
    expect([s.state, s.errorMessage]).toEqual(['checking', null]);
    next.resolve(found('0.2.0'));
    await running;
    expect([s.state, s.availableVersion, s.releaseNotes, s.hasUpdate]).toEqual(['available', '0.2.0', 'notes', true]);
  });

  it('after a failed install a new check can offer the update again, and applying it runs the new one', async () => {
    const log: string[] = [];
    const s = new UpdaterStore();
    await s.check(async () => ({ ...found('0.1.5'), install: () => Promise.reject('install failed') }));
    await s.applyUpdate();
    expect([s.state, s.errorMessage, s.hasUpdate]).toEqual(['error', 'install failed', false]);
    await s.applyUpdate();
    expect(s.state).toBe('error');
    await s.check(async () => ({ ...found('0.1.6'), download: async () => void log.push('download'), install: async () => void log.push('install') }));
    await s.applyUpdate();
    expect([s.state, s.availableVersion, log]).toEqual(['ready', '0.1.6', ['download', 'install']]);
  });

  it('applying waits for the download before installing, and stays downloading until the install returns', async () => {
    const s = new UpdaterStore();
    const gates: Array<() => void> = [];
    const gate = (name: string, log: string[]) => () =>
      new Promise<void>((resolve) => gates.push(() => (log.push(name), resolve())));
    const log: string[] = [];
    await s.check(async () => ({ ...found('0.1.5'), download: gate('download', log), install: gate('install', log) }));
    const applying = s.applyUpdate();
    expect([s.state, gates.length]).toEqual(['downloading', 1]);
    gates[0]();
    await new Promise((r) => setTimeout(r, 0));
    expect([s.state, gates.length, log]).toEqual(['downloading', 2, ['download']]);
    gates[1]();
    await applying;
    expect([s.state, log]).toEqual(['ready', ['download', 'install']]);
  });
});
