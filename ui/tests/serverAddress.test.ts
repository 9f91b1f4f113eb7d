import { describe, expect, it } from 'vitest';
import { testAndSaveAddress } from '../src/lib/serverAddress';
import { fakeNative, type Answer } from './fakeNative';

describe('testing and saving the server address', () => {
  it.each<[string, string, Record<string, Answer>, string | null, string[]]>([
    ['empty', '', {}, 'URL vide', []],
    ['only spaces', '   \t ', {}, 'URL vide', []],
    ['no answer', 'https://down.example', { ping_orchestrator_url: { ok: true, value: false } }, 'Serveur injoignable à cette URL.', ['ping_orchestrator_url']],
    [
      'saved',
      '  https://up.example  ',
      { ping_orchestrator_url: { ok: true, value: true }, set_orchestrator_url: { ok: true, value: null } },
      null,
      ['ping_orchestrator_url', 'set_orchestrator_url'],
    ],
    ['check rejected', 'https://x.example', { ping_orchestrator_url: { ok: false, value: 'invalid args `url`' } }, 'Erreur : invalid args `url`', ['ping_orchestrator_url']],
    [
      'save refused',
      'ftp://x',
      { ping_orchestrator_url: { ok: true, value: true }, set_orchestrator_url: { ok: false, value: 'io error: disk full' } },
      'Erreur : io error: disk full',
      ['ping_orchestrator_url', 'set_orchestrator_url'],
    ],
  ])('%s', async (_name, typed, answers, message, commands) => {
    const native = fakeNative(answers);
    expect(await testAndSaveAddress(typed)).toBe(message);
    expect(native.calls.map(([c]) => c)).toEqual(commands);
    for (const [, args] of native.calls) expect(args).toEqual({ url: typed.trim() });
  });
});
