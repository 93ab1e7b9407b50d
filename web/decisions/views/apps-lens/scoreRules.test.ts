import { describe, expect, it } from 'vitest';
import { pageApp as app } from '../../../shell/test-support/records';
import {
  activityClass,
  activityGlyph,
  axisFraction,
  axisLabel,
  clampNameWidth,
  hashNoise,
  peakRate,
  storedNameWidth,
} from './scoreRules';

describe('activity classes', () => {
  it.each([
    ['blocked', { verdict: 'blocked', down: 40, up: 0 }, 'refused'],
    ['silent', { down: 0, up: 0 }, 'past'],
    ['10 down 13 up', { down: 10, up: 13 }, 'push'],
    ['10 down 12 up', { down: 10, up: 12 }, 'chatter'],
    ['18 down 1 up', { down: 18, up: 1 }, 'stream'],
    ['1 down 2 up: upward before slow', { down: 1, up: 2 }, 'push'],
    ['2 down 1 up', { down: 2, up: 1 }, 'beacon'],
  ])('%s', (_n, over, want) => {
    expect(activityClass(app('x', over))).toBe(want);
  });
});

/** The bars of a path, by slot: height, or 0 where no bar is drawn. */
function bars(path: string): number[] {
  const out = new Array<number>(60).fill(0);
  for (const m of path.matchAll(/M([\d.]+) 10v-([\d.]+)h([\d.]+)v\2z/g)) {
    out[Math.round((Number(m[1]) - 0.35) / (100 / 60))] = Number(m[2]);
  }
  return out;
}

describe('glyph', () => {
  it('noise stays in [0, 1) and is the same for the same numbers', () => {
    for (const [a, b] of [
      [0, 0],
      [1, 2],
      [123.5, 7],
      [-4, 9],
    ] as const) {
      const n = hashNoise(a, b);
      expect(n).toBeGreaterThanOrEqual(0);
      expect(n).toBeLessThan(1);
      expect(hashNoise(a, b)).toBe(n);
    }
  });

  it('writes each bar as "M<x> 10v-<h>h<w>v<h>z" with 2 decimals, centred in its slot', () => {
    // refused: a bar where z mod 4 = d mod 4; d = name length 3 + 3 x 0 hosts = 3
    const a = app('abc', { verdict: 'blocked' });
    const path = activityGlyph(a, 0, 1);
    expect(path).toMatch(/^(M\d+\.\d\d 10v-\d+\.\d\dh0\.97v\d+\.\d\dz)+$/);
    const h = (0.4 + 0.3 * hashNoise(3, 3)) * 9.4;
    expect(path.startsWith(`M${(3 * (100 / 60) + 0.35).toFixed(2)} 10v-${h.toFixed(2)}h0.97v${h.toFixed(2)}z`)).toBe(
      true,
    );
    expect(bars(path).filter((b) => b > 0)).toHaveLength(15);
  });

  it("a silent app's glyph is the same at every tick; a streaming one moves on by one bar per tick", () => {
    const silent = app('quiet one', { hosts: 2 });
    expect(activityGlyph(silent, 7, 50)).toBe(activityGlyph(silent, 0, 50));
    const stream = app('streamer', { down: 40, up: 2, hosts: 1 });
    const now = bars(activityGlyph(stream, 10, 42));
    const next = bars(activityGlyph(stream, 11, 42));
    expect(next.slice(0, 59)).toEqual(now.slice(1));
    expect(now.every((b) => b > 0)).toBe(true);
  });

  it('bar height follows the rate against the peak, never below 0.18 of full height', () => {
    const loud = app('same', { down: 100 });
    const soft = app('same', { down: 25 });
    const faint = app('same', { down: 18, up: 0 });
    const full = bars(activityGlyph(loud, 3, 100));
    expect(bars(activityGlyph(soft, 3, 100)).map((b, i) => Math.abs(b - full[i]! * 0.5) < 0.011)).not.toContain(false);
    expect(bars(activityGlyph(faint, 3, 1e9)).map((b, i) => Math.abs(b - full[i]! * 0.18) < 0.011)).not.toContain(
      false,
    );
  });

  it('the peak rate is the largest down + up, at least 1', () => {
    expect(peakRate([])).toBe(1);
    expect(peakRate([app('a', { down: 3, up: 4 }), app('b', { down: 6 })])).toBe(7);
  });
});

describe('name column and time axis', () => {
  it.each([
    ['90', 184],
    ['not a number', 184],
    ['', 184],
    [null, 184],
    ['120', 120],
    ['480', 480],
    ['481', 184],
    ['260', 260],
  ])('stored %j gives %d', (text, want) => {
    expect(storedNameWidth(text)).toBe(want);
  });

  it('a drag cannot go past 120 or 480', () => {
    expect([clampNameWidth(40), clampNameWidth(300), clampNameWidth(900)]).toEqual([120, 300, 480]);
  });

  it('reads "now" at the right end of the strip and the minus sign, 30 and " min" at its left', () => {
    // rows from x 100, 1000 wide, name column 184: the strip runs from 347 to 922
    expect(axisLabel(axisFraction(922, 100, 1000, 184))).toBe('now');
    expect(axisLabel(axisFraction(347, 100, 1000, 184))).toBe('−30 min');
    expect(axisLabel(axisFraction(20, 100, 1000, 184))).toBe('−30 min');
    expect(axisLabel(axisFraction(634.5, 100, 1000, 184))).toBe('−15 min');
    expect(axisFraction(500, 100, 10, 184)).toBe(1);
  });
});
