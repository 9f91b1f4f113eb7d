import { describe, expect, it } from 'vitest';
import { ClientPageModel, progressPercent, type CardState } from '../src/lib/clientPage.svelte';
import type { ClientStatus, DownloadProgress, DownloadState } from '../src/lib/types';

const status = (wotlk: boolean, tbc: boolean): ClientStatus[] => [
  { expansion: 'wotlk', path: 'C:\\Games\\wotlk', present: wotlk },
  { expansion: 'tbc', path: '/home/u/clients/tbc', present: tbc },
  { expansion: 'vanilla', path: '/home/u/clients/vanilla', present: true },
  { expansion: 'cataclysm', path: '/home/u/clients/cataclysm', present: true },
];

const ev = (state: DownloadState, bytes_done = 0, bytes_total = 0, message = ''): DownloadProgress => ({
  state,
  bytes_done,
  bytes_total,
  message,
});

describe('progressPercent', () => {
  it.each([
    [52428800, 104857600, '50.0%'],
    [0, 0, '0%'],
    [123, 0, '0%'],
    [1, 3, '33.3%'],
    [100, 100, '100.0%'],
  ])('%i of %i bytes fills %s', (done, total, width) => {
    expect(progressPercent({ bytes_done: done, bytes_total: total })).toBe(width);
  });
});

describe('client cards', () => {
  it('start missing and follow the status list; only wotlk and tbc are used', () => {
    const m = new ClientPageModel();
    expect(m.cards.wotlk.state).toBe('idle_missing');
    m.applyStatus(status(true, false));
    expect([m.cards.wotlk.state, m.cards.tbc.state]).toEqual(['idle_found', 'idle_missing']);
    expect(m.pathOf('wotlk')).toBe('C:\\Games\\wotlk');
    m.applyStatus(status(false, true));
    expect([m.cards.wotlk.state, m.cards.tbc.state]).toEqual(['idle_missing', 'idle_found']);
  });

  // Each row: events after starting a wotlk download → card state, whether a
  // refresh is due after the last event, message, still the active download.
  it.each<[string, DownloadProgress[], CardState, boolean, string, boolean]>([
    ['progress', [ev('downloading', 0, 0, 'Connexion au serveur…'), ev('downloading', 10, 20, '0 MB / 0 MB')], 'downloading', false, '', true],
    ['extraction', [ev('downloading', 5, 5), ev('extracting', 0, 0, 'Extraction en cours…')], 'extracting', false, '', true],
    ['back to downloading', [ev('extracting'), ev('downloading', 1, 2)], 'downloading', false, '', true],
    ['done', [ev('extracting'), ev('done', 0, 0, 'Client installé !')], 'idle_found', true, '', false],
    ['error', [ev('downloading', 5, 10), ev('error', 5, 10, 'connection reset')], 'error', false, 'connection reset', false],
    ['rar', [ev('rar_manual', 9, 9, 'Téléchargement OK (0 MB).')], 'rar_manual', false, 'Téléchargement OK (0 MB).', false],
    ['unknown state word', [ev('weird' as DownloadState, 1, 2)], 'downloading', false, '', true],
  ])('%s', (_name, events, state, refresh, message, stillActive) => {
    const m = new ClientPageModel();
    m.startDownload('wotlk');
    let due = false;
    for (const e of events) due = m.applyProgress(e);
    expect(m.cards.wotlk.state).toBe(state);
    expect(due).toBe(refresh);
    expect(m.cards.wotlk.message).toBe(message);
    expect(m.activeDownload).toBe(stillActive ? 'wotlk' : null);
    expect(m.cards.tbc.state).toBe('idle_missing');
  });

  it('keeps the last payload while downloading and drops it when the download ends', () => {
    const m = new ClientPageModel();
    m.startDownload('tbc');
    m.applyProgress(ev('downloading', 3, 4, '0 MB / 0 MB'));
    expect(m.cards.tbc.progress).toEqual(ev('downloading', 3, 4, '0 MB / 0 MB'));
    m.applyProgress(ev('error', 0, 0, 'boom'));
    expect(m.cards.tbc.progress).toBeNull();
  });

  it('ignores events while no download was started from this page', () => {
    const m = new ClientPageModel();
    expect(m.applyProgress(ev('done'))).toBe(false);
    expect(m.cards.wotlk.state).toBe('idle_missing');
    expect(m.cards.tbc.state).toBe('idle_missing');
  });

  it('sends every event to the download started last', () => {
    const m = new ClientPageModel();
    m.startDownload('wotlk');
    m.applyProgress(ev('downloading', 1, 10, 'w'));
    m.startDownload('tbc');
    m.applyProgress(ev('downloading', 2, 10, 't'));
    m.applyProgress(ev('rar_manual', 10, 10, 'extract it'));
    expect(m.cards.tbc.state).toBe('rar_manual');
    expect(m.cards.wotlk.state).toBe('downloading');
    expect(m.cards.wotlk.progress?.message).toBe('w');
  });

  it('a refresh leaves busy and manual cards alone but clears an error', () => {
    const m = new ClientPageModel();
    m.startDownload('wotlk');
    m.applyProgress(ev('extracting'));
    m.startDownload('tbc');
    m.applyProgress(ev('rar_manual', 1, 1, 'manual'));
    m.applyStatus(status(true, true));
    expect([m.cards.wotlk.state, m.cards.tbc.state]).toEqual(['extracting', 'rar_manual']);

    const n = new ClientPageModel();
    n.startDownload('wotlk');
    n.applyProgress(ev('error', 0, 0, 'bad zip'));
    n.applyStatus(status(false, false));
    expect(n.cards.wotlk.state).toBe('idle_missing');
  });

  it('after "done" the card shows installed only when the refresh finds the client', () => {
    const m = new ClientPageModel();
    m.startDownload('wotlk');
    expect(m.applyProgress(ev('done'))).toBe(true);
    m.applyStatus(status(false, false));
    expect(m.cards.wotlk.state).toBe('idle_missing');
  });

  it('a retry starts afresh', () => {
    const m = new ClientPageModel();
    m.startDownload('wotlk');
    m.applyProgress(ev('error', 0, 0, 'boom'));
    m.startDownload('wotlk');
    expect(m.cards.wotlk).toEqual({ state: 'downloading', progress: null, message: '' });
    expect(m.activeDownload).toBe('wotlk');
  });

  it('a download rejected before any event shows the error on its card and offers a retry', () => {
    const m = new ClientPageModel();
    m.startDownload('tbc');
    m.downloadRejected('tbc', 'io error: Permission denied (os error 13)');
    expect(m.cards.tbc).toEqual({ state: 'error', progress: null, message: 'io error: Permission denied (os error 13)' });
    expect(m.activeDownload).toBeNull();
  });

  it.each<[string, (m: ClientPageModel) => void]>([
    ['after a progress event', (m) => m.applyProgress(ev('downloading', 1, 10, '1 MB'))],
    ['after the error event told it', (m) => m.applyProgress(ev('error', 0, 0, 'invalid zip: bad header'))],
    ['after another download started', (m) => m.startDownload('tbc')],
  ])('a late rejection changes nothing %s', (_why, step) => {
    const m = new ClientPageModel();
    m.startDownload('wotlk');
    step(m);
    const before = JSON.stringify(m.cards);
    m.downloadRejected('wotlk', 'late');
    expect(JSON.stringify(m.cards)).toBe(before);
  });
});
