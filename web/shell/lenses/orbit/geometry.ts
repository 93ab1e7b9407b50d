// The Orbit plot's geometry: great-circle distance and initial bearing from the home point,
// the log-scaled radius, and the placing of every country (dot, arc, label) in a 620 x 620
// view box with north up and east to the right.
import type { GeoCountry } from '@ovra/protocol';
import type { GeoData } from '../../live/source';
import { hexToRgba } from '../../ui/theme';

export const earthRadiusKm = 6371;
export const viewSize = 620;
export const centre = 310;
export const innerRadius = 44;
export const outerRadius = 268;
export const orbitRings = [500, 2000, 8000, 20000] as const;

const rad = (deg: number) => (deg * Math.PI) / 180;

export function haversineKm(lat1: number, lon1: number, lat2: number, lon2: number): number {
  const p1 = rad(lat1);
  const p2 = rad(lat2);
  const dp = rad(lat2 - lat1);
  const dl = rad(lon2 - lon1);
  const a = Math.sin(dp / 2) ** 2 + Math.cos(p1) * Math.cos(p2) * Math.sin(dl / 2) ** 2;
  return 2 * earthRadiusKm * Math.asin(Math.min(1, Math.sqrt(a)));
}

/** Degrees clockwise from north, from 0 up to (not including) 360. */
export function initialBearing(lat1: number, lon1: number, lat2: number, lon2: number): number {
  const p1 = rad(lat1);
  const p2 = rad(lat2);
  const dl = rad(lon2 - lon1);
  const y = Math.sin(dl) * Math.cos(p2);
  const x = Math.cos(p1) * Math.sin(p2) - Math.sin(p1) * Math.cos(p2) * Math.cos(dl);
  const b = ((Math.atan2(y, x) * 180) / Math.PI + 360) % 360;
  return b >= 360 ? 0 : b;
}

/** Plot radius of a distance: 250 km and less on the inner radius, 20,000 km and more on the outer. */
export function orbitRadius(km: number, inner = innerRadius, outer = outerRadius): number {
  const u = Math.log(Math.max(km, 250) / 250) / Math.log(20000 / 250);
  return inner + Math.min(1, Math.max(0, u)) * (outer - inner);
}

/** Arithmetic mean of the latitudes and of the longitudes; null for no countries. */
export function centroid(countries: readonly { lat: number; lon: number }[]): { lat: number; lon: number } | null {
  if (countries.length === 0) return null;
  let lat = 0;
  let lon = 0;
  for (const c of countries) {
    lat += c.lat;
    lon += c.lon;
  }
  return { lat: lat / countries.length, lon: lon / countries.length };
}

export function formatDistance(km: number): string {
  return km < 1000 ? `${Math.round(km)} km` : `${(km / 1000).toFixed(1)}k km`;
}

/** A plotted country: the service's row with its distance and bearing from home. */
export interface OrbitRow extends GeoCountry {
  km: number;
  bearing: number;
}

export interface OrbitModel {
  /** Every plotted row, home rows included, largest first. */
  rows: OrbitRow[];
  abroad: OrbitRow[];
  homeVolume: number;
  /** Bytes of the largest abroad row; 1 without one. */
  scale: number;
  /** The service's home code, or null when the service gave no home. */
  homeCode: string | null;
}

/** The plotted list and its groups from the service's countries and home point. */
export function orbitModel(data: GeoData): OrbitModel {
  const plotted = data.countries.filter((c) => !(c.lat === 0 && c.lon === 0));
  const given = data.home;
  const home = given ?? centroid(plotted);
  const rows: OrbitRow[] = plotted.map((c) => ({
    ...c,
    km: home ? haversineKm(home.lat, home.lon, c.lat, c.lon) : 0,
    bearing: home ? initialBearing(home.lat, home.lon, c.lat, c.lon) : 0,
  }));
  // Array sort is stable: equal volumes keep the service's order.
  rows.sort((a, b) => b.bytes - a.bytes);
  const abroad = given ? rows.filter((r) => r.code !== given.code) : rows;
  let homeVolume = 0;
  if (given) for (const r of rows) if (r.code === given.code) homeVolume += r.bytes;
  // A largest abroad row of 0 bytes would divide by zero: it scales like no row.
  const scale = abroad[0]?.bytes || 1;
  return { rows, abroad, homeVolume, scale, homeCode: given ? given.code : null };
}

export interface PlacedCountry {
  code: string;
  x: number;
  y: number;
  dotR: number;
  dotFill: string;
  arcPath: string;
  arcWidth: string;
  arcStroke: string;
  arcOpacity: number;
  label: { x: number; y: number; anchor: 'start' | 'end'; color: string } | null;
}

const one = (v: number) => v.toFixed(1);

/** Dots, arcs and labels of the abroad rows, largest first. */
export function placeCountries(
  abroad: readonly OrbitRow[],
  scale: number,
  selected: string | null,
  accent: string,
): PlacedCountry[] {
  const placed: { x: number; y: number }[] = [];
  return abroad.map((row) => {
    const r = orbitRadius(row.km);
    const th = rad(row.bearing - 90);
    const x = centre + Math.cos(th) * r;
    const y = centre + Math.sin(th) * r;
    const share = Math.min(1, row.bytes / scale);
    const isSel = row.code === selected;
    const other = selected !== null && !isSel;
    const cx = centre + Math.cos(th - 0.45) * r * 0.72;
    const cy = centre + Math.sin(th - 0.45) * r * 0.72;
    const right = Math.cos(th) >= 0;
    const lx = right ? x + 12 : x - 12;
    const ly = y + 3.5;
    const free = placed.every((p) => !(Math.abs(p.x - lx) < 22 && Math.abs(p.y - ly) < 12));
    if (free) placed.push({ x: lx, y: ly });
    return {
      code: row.code,
      x,
      y,
      dotR: 2.6 + share * 7,
      dotFill: isSel ? 'var(--acc)' : row.bytes > 1_000_000 ? hexToRgba(accent, 0.9) : 'var(--tx3)',
      arcPath: `M${centre},${centre} Q${one(cx)},${one(cy)} ${one(x)},${one(y)}`,
      arcWidth: (0.7 + share * 2).toFixed(2),
      arcStroke: other ? 'var(--line2)' : hexToRgba(accent, 0.5),
      arcOpacity: other ? 0.25 : 0.8,
      label:
        free || isSel
          ? { x: lx, y: ly, anchor: right ? 'start' : 'end', color: isSel ? 'var(--tx)' : 'var(--tx3)' }
          : null,
    };
  });
}

/** List bar in per cent of the track: at least 2, at most 100 (home rows may be larger than the scale), one decimal. */
export function listBar(bytes: number, scale: number): number {
  return Math.round(Math.min(100, Math.max(2, (bytes / scale) * 100)) * 10) / 10;
}
