// The stopwatch's arithmetic and its written forms.

export interface Stopwatch {
  /** When the running stretch began (ms epoch); null while stopped or paused. */
  start: number | null;
  /** Milliseconds of the stretches before it. */
  accumulated: number;
  /** Elapsed times of the laps, newest first. */
  laps: readonly number[];
}

export const stoppedWatch: Stopwatch = { start: null, accumulated: 0, laps: [] };

/** Elapsed ms at `now`: never less than the time accumulated before the running stretch. */
export function elapsedMs(w: Stopwatch, now: number): number {
  return w.start === null ? w.accumulated : Math.max(w.accumulated, w.accumulated + now - w.start);
}

const two = (n: number) => String(n).padStart(2, '0');

/** "HH:MM:SS" with the hours unwrapped, and the hundredths apart (".45"). */
export function formatElapsed(ms: number): { main: string; hundredths: string } {
  const total = Math.max(0, Math.floor(ms));
  const seconds = Math.floor(total / 1000);
  return {
    main: `${two(Math.floor(seconds / 3600))}:${two(Math.floor(seconds / 60) % 60)}:${two(seconds % 60)}`,
    hundredths: '.' + two(Math.floor((total % 1000) / 10)),
  };
}

/** A lap as "MM:SS.hh", the minutes not wrapped into hours. */
export function formatLap(ms: number): string {
  const total = Math.max(0, Math.floor(ms));
  const seconds = Math.floor(total / 1000);
  return `${two(Math.floor(seconds / 60))}:${two(seconds % 60)}.${two(Math.floor((total % 1000) / 10))}`;
}
