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
}

/** Upload line colour per theme. */
export function ribbonUpColour(theme: string): string {
  return theme === 'light' ? 'rgba(91,100,110,.75)' : 'rgba(152,161,171,.75)';
}

/**
 * Paints the ribbon into a w x h box (CSS px) of a context that the caller has
 * already scaled by the device ratio. `now` is epoch ms.
 */
export function paintRibbon(
  ctx: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D,
  w: number,
  h: number,
  series: RibbonSeries,
  now: number,
  look: RibbonLook,
  tools: RibbonTools,
): void {
  const { smoothPath, hexToRgba } = tools;
  ctx.clearRect(0, 0, w, h);
  const baseline = h - 6;
  const overshoot = w / 136;
  const { down, up, times } = series;
  const upScale = Math.max(upScaleFloor, ribbonHeadroom * recentPeak(up, times, now));
  const downScale = Math.max(downScaleFloor, ribbonHeadroom * recentPeak(down, times, now));
  const upPoints = ribbonPath(up, times, now, w, 0.26 * h, baseline, upScale);
  const downPoints = ribbonPath(down, times, now, w, 0.56 * h, baseline, downScale);
  const { accent } = look;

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

  ctx.save();
  ctx.beginPath();
  smoothPath(ctx, downPoints);
  ctx.strokeStyle = accent;
  ctx.lineWidth = 1.6;
  ctx.lineJoin = 'round';
  ctx.shadowColor = hexToRgba(accent, 0.55);
  ctx.shadowBlur = 12;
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
  ctx.shadowColor = accent;
  ctx.shadowBlur = 14;
  ctx.fill();
  ctx.restore();
}
