// Exact IPv4 and IPv6 arithmetic on big integers: parsing and writing addresses,
// subnet figures, the prefix reference table, other written forms of an address,
// and the expansion of typed target lines (subnets and ranges) into host lists.
// Every function is pure and none of them throws on malformed text.

export type Family = 4 | 6;

export interface ParsedAddress {
  family: Family;
  value: bigint;
}

export interface SubnetRecord {
  family: Family;
  prefix: number;
  address: bigint;
  network: bigint;
  /** The last address of the block (for IPv6 shown as the last address). */
  broadcast: bigint;
  firstHost: bigint;
  lastHost: bigint;
  total: bigint;
  usable: bigint;
  mask: bigint;
  wildcard: bigint;
}

export interface PrefixRow {
  prefix: number;
  mask: string;
  total: bigint;
  usable: bigint;
}

export interface Expansion {
  hosts: string[];
  error?: string;
}

export interface SiblingList {
  total: number;
  rows: SubnetRecord[];
}

/** The most hosts one target line may expand to. */
export const maxExpandedHosts = 1024;

const v4Part = /^[0-9]{1,3}$/;
const v6Group = /^[0-9a-fA-F]{1,4}$/;

export function familyBits(family: Family): number {
  return family === 4 ? 32 : 128;
}

function allOnes(family: Family): bigint {
  return (1n << BigInt(familyBits(family))) - 1n;
}

export function parseIpv4(text: string): bigint | null {
  if (typeof text !== 'string') return null;
  const parts = text.trim().split('.');
  if (parts.length !== 4) return null;
  let value = 0n;
  for (const p of parts) {
    if (!v4Part.test(p)) return null;
    const n = Number(p);
    if (n > 255) return null;
    value = (value << 8n) | BigInt(n);
  }
  return value;
}

export function formatIpv4(value: bigint): string {
  const bytes: number[] = [];
  for (let shift = 24n; shift >= 0n; shift -= 8n) bytes.push(Number((value >> shift) & 255n));
  return bytes.join('.');
}

export function parseIpv6(text: string): bigint | null {
  if (typeof text !== 'string') return null;
  let t = text.trim();
  if (t === '') return null;
  const zone = t.indexOf('%');
  if (zone >= 0) t = t.slice(0, zone);
  const lastColon = t.lastIndexOf(':');
  if (lastColon >= 0) {
    const tail = t.slice(lastColon + 1);
    if (tail.includes('.')) {
      const v4 = parseIpv4(tail);
      if (v4 === null) return null;
      t = t.slice(0, lastColon + 1) + ((v4 >> 16n) & 0xffffn).toString(16) + ':' + (v4 & 0xffffn).toString(16);
    }
  }
  const halves = t.split('::');
  if (halves.length > 2) return null;
  const sides: string[][] = [];
  for (const side of halves) {
    if (side === '') {
      sides.push([]);
      continue;
    }
    const groups = side.split(':');
    if (!groups.every((g) => v6Group.test(g))) return null;
    sides.push(groups);
  }
  let groups: string[];
  if (halves.length === 2) {
    const left = sides[0] ?? [];
    const right = sides[1] ?? [];
    const zeros = 8 - left.length - right.length;
    if (zeros < 1) return null;
    groups = [...left, ...Array<string>(zeros).fill('0'), ...right];
  } else {
    groups = sides[0] ?? [];
    if (groups.length !== 8) return null;
  }
  let value = 0n;
  for (const g of groups) value = (value << 16n) | BigInt(parseInt(g, 16));
  return value;
}

function v6Groups(value: bigint): number[] {
  const groups: number[] = [];
  for (let shift = 112n; shift >= 0n; shift -= 16n) groups.push(Number((value >> shift) & 0xffffn));
  return groups;
}

