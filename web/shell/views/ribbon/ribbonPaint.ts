// Arithmetic and picture of the live traffic ribbon. Both painters use this
// module: the main-thread ribbon imports it directly and the ribbon worker has
// its own bundled copy, so the two draw the same picture from the same numbers.
// It imports nothing, so the worker's bundle stays free of page code; the two
// colour and curve routines come from the caller (`RibbonTools`).

/** The right edge shows the moment one second before the real time. */
export const ribbonLagMs = 1000;
/** Time span of the ribbon: three minutes. */
export const ribbonWindowMs = 180000;
/** Strength of the logarithmic time warp. */
export const ribbonWarp = 99;
/** Left of this x the curve stays clear of the figures at the top left of the band. */
export const ribbonTailStart = 480;
/** Width over which the clearance eases back to the full height. */
export const ribbonTailSpan = 190;
/** The clearance: the curve stays at least this far below the top there. */
export const ribbonTailClear = 72;
/** The newest samples handed to the worker: one window of 250 ms pulses plus 40. */
export const ribbonSampleCount = Math.ceil(ribbonWindowMs / 250) + 40;
/** How often the worker host looks for new samples. */
export const ribbonPostIntervalMs = 100;
/** Smallest full-scale values, in kbps. */
export const upScaleFloor = 1400;
export const downScaleFloor = 3200;
/** Full scale is this much above the recent peak. */
export const ribbonHeadroom = 1.15;
/** Samples this far outside the visible window still take part. */
const ribbonMarginMs = 2000;

export type RibbonPoint = [number, number];

export interface RibbonSeries {
  readonly down: ArrayLike<number>;
  readonly up: ArrayLike<number>;
  readonly times: ArrayLike<number>;
}

export interface RibbonLook {
  readonly accent: string;
  readonly theme: string;
}

export const defaultRibbonLook: RibbonLook = { accent: '#7cc4ff', theme: 'dark' };

/** Fraction of the width (1 = right edge) for a sample of the given age in ms. */
export function ribbonTimeX(age: number, windowMs = ribbonWindowMs, warp = ribbonWarp): number {
  const lnWarp = Math.log(1 + warp);
  if (age < 0) return 1 + (warp / windowMs / lnWarp) * -age;
  if (age > windowMs) return 0;
  return 1 - Math.log(1 + (warp * age) / windowMs) / lnWarp;
}

/** Highest amplitude allowed at x px: keeps the curve below the band's numbers on the left. */
export function ribbonTailLimit(x: number, amp: number, baseline: number): number {
  if (x >= ribbonTailStart + ribbonTailSpan) return amp;
  const u = Math.max(0, baseline - ribbonTailClear);
  if (x <= ribbonTailStart) return Math.min(amp, u);
  const t = (x - ribbonTailStart) / ribbonTailSpan;
  const s = t * t * (3 - 2 * t);
  return Math.min(amp, u + (amp - u) * s);
}

const finite = (v: number): number => (Number.isFinite(v) ? v : 0);

/** Largest value whose time lies in the plotted window (plus the margin after its end). */
export function recentPeak(
  values: ArrayLike<number>,
  times: ArrayLike<number>,
  now: number,
  windowMs = ribbonWindowMs,
): number {
  const end = now - ribbonLagMs;
  const start = end - windowMs;
  const n = Math.min(values.length, times.length);
  let peak = 0;
  for (let i = 0; i < n; i++) {
    const t = times[i] as number;
    if (t >= start && t <= end + ribbonMarginMs) peak = Math.max(peak, finite(values[i] as number));
  }
  return peak;
}

/**
 * The curve of one series as [x, y] points, left to right. Samples that land on
 * the same pixel column are averaged into one point, so a paint costs one pass
 * and at most one point per column.
 */
