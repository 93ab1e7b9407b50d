import { describe, expect, it } from 'vitest';
import { formatBytes, formatCount, formatKbps } from './format';

describe('formatters', () => {
  it.each([
    [0, '0 B'],
    [999, '999 B'],
    [1000, '1 KB'],
    [1500, '2 KB'],
    [999_999, '1000 KB'],
    [1_000_000, '1 MB'],
    [2_500_000_000, '2.50 GB'],
    [9_999_000_000, '10.00 GB'],
    [12_340_000_000, '12.3 GB'],
  ])('formatBytes(%i) is %s', (n, text) => expect(formatBytes(n)).toBe(text));

  it.each([
    [0, '0 Kbps'],
    [999, '999 Kbps'],
    [1000, '1.00 Mbps'],
    [1234, '1.23 Mbps'],
  ])('formatKbps(%i) is %s', (n, text) => expect(formatKbps(n)).toBe(text));

  it.each([
    [0, '0'],
    [999, '999'],
    [1234, '1,234'],
    [1_234_567, '1,234,567'],
  ])('formatCount(%i) is %s', (n, text) => expect(formatCount(n)).toBe(text));

  it('groups every number as the platform does for en-US, whole or not', () => {
    const platform = new Intl.NumberFormat('en-US');
    const cases = [
      -0,
      1,
      -1,
      12,
      -999,
      1000,
      -1000,
      99_999,
      100_000,
      -123_456_789,
      2 ** 31,
      Number.MAX_SAFE_INTEGER,
      -Number.MAX_SAFE_INTEGER,
      2 ** 53,
      1e21,
      0.5,
      -1234.5678,
      1234.5,
      NaN,
      Infinity,
      -Infinity,
    ];
    for (let digits = 1; digits <= 16; digits++) cases.push(10 ** (digits - 1) + 7 * digits, -(10 ** digits - 1));
    for (const n of cases) expect([n, formatCount(n)]).toEqual([n, platform.format(n)]);
  });
});
