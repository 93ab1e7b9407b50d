// Address helpers and the synthetic Internet of the world: countries, remote hosts and the
// local network. Nothing here touches the real network; every name and address is made up
// from the seed and from fixed tables.
import { isIP } from 'node:net';
import { hash32, Rng } from './rng.js';

export interface Country {
  code: string;
  name: string;
  lat: number;
  lon: number;
  /** First two octets of the made-up public addresses placed in this country. */
  prefix: [number, number];
  registry: 'arin' | 'ripe' | 'apnic' | 'lacnic' | 'afrinic';
}

export const COUNTRIES: readonly Country[] = [
  { code: 'US', name: 'United States', lat: 39.8, lon: -98.6, prefix: [23, 45], registry: 'arin' },
  { code: 'DE', name: 'Germany', lat: 51.2, lon: 10.4, prefix: [85, 214], registry: 'ripe' },
  { code: 'NL', name: 'Netherlands', lat: 52.1, lon: 5.3, prefix: [145, 58], registry: 'ripe' },
  { code: 'GB', name: 'United Kingdom', lat: 54.0, lon: -2.0, prefix: [81, 2], registry: 'ripe' },
  { code: 'FR', name: 'France', lat: 46.6, lon: 2.4, prefix: [90, 84], registry: 'ripe' },
  { code: 'IE', name: 'Ireland', lat: 53.4, lon: -8.2, prefix: [54, 155], registry: 'ripe' },
  { code: 'SE', name: 'Sweden', lat: 62.0, lon: 15.0, prefix: [194, 17], registry: 'ripe' },
  { code: 'JP', name: 'Japan', lat: 36.2, lon: 138.3, prefix: [126, 27], registry: 'apnic' },
  { code: 'SG', name: 'Singapore', lat: 1.35, lon: 103.8, prefix: [119, 73], registry: 'apnic' },
  { code: 'AU', name: 'Australia', lat: -25.3, lon: 133.8, prefix: [101, 160], registry: 'apnic' },
  { code: 'CA', name: 'Canada', lat: 56.1, lon: -106.3, prefix: [99, 224], registry: 'arin' },
  { code: 'BR', name: 'Brazil', lat: -14.2, lon: -51.9, prefix: [177, 71], registry: 'lacnic' },
  { code: 'ZA', name: 'South Africa', lat: -30.6, lon: 22.9, prefix: [105, 224], registry: 'afrinic' },
  { code: 'IN', name: 'India', lat: 20.6, lon: 78.9, prefix: [117, 96], registry: 'apnic' },
  { code: 'CH', name: 'Switzerland', lat: 46.8, lon: 8.2, prefix: [178, 197], registry: 'ripe' },
];

/** Where this PC is. */
export const HOME_COUNTRY = COUNTRIES[1] as Country;
export const LAN_PREFIX = '192.168.1.';
export const GATEWAY_IP = '192.168.1.1';
export const SELF_LAN_IP = '192.168.1.23';
export const SELF_LAN_IP6 = 'fe80::a00:27ff:fe4e:66a1';
/** This PC's public address, from the range kept for documentation (it routes nowhere). */
export const PUBLIC_IP = '203.0.113.57';

const REMOTE_NAMES = [
  'api',
  'cdn',
  'edge',
  'update',
  'telemetry',
  'static',
  'media',
  'push',
  'sync',
  'login',
  'mail',
  'dl',
  'assets',
  'time',
  'ocsp',
  'status',
  'stream',
  'chat',
];
const REMOTE_DOMAINS = [
  'examplecdn.net',
  'cloudhost.example',
  'mirror-net.org',
  'contoso-services.com',
  'fabrikam.io',
  'streamly.tv',
  'syncbox.example',
  'debian-mirrors.example',
  'pkgs.example.org',
  'chatwave.app',
];

export interface RemoteHost {
  ip: string;
  host: string;
  country: Country;
  port: number;
}

/** A made-up public host, stable for (seed, index). */
export function remoteHost(seed: number, index: number): RemoteHost {
  const r = Rng.derive(seed, 'host', index);
  const country = r.pick(COUNTRIES);
  const ip = `${country.prefix[0]}.${country.prefix[1]}.${r.int(0, 255)}.${r.int(1, 254)}`;
  const host = `${r.pick(REMOTE_NAMES)}${r.int(1, 9)}.${r.pick(REMOTE_DOMAINS)}`;
  const port = r.pick([443, 443, 443, 443, 80, 443, 53, 123, 993, 8443, 5222, 3478]);
  return { ip, host, country, port };
}

