// Network probes and lookups, all synthetic: no packet leaves this process. Answers are
// plausible and coherent with the world (the local network, this PC's listening ports, the
// made-up Internet of net.ts), vary from call to call like real measurements, and take
// about as long as the real probe would (scaled by --probe-delay).
import { isIP } from 'node:net';
import type { NetworkDevice, PingReply, PingResult, TraceHop } from '@ovra/protocol';
import { badParams, bool, int, str, type Params } from './errors.js';
import {
  baseRtt,
  COUNTRIES,
  countryOfIp,
  GATEWAY_IP,
  HOME_COUNTRY,
  isLoopback,
  isPrivate,
  LAN_PREFIX,
  macFor,
  PUBLIC_IP,
  resolveName,
  SELF_LAN_IP,
  type Country,
} from './net.js';
import { hash32, Rng } from './rng.js';

export interface ProbeContext {
  seed: number;
  nowMs: number;
  /** Extra randomness per call, so repeated probes differ. */
  nonce: number;
  /** This PC's listening TCP ports. */
  listening: number[];
  icmp: boolean;
}

export interface Timed<T> {
  result: T;
  /** How long the real probe would have taken, in ms. */
  takesMs: number;
}

const DEVICE_COUNT = 7;

export function networkDevices(seed: number): NetworkDevice[] {
  const r = Rng.derive(seed, 'devices');
  const devices: NetworkDevice[] = [{ ip: GATEWAY_IP, mac: macFor(seed, GATEWAY_IP), type: 'dynamic' }];
  const used = new Set([1, 23]);
  while (devices.length < DEVICE_COUNT) {
    const last = r.int(2, 200);
    if (used.has(last)) continue;
    used.add(last);
    const ip = LAN_PREFIX + last;
    devices.push({ ip, mac: macFor(seed, ip), type: r.chance(0.8) ? 'dynamic' : 'static' });
  }
  devices.push({ ip: '192.168.1.255', mac: 'ff:ff:ff:ff:ff:ff', type: 'static' });
  devices.push({ ip: '224.0.0.251', mac: '01:00:5e:00:00:fb', type: 'static' });
  return devices;
}

function isSelf(ip: string): boolean {
  return isLoopback(ip) || ip === SELF_LAN_IP;
}

/** Whether an address answers at all: the LAN's known devices, this PC, public hosts mostly. */
function reachable(ctx: ProbeContext, ip: string): boolean {
  if (isSelf(ip)) return true;
  if (ip.startsWith(LAN_PREFIX)) return networkDevices(ctx.seed).some((d) => d.ip === ip && d.type !== 'static');
  if (isPrivate(ip)) return false;
  return hash32(`${ctx.seed}/up/${ip}`) % 10 !== 0;
}

function targetIp(host: string): string {
  return resolveName(host.trim());
}

function checkHost(host: string): void {
  const t = host.trim();
  if (
    !t ||
    t.length > 253 ||
    !(isIP(t) || /^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*\.?$/.test(t))
  ) {
    throw badParams(`host: not an address or host name: ${JSON.stringify(host).slice(0, 80)}`);
  }
}

