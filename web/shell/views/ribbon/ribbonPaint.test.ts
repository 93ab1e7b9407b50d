import { describe, expect, it } from 'vitest';
import {
  paintRibbon,
  recentPeak,
  ribbonPath,
  ribbonSampleCount,
  ribbonTailLimit,
  ribbonTimes,
  ribbonTimeX,
} from './ribbonPaint';
import { recordingContext } from '../../test-support/ribbonFixture';
import { workerRibbonTools } from './ribbonWorkerCore';
import { hexToRgba, smoothPath } from '../../ui/theme';

const now = 1_767_000_000_000;
const end = now - 1000; // the moment at the right edge
const at = (ageMs: number) => end - ageMs;
// The live band: 106 px high, so baseline 100 and download amplitude 0.56 x 106.
const W = 1000;
const H = 106;
const baseline = H - 6;
const downAmp = 0.56 * H;

describe('ribbonTimeX', () => {
  it.each([
    [0, 1],
    [1800, 0.85057],
    [90000, 0.14835],
    [180000, 0],
    [180001, 0],
    [10_000_000, 0],
    [-1000, 1.11943],
  ])('age %d ms lands at %f of the width', (age, x) => {
    expect(ribbonTimeX(age)).toBeCloseTo(x, 4);
  });

  it('continues past the right edge with the slope it has there', () => {
    const slope = (1 - ribbonTimeX(1)) / 1;
    expect(ribbonTimeX(-1) - 1).toBeCloseTo(slope, 6);
  });
});

describe('ribbonTailLimit', () => {
  it.each([
    // x, amp, baseline, limit
    [0, downAmp, baseline, 28],
    [480, downAmp, baseline, 28],
    [575, downAmp, baseline, 28 + (downAmp - 28) * 0.5],
    [670, downAmp, baseline, downAmp],
    [1000, downAmp, baseline, downAmp],
    [100, 10, baseline, 10], // a small amplitude is never raised
    [100, 40, 50, 0], // a band lower than the clearance keeps the tail flat
  ])('x %d, amp %f, baseline %d -> %f', (x, amp, base, limit) => {
    expect(ribbonTailLimit(x, amp, base)).toBeCloseTo(limit, 6);
  });
});

describe('recentPeak', () => {
  it.each([
    ['inside the window', [[at(5000), 700]], 700],
    ['at the window start', [[at(180000), 900]], 900],
    ['just before the window start', [[at(180001), 900]], 0],
    ['2 s past the right edge', [[at(-2000), 800]], 800],
    ['more than 2 s past the right edge', [[at(-2001), 800]], 0],
    [
      'the largest of several',
      [
        [at(9000), 100],
        [at(8000), 5000],
        [at(7000), 300],
      ],
      5000,
    ],
    ['none', [], 0],
  ] as Array<[string, Array<[number, number]>, number]>)('%s', (_name, rows, peak) => {
    expect(
      recentPeak(
        rows.map((r) => r[1]),
        rows.map((r) => r[0]),
        now,
      ),
    ).toBe(peak);
  });
});

/** A ring of samples every 250 ms over the whole window, newest at the right edge. */
function ring(value: (ageMs: number) => number, span = 180000, step = 250) {
  const times: number[] = [];
  const values: number[] = [];
  for (let age = span; age >= 0; age -= step) {
    times.push(at(age));
    values.push(value(age));
  }
  return { times, values };
}

