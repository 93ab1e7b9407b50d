// The ribbon worker's painter: adopts a transferred offscreen canvas and paints
// the ribbon on every animation frame from its own copies of the samples, while
// the page is shown; a paint whose picture would not change draws nothing.
// ribbon.worker.ts binds it to the worker's global scope; tests drive it
// through a fake scope.
import { cachedLayer, createRibbonPainter, defaultRibbonLook } from './ribbonPaint';
import type { LayerCanvas, RibbonLook, RibbonTools } from './ribbonPaint';

/**
 * The worker's own copies of the page's curve and colour routines (the theme
 * module is page code and stays out of the worker): a quadratic curve through
 * the midpoints of neighbours, and "rgba(r,g,b,alpha)" of a hex colour.
 */
export const workerRibbonTools: RibbonTools = {
  smoothPath(ctx, points) {
    const first = points[0];
    if (!first) return;
    ctx.moveTo(first[0], first[1]);
    for (let i = 0; i + 1 < points.length; i++) {
      const p = points[i] as readonly [number, number];
      const q = points[i + 1] as readonly [number, number];
      ctx.quadraticCurveTo(p[0], p[1], (p[0] + q[0]) / 2, (p[1] + q[1]) / 2);
    }
    const last = points[points.length - 1] as readonly [number, number];
    ctx.lineTo(last[0], last[1]);
  },
  hexToRgba(hex, alpha) {
    let digits = hex.replace(/^#/, '');
    if (digits.length === 3) digits = digits.replace(/./g, (c) => c + c);
    const n = parseInt(digits, 16);
    return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${alpha})`;
  },
};

/** Messages from the page. */
export type RibbonInMessage =
  | {
      kind: 'init';
      canvas: OffscreenCanvas;
      w: number;
      h: number;
      dpr: number;
      accent: string;
      theme: string;
      /** False when the page is hidden at the hand-over: no paint until "visibility". */
      visible?: boolean;
    }
  | { kind: 'resize'; w: number; h: number; dpr: number }
  | { kind: 'data'; down: number[]; up: number[]; times: number[]; ageMs: number; intervalMs: number; now?: number }
  | { kind: 'look'; accent: string; theme: string }
  | { kind: 'motion'; minGapMs: number }
  /** The page was hidden or shown: the loop stops, or paints at once and runs again. */
  | { kind: 'visibility'; visible: boolean };

/** The one message to the page: sent after the first completed paint. */
export type RibbonOutMessage = { kind: 'ready' };

/** What the painter needs of the worker's global scope. */
export interface RibbonWorkerScope {
  postMessage(message: RibbonOutMessage): void;
  requestAnimationFrame?: (cb: (t: number) => void) => number;
  setInterval(cb: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
  /** A canvas for the glow layer (an OffscreenCanvas); absent: the glows are full-resolution shadows. */
  makeCanvas?(width: number, height: number): LayerCanvas;
  /** Epoch ms (time origin plus the monotonic clock), until the page's clock is known. */
  now(): number;
  /** Monotonic ms, for spacing paints. */
  monotonic(): number;
}

type Context = OffscreenCanvasRenderingContext2D;

export interface RibbonWorker {
  handle(message: unknown): void;
  /** One paint attempt, as the loop makes it (exposed for tests). */
  paint(): void;
}

export function createRibbonWorker(scope: RibbonWorkerScope): RibbonWorker {
  let canvas: OffscreenCanvas | null = null;
  let ctx: Context | null = null;
  let look: RibbonLook = defaultRibbonLook;
  let w = 0;
  let h = 0;
  let dpr = 1;
  let minGapMs = 0;
  let down: number[] = [];
  let up: number[] = [];
  let times: number[] = [];
  let started = false;
  let visible = true;
  let looping = false;
  let timer: unknown = null;
  let readySent = false;
  let lastPaint = -Infinity;
  const make = scope.makeCanvas;
  const painter = createRibbonPainter({
    ...workerRibbonTools,
    layer: make ? cachedLayer((lw, lh) => make(lw, lh)) : undefined,
  });
  // The samples are stamped on the page's clock. The worker's own time origin is taken
  // when the worker starts, so after a suspend or a clock change between the page's start
  // and the worker's, "its" epoch time differs from the page's: each "data" message tells
  // where the page's clock stands, and the worker runs on from there on its monotonic clock.
  let pageOffset: number | null = null;
  const now = () => (pageOffset === null ? scope.now() : scope.monotonic() + pageOffset);

  const resize = (nw: number, nh: number, ratio: number) => {
    w = Number.isFinite(nw) ? nw : 0;
    h = Number.isFinite(nh) ? nh : 0;
    dpr = Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
    painter.invalidate();
    if (!canvas) return;
    canvas.width = Math.max(1, Math.round(w * dpr));
    canvas.height = Math.max(1, Math.round(h * dpr));
  };

  const paint = () => {
    lastPaint = scope.monotonic();
    if (!canvas || !ctx || w <= 0 || h <= 0) return;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    painter.paint(ctx, w, h, { down, up, times }, now(), look, dpr);
    if (!readySent) {
      readySent = true;
      scope.postMessage({ kind: 'ready' });
    }
  };

  // The loop runs only while the page is shown: a hidden page's worker draws nothing and
  // asks for no frames.
  const loop = () => {
    if (looping || !started || !visible) return;
    looping = true;
    const raf = scope.requestAnimationFrame;
    if (typeof raf === 'function') {
      const frame = () => {
        if (!visible) {
          looping = false;
          return;
        }
        raf(frame);
        if (minGapMs === 0 || scope.monotonic() - lastPaint >= minGapMs) paint();
      };
      raf(frame);
    } else {
      timer = scope.setInterval(paint, 1000 / 60);
    }
  };

  const stop = () => {
    if (timer !== null) {
      scope.clearInterval(timer);
      timer = null;
      looping = false;
    }
    // an animation-frame loop ends at its next frame
  };

  const handle = (message: unknown) => {
    if (!message || typeof message !== 'object') return;
    const m = message as RibbonInMessage;
    switch (m.kind) {
      case 'init':
        canvas = m.canvas;
        ctx = canvas.getContext('2d');
        look = { accent: m.accent, theme: m.theme };
        if (m.visible === false) visible = false;
        resize(m.w, m.h, m.dpr);
        started = true;
        loop();
        break;
      case 'resize':
        resize(m.w, m.h, m.dpr);
        break;
      case 'data':
        down = Array.isArray(m.down) ? m.down : [];
        up = Array.isArray(m.up) ? m.up : [];
        times = Array.isArray(m.times) ? m.times : [];
        if (typeof m.now === 'number' && Number.isFinite(m.now)) pageOffset = m.now - scope.monotonic();
        break;
      case 'look':
        look = { accent: m.accent, theme: m.theme };
        break;
      case 'motion':
        minGapMs = Number.isFinite(m.minGapMs) && m.minGapMs > 0 ? m.minGapMs : 0;
        break;
      case 'visibility':
        if (m.visible === visible) break;
        visible = m.visible === true;
        if (!visible) {
          stop();
        } else if (started) {
          // shown again: the current samples at once, then the loop
          painter.invalidate();
          paint();
          loop();
        }
        break;
      default:
        break;
    }
  };

  return { handle, paint };
}
