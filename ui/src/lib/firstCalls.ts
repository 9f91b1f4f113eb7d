// The page's first question to the native side (is the orchestrator there?)
// is asked by the small entry script as soon as the page is parsed, while the
// app's own script is still being fetched and compiled; the app's first boot
// takes that answer instead of asking again.
import { pingOrchestrator } from './api';

let early: Promise<boolean> | null = null;

/** Asks the first question now; its answer waits for `firstPing`. */
export function askFirstQuestions(): void {
  early = pingOrchestrator();
  // A refusal is handled by whoever takes the answer, not reported as lost.
  early.catch(() => {});
}

/** The answer asked for early, once; afterwards a fresh ping. */
export function firstPing(): Promise<boolean> {
  const answer = early ?? pingOrchestrator();
  early = null;
  return answer;
}
