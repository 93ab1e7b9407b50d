// The live traffic ribbon behind the figures of the live band. It paints in a
// module worker on a transferred offscreen canvas where the platform allows it,
// and on the main thread otherwise; a worker that fails, or never paints,
// hands over to the main-thread painter for the rest of the ribbon's life.
// Neither paints while the page is hidden; when it is shown again the ribbon is
// drawn at once from the sample ring.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { CSSProperties } from 'react';
import { countPaint, pageCompositing } from '../../host/lifecycle';
import { sampleClock, type Samples } from '../../live/records';
import {
  fitCanvas,
  hexToRgba,
  pageHidden,
  paintGapMs,
  smoothPath,
  useCanvasLoop,
  watchMotion,
  watchVisibility,
} from '../../ui/theme';
import { cachedLayer, createRibbonPainter, ribbonPostIntervalMs, ribbonSampleCount, ribbonTimes } from './ribbonPaint';
import type { LayerCanvas, RibbonLook } from './ribbonPaint';

/** A canvas for the main-thread painter's glow layer, of the page's own kind. */
function pageCanvas(width: number, height: number): LayerCanvas {
  if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(width, height) as unknown as LayerCanvas;
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  return c as unknown as LayerCanvas;
}

export interface RibbonProps {
  readonly samples: Samples;
  readonly accent: string;
  readonly theme: string;
}

/** How long a started worker may take to complete its first paint. */
export const ribbonReadyTimeoutMs = 1500;

const fill: CSSProperties = { position: 'absolute', inset: 0, width: '100%', height: '100%' };
const canvasStyle: CSSProperties = { display: 'block', width: '100%', height: '100%' };

/** Workers exist and a canvas can hand its painting to an offscreen canvas. */
export function canUseRibbonWorker(): boolean {
  return (
    typeof Worker !== 'undefined' &&
    typeof HTMLCanvasElement !== 'undefined' &&
    typeof HTMLCanvasElement.prototype.transferControlToOffscreen === 'function'
  );
}

const deviceRatio = () => Math.min(2, window.devicePixelRatio || 1);
const errorMessage = (e: unknown) => (e instanceof ErrorEvent ? e.message : e instanceof Error ? e.message : String(e));

/** Keeps the latest value of a prop in a ref, for loops that outlive renders. */
function useLatest<T>(value: T) {
  const ref = useRef(value);
  useEffect(() => {
    ref.current = value;
  });
  return ref;
}

export function Ribbon({ samples, accent, theme }: RibbonProps) {
  const [failed, setFailed] = useState(false);
  const onFail = useCallback(() => setFailed(true), []);
  // Without a compositor the worker's every frame reaches the page as a copy of its whole
  // canvas, where the main-thread painter repaints only the rows its picture changed: it
  // costs less there, and the worker is kept for pages that composite.
  const onWorker = !failed && pageCompositing && canUseRibbonWorker();
  return (
    <div style={fill} aria-hidden="true">
      {onWorker ? (
        <WorkerRibbon samples={samples} accent={accent} theme={theme} onFail={onFail} />
      ) : (
        <MainThreadRibbon samples={samples} accent={accent} theme={theme} />
      )}
    </div>
  );
}

export function MainThreadRibbon({ samples, accent, theme }: RibbonProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const latest = useLatest({ samples, look: { accent, theme } as RibbonLook });
  // The page's own canvas routines, a glow layer kept across paints, and the last picture.
  const [painter] = useState(() => createRibbonPainter({ smoothPath, hexToRgba, layer: cachedLayer(pageCanvas) }));
  const paint = useCallback(
    (canvas: HTMLCanvasElement) => {
      const fit = fitCanvas(canvas, false);
      if (!fit) return;
      const { ctx, w, h, ratio } = fit;
      if (fit.resized) painter.invalidate(); // a new size cleared the canvas
      const { samples: s, look } = latest.current;
      if (
        painter.paint(
          ctx,
          w,
          h,
          { down: s.down, up: s.up, times: ribbonTimes(s, performance.timeOrigin) },
          sampleClock(),
          look,
          ratio,
        )
      )
        countPaint();
    },
    [latest, painter],
  );
  useCanvasLoop(ref, paint);
  return <canvas ref={ref} style={canvasStyle} />;
}

export interface WorkerRibbonProps extends RibbonProps {
  readonly onFail: () => void;
}

/** The newest `count` entries of a list, copied. */
const newest = (list: ArrayLike<number>, count: number): number[] =>
  Array.prototype.slice.call(list, Math.max(0, list.length - count)) as number[];