export function formatIpv6(value: bigint): string {
  const groups = v6Groups(value);
  let bestStart = -1;
  let bestLen = 0;
  for (let i = 0; i < 8;) {
    if (groups[i] !== 0) {
      i++;
      continue;
    }
    let j = i;
    while (j < 8 && groups[j] === 0) j++;
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  const hex = groups.map((g) => g.toString(16));
  if (bestLen < 2) return hex.join(':');
  return hex.slice(0, bestStart).join(':') + '::' + hex.slice(bestStart + bestLen).join(':');
}

export function formatIpv6Full(value: bigint): string {
  return v6Groups(value)
    .map((g) => g.toString(16).padStart(4, '0'))
    .join(':');
}

export function parseIp(text: string): ParsedAddress | null {
  if (typeof text !== 'string') return null;
  if (text.includes(':')) {
    const value = parseIpv6(text);
    return value === null ? null : { family: 6, value };
  }
  const value = parseIpv4(text);
  return value === null ? null : { family: 4, value };
}

export function formatIp(value: bigint, family: Family): string {
  return family === 4 ? formatIpv4(value) : formatIpv6(value);
}

export function prefixMask(prefix: number, family: Family): bigint {
  const bits = familyBits(family);
  if (prefix <= 0) return 0n;
  const p = Math.min(prefix, bits);
  return ((1n << BigInt(p)) - 1n) << BigInt(bits - p);
}

export function subnetInfo(address: bigint, prefix: number, family: Family): SubnetRecord {
  const bits = familyBits(family);
  const mask = prefixMask(prefix, family);
  const wildcard = allOnes(family) ^ mask;
  const network = address & mask;
  const broadcast = network | wildcard;
  const total = 1n << BigInt(bits - prefix);
  const reserve = family === 4 && total > 2n;
  return {
    family,
    prefix,
    address,
    network,
    broadcast,
    firstHost: reserve ? network + 1n : network,
    lastHost: reserve ? broadcast - 1n : broadcast,
    total,
    usable: reserve ? total - 2n : total,
    mask,
    wildcard,
  };
}

export function ipv4Class(value: bigint): string {
  const first = Number((value >> 24n) & 255n);
  if (first < 128) return 'A';
  if (first < 192) return 'B';
  if (first < 224) return 'C';
  if (first < 240) return 'D (multicast)';
  return 'E (reserved)';
}

export function addressScope(value: bigint, family: Family): string {
  if (family === 4) {
    const f = Number((value >> 24n) & 255n);
    const s = Number((value >> 16n) & 255n);
    if (f === 10 || (f === 172 && s >= 16 && s <= 31) || (f === 192 && s === 168)) return 'private';
    if (f === 127) return 'loopback';
    if (f === 169 && s === 254) return 'link-local';
    if (f >= 224 && f <= 239) return 'multicast';
    if (f === 100 && s >= 64 && s <= 127) return 'carrier-grade NAT';
    if (f === 0) return 'this network';
    return 'public';
  }
  const top = Number((value >> 112n) & 0xffffn);
  if (value === 1n) return 'loopback';
  if (value === 0n) return 'unspecified';
  if ((top & 0xfe00) === 0xfc00) return 'unique local';
  if ((top & 0xffc0) === 0xfe80) return 'link-local';
  if ((top & 0xff00) === 0xff00) return 'multicast';
  if (value >> 32n === 0xffffn) return 'IPv4-mapped';
  if (top === 0x2002) return '6to4';
  return 'global unicast';
}

const v6TablePrefixes = [128, 127, 126, 124, 120, 116, 112, 96, 80, 72, 64, 60, 56, 52, 48, 44, 40, 36, 32, 28, 24, 16];

export function prefixTable(family: Family): PrefixRow[] {
  const prefixes = family === 4 ? Array.from({ length: 33 }, (_, i) => 32 - i) : v6TablePrefixes;
  return prefixes.map((prefix) => {
    const info = subnetInfo(0n, prefix, family);
    return {
      prefix,
      mask: family === 4 ? formatIpv4(info.mask) : '/' + prefix,
      total: info.total,
      usable: info.usable,
    };
  });
}

export function binaryDotted(value: bigint): string {
  return formatIpv4(value)
    .split('.')
    .map((b) => Number(b).toString(2).padStart(8, '0'))
    .join('.');
}

export function hexAddress(value: bigint, family: Family): string {
  return '0x' + value.toString(16).padStart(family === 4 ? 8 : 32, '0');
}

export function reverseDnsName(value: bigint, family: Family): string {
  if (family === 4) return formatIpv4(value).split('.').reverse().join('.') + '.in-addr.arpa';
  return [...value.toString(16).padStart(32, '0')].reverse().join('.') + '.ip6.arpa';
}

export function ipv4MappedAddress(value: bigint): string {
  return '::ffff:' + formatIpv4(value);
}

export function sixToFourPrefix(value: bigint): string {
  return '2002:' + ((value >> 16n) & 0xffffn).toString(16) + ':' + (value & 0xffffn).toString(16) + '::/48';
}

export function cidrText(value: bigint, prefix: number, family: Family): string {
  return formatIp(value, family) + '/' + prefix;
}

export function enclosingPrefix(prefix: number, family: Family): number {
  if (family === 4 && prefix >= 24) return 24;
  return Math.max(0, prefix - 8);
}

export function siblingSubnets(address: bigint, prefix: number, family: Family): SiblingList {
  const bits = familyBits(family);
  const u = enclosingPrefix(prefix, family);
  const start = address & prefixMask(u, family);
  const total = 2 ** (prefix - u);
  const step = 1n << BigInt(bits - prefix);
  const rows: SubnetRecord[] = [];
  for (let i = 0; i < total; i++) rows.push(subnetInfo(start + BigInt(i) * step, prefix, family));
  return { total, rows };
}

export function formatBigCount(n: bigint): string {
  const digits = n.toString();
  if (digits.length > 21) return digits.slice(0, 6) + '…×10^' + (digits.length - 1);
  return digits.replace(/\B(?=(\d{3})+$)/g, ',');
}

function tooMany(line: string, count: bigint): string {
  return line + ' covers ' + count.toString() + ' hosts — narrow it to ' + maxExpandedHosts + ' or fewer';
}

function hostsBetween(start: bigint, end: bigint, family: Family): string[] {
  const hosts: string[] = [];
  for (let v = start; v <= end; v++) hosts.push(formatIp(v, family));
  return hosts;
}

/**
 * The end of a range as a value of the start's family, or null when it cannot be
 * read: a full address of the same family, the last byte of an IPv4 start (0 to
 * 255) or the last group of an IPv6 start. A shorthand above 255 or an address of
 * the other family is no end at all, so the line stays one host name.
 */
function rangeEnd(start: ParsedAddress, text: string): bigint | null {
  const full = parseIp(text);
  if (full) return full.family === start.family ? full.value : null;
  if (start.family === 4 && /^[0-9]+$/.test(text)) {
    const n = Number(text);
    return n <= 255 ? (start.value & ~255n) | BigInt(n) : null;
  }
  if (start.family === 6 && /^[0-9a-fA-F]{1,4}$/.test(text)) {
    return (start.value & ~0xffffn) | BigInt(parseInt(text, 16));
  }
  return null;
}

export function expandHostLine(line: string): Expansion {
  const l = typeof line === 'string' ? line.trim() : '';
  if (l === '') return { hosts: [] };

  const slash = l.indexOf('/');
  if (slash > 0) {
    const address = parseIp(l.slice(0, slash));
    const prefix = Number(l.slice(slash + 1));
    if (!address || !Number.isInteger(prefix) || prefix < 0 || prefix > familyBits(address.family)) {
      return { hosts: [], error: l + ' is not a subnet' };
    }
    const info = subnetInfo(address.value, prefix, address.family);
    if (info.usable > BigInt(maxExpandedHosts)) return { hosts: [], error: tooMany(l, info.usable) };
    return { hosts: hostsBetween(info.firstHost, info.lastHost, address.family) };
  }

  const dash = l.lastIndexOf('-');
  if (dash > 0) {
    const start = parseIp(l.slice(0, dash).trim());
    const end = start ? rangeEnd(start, l.slice(dash + 1).trim()) : null;
    if (start && end !== null) {
      if (end < start.value) return { hosts: [], error: l + ' ends before it starts' };
      const count = end - start.value + 1n;
      if (count > BigInt(maxExpandedHosts)) return { hosts: [], error: tooMany(l, count) };
      return { hosts: hostsBetween(start.value, end, start.family) };
    }
  }

  return { hosts: [l] };
}

export function expandHostList(text: string): Expansion {
  const hosts: string[] = [];
  const seen = new Set<string>();
  let error: string | undefined;
  for (const line of (typeof text === 'string' ? text : '').split('\n')) {
    const r = expandHostLine(line);
    if (r.error !== undefined && error === undefined) error = r.error;
    for (const h of r.hosts) {
      if (seen.has(h)) continue;
      seen.add(h);
      hosts.push(h);
    }
  }
  return error === undefined ? { hosts } : { hosts, error };
}
