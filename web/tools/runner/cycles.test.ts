import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runCycles } from './cycles';

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
});
afterEach(() => {
  vi.useRealTimers();
});

/** A probe whose calls settle only when the test says so. */
function heldProbe() {
  const started: Array<{ d: number; due: number; at: number; settle: () => void }> = [];
  const probe = (d: number, due: number) =>
    new Promise<void>((resolve) => started.push({ d, due, at: Date.now(), settle: resolve }));
  return { started, probe };
}

describe('runCycles', () => {
  it('starts cycles on an absolute schedule and skips a due cycle while the in-flight limit is reached', async () => {
    const { started, probe } = heldProbe();
    const skipped: number[] = [];
    let stop = false;
    const done = runCycles({
      t0: Date.now(),
      intervalMs: 1000,
      cycles: Infinity,
      maxInFlight: 2,
      stopped: () => stop,
      probe,
      onSkip: (d) => skipped.push(d),
    });
    await vi.advanceTimersByTimeAsync(2500);
    // Cycles 0 and 1 are out; cycle 2 finds both in flight and is skipped.
    expect(started.map((s) => [s.d, s.at - 1_000_000])).toEqual([
      [0, 0],
      [1, 1000],
    ]);
    expect(skipped).toEqual([2]);
    started[0]!.settle();
    await vi.advanceTimersByTimeAsync(600);
    // Cycle 3 starts at its own time: the skip did not shift the schedule.
    expect(started.map((s) => [s.d, s.due - 1_000_000, s.at - 1_000_000])).toEqual([
      [0, 0, 0],
      [1, 1000, 1000],
      [3, 3000, 3000],
    ]);
    stop = true;
    await vi.advanceTimersByTimeAsync(200);
    await expect(done).resolves.toBeUndefined(); // probes in flight are not awaited after a stop
  });

  it('starts an overdue cycle at once and, with interval 0, waits for a probe to settle instead of skipping', async () => {
    const { started, probe } = heldProbe();
    const skipped: number[] = [];
    const done = runCycles({
      t0: Date.now() - 5000,
      intervalMs: 0,
      cycles: 3,
      maxInFlight: 1,
      stopped: () => false,
      probe,
      onSkip: (d) => skipped.push(d),
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(started).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(started).toHaveLength(1);
    started[0]!.settle();
    await vi.advanceTimersByTimeAsync(200);
    expect(started).toHaveLength(2);
    started[1]!.settle();
    await vi.advanceTimersByTimeAsync(200);
    let over = false;
    void done.then(() => (over = true));
    await vi.advanceTimersByTimeAsync(1000);
    expect(over).toBe(false); // the last probe is still awaited
    started[2]!.settle();
    await vi.advanceTimersByTimeAsync(200);
    expect(over).toBe(true);
    expect(skipped).toEqual([]);
  });

  it('swallows a probe that throws or rejects, and a stop during a wait ends within one slice', async () => {
    let calls = 0;
    let stop = false;
    const probe = (d: number) => {
      calls += 1;
      if (d === 0) throw new Error('sync');
      return Promise.reject(new Error('async'));
    };
    const done = runCycles({
      t0: Date.now(),
      intervalMs: 10_000,
      cycles: Infinity,
      maxInFlight: 3,
      stopped: () => stop,
      probe,
    });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toBe(2);
    await vi.advanceTimersByTimeAsync(3000);
    stop = true;
    let over = false;
    void done.then(() => (over = true));
    await vi.advanceTimersByTimeAsync(200);
    expect(over).toBe(true);
    expect(calls).toBe(2);
  });
});
