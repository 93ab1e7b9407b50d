import { describe, expect, it } from 'vitest';
import { entry } from './fixtures';
import { bandPath, placeShares, reachLayout, reachMapHeight, reachSummary } from './reachRules';

describe('Reach layout', () => {
  it('an app that stayed on this machine and the local network is counted, not drawn', () => {
    const l = reachLayout(
      [entry('Local', { total: 50, ccs: ['LO', 'LAN'] }), entry('Far', { total: 10, ccs: ['LAN', 'DE'] })],
      'volume',
    );
    expect(l.apps.map((a) => [a.entry.name, a.places])).toEqual([['Far', ['DE']]]);
    expect(l.stayedLocal).toBe(1);
    expect(reachSummary(l)).toBe('1 apps · 1 places · 0 still knocking · 1 stayed local');
  });

  it('an app with no known places draws one ribbon into "??"', () => {
    const l = reachLayout([entry('Nowhere', { total: 5 })], 'volume');
    expect(l.places.map((p) => p.code)).toEqual(['??']);
    expect(l.bands).toHaveLength(1);
  });

  it('draws 24 of 30 busy apps and says 6 quieter apps, plus those without bytes, are not shown', () => {
    const busy = Array.from({ length: 30 }, (_, i) => entry(`App ${i}`, { total: 1000 - i, ccs: ['US'] }));
    const l = reachLayout([...busy, entry('Zero', { total: 0, ccs: ['US'] })], 'volume');
    expect(l.apps).toHaveLength(24);
    expect(l.apps[0]!.entry.name).toBe('App 0');
    expect(l.appsLeftOut).toBe(7);
    expect(reachSummary(l)).toBe('24 apps · 1 places · 0 still knocking · 7 quieter apps not shown');
  });

  it.each([
    [3, [0.493, 0.296, 0.211]],
    [2, [0.625, 0.375]],
    [1, [1]],
  ])('%d places share a ribbon as %j', (n, want) => {
    placeShares(n).forEach((s, i) => expect(s).toBeCloseTo(want[i]!, 3));
  });

  it('ribbons are 24 px at the peak, by the square root of the bytes below it, never under 7.2 px', () => {
    const l = reachLayout(
      [
        entry('Peak', { total: 10_000, ccs: ['US', 'DE', 'FR'] }),
        entry('Quarter', { total: 2500, ccs: ['US'] }),
        entry('Tiny', { total: 1, ccs: ['JP'] }),
      ],
      'volume',
    );
    expect(l.apps.map((a) => a.thickness)).toEqual([24, 12, 7.2]);
    expect(l.apps[1]!.top).toBe(30 + 9);
    const peakBands = l.bands.filter((b) => b.app === 0);
    expect(peakBands.map((b) => +b.thickness.toFixed(2))).toEqual([11.83, 7.1, 5.07]);
    expect(peakBands[1]!.top).toBeCloseTo(3 + peakBands[0]!.thickness, 9);
    // places by width: US gets the peak's first band and all of Quarter's
    expect(l.places.map((p) => p.code)).toEqual(['US', 'JP', 'DE', 'FR']);
    expect(l.places[0]!.volume).toBeCloseTo(10_000 * 0.49296 + 2500, 0);
  });

  it('a place row takes its bands in app order within a span of 2.1 x its width, centred', () => {
    const l = reachLayout([entry('A', { total: 100, ccs: ['US'] }), entry('B', { total: 100, ccs: ['US'] })], 'volume');
    const us = l.places[0]!;
    expect(us.width).toBe(48);
    expect(l.height).toBe(60);
    const span = Math.min(2.1 * 48, us.rowHeight - 6);
    const [a, b] = l.bands;
    expect(a!.spanTop).toBeCloseTo(us.rowTop + (us.rowHeight - span) / 2, 9);
    expect(a!.spanBottom).toBeCloseTo(b!.spanTop, 9);
    expect(b!.spanBottom - a!.spanTop).toBeCloseTo(span, 9);
  });

  it('draws at most 18 places and names how many quieter ones it left out; blocked apps go last and count as knocking', () => {
    const codes = Array.from({ length: 20 }, (_, i) => `C${String.fromCharCode(65 + i)}`);
    const apps = codes.map((c, i) => entry(`App ${c}`, { total: 100 + i, ccs: [c] }));
    apps.push(entry('Blocked', { total: 99_999, ccs: ['CA'], verdict: 'blocked' }));
    const l = reachLayout(apps, 'volume');
    expect(l.places).toHaveLength(18);
    expect(l.apps.at(-1)!.entry.name).toBe('Blocked');
    expect(reachSummary(l)).toBe('21 apps · 20 places · 1 still knocking · 2 quietest places not shown');
    expect(l.bands.every((b) => l.places.some((p) => p.code === b.place))).toBe(true);
  });

  it('the drawing is as high as the larger of 30 px per app and 23 px per place (up to 18), at least 30', () => {
    expect([reachMapHeight(0, 0), reachMapHeight(2, 1), reachMapHeight(1, 5), reachMapHeight(3, 40)]).toEqual([
      30, 60, 115, 414,
    ]);
  });

  it('a band is a closed path of two cubic curves with 2 decimals', () => {
    expect(bandPath({ top: 3, thickness: 12.5, spanTop: 40.123, spanBottom: 50 })).toBe(
      'M0 3.00C42 3.00 58 40.12 100 40.12L100 50.00C58 50.00 42 15.50 0 15.50Z',
    );
  });
});
