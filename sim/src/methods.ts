// The service's method set: one handler per method of the catalogue, working on a node
// (this PC, or a fleet peer reached through the tunnel). Handlers validate their params
// (bad ones are JSON-RPC -32602) and answer the catalogue's records.
import {
  ANALYTICS_RANGES,
  AppVerdict,
  DecisionCode,
  FirewallMode,
  isFleetLocalMethod,
  type AnalyticsRange,
  type AppList,
  type Breakdown,
  type FleetPeerActionName,
  type GeoConnections,
  type ModeStatus,
  type PortRule,
  type ServiceAck,
  type ServiceApp,
  type ServiceMethod,
  type UpdateStatus,
  type WebConfig,
} from '@ovra/protocol';
import type { ServiceClock } from './clock.js';
import { badParams, bool, int, METHOD_NOT_FOUND, obj, RpcError, str, type Params } from './errors.js';
import type { Fleet, Peer } from './fleet.js';
import { HOME_COUNTRY, isAddressOrBlock, SELF_LAN_IP, SELF_LAN_IP6, type Country } from './net.js';
import * as probes from './probes.js';
import type { World } from './world.js';

export interface WebControl {
  config(): WebConfig;
  set(p: Params): Promise<ServiceAck>;
  /** The port the browser road listens on now, if it runs. */
  port(): number | undefined;
}

export interface Node {
  world: World;
  clock: ServiceClock;
  web: WebControl;
  /** Only this PC has a fleet view; peers answer fleet methods as not relayed. */
  fleet: Fleet | undefined;
  /** Scale of the time probes take (0: answer at once). */
  probeScale: number;
  nonce: () => number;
}

type Handler = (node: Node, p: Params) => unknown;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const ok = (): ServiceAck => ({ success: true });
const refused = (error: string): ServiceAck => ({ success: false, error });

function appRecord(world: World, path: string): ServiceApp {
  const app = world.apps.get(path);
  if (!app) throw new Error('no such application');
  const rec = { ...app.rec, restricted_addresses: [...app.rec.restricted_addresses] };
  rec.restricted_ips = rec.restricted_addresses.length;
  return rec;
}

function probeCtx(node: Node): probes.ProbeContext {
  const listening = node.world
    .listeningPorts(node.web.port())
    .filter((l) => l.proto === 'tcp')
    .map((l) => l.port);
  return {
    seed: node.world.seed,
    nowMs: node.clock.nowMs(),
    nonce: node.nonce(),
    listening: [...new Set(listening)],
    icmp: node.world.icmp,
  };
}

async function timed<T>(node: Node, t: probes.Timed<T>): Promise<T> {
  if (node.probeScale > 0 && t.takesMs > 0) await sleep(t.takesMs * node.probeScale);
  return t.result;
}

function pathParam(p: Params): string {
  return str(p, 'path', { max: 4096 });
}

function modeStatus(node: Node): ModeStatus {
  const w = node.world;
  return {
    mode: w.mode,
    enforcement_error: '',
    requested_revision: w.requestedRevision,
    applied_revision: w.appliedRevision,
    notification_warning: '',
    expires_ms: w.modeExpiresMs,
    now_ms: node.clock.nowMs(),
  };
}

