import { readResult } from '@ovra/protocol';
import { describe, expect, it } from 'vitest';
import {
  centroid,
  formatDistance,
  haversineKm,
  initialBearing,
  listBar,
  orbitModel,
  orbitRadius,
  orbitRings,
  placeCountries,
} from './geometry';

const country = (code: string, lat: number, lon: number, bytes: number) => ({
  code,
  name: code,
  lat,
  lon,
  bytes,
  connections: 1,
});
/** The latitude that lies `km` due north of the equator. */
const northKm = (km: number) => (km / 6371) * (180 / Math.PI);

describe('distances, bearings and radii', () => {
  it('measures great circles on a 6371 km earth', () => {
    expect(haversineKm(0, 0, 0, 180)).toBeCloseTo(Math.PI * 6371, 6);
    expect(haversineKm(52.37, 4.9, 52.37, 4.9)).toBe(0);
    expect(haversineKm(0, 0, northKm(2000), 0)).toBeCloseTo(2000, 6);
  });

  it.each([
    ['due north', 10, 0, 0],
    ['due east', 0, 10, 90],
    ['due south', -10, 0, 180],
    ['due west', 0, -10, 270],
  ])('%s of home reads %s°', (_name, lat, lon, want) => {
    expect(initialBearing(0, 0, lat, lon)).toBeCloseTo(want, 9);
  });

  it.each([
    [100, 44],
    [250, 44],
    [20000, 268],
    [20015, 268],
  ])('%s km sits on radius %s', (km, r) => {
    expect(orbitRadius(km)).toBeCloseTo(r, 9);
  });

  it.each([
    [999.4, '999 km'],
    [999.6, '1000 km'],
    [1500, '1.5k km'],
    [2000, '2.0k km'],
    [0, '0 km'],
  ])('%s km reads %s', (km, text) => {
    expect(formatDistance(km)).toBe(text);
  });

  it('the centroid is the plain mean of latitudes and longitudes', () => {
    expect(centroid([])).toBeNull();
    expect(
      centroid([
        { lat: 10, lon: 170 },
        { lat: 20, lon: -170 },
      ]),
    ).toEqual({ lat: 15, lon: 0 });
  });
});

describe('the plotted list', () => {
  it('leaves out a country at 0,0 and plots one at 0,5; home rows group under the home code', () => {
    const m = orbitModel({
      countries: [
        country('XX', 0, 0, 999),
        country('GA', 0, 5, 10),
        country('DE', 51, 10, 500),
        country('DE', 52, 13, 100),
        country('US', 40, -100, 300),
      ],
      home: { code: 'DE', lat: 51, lon: 10 },
    });
    expect(m.rows.map((r) => r.code)).toEqual(['DE', 'US', 'DE', 'GA']);
    expect(m.abroad.map((r) => r.code)).toEqual(['US', 'GA']);
    expect(m.homeVolume).toBe(600);
    expect(m.scale).toBe(300);
    expect(m.homeCode).toBe('DE');
    // a home row larger than the largest abroad row has a full bar, not one past the track
    expect(listBar(500, m.scale)).toBe(100);
    expect(listBar(10, m.scale)).toBe(3.3);
    expect(listBar(0, m.scale)).toBe(2);
  });

  it('without a service home every country is abroad and distances run from the centroid', () => {
    const one = orbitModel({ countries: [country('JP', 35, 139, 5)], home: null });
    expect(one.homeCode).toBeNull();
    expect(one.abroad).toHaveLength(1);
    expect(one.rows[0]!.km).toBe(0);
    expect(placeCountries(one.abroad, one.scale, null, '#7cc4ff')[0]).toMatchObject({ x: 310, y: 310 - 44 });

    const two = orbitModel({ countries: [country('A', 0, -10, 1), country('B', 0, 10, 1)], home: null });
    expect(two.rows.map((r) => Math.round(r.bearing))).toEqual([270, 90]);
    expect(two.rows[0]!.km).toBeCloseTo(haversineKm(0, 0, 0, 10), 6);
  });

  it('plots malformed rows, as the client reads them, with text and zeros; no rows gives the scale 1', () => {
    const geo = readResult('get_connections', {
      countries: [{ code: 7, lat: 'x', lon: 5, bytes: null }, 'junk'],
      home: { code: 'SE', lat: 'north' },
    });
    const m = orbitModel({ countries: geo.countries ?? [], home: geo.home ?? null });
    expect(m.rows).toEqual([
      {
        code: '',
        name: '',
        lat: 0,
        lon: 5,
        bytes: 0,
        connections: 0,
        km: expect.any(Number),
        bearing: expect.any(Number),
      },
    ]);
    expect(orbitModel({ countries: [], home: null }).scale).toBe(1);
  });
});

