// The Traffic score's rules: an app's activity class, the glyph of activity bars drawn
// from the class, the rate and a hash of the app (it moves on by one bar per poll and
// replays no recorded history), the name column's stored width and the time axis label.
import type { App } from '../../../shell/live/records';

export type ActivityClass = 'stream' | 'push' | 'beacon' | 'chatter' | 'refused' | 'past';

/** Key, label and colour of the label, in this order. */
export const activityClasses: ReadonlyArray<readonly [ActivityClass, string, string]> = [
  ['stream', 'streaming, steady', 'var(--tx3)'],
  ['push', 'pushing upward', 'var(--tx3)'],
  ['beacon', 'short call every ~90s', 'var(--warnDeep)'],
  ['chatter', 'occasional chatter', 'var(--tx3)'],
  ['refused', 'retrying, every attempt refused', 'var(--badDeep)'],
  ['past', 'one burst earlier, silent since', 'var(--tx3)'],
];

const classInfo = new Map(activityClasses.map(([key, label, colour]) => [key, { label, colour }]));

export function classLabel(c: ActivityClass): { label: string; colour: string } {
  return classInfo.get(c)!;
}

/** The class of an app, from its verdict and its rates in kbps. */
export function activityClass(app: Pick<App, 'verdict' | 'down' | 'up'>): ActivityClass {
  const { down, up } = app;
  if (app.verdict === 'blocked') return 'refused';
  if (down + up === 0) return 'past';
  if (up > 1.25 * down) return 'push';
  if (down + up < 4) return 'beacon';
  if (down >= 18) return 'stream';
  return 'chatter';
}

/** A number from 0 up to 1 that stays the same for the same two numbers. */
export function hashNoise(a: number, b: number): number {
  const x = Math.sin(a * 12.9898 + b * 78.233) * 43758.5453;
  return x - Math.floor(x);
}

export const glyphBars = 60;
const slot = 100 / glyphBars;
const barWidth = slot * 0.58;
const barInset = (slot - barWidth) / 2;
const widthText = barWidth.toFixed(2);
/** The path when no bar is drawn: a sliver on the base line. */
export const emptyGlyph = 'M0 9.94h.2v.06h-.2z';

const mod = (n: number, m: number) => ((n % m) + m) % m;

/** The height fraction of bar v (z = v + tick) for a class and seed. */
function barFraction(c: ActivityClass, v: number, z: number, d: number): number {
  switch (c) {
    case 'stream':
      return 0.58 + 0.34 * hashNoise(z, d);
    case 'push':
      return 0.3 + 0.5 * hashNoise(z * 0.5, d);
    case 'beacon':
      if (mod(z, 9) === mod(d, 9)) return 0.85;
      return hashNoise(z, d) > 0.94 ? 0.26 : 0;
    case 'chatter':
      return hashNoise(z, d) > 0.45 ? 0.12 + 0.3 * hashNoise(z, d + 3) : 0;
    case 'refused':
      return mod(z, 4) === mod(d, 4) ? 0.4 + 0.3 * hashNoise(z, d) : 0;
    case 'past': {
      // uses v, not z: the burst stands still
      const w = 6 + mod(7 * d, 30);
      const j = 4 + mod(d, 5);
      return v < w + 2 * j ? Math.exp(-(((v - w) / j) ** 2)) * 0.72 : 0;
    }
  }
}

/** The glyph's path text in a 100 x 10 box; `peakRate` is the largest rate of the view. */
export function activityGlyph(
  app: Pick<App, 'verdict' | 'down' | 'up' | 'name' | 'hosts'>,
  tick: number,
  peakRate: number,
): string {
  const c = activityClass(app);
  const d = app.name.length + 3 * app.hosts;
  const amplitude =
    c === 'past' || c === 'refused' ? 1 : Math.min(1, Math.max(0.18, Math.sqrt((app.down + app.up) / peakRate)));
  let path = '';
  for (let v = 0; v < glyphBars; v++) {
    const b = barFraction(c, v, v + tick, d) * amplitude * 9.4;
    if (b <= 0.12) continue;
    const h = b.toFixed(2);
    path += `M${(v * slot + barInset).toFixed(2)} 10v-${h}h${widthText}v${h}z`;
  }
  return path || emptyGlyph;
}

/** The peak rate handed to every glyph: the largest down + up of the entries, at least 1. */
export function peakRate(entries: ReadonlyArray<Pick<App, 'down' | 'up'>>): number {
  let peak = 1;
  for (const e of entries) if (e.down + e.up > peak) peak = e.down + e.up;
  return peak;
}

// ------------------------------------------------------------------------ layout

export const nameWidthKey = 'ovra.nameW';
export const nameWidthDefault = 184;
export const nameWidthMin = 120;
export const nameWidthMax = 480;
/** Status stripe 3, icon 24 and three gaps of 12: where the strip starts, before the name column. */
export const stripLead = 63;
/** Rate column 96, total column 58, a gap of 12 and the row's right inset of 12. */
export const stripTrail = 178;

/** The stored name column width: a number from 120 to 480, else the default. */
export function storedNameWidth(text: string | null | undefined): number {
  if (text === null || text === undefined || text.trim() === '') return nameWidthDefault;
  const n = Number(text);
  return Number.isFinite(n) && n >= nameWidthMin && n <= nameWidthMax ? n : nameWidthDefault;
}

export function clampNameWidth(w: number): number {
  return Math.min(nameWidthMax, Math.max(nameWidthMin, w));
}

/** The fraction of the strip under the mouse, held between 0 and 1. */
export function axisFraction(mouseX: number, rowsLeft: number, rowsWidth: number, nameWidth: number): number {
  const offset = stripLead + nameWidth;
  const f = (mouseX - rowsLeft - offset) / Math.max(1, rowsWidth - offset - stripTrail);
  return Math.min(1, Math.max(0, f));
}

/** The hover label of the time axis at a fraction of the strip. */
export function axisLabel(f: number): string {
  return f > 0.97 ? 'now' : `−${Math.round((1 - f) * 30)} min`;
}