function analytics(
  node: Node,
  range: AnalyticsRange,
): {
  buckets: { t: number; bytes_in: number; bytes_out: number }[];
  top_apps: { name: string; bytes_in: number; bytes_out: number; bytes_prior: number }[];
} {
  const w = node.world;
  const now = node.clock.nowMs();
  const hourNow = Math.floor(now / 3_600_000);
  const buckets: { t: number; bytes_in: number; bytes_out: number }[] = [];
  if (range === '30d') {
    const dayNow = Math.floor(now / 86_400_000);
    for (let d = dayNow - 29; d <= dayNow; d++) {
      let bin = 0,
        bout = 0;
      for (let h = d * 24; h < d * 24 + 24; h++) {
        const v = w.hourly.get(h);
        if (v) {
          bin += v[0];
          bout += v[1];
        }
      }
      buckets.push({ t: d * 86_400, bytes_in: bin, bytes_out: bout });
    }
  } else {
    const hours = range === '24h' ? 24 : 168;
    for (let h = hourNow - hours + 1; h <= hourNow; h++) {
      const v = w.hourly.get(h) ?? [0, 0];
      buckets.push({ t: h * 3600, bytes_in: v[0], bytes_out: v[1] });
    }
  }
  const days = range === '24h' ? 1 : range === '7d' ? 7 : 30;
  const dayNow = Math.floor(now / 86_400_000);
  const sum = (daily: Map<number, [number, number]>, from: number, to: number): [number, number] => {
    let a = 0,
      b = 0;
    for (let d = from; d <= to; d++) {
      const v = daily.get(d);
      if (v) {
        a += v[0];
        b += v[1];
      }
    }
    return [a, b];
  };
  const tops = [...w.apps.values()]
    .map((a) => {
      const [bin, bout] = sum(a.daily, dayNow - days + 1, dayNow);
      const [pin, pout] = sum(a.daily, dayNow - 2 * days + 1, dayNow - days);
      return { name: a.rec.name, bytes_in: bin, bytes_out: bout, bytes_prior: pin + pout };
    })
    .filter((t) => t.bytes_in + t.bytes_out > 0)
    .sort((x, y) => y.bytes_in + y.bytes_out - (x.bytes_in + x.bytes_out))
    .slice(0, 10);
  return { buckets, top_apps: tops };
}

function breakdown(world: World): Breakdown {
  const hosts = new Map<string, { ip: string; code: string; bytes: number }>();
  const services = new Map<number, number>();
  for (const a of world.apps.values()) {
    for (const d of a.dests) {
      const bytes = d.bytes_in + d.bytes_out;
      if (!bytes) continue;
      const h = hosts.get(d.ip) ?? { ip: d.ip, code: world.countryOf(d)?.code ?? '', bytes: 0 };
      h.bytes += bytes;
      hosts.set(d.ip, h);
      services.set(d.port, (services.get(d.port) ?? 0) + bytes);
    }
  }
  return {
    hosts: [...hosts.values()].sort((a, b) => b.bytes - a.bytes).slice(0, 20),
    services: [...services]
      .map(([port, bytes]) => ({ port, bytes }))
      .sort((a, b) => b.bytes - a.bytes)
      .slice(0, 12),
  };
}

function geo(world: World): GeoConnections {
  const by = new Map<string, { c: Country; bytes: number; connections: number }>();
  for (const a of world.apps.values()) {
    for (const d of a.dests) {
      const c = world.countryOf(d);
      if (!c) continue;
      const e = by.get(c.code) ?? { c, bytes: 0, connections: 0 };
      e.bytes += d.bytes_in + d.bytes_out;
      if (a.rec.active) e.connections += 1;
      by.set(c.code, e);
    }
  }
  return {
    countries: [...by.values()]
      .sort((a, b) => b.bytes - a.bytes)
      .map((e) => ({
        code: e.c.code,
        name: e.c.name,
        lat: e.c.lat,
        lon: e.c.lon,
        bytes: e.bytes,
        connections: e.connections,
      })),
    home: { code: HOME_COUNTRY.code, lat: HOME_COUNTRY.lat, lon: HOME_COUNTRY.lon },
  };
}

function setPortRule(world: World, p: Params): ServiceAck {
  const port = int(p, 'port', { min: 1, max: 65535 });
  const protocol = str(p, 'protocol');
  if (protocol !== 'tcp' && protocol !== 'udp') throw badParams('protocol: "tcp" or "udp"');
  const inbound = bool(p, 'inbound');
  const action = str(p, 'action');
  if (action !== 'allow' && action !== 'block' && action !== 'remove')
    throw badParams('action: "allow", "block" or "remove"');
  const label = str(p, 'label', { optional: true, max: 200 });
  const dir = inbound ? 'in' : 'out';
  const same = (r: PortRule) =>
    r.ours && r.protocol === protocol && r.port === port && r.inbound === inbound && r.ports === String(port);
  const existing = world.portRules.find(same);
  if (action === 'remove') {
    if (!existing) return refused(`no rule of ours for ${protocol} ${port} ${dir}bound`);
    if (existing.automatic) return refused('this port is kept open by the service');
    world.portRules = world.portRules.filter((r) => r !== existing);
    return ok();
  }
  if (existing?.automatic) return refused('this port is kept open by the service');
  const rule: PortRule = {
    name: `Ovra ${action} ${protocol} ${port} ${dir}`,
    label,
    protocol,
    port,
    ports: String(port),
    inbound,
    allow: action === 'allow',
    enabled: true,
    ours: true,
    automatic: false,
  };
  world.portRules = [...world.portRules.filter((r) => r !== existing), rule];
  return ok();
}