export function ping(ctx: ProbeContext, p: Params): Timed<{ results: PingResult[] }> {
  const hosts = p.hosts;
  if (hosts === undefined || hosts === null) return { result: { results: [] }, takesMs: 0 };
  if (!Array.isArray(hosts) || hosts.some((h) => typeof h !== 'string'))
    throw badParams('hosts: must be a list of text');
  if (hosts.length > 256) throw badParams('hosts: at most 256 targets');
  const count = int(p, 'count', { min: 1, max: 10, def: 4 });
  const timeout = int(p, 'timeout_ms', { min: 50, max: 10_000, def: 1000 });
  int(p, 'size', { min: 0, max: 65_500, def: 32 });
  const r = Rng.derive(ctx.seed, 'ping', ctx.nonce);
  let longest = 0;
  const results = (hosts as string[]).map((host) => {
    checkHost(host);
    const ip = targetIp(host);
    const up = reachable(ctx, ip) && (ctx.icmp || !isSelf(ip));
    const base = baseRtt(ip);
    const replies: PingReply[] = [];
    const rtts: number[] = [];
    for (let seq = 1; seq <= count; seq++) {
      const lost = !up || r.chance(ip.startsWith(LAN_PREFIX) || isSelf(ip) ? 0 : 0.03);
      const rtt = Math.round((base * (0.85 + r.next() * 0.4) + r.next() * 2) * 100) / 100;
      if (lost || rtt > timeout) {
        replies.push({ seq, ok: false, ttl: 0, status: 'timed out', at: ctx.nowMs + (seq - 1) * 1000 });
      } else {
        rtts.push(rtt);
        replies.push({
          seq,
          ok: true,
          rtt,
          ttl: isSelf(ip) ? 64 : ip.startsWith(LAN_PREFIX) ? 64 : 52 + (hash32(ip) % 10),
          status: 'success',
          ip,
          at: ctx.nowMs + (seq - 1) * 1000,
        });
      }
    }
    const elapsed = Math.round(((count - 1) * 1000) / 4 + (rtts.length < count ? timeout : Math.max(0, ...rtts)));
    longest = Math.max(longest, elapsed);
    const avg = rtts.length ? rtts.reduce((a, b) => a + b, 0) / rtts.length : 0;
    return {
      host,
      ip,
      sent: count,
      recv: rtts.length,
      avg: Math.round(avg * 100) / 100,
      min: rtts.length ? Math.min(...rtts) : 0,
      max: rtts.length ? Math.max(...rtts) : 0,
      elapsed_ms: elapsed,
      replies,
    };
  });
  return { result: { results }, takesMs: Math.min(longest, 3000) };
}

function hopHost(ip: string, n: number): string {
  if (ip === GATEWAY_IP) return 'router.lan';
  if (ip.startsWith('100.')) return `cgnat-${n}.isp.example`;
  const c = countryOfIp(ip);
  return `ae${n}.core${(hash32(ip) % 9) + 1}.${(c ?? HOME_COUNTRY).code.toLowerCase()}.backbone.example`;
}

export function traceroute(ctx: ProbeContext, p: Params): Timed<{ hops: TraceHop[] }> {
  const host = str(p, 'host');
  checkHost(host);
  const maxHops = int(p, 'max_hops', { min: 1, max: 64, def: 30 });
  const resolve = bool(p, 'resolve', false);
  const timeout = int(p, 'timeout_ms', { min: 50, max: 10_000, def: 1000 });
  int(p, 'size', { min: 0, max: 65_500, def: 32 });
  const ip = targetIp(host);
  const r = Rng.derive(ctx.seed, 'trace', ctx.nonce);
  const path: string[] = [];
  if (!isSelf(ip)) {
    path.push(GATEWAY_IP);
    if (!ip.startsWith(LAN_PREFIX)) {
      const h = hash32(`${ctx.seed}/route/${ip}`);
      const middle = 4 + (h % 9);
      path.push(`100.64.${h & 63}.1`);
      const dest: Country = countryOfIp(ip) ?? (COUNTRIES[h % COUNTRIES.length] as Country);
      for (let i = 0; i < middle; i++) {
        const c = i < middle / 2 ? HOME_COUNTRY : dest;
        path.push(`${c.prefix[0]}.${c.prefix[1]}.${(h >>> (i % 24)) & 255}.${((i * 37 + 1) % 254) + 1}`);
      }
    }
  }
  path.push(ip);
  const end = reachable(ctx, ip);
  const hops: TraceHop[] = [];
  const base = baseRtt(ip);
  for (let i = 0; i < Math.min(path.length, maxHops); i++) {
    const hopIp = path[i] as string;
    const last = i === path.length - 1;
    const silent = (last && !end) || (!last && i > 1 && hash32(`${hopIp}/silent`) % 6 === 0);
    // The router answers in about a millisecond, the provider in a few; the rest climbs to the target.
    const share = path.length <= 1 ? 1 : i / (path.length - 1);
    const floor = i === 0 ? 0.4 : 4;
    const rtt = Math.round((floor + Math.max(0, base - floor) * share + r.next() * (i === 0 ? 1 : 3)) * 100) / 100;
    if (silent || rtt > timeout) hops.push({ hop: i + 1, ip: '', host: '', rtt: -1 });
    else
      hops.push({
        hop: i + 1,
        ip: hopIp,
        host: resolve ? (last && !isIP(host) ? host : hopHost(hopIp, i + 1)) : '',
        rtt,
      });
  }
  if (!end) {
    // An unreachable end: the trace runs on without answers up to the hop limit (bounded).
    for (let i = hops.length; i < Math.min(maxHops, hops.length + 3); i++)
      hops.push({ hop: i + 1, ip: '', host: '', rtt: -1 });
  }
  return { result: { hops }, takesMs: Math.min(hops.length * 60, 2500) };
}

