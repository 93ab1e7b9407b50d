// The tool runner: one call of `startToolRun` runs one network tool against its targets by
// calling service methods through the call function it is handed (this PC's transport, or a
// fleet peer's probe queue), and reports rows through callbacks. It knows nothing of the page.
import { isRecord } from '@ovra/protocol';
import { classifyAddress } from '../lookups';
import { formatMs, formatPercent, runCycles, sleep } from './cycles';
import { geoLabel, type GeoLabel } from './geo';
import { contiguousRuns, parsePortList, parsePortTest, scanPortNames, type PortProbe } from './ports';
import {
  finite,
  records,
  text,
  type CallFn,
  type EchoMap,
  type EchoRecord,
  type OnCycle,
  type OnDone,
  type OnEchoes,
  type OnHostState,
  type OnReset,
  type OnRow,
  type OnWhois,
  type ToolCell,
  type ToolRow,
  type ToolRunOptions,
} from './types';
import { whoisPairs, whoisSummary } from './whois';

/** The target of a run whose target list is empty: a public DNS resolver. */
export const defaultTarget = '1.1.1.1';
export const runEndedText = 'the service stopped answering — run ended';
/** Failed calls in a row after which ping and MTR give up. */
export const giveUpAfter = 10;
export const echoesPerHost = 500;
export const portBatchSize = 16;

const noop = () => {};

/**
 * Why a target is not sent, or null when it may be. A target that begins with "-" could be
 * read as an option by whatever probes it, and white space or control characters have no
 * place in a host name or address.
 */
export function refusedReason(target: string): string | null {
  if (target.startsWith('-')) return 'a target cannot begin with "-"';
  if (/[\s\p{Cc}]/u.test(target)) return 'a target cannot hold white space or control characters';
  return null;
}

function refusedRow(target: string, reason: string): ToolRow {
  const shown = JSON.stringify(target.length > 80 ? target.slice(0, 80) + '…' : target);
  return { cells: [{ v: `${shown} not sent — ${reason}`, tone: 'bad' }] };
}

class GaveUp extends Error {
  constructor(readonly lastCause: unknown) {
    super('service unreachable');
  }
}

interface Run {
  call: CallFn;
  opts: ToolRunOptions;
  stopped: () => boolean;
  /** The targets that may be sent, in order. */
  hosts: string[];
  /** One row per target that is not sent. */
  refused: ToolRow[];
  onRow: OnRow;
  onReset: OnReset;
  onCycle: OnCycle;
  onWhois: OnWhois;
  onHostState: OnHostState;
  onEchoes: OnEchoes;
}

/**
 * Runs one tool and returns at once a function that stops it. `onDone` is called when the
 * run ends by itself (finished, or ended by the failure row); never after a stop.
 */
export function startToolRun(
  call: CallFn,
  opts: ToolRunOptions,
  onRow: OnRow,
  onDone: OnDone,
  onReset: OnReset = noop,
  onCycle: OnCycle = noop,
  onWhois: OnWhois = noop,
  onHostState: OnHostState = noop,
  onEchoes: OnEchoes = noop,
): () => void {
  let stopped = false;
  const listed = opts.hosts && opts.hosts.length > 0 ? [...opts.hosts] : [defaultTarget];
  const hosts: string[] = [];
  const refused: ToolRow[] = [];
  for (const t of listed) {
    const reason = refusedReason(t);
    if (reason === null) hosts.push(t);
    else refused.push(refusedRow(t, reason));
  }
  const first = listed[0] as string;
  const firstReason = refusedReason(first);
  const run: Run = {
    call,
    opts,
    stopped: () => stopped,
    // The one-target tools take the first line only; when it is refused, nothing is sent.
    hosts: singleTarget(opts.tool) ? (firstReason === null ? [first] : []) : hosts,
    refused: singleTarget(opts.tool) ? (firstReason === null ? [] : [refusedRow(first, firstReason)]) : refused,
    onRow,
    onReset,
    onCycle,
    onWhois,
    onHostState,
    onEchoes,
  };
  const tool = toolOf(opts.tool);
  void (async () => {
    try {
      await steps[tool](run);
    } catch (e) {
      const cause = e instanceof GaveUp ? e.lastCause : e;
      const what = e instanceof GaveUp ? `gave up after ${giveUpAfter} failed calls in a row; the last:` : 'run ended:';
      console.error(`[tools] ${tool} ${what}`, cause);
      if (!stopped) onRow({ cells: [{ v: runEndedText, tone: 'bad' }] });
    }
    if (!stopped) onDone();
  })();
  return () => {
    stopped = true;
  };
}