export function ribbonPath(
  values: ArrayLike<number>,
  times: ArrayLike<number>,
  now: number,
  width: number,
  amp: number,
  baseline: number,
  scale: number,
): RibbonPoint[] {
  const end = now - ribbonLagMs;
  const start = end - ribbonWindowMs;
  const n = Math.min(values.length, times.length);
  const points: RibbonPoint[] = [];
  let column = 0;
  let sum = 0;
  let count = 0;
  let lastX = 0;
  const close = () => {
    const mean = sum / count;
    const limit = ribbonTailLimit(lastX, amp, baseline);
    points.push([lastX, baseline - Math.min(1, Math.max(0, mean) / scale) * limit]);
    sum = 0;
    count = 0;
  };
  for (let i = 0; i < n; i++) {
    const t = times[i] as number;
    if (!(t >= start - ribbonMarginMs && t <= end + ribbonMarginMs)) continue;
    const x = ribbonTimeX(end - t) * width;
    const col = Math.round(x);
    if (count > 0 && col !== column) close();
    column = col;
    sum += finite(values[i] as number);
    count++;
    lastX = x;
  }
  if (count > 0) close();
  if (points.length < 2)
    return [
      [0, baseline],
      [width, baseline],
    ];
  return points;
}

/** The samples' times; derived from lastPush and the interval when the ring has none. */
export function ribbonTimes(
  samples: { down: ArrayLike<number>; times?: ArrayLike<number> | null; lastPush: number; intervalMs: number },
  timeOrigin: number,
): ArrayLike<number> {
  if (samples.times) return samples.times;
  const n = samples.down.length;
  const times = new Array<number>(n);
  for (let i = 0; i < n; i++) times[i] = timeOrigin + samples.lastPush - (n - 1 - i) * samples.intervalMs;
  return times;
}

/** The curve and colour routines a painter draws with. */
export interface RibbonTools {
  /** Adds the smoothed curve through the points to the current path. */
  smoothPath(ctx: CanvasPath, points: ReadonlyArray<readonly [number, number]>): void;
  /** "rgba(r,g,b,alpha)" of a hex colour. */
  hexToRgba(hex: string, alpha: number): string;
  /**
   * A 2D context of a canvas of its own, of at least this size in pixels, kept from one
   * paint to the next (the glow layer). Absent or null: the glows are drawn with full
   * resolution shadows instead.
   */
  layer?(width: number, height: number): RibbonContext | null;
}

export type RibbonContext = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/** Upload line colour per theme. */
export function ribbonUpColour(theme: string): string {
  return theme === 'light' ? 'rgba(91,100,110,.75)' : 'rgba(152,161,171,.75)';
}

/** The glows: shadows of this blur (device pixels) in the accent, below the line and the head. */
export const lineGlowBlur = 12;
export const headGlowBlur = 14;
/**
 * The glow layer has a quarter of the device resolution: a blur is smooth at any
 * resolution, and a quarter of each side is a sixteenth of the pixels to blur.
 */
export const glowLayerScale = 4;
/** The line's glow in the layer: a stroke this wide (CSS px) of the accent at this opacity. */
export const lineGlowWidth = 13;
export const lineGlowAlpha = 0.075;

/** What one paint draws, worked out before anything is drawn. */
export interface RibbonPicture {
  readonly w: number;
  readonly h: number;
  readonly baseline: number;
  readonly overshoot: number;
  readonly upPoints: RibbonPoint[];
  readonly downPoints: RibbonPoint[];
  readonly look: RibbonLook;
}

export function ribbonPicture(
  w: number,
  h: number,
  series: RibbonSeries,
  now: number,
  look: RibbonLook,
): RibbonPicture {
  const baseline = h - 6;
  const { down, up, times } = series;
  const upScale = Math.max(upScaleFloor, ribbonHeadroom * recentPeak(up, times, now));
  const downScale = Math.max(downScaleFloor, ribbonHeadroom * recentPeak(down, times, now));
  return {
    w,
    h,
    baseline,
    overshoot: w / 136,
    upPoints: ribbonPath(up, times, now, w, 0.26 * h, baseline, upScale),
    downPoints: ribbonPath(down, times, now, w, 0.56 * h, baseline, downScale),
    look,
  };
}

/**
 * The glows of the download line and of its head, drawn into the quarter-resolution
 * layer (the line's as a wide faint stroke, the head's as a shadow alone: its shape lies
 * outside the layer, shifted by its own offset), then laid over the picture scaled up.
 * Returns false when there is no layer.
 */
