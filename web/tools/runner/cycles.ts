// Small timing and number helpers of the network tools, and the cycle scheduler that paces
// ping passes and MTR traces on an absolute clock.

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));
}

export function formatMs(ms: number): string {
  return `${Math.round(ms)} ms`;
}

export function formatPercent(p: number): string {
  return `${Math.round(p)}%`;
}

/** Longest single wait, so that a stop takes effect within it. */
export const waitSliceMs = 200;

export interface CycleOptions {
  t0: number;
  intervalMs: number;
  cycles: number;
  maxInFlight: number;
  stopped: () => boolean;
  probe: (index: number, dueAt: number) => Promise<unknown>;
  onSkip?: (index: number) => void;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
}

/**
 * Runs `probe` once per cycle, cycle d being due at t0 + d × interval. A late cycle does not
 * shift the ones after it. When `maxInFlight` probes are still out, a due cycle is skipped
 * (interval above 0) or waits for one of them to settle (interval 0). After the last cycle
 * the probes still out are awaited, unless the run was stopped.
 */
export async function runCycles(o: CycleOptions): Promise<void> {
  const now = o.now ?? Date.now;
  const wait = o.sleep ?? sleep;
  const interval = Math.max(0, o.intervalMs);
  const inFlight = new Set<Promise<void>>();
  for (let d = 0; d < o.cycles; d++) {
    if (o.stopped()) return;
    const due = o.t0 + d * interval;
    for (;;) {
      if (o.stopped()) return;
      const left = due - now();
      if (left <= 0) break;
      await wait(Math.min(waitSliceMs, left));
    }
    if (inFlight.size >= o.maxInFlight) {
      if (interval > 0) {
        o.onSkip?.(d);
        continue;
      }
      while (inFlight.size >= o.maxInFlight) {
        await Promise.race([...inFlight, wait(waitSliceMs)]);
        if (o.stopped()) return;
      }
    }
    const settled: Promise<void> = Promise.resolve()
      .then(() => o.probe(d, due))
      .then(
        () => {},
        () => {},
      )
      .finally(() => inFlight.delete(settled));
    inFlight.add(settled);
  }
  while (inFlight.size > 0 && !o.stopped()) {
    await Promise.race([...inFlight, wait(waitSliceMs)]);
  }
}