type Tool = 'ping' | 'trace' | 'mtr' | 'whois' | 'geo' | 'port' | 'arp' | 'self';

function toolOf(tool: string | undefined): Tool {
  switch (tool) {
    case 'ping':
    case 'trace':
    case 'mtr':
    case 'whois':
    case 'geo':
    case 'port':
    case 'arp':
      return tool;
    default:
      return 'self';
  }
}

function singleTarget(tool: string | undefined): boolean {
  return tool === 'trace' || tool === 'mtr' || tool === 'whois';
}

const steps: Record<Tool, (r: Run) => Promise<void>> = {
  ping: runPing,
  trace: runTrace,
  mtr: runMtr,
  whois: runWhois,
  geo: runGeo,
  port: (r) => (r.opts.portMode === 'scan' ? runScan(r) : runPortTest(r)),
  arp: runArp,
  self: runSelf,
};

const dash = (tone?: ToolCell['tone']): ToolCell => (tone ? { v: '—', tone } : { v: '—' });
const msCell = (ms: number, have: boolean): ToolCell => (have ? { v: formatMs(ms) } : dash());

// ------------------------------------------------------------------------------- ping

interface PingHostStats {
  ip: string;
  sent: number;
  done: number;
  recv: number;
  last: number;
  lastCycle: number;
  total: number;
  best: number;
  worst: number;
  wasCycle: number;
  wasUp: boolean | undefined;
}

const newPingStats = (): PingHostStats => ({
  ip: '',
  sent: 0,
  done: 0,
  recv: 0,
  last: 0,
  lastCycle: -1,
  total: 0,
  best: Infinity,
  worst: 0,
  wasCycle: -1,
  wasUp: undefined,
});

function pingRow(host: string, s: PingHostStats, label: GeoLabel): ToolRow {
  const have = s.recv > 0;
  return {
    cells: [
      { v: host },
      { v: s.ip || (s.done > 0 ? '—' : '…'), tone: 'dim' },
      { v: label.name || '—', cc: label.cc, tone: 'dim' },
      { v: s.sent },
      s.done === 0
        ? dash('dim')
        : (() => {
            const loss = ((s.done - s.recv) / s.done) * 100;
            return { v: formatPercent(loss), tone: loss > 0 ? 'warn' : 'ok' } as ToolCell;
          })(),
      msCell(s.last, have),
      msCell(have ? s.total / s.recv : 0, have),
      msCell(s.best, have),
      msCell(s.worst, have),
    ],
  };
}

function echoRecord(reply: Record<string, unknown>, due: number, ip: string, pass: number): EchoRecord {
  const rec: EchoRecord = { at: due, ip, pass, ...reply };
  rec.at = finite(reply.at) ?? due;
  rec.ip = text(reply.ip) || ip;
  return rec;
}

