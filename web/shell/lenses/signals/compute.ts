// What the Signals lens computes from its data: totals and the half-against-half trend, the
// chart's geometry and labels, the heat map's colours and busiest hour, the bar lengths of
// the lists and the change column of the top list.
import type { ActivityEvent, ActivityKind } from '../../live/activity';
import { formatBytes } from '../../ui/format';
import { hexToRgba } from '../../ui/theme';
import type { SignalsBucket, SignalsData } from '../../live/signals';

export const weekdayLabels = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'] as const;

export const eventKindColors: Readonly<Record<ActivityKind, string>> = {
  allowed: 'var(--accText)',
  blocked: 'var(--badDeep)',
  dns: 'var(--warnDeep)',
  new: 'var(--tx2)',
  session: 'var(--warnDeep)',
};

export type EventFilter = 'all' | 'new' | 'blocked' | 'allowed' | 'session';

export const eventFilters: ReadonlyArray<readonly [EventFilter, string]> = [
  ['all', 'All'],
  ['new', 'New'],
  ['blocked', 'Blocked'],
  ['allowed', 'Allowed'],
  ['session', 'Sign-ins'],
];

const two = (n: number) => String(n).padStart(2, '0');

export function totals(buckets: readonly SignalsBucket[]): { down: number; up: number } {
  let down = 0;
  let up = 0;
  for (const b of buckets) {
    down += b.down;
    up += b.up;
  }
  return { down, up };
}

/** Per cent change of the second half of the buckets against the first, down and up together. */
export function halfTrend(buckets: readonly SignalsBucket[]): number | null {
  const n = buckets.length;
  if (n < 4) return null;
  const h = Math.floor(n / 2);
  let a = 0;
  let b = 0;
  buckets.forEach((x, i) => {
    if (i < h) a += x.down + x.up;
    else b += x.down + x.up;
  });
  if (a === 0) return null;
  return ((b - a) / a) * 100;
}

/** The trend badge's text and colour. */
export function trendBadge(pct: number | null): { text: string; color: string } {
  if (pct === null) return { text: 'no earlier data', color: 'var(--tx3)' };
  // Math.round takes halves towards positive infinity before the sign is dropped.
  const whole = Math.abs(Math.round(pct));
  return pct >= 0 ? { text: `▲ ${whole}%`, color: 'var(--accText)' } : { text: `▼ ${whole}%`, color: 'var(--tx2)' };
}

/**
 * The top list's change column. A prior above 2 % of the bytes gives (bytes - 2 prior) /
 * prior, the lens's own measure; a smaller one reads "new" when the bytes grew.
 */
export function changeColumn(bytes: number, prior: number | undefined): { text: string; color: string } {
  if (prior === undefined) return { text: '', color: 'var(--tx3)' };
  const c = bytes - prior;
  if (prior > 0.02 * bytes) {
    const pct = ((c - prior) / prior) * 100;
    const text = `${pct > 0 ? '▲ ' : '▼ '}${Math.abs(Math.round(pct))}%`;
    return { text, color: pct > 0 ? 'var(--accText)' : 'var(--tx3)' };
  }
  return c > 0 ? { text: 'new', color: 'var(--accText)' } : { text: '', color: 'var(--tx3)' };
}

export type TopMode = 'apps' | 'hosts';

export interface TopRow {
  label: string;
  code?: string;
  bytes: number;
  prior?: number;
  /** Bar length in per cent of the track, whole. */
  bar: number;
}

export function topRows(data: SignalsData, mode: TopMode): TopRow[] {
  const rows: Omit<TopRow, 'bar'>[] =
    mode === 'apps'
      ? data.topApps.map((a) => ({ label: a.name, bytes: a.bytes, prior: a.prior }))
      : data.hosts.map((h) => ({ label: h.ip, code: h.code, bytes: h.bytes }));
  const s = rows[0]?.bytes || 1;
  return rows.map((r) => ({ ...r, bar: Math.round((r.bytes / s) * 100) }));
}

