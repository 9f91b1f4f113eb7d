import { describe, expect, it } from 'vitest';
import { askFirstQuestions, firstPing } from '../src/lib/firstCalls';
import { fakeNative } from './fakeNative';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the first question, asked before the app has loaded', () => {
  it('is asked once, its answer is taken once, and later boots ask afresh', async () => {
    const answers = [true, false];
    const native = fakeNative({ ping_orchestrator: () => ({ ok: true, value: answers.shift() ?? null }) });
    askFirstQuestions();
    await settle();
    expect(native.commands()).toEqual(['ping_orchestrator']);
    expect(await firstPing()).toBe(true);
    expect(native.commands()).toEqual(['ping_orchestrator']);
    expect(await firstPing()).toBe(false);
    expect(native.commands()).toEqual(['ping_orchestrator', 'ping_orchestrator']);
  });

  it('keeps a refusal that arrives before the app takes it, and reports it to the app', async () => {
    // Vitest fails the run on an unhandled rejection: the early refusal must
    // not be one.
    fakeNative({ ping_orchestrator: { ok: false, value: 'orchestrator API error: timeout' } });
    askFirstQuestions();
    await settle();
    await expect(firstPing()).rejects.toBe('orchestrator API error: timeout');
  });

  it('asks when nothing was asked early', async () => {
    const native = fakeNative({ ping_orchestrator: { ok: true, value: true } });
    expect(await firstPing()).toBe(true);
    expect(native.commands()).toEqual(['ping_orchestrator']);
  });
});