/** Clamp a peer probe's numbers to what a peer accepts; out-of-range params are refused. */
function peerProbe(action: FleetPeerActionName, p: Params): Params {
  const host = str(p, 'host', { max: 253 });
  if (action === 'ping')
    return {
      hosts: [host],
      count: int(p, 'count', { min: 1, max: 4, def: 1 }),
      timeout_ms: int(p, 'timeout_ms', { min: 200, max: 2000, def: 1000 }),
    };
  if (action === 'traceroute')
    return {
      host,
      max_hops: int(p, 'max_hops', { min: 1, max: 24, def: 24 }),
      timeout_ms: int(p, 'timeout_ms', { min: 200, max: 1000, def: 1000 }),
      resolve: true,
    };
  return {
    host,
    port: int(p, 'port', { min: 1, max: 65535 }),
    protocol: 'tcp',
    timeout_ms: int(p, 'timeout_ms', { min: 200, max: 2000, def: 1000 }),
  };
}

function peerCtx(node: Node, peer: Peer): { node: Node; world: World } {
  const fleet = node.fleet as Fleet;
  const world = fleet.peerWorld(peer);
  world.advanceTo(node.clock.nowMs());
  const web = peerWeb(world);
  return { node: { ...node, world, web, fleet: undefined, probeScale: 0 }, world };
}

const peerWebs = new WeakMap<World, WebControl>();
/** A peer's own web-access settings: kept, but served by no road here. */
function peerWeb(world: World): WebControl {
  let w = peerWebs.get(world);
  if (!w) {
    const state = { enabled: false, port: 8765, allow_changes: false, token: 'peer-token-not-served' };
    w = {
      config: () => ({
        ...state,
        running: false,
        url: `http://127.0.0.1:${state.port}`,
        requests: 0,
        rejected: 0,
        last_error: '',
      }),
      set: async (p) => {
        if (typeof p.enabled === 'boolean') state.enabled = p.enabled;
        if (typeof p.port === 'number') state.port = p.port;
        if (typeof p.allow_changes === 'boolean') state.allow_changes = p.allow_changes;
        return ok();
      },
      port: () => undefined,
    };
    peerWebs.set(world, w);
  }
  return w;
}

function fleetOf(node: Node): Fleet {
  if (!node.fleet) throw new RpcError(METHOD_NOT_FOUND, 'fleet methods are answered by this PC only');
  return node.fleet;
}

