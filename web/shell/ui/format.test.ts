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
});