/** TCP ports that a host has open. */
function openPorts(ctx: ProbeContext, ip: string): number[] {
  if (isSelf(ip)) return ctx.listening;
  if (ip === GATEWAY_IP) return [53, 80, 443];
  if (ip.startsWith(LAN_PREFIX)) {
    const h = hash32(ip);
    return [[22], [80, 443, 8080], [445, 139, 135], [631, 9100], [5900], [8443]][h % 6] as number[];
  }
  if (!reachable(ctx, ip)) return [];
  const extra = [[22], [25, 587, 993], [53], [8080, 8443], [], [3389]][hash32(ip) % 6] as number[];
  return [80, 443, ...extra];
}

export function testPort(ctx: ProbeContext, p: Params): Timed<{ status: string; latency_ms: number }> {
  const host = str(p, 'host');
  checkHost(host);
  const port = int(p, 'port', { min: 1, max: 65535 });
  const protocol = p.protocol === undefined || p.protocol === null ? 'tcp' : str(p, 'protocol');
  if (protocol !== 'tcp' && protocol !== 'udp') throw badParams('protocol: "tcp" or "udp"');
  const timeout = int(p, 'timeout_ms', { min: 50, max: 10_000, def: 1000 });
  const ip = targetIp(host);
  const r = Rng.derive(ctx.seed, 'port', ctx.nonce);
  const latency = Math.round((baseRtt(ip) * (0.9 + r.next() * 0.3) + 0.2) * 100) / 100;
  if (!reachable(ctx, ip)) return { result: { status: 'filtered', latency_ms: 0 }, takesMs: Math.min(timeout, 1500) };
  if (protocol === 'udp') {
    const udpOpen = port === 53 && (ip === GATEWAY_IP || isSelf(ip));
    return {
      result: { status: udpOpen ? 'open' : 'open|filtered', latency_ms: udpOpen ? latency : 0 },
      takesMs: Math.min(timeout, 800),
    };
  }
  const open = openPorts(ctx, ip).includes(port);
  return { result: { status: open ? 'open' : 'closed', latency_ms: latency }, takesMs: Math.min(latency * 2, 1000) };
}

export function scanPorts(ctx: ProbeContext, p: Params): Timed<{ open: number[] }> {
  const host = str(p, 'host');
  checkHost(host);
  const range = /^\s*(\d{1,5})\s*-\s*(\d{1,5})\s*$/.exec(str(p, 'ports'));
  if (!range) throw badParams('ports: a range "first-last"');
  let lo = Number(range[1]),
    hi = Number(range[2]);
  if (lo > hi) [lo, hi] = [hi, lo];
  if (lo < 1 || hi > 65535) throw badParams('ports: from 1 to 65535');
  const concurrency = int(p, 'concurrency', { min: 1, max: 65535, def: 512 });
  const timeout = int(p, 'timeout_ms', { min: 50, max: 10_000, def: 1000 });
  const retries = int(p, 'retries', { min: 0, max: 10, def: 1 });
  const ip = targetIp(host);
  const open = openPorts(ctx, ip)
    .filter((x) => x >= lo && x <= hi)
    .sort((a, b) => a - b);
  const rounds = Math.ceil((hi - lo + 1) / concurrency);
  return {
    result: { open: [...new Set(open)] },
    takesMs: Math.min((rounds * timeout * Math.max(1, retries)) / 8, 2500),
  };
}

export function geoip(p: Params): { ip: string; code: string; country: string; private: boolean } {
  const q = str(p, 'ip').trim();
  if (!q) throw badParams('ip: required');
  checkHost(q);
  const ip = targetIp(q);
  if (isPrivate(ip)) return { ip, code: '', country: '', private: true };
  const c = countryOfIp(ip) ?? (COUNTRIES[hash32(ip) % COUNTRIES.length] as Country);
  return { ip, code: c.code, country: c.name, private: false };
}