const handlers: Record<ServiceMethod, Handler> = {
  // Applications and decisions ---------------------------------------------------------
  get_firewall_apps: (n): AppList => ({
    apps: [...n.world.apps.keys()].map((p) => appRecord(n.world, p)),
    now_sec: n.clock.nowSec(),
  }),
  get_prompts: (n) => {
    const prompts = [];
    for (const a of n.world.apps.values())
      if (a.prompt && a.rec.verdict === AppVerdict.pending) prompts.push({ ...a.prompt });
    return { prompts: [...prompts, ...n.world.notices.map((x) => ({ ...x }))] };
  },
  decide: (n, p) => {
    const path = pathParam(p);
    const decision = int(p, 'decision', { min: 1, max: 3 }) as DecisionCode;
    let duration = 0;
    if (p.duration_sec !== undefined && p.duration_sec !== null) {
      duration = int(p, 'duration_sec', { min: 1, max: 30 * 86_400 });
      if (decision !== DecisionCode.allowAlways) throw badParams('duration_sec: only with decision 2 (allow always)');
    }
    const err = n.world.decide(path, decision, duration, n.clock.nowMs());
    return err ? refused(err) : ok();
  },
  forget_apps: (n, p) => {
    let paths: string[];
    if (Array.isArray(p.paths)) {
      if (p.paths.some((x) => typeof x !== 'string')) throw badParams('paths: must be a list of text');
      paths = p.paths as string[];
    } else if (p.paths !== undefined && p.paths !== null) {
      throw badParams('paths: must be a list of text');
    } else {
      paths = [pathParam(p)];
    }
    return { success: true, forgotten: n.world.forget(paths) };
  },
  get_app_connections: (n, p) => {
    const path = pathParam(p);
    const app = n.world.apps.get(path);
    if (!app) return { path, dests: [], procs: [] };
    return {
      path,
      dests: app.dests.map((d) => {
        const c = n.world.countryOf(d);
        return {
          ip: d.ip,
          port: d.port,
          host: d.host,
          country: c?.name ?? '',
          code: c?.code ?? '',
          bytes_in: d.bytes_in,
          bytes_out: d.bytes_out,
          blocked: d.blocked,
        };
      }),
      procs: app.rec.active || app.rec.verdict === AppVerdict.allowed ? app.procs.map((x) => ({ ...x })) : [],
    };
  },
  get_app_parents: (n, p) => ({ parents: (n.world.apps.get(pathParam(p))?.parents ?? []).map((x) => ({ ...x })) }),
  get_identity_history: (n, p) => {
    const path = str(p, 'path', { optional: true, max: 4096 });
    const limit = int(p, 'limit', { min: 1, max: 10_000, def: 200 });
    return { changes: (n.world.apps.get(path)?.changes ?? []).slice(0, limit).map((x) => ({ ...x })) };
  },
  block_ip: (n, p) => {
    const ip = str(p, 'ip', { max: 64 }).trim();
    const on = bool(p, 'on');
    if (!isAddressOrBlock(ip)) return refused(`not an address or address block: ${ip}`);
    if (p.app_path !== undefined) {
      const app = n.world.apps.get(str(p, 'app_path', { max: 4096 }));
      if (!app) return refused('unknown application');
      const list = app.rec.restricted_addresses.filter((x) => x !== ip);
      app.rec.restricted_addresses = on ? [...list, ip] : list;
      return ok();
    }
    const list = n.world.blockedIps.filter((x) => x !== ip);
    n.world.blockedIps = on ? [...list, ip] : list;
    return ok();
  },
  get_blocked_ips: (n) => ({ ips: [...n.world.blockedIps] }),

  // Mode and posture -------------------------------------------------------------------
  get_firewall_mode: (n) => modeStatus(n),
  set_firewall_mode: (n, p) => {
    const mode = int(p, 'mode', { min: 0, max: 3 }) as FirewallMode;
    const duration = int(p, 'duration_sec', { min: 0, max: 366 * 86_400, def: 0 });
    n.world.setMode(mode, duration, n.clock.nowMs());
    return ok();
  },
  get_icmp: (n) => ({ on: n.world.icmp }),
  set_icmp: (n, p) => {
    n.world.icmp = bool(p, 'on');
    return ok();
  },
  get_network_advertise: (n) => ({ on: n.world.advertise }),
  set_network_advertise: (n, p) => {
    n.world.advertise = bool(p, 'on');
    return ok();
  },
  reset_firewall: (n, p) => {
    if (p.confirm !== true) return refused('reset needs confirm: true');
    n.world.reset(n.clock.nowMs());
    return ok();
  },

  // Live traffic and analytics ---------------------------------------------------------
  get_live_traffic: (n) => {
    let din = 0,
      dout = 0,
      conns = 0;
    for (const a of n.world.apps.values()) {
      din += a.rec.rate_in;
      dout += a.rec.rate_out;
      conns += a.rec.connections;
    }
    return {
      download_kbps: Math.round(din * 10) / 10,
      upload_kbps: Math.round(dout * 10) / 10,
      active_connections: conns,
      blocked_packets: n.world.blockedPackets,
    };
  },
  get_analytics: (n, p) => {
    const range = str(p, 'range');
    if (!ANALYTICS_RANGES.includes(range as AnalyticsRange)) throw badParams('range: "24h", "7d" or "30d"');
    return analytics(n, range as AnalyticsRange);
  },
  get_breakdown: (n) => breakdown(n.world),
  get_user_usage: (n) => {
    const by = new Map<string, [number, number]>();
    for (const a of n.world.apps.values()) {
      const v = by.get(a.user) ?? [0, 0];
      v[0] += a.rec.bytes_in;
      v[1] += a.rec.bytes_out;
      by.set(a.user, v);
    }
    return {
      users: [...by]
        .map(([user, [bin, bout]]) => ({ user, bytes_in: bin, bytes_out: bout }))
        .sort((a, b) => b.bytes_in - a.bytes_in),
    };
  },
  get_connections: (n) => geo(n.world),

  // Sessions ---------------------------------------------------------------------------
  get_sessions: (n) => ({ sessions: n.world.sessions.map((s) => ({ ...s })) }),
  get_session_log: (n, p) => {
    const limit = int(p, 'limit', { min: 1, max: 10_000, def: 400 });
    return {
      entries: [...n.world.sessionLog]
        .reverse()
        .slice(0, limit)
        .map((e) => ({ ...e })),
    };
  },

  // Ports and addresses ----------------------------------------------------------------
  get_local_addresses: (n) => ({
    ports: n.world.listeningPorts(n.web.port()),
    addresses: [
      { adapter: 'Ethernet', family: 'IPv4', ip: SELF_LAN_IP, prefix: 24 },
      { adapter: 'Ethernet', family: 'IPv6', ip: SELF_LAN_IP6, prefix: 64 },
      { adapter: 'Loopback', family: 'IPv4', ip: '127.0.0.1', prefix: 8 },
      { adapter: 'Loopback', family: 'IPv6', ip: '::1', prefix: 128 },
    ],
  }),
  get_port_rules: (n, p) => {
    const system = bool(p, 'system', false);
    return { rules: n.world.portRules.filter((r) => system || r.ours).map((r) => ({ ...r })), error: '' };
  },
  set_port_rule: (n, p) => setPortRule(n.world, p),

  // Update and web access --------------------------------------------------------------
  get_update: (n): UpdateStatus => {
    const u = n.world.update;
    const avail = u.applied ? '' : u.available;
    return {
      running: u.running,
      available: avail,
      update_available: !!avail,
      ahead: false,
      policy: 'notify',
      requested: false,
      configured: true,
      announcement: {
        enabled: true,
        title: 'Fleet consoles are here',
        message: 'Open any PC of your fleet from the Fleet lens and work on it as if you sat in front of it.',
        link_url: '',
        updated_at: '2026-12-01',
      },
    };
  },
  apply_update: (n) => {
    const u = n.world.update;
    if (u.applied || !u.available) return refused('no update available');
    u.running = u.available;
    u.applied = true;
    return ok();
  },
  get_web_config: (n) => n.web.config(),
  set_web_config: (n, p) => n.web.set(p),

  // Fleet ------------------------------------------------------------------------------
  get_fleet: (n) => {
    const f = fleetOf(n);
    return {
      fleet_name: f.name || undefined,
      machine: f.machine,
      fleet_id: f.fleetId,
      enabled: f.enabled && !!f.fleetId,
    };
  },
  fleet_pair: (n, p) => {
    const f = fleetOf(n);
    const action = str(p, 'action');
    const now = n.clock.nowMs();
    if (action === 'create') {
      if (f.fleetId && !f.isMaster) return { success: false, error: 'only the fleet master can invite PCs' };
      if (!f.fleetId) f.create(now);
      const inv = f.createInvite(now);
      return { success: true, error: '', code: inv.code, expires: inv.expires };
    }
    if (action === 'join') {
      const code = str(p, 'code', { max: 40 });
      const bare = code.toUpperCase().replace(/[\s-]/g, '').replace(/^OVRA/, '');
      if (!/^[0-9A-F]{16}$/.test(bare)) return { success: false, error: 'That join code is not valid.' };
      if (f.fleetId) return { success: false, error: 'This PC is already in a fleet. Leave it first.' };
      f.join(now);
      return { success: true, error: '' };
    }
    throw badParams('action: "create" or "join"');
  },
  fleet_leave: (n) => {
    const f = fleetOf(n);
    if (!f.fleetId) return refused('This PC is not in a fleet.');
    f.leave();
    return ok();
  },
  fleet_peers: (n) => {
    const f = fleetOf(n);
    if (!f.fleetId) return { success: false, error: 'This PC is not in a fleet.' };
    const now = n.clock.nowMs();
    return {
      success: true,
      error: '',
      fleet: { name: f.name, is_master: f.isMaster },
      members: f.members(n.world.summary(), n.world.update.running, now),
    };
  },
  fleet_peer_rpc: async (n, p) => {
    const f = fleetOf(n);
    const target = str(p, 'target');
    const method = str(p, 'method');
    const params = obj(p, 'params', {});
    const peer = f.find(target);
    if (!f.fleetId || !peer) return { success: false, error: 'That PC is not in this fleet.' };
    if (!f.isMaster) return { success: false, error: 'Only the fleet master can open other PCs.' };
    if (!peer.online) return { success: false, error: `${peer.hostname} is offline.` };
    if (peer.remote_disabled) return { success: false, error: `Remote control is turned off on ${peer.hostname}.` };
    if (isFleetLocalMethod(method)) return { success: false, error: `${method} is not relayed to other PCs` };
    const { node } = peerCtx(n, peer);
    try {
      const data = await callMethod(node, method, params);
      return { success: true, error: '', data };
    } catch (e) {
      return { success: false, error: e instanceof Error ? e.message : String(e) };
    }
  },
  fleet_peer_action: (n, p) => {
    const f = fleetOf(n);
    const target = str(p, 'target');
    const action = str(p, 'action');
    if (action !== 'ping' && action !== 'traceroute' && action !== 'test_port')
      throw badParams('action: "ping", "traceroute" or "test_port"');
    const peer = f.find(target);
    if (!f.fleetId || !peer) return { success: false, error: 'That PC is not in this fleet.' };
    if (peer.remote_disabled) return { success: false, error: `Remote control is turned off on ${peer.hostname}.` };
    const params = peerProbe(action, obj(p, 'params', {}));
    const { node } = peerCtx(n, peer);
    const ctx = probeCtx(node);
    const method = action === 'ping' ? probes.ping : action === 'traceroute' ? probes.traceroute : probes.testPort;
    const t = method(ctx, params);
    const req = f.queue(peer, action, params, n.clock.nowMs(), t.takesMs, () => ({
      state: 'completed',
      data: t.result,
    }));
    return { success: true, id: req.id, error: '' };
  },
  fleet_peer_command: (n, p) => {
    const f = fleetOf(n);
    const target = str(p, 'target');
    const id = p.id;
    if (typeof id !== 'string' && typeof id !== 'number') throw badParams('id: required');
    const req = f.requests.get(String(id));
    if (!req || req.target !== target) return { success: false, error: 'No such request on that PC.' };
    return f.command(req);
  },

  // Probes and lookups -----------------------------------------------------------------
  ping: (n, p) => timed(n, probes.ping(probeCtx(n), p)),
  traceroute: (n, p) => timed(n, probes.traceroute(probeCtx(n), p)),
  test_port: (n, p) => timed(n, probes.testPort(probeCtx(n), p)),
  scan_ports: (n, p) => timed(n, probes.scanPorts(probeCtx(n), p)),
  whois: (n, p) => timed(n, probes.whois(probeCtx(n), p)),
  get_geoip: (_n, p) => probes.geoip(p),
  get_network_devices: (n) => ({ devices: probes.networkDevices(n.world.seed) }),
  get_public_ip: () => probes.publicIp(),
};

export function isMethod(name: string): name is ServiceMethod {
  return Object.prototype.hasOwnProperty.call(handlers, name);
}

/** Run one method on a node. Throws RpcError for unknown methods and bad params. */
export async function callMethod(node: Node, method: string, params: Params): Promise<unknown> {
  if (!isMethod(method)) throw new RpcError(METHOD_NOT_FOUND, `Method not found: ${method.slice(0, 100)}`);
  const now = node.clock.nowMs();
  node.world.advanceTo(now);
  node.fleet?.advance(now);
  return await handlers[method](node, params);
}