describe('placing the countries', () => {
  const home = { code: 'HM', lat: 0, lon: 0 };

  it('north plots straight up, east to the right, south below; 2000 km sits on the second ring', () => {
    const m = orbitModel({
      countries: [country('N', northKm(2000), 0, 40), country('E', 0, 10, 30), country('S', -10, 0, 20)],
      home,
    });
    const [n, e, s] = placeCountries(m.abroad, m.scale, null, '#7cc4ff');
    expect(n!.x).toBeCloseTo(310, 9);
    expect(310 - n!.y).toBeCloseTo(orbitRadius(orbitRings[1]), 6);
    expect(e!.y).toBeCloseTo(310, 9);
    expect(e!.x).toBeGreaterThan(310);
    expect(s!.x).toBeCloseTo(310, 9);
    expect(s!.y).toBeGreaterThan(310);
    // labels sit right of dots on the east half, left of them on the west half
    expect(e!.label).toMatchObject({ anchor: 'start', x: e!.x + 12, y: e!.y + 3.5 });
  });

  it('sizes dots and arcs by volume and colours dots above 1 MB with the accent', () => {
    const m = orbitModel({ countries: [country('A', 10, 0, 4_000_000), country('B', -10, 0, 1_000_000)], home });
    const [a, b] = placeCountries(m.abroad, m.scale, null, '#7cc4ff');
    expect([a!.dotR, b!.dotR]).toEqual([9.6, 2.6 + 0.25 * 7]);
    expect([a!.arcWidth, b!.arcWidth]).toEqual(['2.70', '1.20']);
    expect([a!.dotFill, b!.dotFill]).toEqual(['rgba(124,196,255,0.9)', 'var(--tx3)']);
    expect(a!.arcPath).toMatch(/^M310,310 Q-?\d+\.\d,-?\d+\.\d \d+\.\d,\d+\.\d$/);
  });

  it('labels only the larger of two close countries, unless the smaller is selected', () => {
    const m = orbitModel({ countries: [country('BIG', 20, 20, 100), country('SML', 20.3, 20.5, 10)], home });
    const plain = placeCountries(m.abroad, m.scale, null, '#7cc4ff');
    expect(plain.map((p) => p.label !== null)).toEqual([true, false]);
    const picked = placeCountries(m.abroad, m.scale, 'SML', '#7cc4ff');
    expect(picked.map((p) => p.label?.color ?? null)).toEqual(['var(--tx3)', 'var(--tx)']);
    expect(picked[1]!.dotFill).toBe('var(--acc)');
    // the other arc dims while a country is selected, the selected one does not
    expect(picked.map((p) => [p.arcStroke, p.arcOpacity])).toEqual([
      ['var(--line2)', 0.25],
      ['rgba(124,196,255,0.5)', 0.8],
    ]);
  });

  it('dims every arc while the selection names a country no longer in the data', () => {
    const m = orbitModel({ countries: [country('A', 10, 0, 5)], home });
    expect(placeCountries(m.abroad, m.scale, 'GONE', '#7cc4ff')[0]).toMatchObject({
      arcStroke: 'var(--line2)',
      arcOpacity: 0.25,
    });
  });
});