async function runPing(r: Run): Promise<void> {
  const { call, opts, hosts } = r;
  if (hosts.length === 0) {
    for (const row of r.refused) r.onRow(row);
    return;
  }
  const count = opts.count ?? 4;
  const params = { hosts: [...hosts], count, timeout_ms: opts.timeoutMs ?? 1000, size: opts.sizeBytes ?? 32 };
  const targets = new Set(hosts);
  const stats = new Map<string, PingHostStats>(hosts.map((h) => [h, newPingStats()]));
  const echoes: EchoMap = {};
  let started = 0;
  let failures = 0;
  let gaveUp = false;
  let lastCause: unknown;
  const halted = () => r.stopped() || gaveUp;

  const redraw = async () => {
    const entries = [...stats];
    const labels = await Promise.all(entries.map(([, s]) => geoLabel(call, s.ip)));
    if (halted()) return;
    const byHost = new Map(entries.map(([h], i) => [h, labels[i] as GeoLabel]));
    r.onReset();
    for (const row of r.refused) r.onRow(row);
    for (const [host, s] of stats) r.onRow(pingRow(host, s, byHost.get(host) ?? { cc: '??', name: '' }));
  };

  const probe = async (d: number, due: number) => {
    for (const h of hosts) (stats.get(h) as PingHostStats).sent += count;
    started += 1;
    r.onCycle(started);
    void redraw();
    let answer: unknown;
    try {
      answer = await call('ping', params);
    } catch (e) {
      for (const h of hosts) (stats.get(h) as PingHostStats).sent -= count;
      failures += 1;
      lastCause = e;
      if (failures >= giveUpAfter) gaveUp = true;
      if (!r.stopped()) void redraw();
      return;
    }
    failures = 0;
    if (halted()) return;
    const answered = new Set<string>();
    for (const res of records(isRecord(answer) ? answer.results : undefined)) {
      const host = text(res.host);
      const known = targets.has(host) && !answered.has(host);
      answered.add(host);
      let st = stats.get(host);
      if (!st) {
        st = newPingStats();
        stats.set(host, st);
      }
      const sent = finite(res.sent) ?? 0;
      const recv = finite(res.recv) ?? 0;
      st.sent += known ? sent - count : sent;
      if (d > st.wasCycle) {
        const up = recv > 0;
        if (up !== (st.wasUp ?? true)) r.onHostState({ host, ip: text(res.ip) || st.ip, up });
        st.wasUp = up;
        st.wasCycle = d;
      }
      if (text(res.ip)) st.ip = text(res.ip);
      st.done += sent;
      st.recv += recv;
      if (recv > 0) {
        const avg = finite(res.avg) ?? 0;
        if (d > st.lastCycle) {
          st.last = avg;
          st.lastCycle = d;
        }
        st.total += avg * recv;
        st.best = Math.min(st.best, finite(res.min) ?? avg);
        st.worst = Math.max(st.worst, finite(res.max) ?? avg);
      }
      const replies = records(res.replies);
      if (replies.length > 0) {
        const pass = finite(res.elapsed_ms) ?? 0;
        const list = (echoes[host] ??= []);
        for (const reply of replies) list.push(echoRecord(reply, due, st.ip, pass));
        list.sort((a, b) => a.at - b.at);
        if (list.length > echoesPerHost) list.splice(0, list.length - echoesPerHost);
      }
    }
    for (const h of hosts) if (!answered.has(h)) (stats.get(h) as PingHostStats).sent -= count;
    r.onEchoes(echoes);
    await redraw();
  };

  await runCycles({
    t0: opts.startAt ?? Date.now(),
    intervalMs: opts.intervalMs ?? 2000,
    cycles: opts.keepPinging ? Infinity : 1,
    maxInFlight: 3,
    stopped: halted,
    probe,
  });
  if (gaveUp) throw new GaveUp(lastCause);
}

// ------------------------------------------------------------------------ port tools

function portRow(p: PortProbe & { host: string }, answer: unknown): ToolRow {
  let state = 'probe failed';
  let latency: number | undefined;
  if (answer !== failed) {
    const a = isRecord(answer) ? answer : {};
    state = text(a.status) || '—';
    latency = finite(a.latency_ms);
  }
  const open = state === 'open';
  return {
    cells: [
      { v: p.host },
      { v: p.port },
      { v: p.protocol },
      { v: state, tone: open ? 'ok' : state === 'closed' ? 'bad' : 'warn' },
      open ? { v: formatMs(latency ?? 0) } : dash(),
    ],
  };
}

const failed = Symbol('failed');

async function runPortTest(r: Run): Promise<void> {
  for (const row of r.refused) r.onRow(row);
  const ports = parsePortTest(r.opts.ports ?? '443');
  const probes = r.hosts.flatMap((host) => ports.map((p) => ({ host, ...p })));
  for (let i = 0; i < probes.length; i += portBatchSize) {
    if (r.stopped()) return;
    const batch = probes.slice(i, i + portBatchSize);
    const answers = await Promise.all(
      batch.map((p) =>
        r.call('test_port', { host: p.host, port: p.port, protocol: p.protocol }).then(
          (a) => a,
          () => failed,
        ),
      ),
    );
    batch.forEach((p, j) => r.onRow(portRow(p, answers[j])));
  }
}

export const scanSpeeds = {
  fast: { concurrency: 2048, timeoutMs: 700, retries: 1, slice: 2048 },
  thorough: { concurrency: 512, timeoutMs: 1500, retries: 3, slice: 512 },
} as const;