const REGISTRY_SERVER: Record<Country['registry'], string> = {
  arin: 'whois.arin.net',
  ripe: 'whois.ripe.net',
  apnic: 'whois.apnic.net',
  lacnic: 'whois.lacnic.net',
  afrinic: 'whois.afrinic.net',
};

export function whois(ctx: ProbeContext, p: Params): Timed<{ text: string; server: string }> {
  const query = str(p, 'query', { max: 253 }).trim();
  if (!query) throw badParams('query: required');
  checkHost(query);
  const h = hash32(query.toLowerCase());
  const year = 1995 + (h % 28);
  if (!isIP(query)) {
    const domain = query.toLowerCase().replace(/\.$/, '');
    const c = COUNTRIES[h % COUNTRIES.length] as Country;
    const text = [
      `   Domain Name: ${domain.toUpperCase()}`,
      `   Registry Domain ID: ${h}_DOMAIN_COM-VRSN`,
      `   Registrar WHOIS Server: whois.registrar.example`,
      `   Updated Date: ${year + 20}-03-1${h % 10}T08:12:44Z`,
      `   Creation Date: ${year}-0${(h % 9) + 1}-14T04:00:00Z`,
      `   Registry Expiry Date: ${2027 + (h % 4)}-0${(h % 9) + 1}-13T04:00:00Z`,
      `   Registrar: Example Registrar, LLC`,
      `   Registrar Abuse Contact Email: abuse@registrar.example`,
      `   Registrant Organization: ${domain.split('.')[0]?.toUpperCase() ?? domain} Holdings`,
      `   Registrant Country: ${c.code}`,
      `   Name Server: NS1.${domain.toUpperCase()}`,
      `   Name Server: NS2.${domain.toUpperCase()}`,
      `   DNSSEC: unsigned`,
      `>>> Last update of whois database: ${new Date(ctx.nowMs).toISOString()} <<<`,
    ].join('\n');
    return { result: { text, server: 'whois.verisign-grs.com' }, takesMs: 250 };
  }
  if (isPrivate(query)) {
    const text = `NetRange:       ${query.startsWith('10.') ? '10.0.0.0 - 10.255.255.255' : '192.168.0.0 - 192.168.255.255'}\nNetName:        PRIVATE-ADDRESS-BLOCK\nOrgName:        Internet Assigned Numbers Authority\nComment:        Addresses in this range are for private networks and are not routed on the Internet.\nCountry:        US\n`;
    return { result: { text, server: 'whois.arin.net' }, takesMs: 200 };
  }
  const c = countryOfIp(query) ?? (COUNTRIES[h % COUNTRIES.length] as Country);
  const net = `${c.prefix[0]}.${c.prefix[1]}.0.0`;
  const server = REGISTRY_SERVER[c.registry];
  const text =
    c.registry === 'arin'
      ? [
          `NetRange:       ${net} - ${c.prefix[0]}.${c.prefix[1]}.255.255`,
          `CIDR:           ${net}/16`,
          `NetName:        NET-${c.prefix[0]}-${c.prefix[1]}`,
          `OrgName:        Example Hosting ${c.code}`,
          `RegDate:        ${year}-05-02`,
          `Updated:        ${year + 18}-11-20`,
          `Country:        ${c.code}`,
          `OrgAbuseEmail:  abuse@hosting.example`,
        ].join('\n')
      : [
          `inetnum:        ${net} - ${c.prefix[0]}.${c.prefix[1]}.255.255`,
          `netname:        EXAMPLE-${c.code}-NET`,
          `descr:          Example Carrier ${c.name}`,
          `country:        ${c.code}`,
          `org-name:       Example Carrier ${c.code}`,
          `abuse-mailbox:  abuse@carrier.example`,
          `created:        ${year}-07-19T10:00:00Z`,
          `last-modified:  ${year + 19}-02-03T15:30:00Z`,
          `route:          ${net}/16`,
        ].join('\n');
  return { result: { text, server }, takesMs: 300 };
}

export function publicIp(): { ip: string; via: string } {
  return { ip: PUBLIC_IP, via: 'fleet server' };
}
