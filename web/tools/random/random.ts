// Unbiased random numbers, ports and MAC addresses from the platform's secure random
// source.

/** An integer in [min, max], each equally likely (rejection sampling on 32-bit draws). */
export function randomInt(min: number, max: number): number {
  const n = max - min + 1;
  const limit = Math.floor(2 ** 32 / n) * n;
  const draw = new Uint32Array(1);
  let value: number;
  do {
    crypto.getRandomValues(draw);
    value = draw[0] ?? 0;
  } while (value >= limit);
  return min + (value % n);
}

/** min(count, range size) different values of randomInt(min, max), in the order drawn. */
export function distinctRandomPorts(min: number, max: number, count: number): number[] {
  const want = Math.max(0, Math.min(count, max - min + 1));
  const seen = new Set<number>();
  while (seen.size < want) seen.add(randomInt(min, max));
  return [...seen];
}

export const portRanges = [
  { key: 'dynamic', from: 49152, to: 65535, label: 'Dynamic / private (49152-65535): safest for your own services' },
  { key: 'registered', from: 1024, to: 49151, label: 'Registered (1024-49151)' },
  { key: 'any', from: 1, to: 65535, label: 'Any (1-65535)' },
] as const;

export type PortRangeKey = (typeof portRanges)[number]['key'] | 'custom';

export const macNotations = [
  [':', 'AA:BB:CC:DD:EE:FF'],
  ['-', 'AA-BB-CC-DD-EE-FF (Windows)'],
  ['.', 'aabb.ccdd.eeff (Cisco)'],
  ['', 'AABBCCDDEEFF'],
] as const;

/**
 * The first three bytes a vendor prefix gives: every character that is not a hex
 * digit is dropped, and exactly six digits must remain. Null for any other text.
 */
export function vendorPrefixBytes(prefix: string): number[] | null {
  const digits = prefix.replace(/[^0-9a-fA-F]/g, '');
  if (digits.length !== 6) return null;
  return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16));
}

/** Whether a typed prefix is unusable: not empty, and not six hex digits. */
export function vendorPrefixInvalid(prefix: string): boolean {
  return prefix !== '' && vendorPrefixBytes(prefix) === null;
}

export function formatMac(bytes: ArrayLike<number>, separator: string, upperCase: boolean): string {
  let hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  if (upperCase) hex = hex.toUpperCase();
  const groups = separator === '.' ? hex.match(/.{4}/g) : hex.match(/.{2}/g);
  return (groups ?? []).join(separator);
}

/**
 * One random MAC address. A valid vendor prefix sets the first three bytes as typed;
 * otherwise the address is a locally administered unicast one (group bit cleared,
 * local bit set).
 */
export function randomMac(separator: string, upperCase: boolean, prefix = ''): string {
  const bytes = new Uint8Array(6);
  crypto.getRandomValues(bytes);
  const vendor = vendorPrefixBytes(prefix);
  if (vendor) bytes.set(vendor, 0);
  else bytes[0] = ((bytes[0] ?? 0) & 0xfc) | 0x02;
  return formatMac(bytes, separator, upperCase);
}

/** "How many": clamped into 1..100; anything that is not a number counts as 1. */
export function clampCount(text: string): number {
  const n = Number(text);
  if (text.trim() === '' || !Number.isFinite(n)) return 1;
  return Math.min(100, Math.max(1, Math.trunc(n)));
}