export function WorkerRibbon({ samples, accent, theme, onFail }: WorkerRibbonProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const handedOver = useRef(false);
  const worker = useRef<Worker | null>(null);
  const inited = useRef(false);
  const postedLook = useRef<RibbonLook | null>(null);
  const postedGap = useRef<number | null>(null);
  const latest = useLatest({ samples, accent, theme, onFail });

  const postMotion = useCallback(() => {
    const w = worker.current;
    if (!w || !inited.current) return;
    postedGap.current = paintGapMs();
    w.postMessage({ kind: 'motion', minGapMs: postedGap.current });
  }, []);

  const postLook = useCallback(() => {
    const w = worker.current;
    if (!w || !inited.current) return;
    const { accent: a, theme: t } = latest.current;
    if (postedLook.current?.accent === a && postedLook.current.theme === t) return;
    postedLook.current = { accent: a, theme: t };
    w.postMessage({ kind: 'look', accent: a, theme: t });
    postMotion();
  }, [latest, postMotion]);

  useEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    let failed = false;
    const fail = () => {
      if (failed) return;
      failed = true;
      latest.current.onFail();
    };
    // A canvas hands over its painting only once: a second start-up (React's
    // development double mount) cannot use the worker again.
    if (handedOver.current) {
      fail();
      return;
    }

    let w: Worker;
    try {
      w = new Worker(new URL('./ribbon.worker.ts', import.meta.url), { type: 'module', name: 'ribbon' });
    } catch (e) {
      console.warn('[ribbon] worker failed, falling back to the main thread:', errorMessage(e));
      fail();
      return;
    }
    worker.current = w;
    let ready = false;
    let readyTimer: ReturnType<typeof setTimeout> | undefined;
    let lastPosted: number | undefined;
    let shownToWorker = true;

    /** The newest samples to the worker: when a new one arrived, or always (`force`). */
    const postData = (force: boolean) => {
      if (!inited.current) return;
      const s = latest.current.samples;
      if (!force && s.lastPush === lastPosted) return;
      lastPosted = s.lastPush;
      w.postMessage({
        kind: 'data',
        down: newest(s.down, ribbonSampleCount),
        up: newest(s.up, ribbonSampleCount),
        times: newest(ribbonTimes(s, performance.timeOrigin), ribbonSampleCount),
        ageMs: Math.max(0, performance.now() - s.lastPush),
        intervalMs: s.intervalMs,
        // the samples' clock now: the worker draws on it rather than on a clock of its own
        now: sampleClock(),
      });
    };

    w.onmessage = (e: MessageEvent) => {
      if ((e.data as { kind?: unknown } | null)?.kind === 'ready') {
        ready = true;
        clearTimeout(readyTimer);
      }
    };
    w.onerror = (e: ErrorEvent) => {
      e.preventDefault();
      console.warn('[ribbon] worker failed, falling back to the main thread:', e.message);
      fail();
    };

    // A hidden page gets no animation frames, so its worker cannot paint: the
    // wait for the first paint counts only while the page is visible (a main
    // window started hidden at logon would otherwise give up on a sound worker).
    const onVisible = () => {
      if (document.visibilityState === 'hidden') return;
      document.removeEventListener('visibilitychange', onVisible);
      armReadyTimer();
    };
    const armReadyTimer = () => {
      readyTimer = setTimeout(() => {
        if (ready || failed) return;
        if (document.visibilityState === 'hidden') {
          document.addEventListener('visibilitychange', onVisible);
          return;
        }
        console.warn('[ribbon] worker never painted; falling back to the main thread');
        fail();
      }, ribbonReadyTimeoutMs);
    };

    const tryInit = () => {
      if (inited.current) return;
      const cw = canvas.clientWidth;
      const ch = canvas.clientHeight;
      if (!cw || !ch) return;
      handedOver.current = true;
      let offscreen: OffscreenCanvas;
      try {
        offscreen = canvas.transferControlToOffscreen();
      } catch (e) {
        console.warn('[ribbon] worker failed, falling back to the main thread:', errorMessage(e));
        fail();
        return;
      }
      const { accent: a, theme: t } = latest.current;
      const visible = !pageHidden();
      w.postMessage(
        { kind: 'init', canvas: offscreen, w: cw, h: ch, dpr: deviceRatio(), accent: a, theme: t, visible },
        [offscreen],
      );
      inited.current = true;
      shownToWorker = visible;
      armReadyTimer();
      postLook();
      postData(true);
    };

    tryInit();
    const observer =
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver(() => {
            if (!inited.current) {
              tryInit();
              return;
            }
            w.postMessage({ kind: 'resize', w: canvas.clientWidth, h: canvas.clientHeight, dpr: deviceRatio() });
          });
    observer?.observe(canvas);

    // A later change of the motion setting reaches the worker as it happens
    // (before init nothing is posted: the "motion" that follows init reads it then).
    const stopWatching = watchMotion(() => {
      if (postedGap.current !== paintGapMs()) postMotion();
    });

    // New samples go to the worker every 100 ms while the page is shown; a hidden page
    // posts nothing and its worker stops painting. Shown again, the worker gets the ring
    // as it is now and paints it at once.
    let poster: ReturnType<typeof setInterval> | undefined;
    const startPosting = () => {
      poster ??= setInterval(() => postData(false), ribbonPostIntervalMs);
    };
    const stopVisibility = watchVisibility(() => {
      if (!inited.current) return;
      const visible = !pageHidden();
      if (visible === shownToWorker) return;
      shownToWorker = visible;
      if (visible) {
        postData(true);
        startPosting();
      } else {
        clearInterval(poster);
        poster = undefined;
      }
      w.postMessage({ kind: 'visibility', visible });
    });
    if (!pageHidden()) startPosting();

    return () => {
      stopWatching();
      stopVisibility();
      clearTimeout(readyTimer);
      document.removeEventListener('visibilitychange', onVisible);
      clearInterval(poster);
      observer?.disconnect();
      w.onmessage = null;
      w.onerror = null;
      w.terminate();
      worker.current = null;
      inited.current = false;
      postedLook.current = null;
      postedGap.current = null;
    };
  }, [latest, postLook, postMotion]);

  useEffect(() => {
    postLook();
  }, [accent, theme, postLook]);

  return <canvas ref={ref} style={canvasStyle} />;
}
