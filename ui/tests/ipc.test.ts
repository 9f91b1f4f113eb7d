import { describe, expect, it } from 'vitest';
import { Bridge, Channel, pageEntry, type Transport } from '../src/lib/ipc';

/** A transport that records every message and lets the test answer. */
function harness() {
  const sent: { id: number; cmd: string; args: Record<string, unknown> }[] = [];
  let failWith: unknown = null;
  const transport: Transport = {
    post(message) {
      if (failWith !== null) throw failWith;
      sent.push(JSON.parse(message));
    },
  };
  const bridge = new Bridge(() => transport);
  const page = pageEntry(bridge);
  return {
    bridge,
    page,
    sent,
    failNext(err: unknown) {
      failWith = err;
    },
    last() {
      return sent[sent.length - 1];
    },
  };
}

describe('invoke', () => {
  it('posts one JSON message per call with a fresh id and an empty object for no arguments', () => {
    const h = harness();
    void h.bridge.invoke('ping_orchestrator');
    void h.bridge.invoke('login', { username: 'ana', password: 'pw  ' });
    expect(h.sent).toEqual([
      { id: 1, cmd: 'ping_orchestrator', args: {} },
      { id: 2, cmd: 'login', args: { username: 'ana', password: 'pw  ' } },
    ]);
  });

  it.each([
    ['an object', { player_id: 'x', level: 3 }],
    ['null', null],
    ['false', false],
    ['a text', 'https://o.example'],
    ['a list', [1, 2]],
  ])('resolves with the native value (%s)', async (_name, value) => {
    const h = harness();
    const p = h.bridge.invoke('cmd');
    h.page.resolve(h.last().id, true, value);
    await expect(p).resolves.toEqual(value);
  });

  it('rejects with the error value unchanged', async () => {
    const h = harness();
    const p = h.bridge.invoke('login', { username: 'a', password: 'bbbb' });
    h.page.resolve(h.last().id, false, 'orchestrator API error: invalid credentials');
    await expect(p).rejects.toBe('orchestrator API error: invalid credentials');
  });

  it('settles overlapping calls by id, in any order, and ignores unknown or repeated answers', async () => {
    const h = harness();
    const a = h.bridge.invoke('a');
    const b = h.bridge.invoke('b');
    const [ida, idb] = h.sent.map((m) => m.id);
    h.page.resolve(idb, true, 'B');
    h.page.resolve(999, true, 'nobody');
    h.page.resolve(ida, false, 'A failed');
    h.page.resolve(ida, true, 'too late');
    await expect(b).resolves.toBe('B');
    await expect(a).rejects.toBe('A failed');
    expect(h.bridge.pendingCount()).toBe(0);
  });

  it('rejects when the transport cannot post, and keeps nothing pending', async () => {
    const h = harness();
    h.failNext(new Error('no handler'));
    await expect(h.bridge.invoke('x')).rejects.toBe('no handler');
    expect(h.bridge.pendingCount()).toBe(0);
  });
});

describe('listen', () => {
  it('registers through plugin:event|listen and delivers records to the handler until stopped', async () => {
    const h = harness();
    const seen: unknown[] = [];
    const pending = h.bridge.listen('room:event', (d) => seen.push(d.payload));
    const call = h.last();
    expect(call.cmd).toBe('plugin:event|listen');
    expect(call.args).toMatchObject({ event: 'room:event', target: { kind: 'Any' } });
    const handler = call.args.handler as number;
    expect(typeof handler).toBe('number');
    h.page.resolve(call.id, true, 41);
    const stop = await pending;

    h.page.event(handler, { event: 'room:event', id: 41, payload: { t: 'loot' } });
    expect(seen).toEqual([{ t: 'loot' }]);

    const stopping = stop();
    // The page-side handler is gone before the native side answers.
    h.page.event(handler, { event: 'room:event', id: 41, payload: { t: 'late' } });
    const unlisten = h.last();
    expect(unlisten).toMatchObject({ cmd: 'plugin:event|unlisten', args: { event: 'room:event', eventId: 41 } });
    h.page.resolve(unlisten.id, true, null);
    await stopping;
    expect(seen).toEqual([{ t: 'loot' }]);
  });

  it('rejects when the shell refuses, and no handler stays registered', async () => {
    const h = harness();
    const seen: unknown[] = [];
    const pending = h.bridge.listen('client:download_progress', (d) => seen.push(d));
    const call = h.last();
    h.page.resolve(call.id, false, 'Command plugin:event|listen not allowed by ACL');
    await expect(pending).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    h.page.event(call.args.handler as number, { event: 'client:download_progress', id: 1, payload: {} });
    expect(seen).toEqual([]);
  });

  it('keeps listeners apart: an event reaches only the handler it names', async () => {
    const h = harness();
    const a: unknown[] = [];
    const b: unknown[] = [];
    const pa = h.bridge.listen('x', (d) => a.push(d.payload));
    const ca = h.last();
    h.page.resolve(ca.id, true, 1);
    const pb = h.bridge.listen('y', (d) => b.push(d.payload));
    const cb = h.last();
    h.page.resolve(cb.id, true, 2);
    await Promise.all([pa, pb]);
    h.page.event(cb.args.handler as number, { event: 'y', id: 2, payload: 'for b' });
    expect(a).toEqual([]);
    expect(b).toEqual(['for b']);
  });
});

describe('Channel', () => {
  it('is sent as its number and receives the messages the native side addresses to it', () => {
    const h = harness();
    const channel = new Channel<number>(h.bridge);
    const got: number[] = [];
    channel.onmessage = (m) => got.push(m);
    void h.bridge.invoke('plugin:updater|download', { onEvent: channel, rid: 7 });
    expect(h.last().args).toEqual({ onEvent: channel.id, rid: 7 });
    h.page.channel(channel.id, 5);
    h.page.channel(channel.id + 100, 6);
    expect(got).toEqual([5]);
  });
});