/** Port bar: at least 2 %, one decimal, against the busiest port. */
export function portBars(ports: readonly { bytes: number }[]): number[] {
  const p = Math.max(1, ...ports.map((x) => x.bytes));
  return ports.map((x) => Math.round(Math.max(2, (x.bytes / p) * 100) * 10) / 10);
}

/** Ports drawn in the warning colour: plain web and device discovery. */
export const warnPorts: ReadonlySet<number> = new Set([80, 1900]);

/** Account bar: whole per cent against the busiest account. */
export function accountBars(users: readonly { bytes: number }[]): number[] {
  const q = Math.max(1, ...users.map((x) => x.bytes));
  return users.map((x) => Math.round((x.bytes / q) * 100));
}

// ------------------------------------------------------------------ heat map

export function heatMax(heat: readonly (readonly number[])[]): number {
  let m = 1;
  for (const row of heat) for (const v of row) if (v > m) m = v;
  return m;
}

export function heatCellColor(bytes: number, max: number, accent: string): string {
  if (bytes <= 0) return 'var(--line)';
  return hexToRgba(accent, 0.08 + (bytes / max) * 0.62);
}

export function heatCellTitle(day: number, hour: number, bytes: number): string {
  return `${weekdayLabels[day] ?? ''} ${two(hour)}:00 · ${formatBytes(bytes)}`;
}

/** The busiest weekday hour; the earliest of equal cells wins. */
export function busiestNote(heat: readonly (readonly number[])[]): string {
  let best = { day: 0, hour: 0, bytes: 0 };
  let first = true;
  heat.forEach((row, day) =>
    row.forEach((bytes, hour) => {
      if (first || bytes > best.bytes) best = { day, hour, bytes };
      first = false;
    }),
  );
  if (!(best.bytes > 0)) return 'no history yet';
  return `busiest ${heatCellTitle(best.day, best.hour, best.bytes)}`;
}

// --------------------------------------------------------------------- chart

export const chartWidth = 1000;
export const chartHeight = 216;

export interface ChartModel {
  downPath: string;
  upPath: string;
  areaPath: string;
  grid: readonly number[];
  peakText: string;
  firstLabel: string;
  lastLabel: string;
}

const one = (v: number) => v.toFixed(1);

/** Bucket time as the chart labels it: day/month over a long window, else hh:mm, local. */
export function bucketLabel(t: number, long: boolean): string {
  const d = new Date(t * 1000);
  return long ? `${d.getDate()}/${d.getMonth() + 1}` : `${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** The traffic chart, or null below two buckets. */
export function chartModel(buckets: readonly SignalsBucket[]): ChartModel | null {
  const n = buckets.length;
  if (n < 2) return null;
  let k = 1;
  for (const b of buckets) k = Math.max(k, b.down, b.up);
  const x = (i: number) => one((i / (n - 1)) * chartWidth);
  const y = (v: number) => one(chartHeight - 12 - (v / k) * (chartHeight - 30));
  const line = (pick: (b: SignalsBucket) => number) =>
    buckets.map((b, i) => `${i === 0 ? 'M' : 'L'}${x(i)},${y(pick(b))}`).join(' ');
  const downPath = line((b) => b.down);
  const first = buckets[0]!;
  const last = buckets[n - 1]!;
  const long = last.t - first.t > 36 * 3600;
  return {
    downPath,
    upPath: line((b) => b.up),
    areaPath: `${downPath} L${chartWidth},${chartHeight} L0,${chartHeight} Z`,
    grid: [54, 108, 162],
    peakText: `peak ${formatBytes(k)} per bucket`,
    firstLabel: bucketLabel(first.t, long),
    lastLabel: bucketLabel(last.t, long),
  };
}

// -------------------------------------------------------------------- events

export function filterEvents(events: readonly ActivityEvent[], filter: EventFilter): readonly ActivityEvent[] {
  return filter === 'all' ? events : events.filter((e) => e.kind === filter);
}