async function runScan(r: Run): Promise<void> {
  for (const row of r.refused) r.onRow(row);
  const speed = r.opts.scanSpeed === 'thorough' ? scanSpeeds.thorough : scanSpeeds.fast;
  const ports = parsePortList(r.opts.ports ?? '443');
  for (const host of r.hosts) {
    if (r.stopped()) return;
    let covered = 0;
    for (let i = 0; i < ports.length; i += speed.slice) {
      if (r.stopped()) return;
      const slice = ports.slice(i, i + speed.slice);
      // One range per run of consecutive ports: a list of scattered ports is probed as
      // listed, never as the sweep from its lowest to its highest port.
      const runs = contiguousRuns(slice);
      const answers = await Promise.all(
        runs.map(([lo, hi]) =>
          r
            .call('scan_ports', {
              host,
              ports: `${lo}-${hi}`,
              concurrency: speed.concurrency,
              timeout_ms: speed.timeoutMs,
              retries: speed.retries,
            })
            .then(
              (a) => a,
              () => failed,
            ),
        ),
      );
      runs.forEach(([lo, hi], j) => {
        const a = answers[j];
        if (a === failed) {
          r.onRow({
            cells: [
              { v: host },
              { v: `${lo}-${hi}` },
              { v: 'tcp' },
              { v: 'probe failed', tone: 'warn' },
              { v: 'slice skipped' },
            ],
          });
          return;
        }
        const open = isRecord(a) && Array.isArray(a.open) ? a.open : [];
        const found = [...new Set(open.filter((p): p is number => Number.isInteger(p) && p >= lo && p <= hi))];
        for (const port of found.sort((x, y) => x - y)) {
          r.onRow({
            cells: [
              { v: host },
              { v: port },
              { v: 'tcp' },
              { v: 'listening', tone: 'ok' },
              { v: scanPortNames[port] ?? '—' },
            ],
          });
        }
      });
      covered += slice.length;
      r.onCycle(covered);
    }
  }
}

// ------------------------------------------------------------------- trace and MTR

interface Hop {
  ip: string;
  host: string;
}

function hopText(h: Hop): string {
  if (h.host) return `${h.host}  ${h.ip}`;
  return h.ip || '*';
}

function traceParams(r: Run, host: string, resolve: boolean) {
  return { host, max_hops: 30, resolve, timeout_ms: r.opts.timeoutMs ?? 1000, size: r.opts.sizeBytes ?? 32 };
}

async function runTrace(r: Run): Promise<void> {
  for (const row of r.refused) r.onRow(row);
  const host = r.hosts[0];
  if (host === undefined) return;
  const answer = await r.call('traceroute', traceParams(r, host, r.opts.resolveDns === true));
  const hops = records(isRecord(answer) ? answer.hops : undefined);
  for (let i = 0; i < hops.length; i++) {
    if (r.stopped()) return;
    if (i > 0) {
      await sleep(90);
      if (r.stopped()) return;
    }
    const hop = hops[i] as Record<string, unknown>;
    const label = await geoLabel(r.call, text(hop.ip));
    if (r.stopped()) return;
    const rtt = finite(hop.rtt);
    r.onRow({
      cells: [
        { v: finite(hop.hop) ?? i + 1 },
        { v: hopText({ ip: text(hop.ip), host: text(hop.host) }) },
        { v: label.name || '—', cc: label.cc, tone: 'dim' },
        { v: rtt !== undefined && rtt >= 0 ? formatMs(rtt) : '*' },
      ],
    });
  }
}

export interface MtrHopStats {
  ip: string;
  host: string;
  sent: number;
  recv: number;
  last: number;
  total: number;
  worst: number;
  where?: GeoLabel;
}

export function emitMtrRows(hops: ReadonlyMap<number, MtrHopStats>, onRow: OnRow, onReset: OnReset): void {
  onReset();
  for (const n of [...hops.keys()].sort((a, b) => a - b)) {
    const h = hops.get(n) as MtrHopStats;
    const have = h.recv > 0;
    const loss = h.sent > 0 ? ((h.sent - h.recv) / h.sent) * 100 : 0;
    onRow({
      cells: [
        { v: n },
        { v: hopText(h) },
        { v: h.where?.name || '—', cc: h.where?.cc ?? '??', tone: 'dim' },
        { v: h.sent },
        { v: formatPercent(loss), tone: loss > 0 ? 'warn' : 'ok' },
        msCell(h.last, have),
        msCell(have ? h.total / h.recv : 0, have),
        msCell(h.worst, have),
      ],
    });
  }
}