describe('ribbonPath', () => {
  it('lays a series without traffic flat on the baseline, one point per pixel column at most', () => {
    const { times, values } = ring(() => 0);
    const pts = ribbonPath(values, times, now, W, downAmp, baseline, 3200);
    expect(pts.length).toBeGreaterThan(2);
    expect(pts.length).toBeLessThanOrEqual(W + 1);
    expect(pts.every(([, y]) => y === baseline)).toBe(true);
    const cols = pts.map(([x]) => Math.round(x));
    expect(new Set(cols).size).toBe(cols.length);
    expect(pts[0]![0]).toBeLessThan(0.5);
    expect(pts[pts.length - 1]![0]).toBeCloseTo(W, 6);
    // left to right
    for (let i = 1; i < pts.length; i++) expect(pts[i]![0]).toBeGreaterThan(pts[i - 1]![0]);
  });

  it.each([
    ['no samples', [], []],
    ['one sample', [at(0)], [5000]],
    ['samples in one pixel column', [at(179_900), at(179_950)], [5000, 6000]],
    ['only samples outside the window and its margins', [at(182_001), at(-2001)], [5000, 6000]],
  ] as Array<[string, number[], number[]]>)('%s give the flat line across the width', (_n, times, values) => {
    expect(ribbonPath(values, times, now, W, downAmp, baseline, 3200)).toEqual([
      [0, baseline],
      [W, baseline],
    ]);
  });

  it('scales by the given full-scale value and clamps above it and below zero', () => {
    // Rows: value at the right edge (x = 1000, no tail limit) -> y.
    const cases: Array<[number, number, number]> = [
      [1000, 3200, baseline - (1000 / 3200) * downAmp],
      [3200, 3200, baseline - downAmp],
      [9000, 3200, baseline - downAmp],
      [-50, 3200, baseline],
      [Number.NaN, 3200, baseline],
      [10000, 11500, baseline - downAmp / 1.15],
    ];
    for (const [value, scale, y] of cases) {
      const pts = ribbonPath([0, value], [at(90000), at(0)], now, W, downAmp, baseline, scale);
      expect(pts).toHaveLength(2);
      expect(pts[1]![0]).toBeCloseTo(W, 9);
      expect(pts[1]![1]).toBeCloseTo(y, 9);
    }
  });

  it('averages the samples of one pixel column into one point at the x of the last of them', () => {
    const times = [at(179_900), at(179_950), at(0)];
    const pts = ribbonPath([1000, 3000, 0], times, now, W, downAmp, baseline, 3200);
    expect(pts).toHaveLength(2);
    expect(pts[0]![0]).toBeCloseTo(ribbonTimeX(179_950) * W, 9);
    // mean 2000 of 3200, under the tail clearance of 100 - 72 = 28 px
    expect(pts[0]![1]).toBeCloseTo(baseline - (2000 / 3200) * 28, 9);
    expect(pts[1]).toEqual([W, baseline]);
  });

  it('keeps a full-height burst clear of the figures as it slides left', () => {
    // age -> the burst's height above the baseline
    const table: Array<[number, number, number]> = [
      [0, downAmp, 9], // far right: the full amplitude
      [11_055, 28 + (downAmp - 28) * 0.5, 0], // x ~ 575: half way through the easing
      [60_000, 28, 9], // x ~ 234: 72 px below the top
      [150_000, 28, 9],
    ];
    let previous = Infinity;
    for (const [age, height, digits] of table) {
      const times = [at(age + 500), at(age), at(age - 500)].filter((t) => t <= end);
      const values = times.map((t) => (t === at(age) ? 3200 : 0));
      if (age === 0) (times.unshift(at(90000)), values.unshift(0));
      const pts = ribbonPath(values, times, now, W, downAmp, baseline, 3200);
      const top = Math.min(...pts.map(([, y]) => y));
      expect(baseline - top).toBeCloseTo(height, digits);
      expect(baseline - top).toBeLessThanOrEqual(previous);
      previous = baseline - top;
    }
  });

  it('takes samples up to 2 s outside the window and ignores the rest', () => {
    const times = [at(182_001), at(181_999), at(-1999), at(-2001)];
    const pts = ribbonPath([3200, 0, 0, 3200], times, now, W, downAmp, baseline, 3200);
    expect(pts).toHaveLength(2);
    expect(pts[0]).toEqual([0, baseline]);
    expect(pts[1]![0]).toBeCloseTo(ribbonTimeX(-1999) * W, 9);
    expect(pts[1]![0]).toBeGreaterThan(W);
  });

  it('walks only as many samples as the shorter of values and times', () => {
    const pts = ribbonPath([0, 3200, 3200], [at(90000), at(0)], now, W, downAmp, baseline, 3200);
    expect(pts).toEqual([
      [ribbonTimeX(90000) * W, baseline],
      [W, baseline - downAmp],
    ]);
  });
});

describe('ribbonTimes', () => {
  it('uses the ring times when present', () => {
    const times = [1, 2, 3];
    expect(ribbonTimes({ down: [0, 0, 0], times, lastPush: 0, intervalMs: 250 }, 0)).toBe(times);
  });

  it('derives them from the time origin, lastPush and the interval when missing', () => {
    expect(ribbonTimes({ down: [0, 0, 0], lastPush: 5000, intervalMs: 250 }, 1_000_000)).toEqual([
      1_004_500, 1_004_750, 1_005_000,
    ]);
  });
});

