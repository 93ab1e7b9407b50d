// Test support: letting the page's promise chains run. Answers of fakes settle as
// microtasks, so a few turns of the microtask queue let every chain that they start run to
// its end; this works under fake timers too, where a timer cannot be awaited. Conditions
// that take real time are waited for with `vi.waitFor`.
import { act } from '@testing-library/react';
import { vi } from 'vitest';

/** Lets every settled promise chain run. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

/** `flush` inside React's act, for components that update on those chains. */
export function flushRendered(): Promise<void> {
  return act(flush);
}

/** Moves the fake clock on, running timers and the promise chains they start. */
export async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  await flush();
}
