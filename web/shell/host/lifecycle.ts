// What the desktop host tells a page about its drawing and its end, through the window
// global it injects before the page runs (`window.__ovraShell`). Outside the host (a
// browser tab) the page composites and nothing calls it before an end.

interface LifecycleGlobal {
  /** False when the host's engine draws the pages without GL compositing. */
  compositing?: boolean;
  /** True when the host runs under its test-only automation switch. */
  automation?: boolean;
  /** Called by the host before it quits; it waits (a couple of seconds at most) for the promise. */
  beforeQuit?: () => Promise<void>;
}

const w = (typeof window !== 'undefined' ? window : undefined) as
  (Window & { __ovraShell?: LifecycleGlobal; webkit?: unknown }) | undefined;

/**
 * False inside a desktop host whose engine draws the pages without GL compositing (a
 * display whose GL is a software rasterizer): there every animation frame repaints the
 * page in software, so the painters space their frames and stepped animations stand in
 * for smooth ones. True in a browser and on a host that composites.
 */
export const pageCompositing: boolean = w?.__ovraShell?.compositing !== false;

/**
 * Runs `handler` when the program is about to quit; the host waits for its promise before
 * it ends. One handler per page; a later one replaces it.
 */
export function onQuit(handler: () => Promise<void>): void {
  if (w?.__ovraShell) w.__ovraShell.beforeQuit = handler;
}

/** What the page drew, counted only under the host's automation switch (tests and benchmarks). */
export interface FrameCounts {
  /** Animation frames delivered to the page's callbacks. */
  frames: number;
  /** Pictures the live painters drew. */
  paints: number;
}

const counts: FrameCounts | null = w?.__ovraShell?.automation === true ? { frames: 0, paints: 0 } : null;

if (counts && w) {
  // Every frame that runs a callback of the page counts once, whoever asked for it.
  (w as unknown as { __ovraFrames: FrameCounts }).__ovraFrames = counts;
  const request = w.requestAnimationFrame.bind(w);
  let lastFrame = -1;
  w.requestAnimationFrame = (cb: FrameRequestCallback) =>
    request((t) => {
      if (t !== lastFrame) {
        lastFrame = t;
        counts.frames++;
      }
      cb(t);
    });
}

/** Counts one picture drawn by a live painter (under the automation switch only). */
export function countPaint(): void {
  if (counts) counts.paints++;
}
