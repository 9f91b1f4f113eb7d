// A scripted native side for unit tests of code that goes through api.ts:
// it answers the page's bridge from a table and records every call.
import { afterEach } from 'vitest';
import { bridge } from '../src/lib/ipc';

export type Answer = { ok: boolean; value: unknown };

const host = globalThis as unknown as { webkit?: unknown };

afterEach(() => {
  delete host.webkit;
});

export function fakeNative(answers: Record<string, Answer | ((args: Record<string, unknown>) => Answer)>) {
  const calls: [string, Record<string, unknown>][] = [];
  host.webkit = {
    messageHandlers: {
      qelvarn: {
        postMessage(text: string) {
          const msg = JSON.parse(text) as { id: number; cmd: string; args: Record<string, unknown> };
          calls.push([msg.cmd, msg.args]);
          const a = answers[msg.cmd];
          const reply = typeof a === 'function' ? a(msg.args) : (a ?? { ok: false, value: `unexpected ${msg.cmd}` });
          queueMicrotask(() => bridge.resolve(msg.id, reply.ok, reply.value));
        },
      },
    },
  };
  return { calls, commands: () => calls.map(([c]) => c) };
}
