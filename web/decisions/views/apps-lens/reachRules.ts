// The Reach view's layout: which apps and places are drawn, the ribbons from each app to
// its places with their shares, and the summary line. A pure function of the entries.
import type { FamilyEntry, SortMode } from './lensRules';
import { viewOrder } from './lensRules';

export const reachRowHeight = 30;
export const reachRibbonMax = 24;
export const reachMaxApps = 24;
export const reachMaxPlaces = 18;
const minThickness = (3 * reachRibbonMax) / 10; // 0.3 of the full thickness, 7.2 px
const localCodes = new Set(['LO', 'LAN']);

/** The drawing's height for a number of apps and of distinct places (counted up to 18). */
export function reachMapHeight(apps: number, places: number): number {
  return Math.max(reachRowHeight, reachRowHeight * apps, 23 * Math.min(places, reachMaxPlaces));
}

/** The shares of an app's places, in the order of its place codes: weights 1 / (i + 1.5). */
export function placeShares(n: number): number[] {
  const w: number[] = [];
  let sum = 0;
  for (let i = 0; i < n; i++) {
    w.push(1 / (i + 1.5));
    sum += w[i]!;
  }
  return w.map((x) => x / sum);
}

export interface ReachBand {
  app: number;
  place: string;
  top: number;
  thickness: number;
  /** Where it arrives in its place row; set only for drawn places. */
  spanTop: number;
  spanBottom: number;
}

export interface ReachApp {
  entry: FamilyEntry;
  row: number;
  places: string[];
  thickness: number;
  top: number;
}

export interface ReachPlace {
  code: string;
  width: number;
  volume: number;
  rowTop: number;
  rowHeight: number;
}

export interface ReachLayout {
  apps: ReachApp[];
  places: ReachPlace[];
  /** Bands into drawn places, in the order of the app rows. */
  bands: ReachBand[];
  height: number;
  /** Every distinct place of the drawn apps (drawn or not). */
  placeCount: number;
  blockedDrawn: number;
  placesLeftOut: number;
  appsLeftOut: number;
  stayedLocal: number;
}

/** An entry whose places are all this machine or the local network. */
export function stayedLocal(e: Pick<FamilyEntry, 'ccs'>): boolean {
  return e.ccs.length > 0 && e.ccs.every((c) => localCodes.has(c));
}

/** The places an entry's ribbon goes to: its codes without "LO" and "LAN", each once; else "??". */
export function reachPlaces(e: Pick<FamilyEntry, 'ccs'>): string[] {
  const out: string[] = [];
  for (const c of e.ccs) if (!localCodes.has(c) && !out.includes(c)) out.push(c);
  return out.length ? out : ['??'];
}

export function reachLayout(entries: readonly FamilyEntry[], sort: SortMode): ReachLayout {
  const withBytes = viewOrder(entries, sort).filter((e) => e.total > 0);
  let local = 0;
  const remaining: FamilyEntry[] = [];
  for (const e of withBytes) {
    if (stayedLocal(e)) local++;
    else remaining.push(e);
  }
  const drawn = remaining.slice(0, reachMaxApps);
  let peak = 1;
  for (const e of drawn) if (e.total > peak) peak = e.total;

  const apps: ReachApp[] = [];
  const allBands: ReachBand[] = [];
  const byPlace = new Map<string, { width: number; volume: number }>();
  let blockedDrawn = 0;
  drawn.forEach((entry, row) => {
    if (entry.verdict === 'blocked') blockedDrawn++;
    const thickness = Math.max(minThickness, reachRibbonMax * Math.sqrt(entry.total / peak));
    const top = row * reachRowHeight + (reachRowHeight - thickness) / 2;
    const places = reachPlaces(entry);
    const shares = placeShares(places.length);
    let y = top;
    places.forEach((place, i) => {
      const t = thickness * shares[i]!;
      allBands.push({ app: row, place, top: y, thickness: t, spanTop: 0, spanBottom: 0 });
      y += t;
      const p = byPlace.get(place) ?? { width: 0, volume: 0 };
      p.width += t;
      p.volume += entry.total * shares[i]!;
      byPlace.set(place, p);
    });
    apps.push({ entry, row, places, thickness, top });
  });

  // widest first; ties keep the order of first sight (a stable sort of the map's order)
  const ranked = [...byPlace].map(([code, p]) => ({ code, ...p })).sort((a, b) => b.width - a.width);
  const shown = ranked.slice(0, reachMaxPlaces);
  const height = reachMapHeight(drawn.length, byPlace.size);
  const weights = shown.map((p) => Math.max(34, 2.1 * p.width));
  const weightSum = weights.reduce((a, b) => a + b, 0) || 1;
  const places: ReachPlace[] = [];
  let rowTop = 0;
  shown.forEach((p, i) => {
    const rowHeight = (height * weights[i]!) / weightSum;
    places.push({ code: p.code, width: p.width, volume: p.volume, rowTop, rowHeight });
    rowTop += rowHeight;
  });

  const placeAt = new Map(places.map((p) => [p.code, p]));
  const cursor = new Map<string, number>();
  const bands: ReachBand[] = [];
  for (const b of allBands) {
    const p = placeAt.get(b.place);
    if (!p) continue;
    const span = Math.max(0, Math.min(2.1 * p.width, p.rowHeight - 6));
    const start = cursor.get(p.code) ?? p.rowTop + (p.rowHeight - span) / 2;
    const take = (b.thickness / p.width) * span;
    cursor.set(p.code, start + take);
    bands.push({ ...b, spanTop: start, spanBottom: start + take });
  }

  return {
    apps,
    places,
    bands,
    height,
    placeCount: byPlace.size,
    blockedDrawn,
    placesLeftOut: byPlace.size - places.length,
    appsLeftOut: entries.length - withBytes.length + (remaining.length - drawn.length),
    stayedLocal: local,
  };
}

const f2 = (n: number) => n.toFixed(2);

/** A band's closed path in a box 100 wide and as high as the drawing. */
export function bandPath(b: Pick<ReachBand, 'top' | 'thickness' | 'spanTop' | 'spanBottom'>): string {
  const t = f2(b.top);
  const bottom = f2(b.top + b.thickness);
  const st = f2(b.spanTop);
  const sb = f2(b.spanBottom);
  return `M0 ${t}C42 ${t} 58 ${st} 100 ${st}L100 ${sb}C58 ${sb} 42 ${bottom} 0 ${bottom}Z`;
}

/** The footer's summary line. */
export function reachSummary(l: ReachLayout): string {
  let s = `${l.apps.length} apps · ${l.placeCount} places · ${l.blockedDrawn} still knocking`;
  if (l.placesLeftOut > 0) s += ` · ${l.placesLeftOut} quietest places not shown`;
  if (l.appsLeftOut > 0) s += ` · ${l.appsLeftOut} quieter apps not shown`;
  if (l.stayedLocal > 0) s += ` · ${l.stayedLocal} stayed local`;
  return s;
}