async function runMtr(r: Run): Promise<void> {
  for (const row of r.refused) r.onRow(row);
  const host = r.hosts[0];
  if (host === undefined) return;
  const hops = new Map<number, MtrHopStats>();
  let cycle = 0;
  let failures = 0;
  let gaveUp = false;
  let lastCause: unknown;
  const halted = () => r.stopped() || gaveUp;
  const probe = async (d: number) => {
    cycle += 1;
    r.onCycle(cycle);
    let answer: unknown;
    try {
      answer = await r.call('traceroute', traceParams(r, host, r.opts.resolveDns === true && d === 0));
    } catch (e) {
      failures += 1;
      lastCause = e;
      if (failures >= giveUpAfter) gaveUp = true;
      return;
    }
    failures = 0;
    if (halted()) return;
    for (const hop of records(isRecord(answer) ? answer.hops : undefined)) {
      const n = finite(hop.hop);
      if (n === undefined) continue;
      let h = hops.get(n);
      if (!h) {
        h = { ip: text(hop.ip), host: text(hop.host), sent: 0, recv: 0, last: 0, total: 0, worst: 0 };
        hops.set(n, h);
      }
      h.sent += 1;
      if (text(hop.ip)) h.ip = text(hop.ip);
      if (text(hop.host)) h.host = text(hop.host);
      const rtt = finite(hop.rtt);
      if (rtt !== undefined && rtt >= 0) {
        h.recv += 1;
        h.last = rtt;
        h.total += rtt;
        h.worst = Math.max(h.worst, rtt);
      }
    }
    await Promise.all(
      [...hops.values()]
        .filter((h) => h.ip && !h.where)
        .map(async (h) => {
          const label = await geoLabel(r.call, h.ip);
          // An empty label is a failed look-up: the next trace asks again.
          if (label.name) h.where = label;
        }),
    );
    if (!halted()) emitMtrRows(hops, r.onRow, r.onReset);
  };
  await runCycles({
    t0: r.opts.startAt ?? Date.now(),
    intervalMs: r.opts.intervalMs ?? 2000,
    cycles: Infinity,
    maxInFlight: 1,
    stopped: halted,
    probe,
  });
  if (gaveUp) throw new GaveUp(lastCause);
}

// ------------------------------------------------------------------ one-shot look-ups

async function runWhois(r: Run): Promise<void> {
  for (const row of r.refused) r.onRow(row);
  const query = r.hosts[0];
  if (query === undefined) return;
  const answer = await r.call('whois', { query });
  const pairs = whoisPairs(answer.text);
  r.onWhois(whoisSummary(query, answer.server, pairs));
  for (const { k, v } of pairs) {
    if (r.stopped()) return;
    r.onRow({ cells: [{ v: k }, { v }] });
  }
}

async function runGeo(r: Run): Promise<void> {
  for (const row of r.refused) r.onRow(row);
  for (let i = 0; i < r.hosts.length; i++) {
    if (r.stopped()) return;
    if (i > 0) {
      await sleep(120);
      if (r.stopped()) return;
    }
    const target = r.hosts[i] as string;
    const answer = await r.call('get_geoip', { ip: target });
    if (r.stopped()) return;
    const priv = answer.private;
    const address = answer.ip || target;
    const code = answer.code;
    const place = priv ? 'LAN' : code || classifyAddress(address);
    const rows: ToolCell[][] = [
      [{ v: 'Address' }, { v: address }],
      [{ v: 'Registered in' }, { v: answer.country || (priv ? 'private range' : 'unknown'), cc: place }],
      [{ v: 'Code' }, { v: code || '—' }],
      [{ v: 'Scope' }, { v: priv ? 'private' : 'public' }],
      [{ v: 'Granularity' }, { v: 'country only (DB-IP Lite)', tone: 'dim' }],
    ];
    for (const cells of rows) r.onRow({ cells });
  }
}

async function runArp(r: Run): Promise<void> {
  const answer = await r.call('get_network_devices', {});
  for (const d of records(isRecord(answer) ? answer.devices : undefined)) {
    if (r.stopped()) return;
    r.onRow({ cells: [{ v: text(d.ip) }, { v: text(d.mac) }, dash('dim'), { v: text(d.type), tone: 'dim' }] });
  }
}

async function runSelf(r: Run): Promise<void> {
  const local = await r.call('get_local_addresses', {});
  let pub: unknown = null;
  try {
    pub = await r.call('get_public_ip', {});
  } catch {
    pub = null; // counts as no address
  }
  if (r.stopped()) return;
  const ip = isRecord(pub) ? text(pub.ip) : '';
  if (ip) {
    r.onRow({
      cells: [
        { v: 'Public address' },
        { v: ip.includes(':') ? 'IPv6' : 'IPv4', tone: 'dim' },
        { v: ip, copy: ip },
        { v: 'via ' + text((pub as Record<string, unknown>).via), tone: 'dim' },
      ],
    });
  } else {
    r.onRow({
      cells: [
        { v: 'Public address' },
        dash('dim'),
        { v: 'could not be determined', tone: 'warn' },
        { v: '', tone: 'dim' },
      ],
    });
  }
  for (const a of records(isRecord(local) ? local.addresses : undefined)) {
    if (r.stopped()) return;
    const addr = text(a.ip);
    const family = typeof a.family === 'string' || typeof a.family === 'number' ? String(a.family) : '';
    const prefix = finite(a.prefix);
    r.onRow({
      cells: [
        { v: text(a.adapter) },
        { v: family },
        { v: prefix === undefined ? addr : `${addr}/${prefix}`, copy: addr },
        { v: '', tone: 'dim' },
      ],
    });
  }
}
