import { afterEach, describe, expect, it, vi } from 'vitest';
import { clampCount, distinctRandomPorts, formatMac, randomInt, randomMac, vendorPrefixBytes } from './random';

/** Makes crypto.getRandomValues fill each array element from the queue, then with zeros. */
function feed(values: number[]) {
  const queue = [...values];
  return vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T extends ArrayBufferView | null>(a: T): T => {
    const view = a as unknown as Uint8Array | Uint32Array;
    for (let i = 0; i < view.length; i++) view[i] = queue.shift() ?? 0;
    return a;
  });
}

afterEach(() => vi.restoreAllMocks());

describe('randomInt', () => {
  it('rejects only the draws at or above the largest multiple of the range size', () => {
    // 1..65535: limit 65535 x 65537 = 4294967295, so only that one draw is repeated.
    const spy = feed([4294967295, 4294967294]);
    expect(randomInt(1, 65535)).toBe(1 + (4294967294 % 65535));
    expect(spy).toHaveBeenCalledTimes(2);
    spy.mockClear();
    // 16384 values divide 2^32: nothing is rejected, and the last draw maps to the last port.
    feed([4294967295]);
    expect(randomInt(49152, 65535)).toBe(65535);
    // Three values: limit 4294967295 again.
    feed([4294967295, 7]);
    expect(randomInt(10, 12)).toBe(11);
  });

  it('stays in range and reaches both ends', () => {
    const seen = new Set<number>();
    for (let i = 0; i < 2000; i++) seen.add(randomInt(3, 7));
    expect([...seen].sort()).toEqual([3, 4, 5, 6, 7]);
  });
});

describe('distinctRandomPorts', () => {
  it('gives every value once when asked for more than the range holds', () => {
    const ports = distinctRandomPorts(2000, 2009, 100);
    expect(ports).toHaveLength(10);
    expect([...ports].sort((a, b) => a - b)).toEqual([2000, 2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009]);
  });

  it('keeps the order drawn and skips repeats', () => {
    feed([5, 5, 2, 9]);
    expect(distinctRandomPorts(1, 100, 3)).toEqual([6, 3, 10]);
  });
});

describe('MAC addresses', () => {
  it.each([
    [':', false, '02:1a:2b:3c:4d:5e'],
    ['-', true, '02-1A-2B-3C-4D-5E'],
    ['.', true, '021A.2B3C.4D5E'],
    ['', false, '021a2b3c4d5e'],
  ])('notation %j (upper %s) writes %s', (sep, upper, text) => {
    expect(formatMac([2, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e], sep, upper)).toBe(text);
  });

  it('makes addresses locally administered unicast without a prefix', () => {
    feed([0xff, 1, 2, 3, 4, 5]);
    expect(randomMac(':', true)).toBe('FE:01:02:03:04:05');
    for (let i = 0; i < 200; i++) {
      vi.restoreAllMocks();
      const first = parseInt(randomMac('', false).slice(0, 2), 16);
      expect(first & 1).toBe(0);
      expect(first & 2).toBe(2);
    }
  });

  it('takes a vendor prefix of exactly three bytes as typed', () => {
    expect(vendorPrefixBytes('00-1a-2b')).toEqual([0, 0x1a, 0x2b]);
    expect(vendorPrefixBytes('001A2B')).toEqual([0, 0x1a, 0x2b]);
    expect(vendorPrefixBytes('00:1A')).toBeNull();
    expect(vendorPrefixBytes('00:1A:2B:3C')).toBeNull();
    feed([0xff, 0xff, 0xff, 7, 8, 9]);
    expect(randomMac('-', true, '01:1a:2b')).toBe('01-1A-2B-07-08-09');
    feed([0xff, 0xff, 0xff, 7, 8, 9]);
    expect(randomMac(':', false, '00:1A')).toBe('fe:ff:ff:07:08:09');
  });
});

it.each([
  ['5', 5],
  ['0', 1],
  ['-3', 1],
  ['250', 100],
  ['', 1],
  ['abc', 1],
  ['2.7', 2],
])('how many %j counts as %i', (text, n) => {
  expect(clampCount(text)).toBe(n);
});
