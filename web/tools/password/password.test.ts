import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeClipboard } from './fakeClipboard';
import { copyWithAutoClear } from './clipboard';
import {
  addPasswordHistory,
  entropyBits,
  formatAgo,
  passwordAlphabet,
  passwordCharsets,
  randomPassword,
  type CharsetName,
  type PasswordHistoryEntry,
} from './password';

const all = new Set<CharsetName>(passwordCharsets.map(([n]) => n));

/** Makes crypto.getRandomValues hand out the given bytes, in order, then zeros. */
function feedBytes(bytes: number[]) {
  const queue = [...bytes];
  return vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T extends ArrayBufferView | null>(a: T): T => {
    const view = a as unknown as Uint8Array;
    for (let i = 0; i < view.length; i++) view[i] = queue.shift() ?? 0;
    return a;
  });
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('alphabet and strength', () => {
  it.each([
    ['all four sets', all, false, 86, 20, 129],
    ['all four sets without look-alikes', all, true, 80, 20, 126],
    ['digits without look-alikes', new Set<CharsetName>(['digits']), true, 8, 20, 60],
    ['symbols without look-alikes', new Set<CharsetName>(['symbols']), true, 24, 10, 46],
    ['no set', new Set<CharsetName>(), false, 0, 20, 0],
  ])('%s', (_name, sets, avoid, size, length, bits) => {
    const alphabet = passwordAlphabet(sets, avoid);
    expect(alphabet.length).toBe(size);
    expect(entropyBits(length, alphabet.length)).toBe(bits);
  });

  it('keeps the sets in their fixed order and removes only the look-alikes', () => {
    expect(passwordAlphabet(new Set<CharsetName>(['digits', 'lower']), true)).toBe('abcdefghijkmnpqrstuvwxyz23456789');
    expect(entropyBits(20, 1)).toBe(0);
  });
});

describe('randomPassword', () => {
  it('discards bytes at or above the largest multiple of the alphabet size', () => {
    const alphabet = passwordAlphabet(all, false); // 86 characters: limit 172
    feedBytes([171, 172, 255, 0, 85, 86]);
    expect(randomPassword(4, alphabet)).toBe(alphabet[171 % 86]! + alphabet[0]! + alphabet[85]! + alphabet[0]!);
  });

  it('refills the bytes until the password is long enough', () => {
    // Three characters: limit 255, so a first batch of 255s is all discarded.
    const spy = feedBytes([...Array<number>(64).fill(255), 2, 1]);
    expect(randomPassword(3, 'abc')).toBe('cba');
    expect(spy).toHaveBeenCalledTimes(2);
  });

  it('draws every character of the alphabet, each about equally often', () => {
    const counts = new Map<string, number>();
    for (const c of randomPassword(64000, 'abcdefghij')) counts.set(c, (counts.get(c) ?? 0) + 1);
    expect(counts.size).toBe(10);
    for (const n of counts.values()) expect(Math.abs(n - 6400)).toBeLessThan(500);
    expect(randomPassword(20, '')).toBe('');
  });
});

describe('history', () => {
  const entry = (v: string): PasswordHistoryEntry => ({ value: v, bits: 1, at: 0 });

  it('puts new copies first, ignores repeats and empty texts, and keeps 50', () => {
    let list: readonly PasswordHistoryEntry[] = [];
    for (let i = 1; i <= 51; i++) list = addPasswordHistory(list, 'p' + i, 10, i);
    expect(list).toHaveLength(50);
    expect(list[0]).toEqual({ value: 'p51', bits: 10, at: 51 });
    expect(list.at(-1)?.value).toBe('p2');
    const same = [entry('a'), entry('b')];
    expect(addPasswordHistory(same, 'b', 5, 9)).toBe(same);
    expect(addPasswordHistory(same, '', 5, 9)).toBe(same);
  });

  it.each([
    [0, 'just now'],
    [59_400, 'just now'],
    [-5000, 'just now'],
    [60_000, '1m ago'],
    [59 * 60_000, '59m ago'],
    [90 * 60_000, '2h ago'],
    [23 * 3600_000, '23h ago'],
    [3 * 86400_000, '3d ago'],
  ])('%i ms ago reads %s', (ago, text) => {
    expect(formatAgo(1_000_000_000 - ago, 1_000_000_000)).toBe(text);
  });
});

describe('copyWithAutoClear', () => {
  it('clears the clipboard after 30 s only while it still holds the copied text', async () => {
    vi.useFakeTimers();
    const clip = installFakeClipboard();
    try {
      await copyWithAutoClear('secret-1');
      expect(clip.text).toBe('secret-1');
      await vi.advanceTimersByTimeAsync(29_999);
      expect(clip.text).toBe('secret-1');
      await vi.advanceTimersByTimeAsync(1);
      expect(clip.text).toBe('');

      await copyWithAutoClear('secret-2');
      clip.text = 'something the user copied';
      await vi.advanceTimersByTimeAsync(30_000);
      expect(clip.text).toBe('something the user copied');

      clip.refuse = true;
      await expect(copyWithAutoClear('secret-3')).rejects.toThrow('denied');
    } finally {
      clip.restore();
    }
  });
});
