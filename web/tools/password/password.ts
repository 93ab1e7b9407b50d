// Random passwords over an alphabet the user assembles, their strength in bits, and
// the page's in-memory list of the passwords that were copied.

export const passwordCharsets = [
  ['lower', 'abcdefghijklmnopqrstuvwxyz'],
  ['upper', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'],
  ['digits', '0123456789'],
  ['symbols', '!@#$%^&*()-_=+[]{};:,.?/'],
] as const;

export type CharsetName = (typeof passwordCharsets)[number][0];

/** Characters that are easy to confuse with one another. */
export const lookAlikeChars = 'O0oIl1|';

export const passwordHistoryLimit = 50;
export const passwordHistoryKey = 'ovra.pwHistory';

export interface PasswordHistoryEntry {
  value: string;
  bits: number;
  at: number;
}

/** The enabled sets joined in their fixed order, less the look-alikes when asked. */
export function passwordAlphabet(enabled: ReadonlySet<CharsetName>, avoidLookAlikes: boolean): string {
  let alphabet = passwordCharsets
    .filter(([name]) => enabled.has(name))
    .map(([, chars]) => chars)
    .join('');
  if (avoidLookAlikes) alphabet = [...alphabet].filter((c) => !lookAlikeChars.includes(c)).join('');
  return alphabet;
}

/**
 * `length` characters drawn from the alphabet with the platform's secure random
 * source. Bytes at or above the largest multiple of the alphabet size are discarded
 * (rejection sampling), so every character is equally likely.
 */
export function randomPassword(length: number, alphabet: string): string {
  const chars = [...alphabet];
  const n = chars.length;
  if (n === 0 || length <= 0) return '';
  const limit = 256 - (256 % n);
  const bytes = new Uint8Array(64);
  let out = '';
  let count = 0;
  while (count < length) {
    crypto.getRandomValues(bytes);
    for (const b of bytes) {
      if (b >= limit) continue;
      out += chars[b % n];
      if (++count === length) break;
    }
  }
  return out;
}

export function entropyBits(length: number, alphabetSize: number): number {
  if (alphabetSize < 2) return 0;
  return Math.round(length * Math.log2(alphabetSize));
}

export function addPasswordHistory(
  list: readonly PasswordHistoryEntry[],
  value: string,
  bits: number,
  at: number,
): readonly PasswordHistoryEntry[] {
  if (value === '' || list.some((e) => e.value === value)) return list;
  return [{ value, bits, at }, ...list].slice(0, passwordHistoryLimit);
}

// One history per page, in memory only. It survives closing and reopening the tool
// and is gone when the page unloads.
let passwordHistory: readonly PasswordHistoryEntry[] = [];

export function readPasswordHistory(): readonly PasswordHistoryEntry[] {
  return passwordHistory;
}

export function storePasswordHistory(list: readonly PasswordHistoryEntry[]): void {
  passwordHistory = list.slice(0, passwordHistoryLimit);
}

// An older page kept the history in local storage: erase it.
try {
  localStorage.removeItem(passwordHistoryKey);
} catch {
  // No page storage.
}

export function formatAgo(at: number, now: number = Date.now()): string {
  const s = Math.max(0, Math.round((now - at) / 1000));
  if (s < 60) return 'just now';
  const m = Math.round(s / 60);
  if (m < 60) return m + 'm ago';
  const h = Math.round(m / 60);
  if (h < 24) return h + 'h ago';
  return Math.round(h / 24) + 'd ago';
}
