import { describe, expect, it } from 'vitest';
import {
  accountBars,
  bucketLabel,
  busiestNote,
  changeColumn,
  chartModel,
  halfTrend,
  heatCellColor,
  portBars,
  topRows,
  trendBadge,
} from './compute';
import { emptySignals, type SignalsBucket } from '../../live/signals';

const buckets = (...totals: number[]): SignalsBucket[] => totals.map((v, i) => ({ t: i * 3600, down: v, up: 0 }));
const zeroHeat = () => Array.from({ length: 7 }, () => new Array<number>(24).fill(0));

describe('trend: the second half of the buckets against the first', () => {
  it.each([
    ['three buckets', buckets(1, 2, 3), null],
    ['a first half that moved nothing', buckets(0, 0, 5, 5), null],
    ['four buckets, doubled', buckets(1, 1, 2, 2), 100],
    ['five buckets split at 2', buckets(2, 2, 1, 1, 2), 0],
    ['halved', buckets(4, 4, 2, 2), -50],
  ])('%s', (_name, b, want) => {
    expect(halfTrend(b)).toBe(want);
  });

  it('counts down and up together', () => {
    const b = [
      { t: 0, down: 1, up: 1 },
      { t: 1, down: 0, up: 0 },
      { t: 2, down: 3, up: 1 },
      { t: 3, down: 0, up: 0 },
    ];
    expect(halfTrend(b)).toBe(100);
  });

  it.each([
    [null, 'no earlier data', 'var(--tx3)'],
    [12.5, '▲ 13%', 'var(--accText)'],
    [0, '▲ 0%', 'var(--accText)'],
    [-2.5, '▼ 2%', 'var(--tx2)'],
    [-2.6, '▼ 3%', 'var(--tx2)'],
  ])('badge of %s reads %s', (pct, text, color) => {
    expect(trendBadge(pct)).toEqual({ text, color });
  });
});

describe('top list', () => {
  it.each([
    ['prior 0 and some bytes', 100, 0, 'new', 'var(--accText)'],
    ['prior 0 and no bytes', 0, 0, '', 'var(--tx3)'],
    ['prior 50 and 100 bytes: the lens counts (bytes - 2 prior) / prior', 100, 50, '▼ 0%', 'var(--tx3)'],
    ['prior 10 and 100 bytes', 100, 10, '▲ 800%', 'var(--accText)'],
    ['prior 2 and 100 bytes (not above 2 %)', 100, 2, 'new', 'var(--accText)'],
    ['prior 40 and 100 bytes', 100, 40, '▲ 50%', 'var(--accText)'],
    ['prior above the bytes', 100, 200, '▼ 150%', 'var(--tx3)'],
    ['a host row: no prior', 100, undefined, '', 'var(--tx3)'],
  ])('%s', (_name, bytes, prior, text, color) => {
    expect(changeColumn(bytes, prior)).toEqual({ text, color });
  });

  it('keeps the service order and scales bars by the first row; a first row of 0 bytes scales by 1', () => {
    const data = {
      ...emptySignals,
      topApps: [
        { name: 'a', bytes: 200, prior: 0 },
        { name: 'b', bytes: 300, prior: 0 },
        { name: 'c', bytes: 1, prior: 0 },
      ],
      hosts: [
        { ip: '10.0.0.2', code: 'LAN', bytes: 0 },
        { ip: '1.1.1.1', code: 'AU', bytes: 0 },
      ],
    };
    expect(topRows(data, 'apps').map((r) => [r.label, r.bar])).toEqual([
      ['a', 100],
      ['b', 150],
      ['c', 1],
    ]);
    expect(topRows(data, 'hosts')).toEqual([
      { label: '10.0.0.2', code: 'LAN', bytes: 0, bar: 0 },
      { label: '1.1.1.1', code: 'AU', bytes: 0, bar: 0 },
    ]);
  });

  it('port bars are at least 2 % with one decimal; account bars are whole per cent', () => {
    expect(portBars([{ bytes: 3000 }, { bytes: 1000 }, { bytes: 10 }])).toEqual([100, 33.3, 2]);
    expect(portBars([{ bytes: 0 }])).toEqual([2]);
    expect(accountBars([{ bytes: 3000 }, { bytes: 1000 }, { bytes: 0 }])).toEqual([100, 33, 0]);
  });
});

describe('rhythm', () => {
  it('an empty map reads "no history yet" and every cell is the line colour', () => {
    expect(busiestNote(zeroHeat())).toBe('no history yet');
    expect(heatCellColor(0, 1, '#7cc4ff')).toBe('var(--line)');
  });

  it('the busiest cell is the earliest of equal cells, Monday first', () => {
    const heat = zeroHeat();
    heat[3]![14] = 5_000_000;
    heat[1]![9] = 5_000_000;
    heat[6]![23] = 4_000_000;
    expect(busiestNote(heat)).toBe('busiest Tue 09:00 · 5 MB');
  });

  it('cells take the accent from 0.08 up to 0.7 opacity of the largest cell', () => {
    expect(heatCellColor(10, 10, '#7cc4ff')).toBe('rgba(124,196,255,0.7)');
    expect(heatCellColor(5, 10, '#7cc4ff')).toBe('rgba(124,196,255,0.39)');
  });
});

describe('traffic chart', () => {
  it('shows no chart below two buckets', () => {
    expect(chartModel([])).toBeNull();
    expect(chartModel(buckets(5))).toBeNull();
  });

  it('spans x 0 to 1000 and puts the peak at y 18 and zero at 204', () => {
    const m = chartModel([
      { t: 0, down: 0, up: 10 },
      { t: 3600, down: 20, up: 5 },
      { t: 7200, down: 10, up: 0 },
    ])!;
    expect(m.downPath).toBe('M0.0,204.0 L500.0,18.0 L1000.0,111.0');
    expect(m.upPath).toBe('M0.0,111.0 L500.0,157.5 L1000.0,204.0');
    expect(m.areaPath).toBe(`${m.downPath} L1000,216 L0,216 Z`);
    expect(m.peakText).toBe('peak 20 B per bucket');
  });

  it('labels with times up to 36 hours between the first and last bucket, with day/month beyond', () => {
    const first = new Date(2026, 2, 7, 9, 30).getTime() / 1000;
    const at = (t: number) => [
      { t: first, down: 0, up: 0 },
      { t, down: 0, up: 0 },
    ];
    const exact = chartModel(at(first + 36 * 3600))!;
    expect([exact.firstLabel, exact.lastLabel]).toEqual(['09:30', '21:30']);
    const longer = chartModel(at(first + 36 * 3600 + 1))!;
    expect([longer.firstLabel, longer.lastLabel]).toEqual(['7/3', '8/3']);
    expect(bucketLabel(new Date(2026, 11, 25, 0, 5).getTime() / 1000, false)).toBe('00:05');
  });
});