export function countryOfIp(ip: string): Country | undefined {
  const m = /^(\d+)\.(\d+)\./.exec(ip);
  if (!m) return undefined;
  const a = Number(m[1]),
    b = Number(m[2]);
  return COUNTRIES.find((c) => c.prefix[0] === a && c.prefix[1] === b);
}

/** A synthetic name resolution: a host name always maps to the same public address. */
export function resolveName(name: string): string {
  if (isIP(name)) return name;
  const lower = name.toLowerCase();
  if (lower === 'localhost') return '127.0.0.1';
  const h = hash32(lower);
  const country = COUNTRIES[h % COUNTRIES.length] as Country;
  return `${country.prefix[0]}.${country.prefix[1]}.${(h >>> 8) & 255}.${((h >>> 16) % 254) + 1}`;
}

function v4(ip: string): number[] | undefined {
  if (isIP(ip) !== 4) return undefined;
  return ip.split('.').map(Number);
}

export function isLoopback(ip: string): boolean {
  const o = v4(ip);
  if (o) return o[0] === 127;
  return ip === '::1';
}

/** Private, link-local and other non-public ranges (the geolocation answer "private"). */
export function isPrivate(ip: string): boolean {
  const o = v4(ip);
  if (o) {
    const [a = 0, b = 0] = o;
    return (
      a === 10 ||
      a === 127 ||
      (a === 172 && b >= 16 && b <= 31) ||
      (a === 192 && b === 168) ||
      (a === 169 && b === 254) ||
      (a === 100 && b >= 64 && b <= 127) ||
      a === 0
    );
  }
  if (isIP(ip) === 6) {
    const l = ip.toLowerCase();
    return (
      l === '::1' ||
      l.startsWith('fe8') ||
      l.startsWith('fe9') ||
      l.startsWith('fea') ||
      l.startsWith('feb') ||
      l.startsWith('fc') ||
      l.startsWith('fd')
    );
  }
  return false;
}

/** A single address or an address block in CIDR form. */
export function isAddressOrBlock(text: string): boolean {
  const t = text.trim();
  const slash = t.indexOf('/');
  if (slash < 0) return isIP(t) !== 0;
  const addr = t.slice(0, slash),
    bits = t.slice(slash + 1);
  const fam = isIP(addr);
  if (fam === 0 || !/^\d{1,3}$/.test(bits)) return false;
  return Number(bits) <= (fam === 4 ? 32 : 128);
}

/** A MAC address stable for a seed and an address. */
export function macFor(seed: number, ip: string): string {
  const r = Rng.derive(seed, 'mac', ip);
  const bytes = [0x02 | (r.int(0, 63) << 2), r.int(0, 255), r.int(0, 255), r.int(0, 255), r.int(0, 255), r.int(0, 255)];
  return bytes.map((b) => b.toString(16).padStart(2, '0')).join(':');
}

/** Round-trip time to an address in ms, from the distance of its country. */
export function baseRtt(ip: string): number {
  if (isLoopback(ip)) return 0.05;
  if (ip.startsWith(LAN_PREFIX)) return 0.6;
  if (isPrivate(ip)) return 4;
  const c = countryOfIp(ip) ?? (COUNTRIES[hash32(ip) % COUNTRIES.length] as Country);
  const d = Math.hypot(c.lat - HOME_COUNTRY.lat, c.lon - HOME_COUNTRY.lon);
  return 8 + d * 1.6;
}

/** Whether an address is the given address, or inside the given IPv4 block. */
export function matchesBlock(ip: string, block: string): boolean {
  const slash = block.indexOf('/');
  if (slash < 0) return ip === block;
  const a = v4(ip),
    b = v4(block.slice(0, slash));
  if (!a || !b) return false;
  const bits = Number(block.slice(slash + 1));
  const num = (o: number[]) => o.reduce((n, x) => n * 256 + x, 0);
  const mask = bits === 0 ? 0 : 2 ** 32 - 2 ** (32 - bits);
  const and = (n: number) => Number(BigInt(n) & BigInt(mask));
  return and(num(a)) === and(num(b));
}