function drawGlowLayer(
  ctx: RibbonContext,
  pic: RibbonPicture,
  ratio: number,
  tools: RibbonTools,
  top: number,
): boolean {
  const s = ratio / glowLayerScale; // layer pixels per CSS pixel
  const lw = Math.ceil(pic.w * s) + 1;
  const lh = Math.ceil(pic.h * s) + 1;
  const g = tools.layer?.(lw, lh);
  if (!g) return false;
  const { accent } = pic.look;
  // CSS px: every shape lands left of the layer, the newest samples past the right edge
  // included (points go left to right; the last is the rightmost)
  const right = Math.max(pic.w, (pic.downPoints[pic.downPoints.length - 1] as RibbonPoint)[0]);
  const shift = right + 2 * pic.overshoot + 64;
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, lw, lh);
  // The line's glow: a wide faint stroke, softened by the layer's scaling up. A shadow
  // blur of the line costs several times the rest of the picture in a software engine.
  g.setTransform(s, 0, 0, s, 0, 0);
  g.shadowBlur = 0;
  g.shadowColor = 'transparent';
  g.beginPath();
  tools.smoothPath(g, pic.downPoints);
  g.strokeStyle = tools.hexToRgba(accent, lineGlowAlpha);
  g.lineWidth = lineGlowWidth;
  g.lineJoin = 'round';
  g.stroke();
  g.setTransform(s, 0, 0, s, -shift * s, 0);
  g.shadowOffsetX = shift * s;
  g.shadowOffsetY = 0;
  const head = pic.downPoints[pic.downPoints.length - 1] as RibbonPoint;
  g.beginPath();
  g.arc(head[0], head[1], 2.6, 0, Math.PI * 2);
  g.fillStyle = accent;
  g.shadowColor = accent;
  g.shadowBlur = headGlowBlur / glowLayerScale;
  g.fill();
  // only the rows of the repainted region (the rest of the layer is clear)
  const from = Math.min(lh, Math.floor(top * s));
  ctx.drawImage(g.canvas as CanvasImageSource, 0, from, lw, lh - from, 0, from / s, lw / s, (lh - from) / s);
  return true;
}

/**
 * The highest row (CSS px) that a picture touches: its highest point less the reach of
 * the head's glow. Nothing above it is drawn.
 */
export function ribbonTop(pic: RibbonPicture, ratio = 1): number {
  let y = pic.baseline;
  for (const points of [pic.downPoints, pic.upPoints]) for (const p of points) if (p[1] < y) y = p[1];
  // a blur reaches about 1.5 x its value in device pixels; the head's radius; a margin
  const reach = (1.5 * headGlowBlur) / ratio + 2.6 + 2;
  return Math.max(0, Math.floor(y - reach));
}

/**
 * Draws a worked-out picture into a context that the caller has already scaled by the
 * device ratio (`ratio`). Only the rows from `top` down are cleared and drawn (the rows
 * above must already be clear): a canvas repaints no more of the page than that.
 */
export function drawRibbon(ctx: RibbonContext, pic: RibbonPicture, tools: RibbonTools, ratio = 1, top = 0): void {
  const { smoothPath, hexToRgba } = tools;
  const { w, h, baseline, overshoot, upPoints, downPoints, look } = pic;
  const { accent } = look;
  const region = top > 0;
  if (region) {
    ctx.save();
    ctx.beginPath();
    ctx.rect(0, top, w, h - top);
    ctx.clip();
  }
  ctx.clearRect(0, top, w, h - top);

  ctx.beginPath();
  smoothPath(ctx, downPoints);
  ctx.lineTo(w + overshoot, baseline);
  ctx.lineTo(-overshoot, baseline);
  ctx.closePath();
  const fill = ctx.createLinearGradient(0, 0.44 * h, 0, h);
  fill.addColorStop(0, hexToRgba(accent, 0.14));
  fill.addColorStop(1, hexToRgba(accent, 0.01));
  ctx.fillStyle = fill;
  ctx.fill();

  const layered = drawGlowLayer(ctx, pic, ratio, tools, top);

  ctx.save();
  ctx.beginPath();
  smoothPath(ctx, downPoints);
  ctx.strokeStyle = accent;
  ctx.lineWidth = 1.6;
  ctx.lineJoin = 'round';
  if (!layered) {
    ctx.shadowColor = hexToRgba(accent, 0.55);
    ctx.shadowBlur = lineGlowBlur;
  }
  ctx.stroke();
  ctx.restore();

  ctx.beginPath();
  smoothPath(ctx, upPoints);
  ctx.strokeStyle = ribbonUpColour(look.theme);
  ctx.lineWidth = 1.1;
  ctx.stroke();

  const head = downPoints[downPoints.length - 1] as RibbonPoint;
  ctx.save();
  ctx.beginPath();
  ctx.arc(head[0], head[1], 2.6, 0, Math.PI * 2);
  ctx.fillStyle = accent;
  if (!layered) {
    ctx.shadowColor = accent;
    ctx.shadowBlur = headGlowBlur;
  }
  ctx.fill();
  ctx.restore();
  if (region) ctx.restore();
}