describe.each([
  ['page', { smoothPath, hexToRgba }],
  ['worker', workerRibbonTools],
])('paintRibbon with the %s routines', (_name, tools) => {
  const paint = (down: number[], up: number[], times: number[], accent = '#7cc4ff', theme = 'dark') => {
    const rec = recordingContext();
    paintRibbon(rec.ctx, W, H, { down, up, times }, now, { accent, theme }, tools);
    return rec;
  };
  const head = (rec: ReturnType<typeof recordingContext>) => rec.of('arc')[0]!.args as number[];

  it('hands the worker the newest 760 samples', () => {
    expect(ribbonSampleCount).toBe(760);
  });

  it.each([
    // download peak at the right edge -> head height above the baseline
    [1000, (1000 / 3200) * downAmp], // the floor of 3200 applies
    [3200, (3200 / 3680) * downAmp],
    [10_000, downAmp / 1.15], // 1.15 x the peak
  ])('draws a download peak of %d kbps at the right height', (peak, height) => {
    const rec = paint([0, peak], [0, 0], [at(90000), at(0)]);
    const [x, y, r] = head(rec);
    expect(x).toBeCloseTo(W, 9);
    expect(baseline - y!).toBeCloseTo(height, 9);
    expect(r).toBe(2.6);
  });

  it('scales the upload curve with its own floor and amplitude', () => {
    const rec = paint([0, 0], [0, 700], [at(90000), at(0)]);
    // the third curve segment list is the upload line: its last lineTo ends at the upload point
    const lineTos = rec.of('lineTo').map((c) => c.args as number[]);
    const upEnd = lineTos[lineTos.length - 1]!;
    expect(upEnd[0]).toBeCloseTo(W, 9);
    expect(baseline - upEnd[1]!).toBeCloseTo((700 / 1400) * 0.26 * H, 9);
  });

  it('draws nothing above the baseline without traffic', () => {
    const { times, values } = ring(() => 0);
    const rec = paint(values, values, times);
    const ys = [
      ...rec.of('moveTo').map((c) => c.args[1]),
      ...rec.of('lineTo').map((c) => c.args[1]),
      ...rec.of('quadraticCurveTo').flatMap((c) => [c.args[1], c.args[3]]),
    ];
    expect(ys.length).toBeGreaterThan(100);
    expect(ys.every((y) => y === baseline)).toBe(true);
    expect(head(rec)[1]).toBe(baseline);
  });

  it('fills below the download curve to both overshoot corners with the accent gradient', () => {
    const rec = paint([0, 2000], [0, 0], [at(90000), at(0)], '#4be3a8');
    expect(rec.of('clearRect')[0]!.args).toEqual([0, 0, W, H]);
    const [x0, y0, x1, y1, stops] = rec.of('gradient')[0]!.args;
    expect([x0, y0, x1, y1]).toEqual([0, 0.44 * H, 0, H]);
    expect(stops).toEqual([
      [0, 'rgba(75,227,168,0.14)'],
      [1, 'rgba(75,227,168,0.01)'],
    ]);
    const lineTos = rec.of('lineTo').map((c) => c.args);
    expect(lineTos).toContainEqual([W + W / 136, baseline]);
    expect(lineTos).toContainEqual([-W / 136, baseline]);
    expect(rec.of('closePath')).toHaveLength(1);
    expect(rec.of('fill')).toHaveLength(2); // the area and the head
  });

  it.each([
    ['dark', 'rgba(152,161,171,.75)'],
    ['light', 'rgba(91,100,110,.75)'],
  ])('strokes the download line in the accent with a glow and the upload line for the %s theme', (theme, upColour) => {
    const rec = paint([0, 2000], [0, 500], [at(90000), at(0)], '#ff9ad5', theme);
    expect(rec.sets('strokeStyle')).toEqual(['#ff9ad5', upColour]);
    expect(rec.sets('lineWidth')).toEqual([1.6, 1.1]);
    expect(rec.sets('lineJoin')).toEqual(['round']);
    expect(rec.sets('shadowColor')).toEqual(['rgba(255,154,213,0.55)', '#ff9ad5']);
    expect(rec.sets('shadowBlur')).toEqual([12, 14]);
    expect(rec.of('stroke')).toHaveLength(2);
  });
});

describe('the two painters', () => {
  it('draw the same picture from the same samples', () => {
    const { times, values } = ring((age) => 1500 + 1400 * Math.sin(age / 7000) + (age % 9000 === 0 ? 9000 : 0));
    const up = values.map((v) => v / 4);
    const draw = (tools: Parameters<typeof paintRibbon>[6]) => {
      const rec = recordingContext();
      paintRibbon(rec.ctx, W, H, { down: values, up, times }, now, { accent: '#abc', theme: 'light' }, tools);
      return rec.calls;
    };
    const page = draw({ smoothPath, hexToRgba });
    expect(page.filter((c) => c.op === 'quadraticCurveTo').length).toBeGreaterThan(400);
    // compared as JSON: a zero's sign does not change a drawing
    expect(JSON.stringify(draw(workerRibbonTools))).toBe(JSON.stringify(page));
  });
});