/**
 * Paints the ribbon into a w x h box (CSS px) of a context that the caller has
 * already scaled by the device ratio. `now` is epoch ms.
 */
export function paintRibbon(
  ctx: RibbonContext,
  w: number,
  h: number,
  series: RibbonSeries,
  now: number,
  look: RibbonLook,
  tools: RibbonTools,
  ratio = 1,
): void {
  drawRibbon(ctx, ribbonPicture(w, h, series, now, look), tools, ratio);
}

/**
 * A painter that keeps what it drew last: a paint whose picture would come out the same
 * (every point within a quarter of a device pixel of where it was, the same size and look)
 * draws nothing, so the canvas and the page behind it are not repainted.
 */
export interface RibbonPainter {
  /** Paints when the picture changed; true when it drew. */
  paint(
    ctx: RibbonContext,
    w: number,
    h: number,
    series: RibbonSeries,
    now: number,
    look: RibbonLook,
    ratio?: number,
  ): boolean;
  /** Forgets the last picture: the next paint draws (a canvas cleared by a resize, a page shown again). */
  invalidate(): void;
}

export function createRibbonPainter(tools: RibbonTools): RibbonPainter {
  let last: number[] = [];
  let lastLook: RibbonLook | null = null;
  let lastTop = 0; // the highest row the canvas holds a drawing in
  const key: number[] = [];
  return {
    paint(ctx, w, h, series, now, look, ratio = 1) {
      const pic = ribbonPicture(w, h, series, now, look);
      const q = 4 * ratio;
      key.length = 0;
      key.push(w, h, ratio, pic.downPoints.length, pic.upPoints.length);
      for (const points of [pic.downPoints, pic.upPoints])
        for (const [x, y] of points) key.push(Math.round(x * q), Math.round(y * q));
      const same =
        lastLook !== null &&
        lastLook.accent === look.accent &&
        lastLook.theme === look.theme &&
        key.length === last.length &&
        key.every((v, i) => v === last[i]);
      if (same) return false;
      // The rows that change: from the higher of the old and the new picture's tops down.
      const top = ribbonTop(pic, ratio);
      const from = lastLook === null ? 0 : Math.min(top, lastTop);
      [last, lastLook, lastTop] = [key.slice(), look, top];
      drawRibbon(ctx, pic, tools, ratio, from);
      return true;
    },
    invalidate() {
      last = [];
      lastLook = null;
      lastTop = 0;
    },
  };
}

/** What a glow layer needs of a canvas. */
export interface LayerCanvas {
  width: number;
  height: number;
  getContext(kind: '2d'): RibbonContext | null;
}

/**
 * The `layer` routine of a painter: one canvas made on first use by `make`, given the size
 * asked for (which clears it), and its context handed out again on every paint.
 */
export function cachedLayer(
  make: (width: number, height: number) => LayerCanvas | null,
): (width: number, height: number) => RibbonContext | null {
  let canvas: LayerCanvas | null = null;
  let ctx: RibbonContext | null = null;
  let failed = false;
  return (width, height) => {
    if (failed) return null;
    if (!canvas) {
      try {
        canvas = make(width, height);
        ctx = canvas?.getContext('2d') ?? null;
      } catch {
        ctx = null;
      }
      if (!ctx) {
        failed = true;
        return null;
      }
    }
    if (canvas!.width !== width || canvas!.height !== height) {
      canvas!.width = width;
      canvas!.height = height;
    }
    return ctx;
  };
}
