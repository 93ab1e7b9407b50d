// The simulated firewall's world: applications with their traffic, destinations, processes
// and parents, connection requests and notices, the posture with its timer, address blocks,
// port rules, listening ports, sessions and the traffic history. It moves in one-second
// ticks of the service clock, computed lazily when someone looks (advanceTo), so a world
// that nobody asks costs nothing and a clock jump catches up at once.
import { readdirSync, statSync } from 'node:fs';
import { hostname, userInfo } from 'node:os';
import {
  AppVerdict,
  DecisionCode,
  FirewallMode,
  KERNEL_SYSTEM_PATH,
  KERNEL_UDP_PREFIX,
  PromptKind,
  type AppParent,
  type IdentityChange,
  type ListeningPort,
  type PortRule,
  type ServiceApp,
  type ServicePrompt,
  type ServiceSession,
  type SessionLogEntry,
} from '@ovra/protocol';
import type { ServiceClock } from './clock.js';
import { remoteHost, type Country, GATEWAY_IP, countryOfIp, matchesBlock } from './net.js';
import { Rng } from './rng.js';

export interface DestState {
  ip: string;
  port: number;
  host: string;
  country: Country | undefined;
  bytes_in: number;
  bytes_out: number;
  blocked: number;
}

export interface ProcState {
  pid: number;
  bytes_in: number;
  bytes_out: number;
}

export interface AppState {
  rec: ServiceApp &
    Required<
      Pick<
        ServiceApp,
        'rate_in' | 'rate_out' | 'bytes_in' | 'bytes_out' | 'connections' | 'last_seen' | 'restricted_addresses'
      >
    >;
  dests: DestState[];
  procs: ProcState[];
  parents: AppParent[];
  changes: IdentityChange[];
  /** Chance of being active in a tick, and the typical download rate when active (kbit/s). */
  activity: number;
  baseKbps: number;
  user: string;
  /** Connection request waiting for the user (verdict pending). */
  prompt: ServicePrompt | undefined;
  /** Allowed once: holds until the service restarts (a world reset). */
  allowOnce: boolean;
  /** Allowed for a while: when this service time passes, the app is asked about again. */
  allowUntilMs: number;
  /** Bytes per day (day number since the epoch) for analytics. */
  daily: Map<number, [number, number]>;
}

export interface WorldOptions {
  seed: number;
  apps: number;
  /** Seconds between connection requests; 0 for none. */
  paceSec: number;
  sessionId: number;
  /** A peer's world: other host name and user, no executables of this machine needed. */
  hostLabel?: string;
}

interface Candidate {
  path: string;
  real: boolean;
}

const PREFERRED = [
  'curl',
  'wget',
  'ssh',
  'git',
  'node',
  'python3',
  'chromium',
  'firefox-esr',
  'apt',
  'gpg',
  'rsync',
  'scp',
  'sftp',
  'dbus-daemon',
  'Xvfb',
  'npm',
  'pip3',
  'ftp',
  'telnet',
  'nc',
  'dig',
  'host',
  'whois',
  'thunderbird',
  'vlc',
  'gnome-software',
  'update-manager',
  'snap',
  'flatpak',
  'docker',
  'code',
];
const SYSTEM_DIRS = ['/usr/sbin', '/usr/lib/systemd', '/usr/libexec'];
const VENDORS = ['Fabrikam', 'Contoso', 'Northwind', 'Tailspin', 'Litware', 'Adatum', 'Wingtip', 'Proseware'];
const OVERFLOW_NAMES = [
  'agent',
  'sync',
  'updater',
  'helper',
  'daemon',
  'client',
  'launcher',
  'notifier',
  'bridge',
  'worker',
];

let executableCache: string[] | undefined;

/** Executables of this machine, sorted, from the usual program folders. */
function machineExecutables(): string[] {
  if (executableCache) return executableCache;
  const found: string[] = [];
  for (const dir of ['/usr/bin', '/usr/sbin', '/usr/lib/systemd', '/usr/libexec']) {
    let names: string[];
    try {
      names = readdirSync(dir).sort();
    } catch {
      continue;
    }
    for (const n of names) {
      const p = `${dir}/${n}`;
      try {
        const st = statSync(p);
        // Cross-toolchain copies (x86_64-linux-gnu-gcc-12 ...) would crowd the list.
        if (st.isFile() && (st.mode & 0o111) !== 0 && !n.includes('-linux-gnu')) found.push(p);
      } catch {
        /* a dangling link: not an executable here */
      }
      if (found.length >= 20000) break;
    }
  }
  executableCache = found;
  return found;
}

/**
 * The file name at the end of a path, whichever separator it uses: the simulated apps have
 * this machine's paths, while pushed requests and peers may carry Windows ones
 * ("C:\\Program Files\\Lumen\\lumen.exe" names lumen.exe, as the real service reports it).
 */
export function basename(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

function titleCase(name: string): string {
  return (
    name
      .replace(/[-_.]+/g, ' ')
      .replace(/\b\w/g, (c) => c.toUpperCase())
      .trim() || name
  );
}

export class World {
  readonly seed: number;
  readonly opts: WorldOptions;
  readonly apps = new Map<string, AppState>();
  /** Kind 2 and 3 notices (kind 0 prompts live on their apps). */
  notices: ServicePrompt[] = [];
  mode: FirewallMode = FirewallMode.ask;
  modeExpiresMs = 0;
  /** The posture to return to when a timed one ends. */
  modeAfter: FirewallMode = FirewallMode.ask;
  requestedRevision = 1;
  appliedRevision = 1;
  private applyAtMs = 0;
  icmp = true;
  advertise = false;
  blockedIps: string[] = [];
  portRules: PortRule[] = [];
  blockedPackets = 0;
  sessions: ServiceSession[] = [];
  sessionLog: SessionLogEntry[] = [];
  /** Traffic of the whole machine per hour (hour number since the epoch). */
  hourly = new Map<number, [number, number]>();
  update = { running: '0.1.20', available: '0.1.21', applied: false };
  readonly userName: string;
  readonly machineName: string;
  private candidates: Candidate[] = [];
  private lastTick: number;
  private readonly startTick: number;
  private arrivals = 0;
  private nextPid: number;
  private remoteOn = false;

  constructor(clock: ServiceClock, opts: WorldOptions) {
    this.opts = opts;
    this.seed = opts.seed;
    const r = Rng.derive(this.seed, 'world');
    this.machineName = opts.hostLabel ?? (hostname().toUpperCase().slice(0, 15) || 'THIS-PC');
    let user = 'user';
    try {
      user = userInfo().username || user;
    } catch {
      /* no passwd entry: keep the default */
    }
    this.userName = `${this.machineName}\\${opts.hostLabel ? 'admin' : user}`;
    this.nextPid = r.int(1200, 4000);
    const now = clock.nowMs();
    this.lastTick = Math.floor(now / 1000);
    this.startTick = this.lastTick;
    this.buildApps(r, now);
    this.buildRules();
    this.buildSessions(now);
    this.buildHistory(now);
  }

  // ---------------------------------------------------------------------------- building

  private buildApps(r: Rng, now: number): void {
    const real = this.opts.hostLabel ? [] : machineExecutables();
    const byName = new Map(real.map((p) => [basename(p), p]));
    const preferred = PREFERRED.map((n) => byName.get(n)).filter((p): p is string => !!p);
    const rest = r.shuffle(real.filter((p) => !preferred.includes(p)));
    const pool: Candidate[] = [...preferred, ...rest].map((path) => ({ path, real: true }));
    const want = Math.max(0, this.opts.apps);
    for (let i = pool.length; i < want + 64; i++) {
      const vendor = VENDORS[i % VENDORS.length] as string;
      const name = `${OVERFLOW_NAMES[Math.floor(i / VENDORS.length) % OVERFLOW_NAMES.length]}${i}`;
      pool.push({ path: `/opt/${vendor.toLowerCase()}/${name}/bin/${name}`, real: false });
    }
    // The pseudo-path items first: the kernel's own UDP, the system and a remote desktop session.
    const pseudo: [string, Partial<ServiceApp>][] = [
      [`${KERNEL_UDP_PREFIX}224.0.0.251`, { informational: true, name: 'Kernel UDP (mDNS)' }],
      [KERNEL_SYSTEM_PATH, { system: true, name: 'System' }],
      ['session:remote-desktop', { informational: true, name: 'Remote desktop session' }],
    ];
    const pseudoCount = want >= 6 ? pseudo.length : 0;
    for (const [path, extra] of pseudo.slice(0, pseudoCount))
      this.addApp(r, { path, real: false }, now, AppVerdict.allowed, extra);
    const missing = want >= 12 ? 1 : 0;
    let made = 0;
    while (made < want - pseudoCount - missing && pool.length) {
      const c = pool.shift() as Candidate;
      const verdict = made < 2 ? AppVerdict.pending : r.chance(0.12) ? AppVerdict.blocked : AppVerdict.allowed;
      this.addApp(r, c, now, verdict);
      made++;
    }
    if (missing) {
      // One application whose file has gone, so "forget missing" has something to do.
      this.addApp(
        r,
        { path: `/home/${this.userName.split('\\')[1]}/Downloads/setup-helper-2.4.AppImage`, real: false },
        now - 86_400_000 * 9,
        AppVerdict.allowed,
        { exe_missing: true },
      );
    }
    this.candidates = pool;
  }

  private addApp(r: Rng, c: Candidate, now: number, verdict: AppVerdict, extra: Partial<ServiceApp> = {}): AppState {
    const path = c.path;
    const base = basename(path);
    const name = extra.name ?? titleCase(base);
    const isSystem = extra.system ?? SYSTEM_DIRS.some((d) => path.startsWith(d + '/'));
    const vendor = path.startsWith('/opt/') ? titleCase(path.split('/')[2] ?? '') : '';
    const pseudo = path.startsWith('ovra:') || path.startsWith('session:') || path === KERNEL_SYSTEM_PATH;
    const signedRoll = r.next();
    const signed = pseudo ? false : signedRoll > 0.15;
    const signer = !signed ? '' : signedRoll < 0.22 ? '' : vendor ? `${vendor} Ltd` : 'Debian';
    // Builds of one program share a family (python3 and python3.11). The made-up programs
    // under /opt carry a serial number, not a version: each is a program of its own.
    const family = pseudo || path.startsWith('/opt/') ? undefined : /^(.+?)[\d.]+$/.exec(base)?.[1];
    const rec: AppState['rec'] = {
      path,
      name,
      verdict,
      informational: extra.informational ?? false,
      signed,
      signer,
      publisher: pseudo ? '' : vendor || 'Debian Project',
      rate_in: 0,
      rate_out: 0,
      active: false,
      bytes_in: r.int(0, 40) * r.int(1000, 900_000),
      bytes_out: r.int(0, 40) * r.int(500, 200_000),
      connections: 0,
      last_seen: Math.floor(now / 1000) - r.int(0, 86_400 * 3),
      restricted_ips: 0,
      restricted_addresses: [],
      system: isSystem,
      exe_missing: extra.exe_missing ?? false,
    };
    if (family && family !== base) rec.family = family;
    const dests: DestState[] = [];
    const nd = pseudo ? 1 : r.int(1, 5);
    for (let i = 0; i < nd; i++) {
      const h = remoteHost(this.seed, r.int(0, 400));
      dests.push({ ip: h.ip, port: h.port, host: h.host, country: h.country, bytes_in: 0, bytes_out: 0, blocked: 0 });
    }
    if (!pseudo && r.chance(0.3))
      dests.push({
        ip: GATEWAY_IP,
        port: 53,
        host: 'router.lan',
        country: undefined,
        bytes_in: 0,
        bytes_out: 0,
        blocked: 0,
      });
    const procs: ProcState[] = [];
    const np = pseudo ? 1 : r.int(1, 3);
    for (let i = 0; i < np; i++) procs.push({ pid: (this.nextPid += r.int(3, 90)), bytes_in: 0, bytes_out: 0 });
    const parents: AppParent[] = [];
    if (!pseudo) {
      const p = r.pick(['/usr/bin/bash', '/usr/lib/systemd/systemd', '/usr/bin/dbus-daemon', '/usr/bin/gnome-shell']);
      parents.push({ path: p, name: basename(p), running: r.chance(0.7), launches: r.int(1, 120) });
    }
    const changes: IdentityChange[] = [];
    if (!pseudo && r.chance(0.2)) {
      changes.push({
        at: now - r.int(2, 40) * 86_400_000,
        detail: `file updated\nsize ${r.int(90, 400)} KB → ${r.int(90, 400)} KB\nSHA-256 changed`,
      });
    }
    const app: AppState = {
      rec,
      dests,
      procs,
      parents,
      changes,
      activity: pseudo ? 0.3 : r.pick([0.02, 0.05, 0.1, 0.25, 0.5, 0.8]),
      baseKbps: r.pick([2, 8, 40, 180, 900, 4000]),
      user: r.chance(0.9) ? this.userName : `${this.machineName}\\guest`,
      prompt: undefined,
      allowOnce: false,
      allowUntilMs: 0,
      daily: new Map(),
    };
    this.apps.set(path, app);
    if (verdict === AppVerdict.pending) app.prompt = this.connectionRequest(app, r, now);
    return app;
  }

  private connectionRequest(app: AppState, r: Rng, now: number): ServicePrompt {
    const d = app.dests[0];
    const parent = app.parents[0];
    const viaParent = parent && r.chance(0.3);
    return {
      kind: PromptKind.connectionRequest,
      path: app.rec.path,
      name: app.rec.name,
      first_seen_ms: now,
      outbound: r.chance(0.9),
      remote_ip: d?.ip ?? GATEWAY_IP,
      remote_port: d?.port ?? 443,
      trigger_name: viaParent ? basename(parent.path) : basename(app.rec.path),
      trigger_path: viaParent ? parent.path : app.rec.path,
      trigger_pid: app.procs[0]?.pid ?? 0,
    };
  }

  private buildRules(): void {
    const rule = (
      name: string,
      label: string,
      protocol: 'tcp' | 'udp',
      ports: string,
      inbound: boolean,
      allow: boolean,
      enabled: boolean,
      ours: boolean,
      automatic: boolean,
    ): PortRule => ({
      name,
      label,
      protocol,
      port: Number(ports.split(/[,-]/)[0]),
      ports,
      inbound,
      allow,
      enabled,
      ours,
      automatic,
    });
    this.portRules = [
      rule('Core Networking - DHCP (UDP-In)', '', 'udp', '68', true, true, true, false, false),
      rule('File and Printer Sharing (SMB-In)', '', 'tcp', '445', true, true, false, false, false),
      rule('Remote Desktop - User Mode (TCP-In)', '', 'tcp', '3389', true, true, false, false, false),
      rule('Media streaming ports', '', 'tcp', '8000-8010,8080', true, true, true, false, false),
      rule('Ovra fleet link (TCP-In)', 'fleet link', 'tcp', '7443', true, true, true, true, true),
      rule('Ovra allow tcp 8080 in', 'dev server', 'tcp', '8080', true, true, true, true, false),
    ];
  }

  private buildSessions(now: number): void {
    this.sessions = [
      { user: this.userName, remote: false, client_ip: '', client_name: '', session_id: this.opts.sessionId },
    ];
    const r = Rng.derive(this.seed, 'sessions');
    for (let i = 6; i >= 1; i--) {
      const at = now - i * 86_400_000 + r.int(0, 3_600_000);
      const remote = r.chance(0.3);
      const e = {
        user: remote ? `${this.machineName}\\guest` : this.userName,
        remote,
        client_ip: remote ? '192.168.1.40' : '',
        client_name: remote ? 'LAPTOP-7Q2' : '',
        session_id: remote ? this.opts.sessionId + 1 : this.opts.sessionId,
      };
      this.sessionLog.push({ at, logon: true, ...e }, { at: at + r.int(600_000, 7_200_000), logon: false, ...e });
    }
    this.sessionLog.push({
      at: now - 120_000,
      logon: true,
      user: this.userName,
      remote: false,
      client_ip: '',
      client_name: '',
      session_id: this.opts.sessionId,
    });
  }

  /** Past traffic, so that analytics are not empty on the first look. */
  private buildHistory(now: number): void {
    const r = Rng.derive(this.seed, 'history');
    const hourNow = Math.floor(now / 3_600_000);
    for (let h = hourNow - 60 * 24; h < hourNow; h++) {
      const hourOfDay = ((h % 24) + 24) % 24;
      const diurnal = 0.2 + Math.max(0, Math.sin(((hourOfDay - 6) / 24) * 2 * Math.PI)) * 1.4;
      const bin = Math.round(diurnal * r.int(20, 260) * 1_000_000);
      this.hourly.set(h, [bin, Math.round(bin * (0.08 + r.next() * 0.2))]);
    }
    const dayNow = Math.floor(now / 86_400_000);
    let i = 0;
    for (const app of this.apps.values()) {
      if (i++ >= 200) break;
      for (let d = dayNow - 60; d < dayNow; d++) {
        const v = Math.round(app.baseKbps * app.activity * r.int(200, 2000) * 1000);
        app.daily.set(d, [v, Math.round(v * 0.2)]);
      }
    }
  }

  // ---------------------------------------------------------------------------- time

  /** Bring the world up to the service clock. */
  advanceTo(nowMs: number): void {
    const target = Math.floor(nowMs / 1000);
    if (target - this.lastTick > 300) this.lastTick = target - 300; // a long jump: the last five minutes are enough
    while (this.lastTick < target) {
      this.lastTick++;
      this.step(this.lastTick);
    }
    this.expire(nowMs);
  }

  private expire(nowMs: number): void {
    if (this.modeExpiresMs && nowMs >= this.modeExpiresMs) {
      this.mode = this.modeAfter;
      this.modeExpiresMs = 0;
      this.bumpRevision(nowMs);
    }
    if (this.applyAtMs && nowMs >= this.applyAtMs) {
      this.appliedRevision = this.requestedRevision;
      this.applyAtMs = 0;
    }
    for (const app of this.apps.values()) {
      if (app.allowUntilMs && nowMs >= app.allowUntilMs) {
        app.allowUntilMs = 0;
        this.askAgain(app, nowMs);
      }
    }
    const keepFrom = nowMs - 10 * 60_000;
    if (this.notices.length) this.notices = this.notices.filter((n) => (n.first_seen_ms ?? 0) >= keepFrom);
  }

  private bumpRevision(nowMs: number): void {
    this.requestedRevision++;
    this.applyAtMs = nowMs + 1500;
  }

  private step(tick: number): void {
    const r = Rng.derive(this.seed, 'tick', tick);
    const nowMs = tick * 1000;
    const hour = Math.floor(tick / 3600);
    const day = Math.floor(tick / 86_400);
    let hin = 0,
      hout = 0;
    for (const app of this.apps.values()) {
      const rec = app.rec;
      if (rec.exe_missing) continue;
      const wants = r.next() < app.activity;
      const flows = this.flows(app);
      if (wants && flows) {
        const kin = Math.max(0, app.baseKbps * (0.3 + r.next() * 1.4));
        const kout = kin * (0.05 + r.next() * 0.3);
        rec.rate_in = Math.round(kin * 10) / 10;
        rec.rate_out = Math.round(kout * 10) / 10;
        rec.active = true;
        rec.connections = 1 + Math.floor(r.next() * Math.min(8, app.dests.length * 2));
        rec.last_seen = tick;
        const bin = Math.round(kin * 125),
          bout = Math.round(kout * 125);
        rec.bytes_in += bin;
        rec.bytes_out += bout;
        const d = app.dests[Math.floor(r.next() * app.dests.length)];
        if (d && this.isBlockedFor(app, d.ip)) {
          d.blocked += 1;
          this.blockedPackets += 1;
        } else if (d) {
          d.bytes_in += bin;
          d.bytes_out += bout;
        }
        const p = app.procs[Math.floor(r.next() * app.procs.length)];
        if (p) {
          p.bytes_in += bin;
          p.bytes_out += bout;
        }
        hin += bin;
        hout += bout;
        const daily = app.daily.get(day) ?? [0, 0];
        daily[0] += bin;
        daily[1] += bout;
        app.daily.set(day, daily);
      } else {
        rec.rate_in = 0;
        rec.rate_out = 0;
        rec.active = false;
        rec.connections = 0;
        if (wants) {
          // Refused attempts: a blocked application, or one waiting for its answer.
          const n = 1 + Math.floor(r.next() * 4);
          this.blockedPackets += n;
          const d = app.dests[0];
          if (d) d.blocked += 1;
          if (rec.verdict === AppVerdict.pending && !app.prompt && !rec.informational) {
            app.prompt = this.connectionRequest(app, r, nowMs);
          }
        }
      }
    }
    const hv = this.hourly.get(hour) ?? [0, 0];
    hv[0] += hin;
    hv[1] += hout;
    this.hourly.set(hour, hv);
    const since = tick - this.startTick;
    if (this.opts.paceSec > 0 && since > 0 && since % this.opts.paceSec === 0) this.arrival(r, nowMs);
    if (since > 0 && since % 300 === 0) this.toggleRemoteSession(nowMs);
  }

  /** Whether an application's traffic passes under the current posture. */
  private flows(app: AppState): boolean {
    const v = app.rec.verdict;
    if (this.mode === FirewallMode.all) return false;
    if (v === AppVerdict.blocked) return this.mode === FirewallMode.open;
    if (v === AppVerdict.pending) return this.mode === FirewallMode.open || this.mode === FirewallMode.click;
    return true;
  }

  isBlockedFor(app: AppState, ip: string): boolean {
    return (
      this.blockedIps.some((b) => matchesBlock(ip, b)) || app.rec.restricted_addresses.some((b) => matchesBlock(ip, b))
    );
  }

  /** Something new wants to connect: a new application, or now and then a changed one. */
  arrival(r: Rng, nowMs: number, forced?: Partial<ServicePrompt>): ServicePrompt | undefined {
    this.arrivals++;
    if (!forced && this.arrivals % 5 === 0) {
      const allowed = [...this.apps.values()].filter(
        (a) =>
          a.rec.verdict === AppVerdict.allowed &&
          !a.rec.informational &&
          !a.rec.exe_missing &&
          !a.rec.path.startsWith('ovra:') &&
          !a.rec.path.startsWith('session:'),
      );
      if (allowed.length) return this.appChanged(r.pick(allowed), nowMs);
    }
    let app: AppState | undefined;
    if (forced?.path && this.apps.has(forced.path)) {
      app = this.apps.get(forced.path) as AppState;
      app.rec.verdict = AppVerdict.pending;
      app.prompt = undefined;
    } else {
      const c = forced?.path ? { path: forced.path, real: false } : this.candidates.shift();
      if (!c) return undefined;
      const ask = this.mode === FirewallMode.ask || this.mode === FirewallMode.all;
      app = this.addApp(
        r,
        c,
        nowMs,
        ask || forced ? AppVerdict.pending : AppVerdict.allowed,
        forced?.name ? { name: forced.name } : {},
      );
      app.activity = Math.max(app.activity, 0.5);
      if (!app.prompt) return undefined;
    }
    app.prompt = {
      ...this.connectionRequest(app, r, nowMs),
      ...(forced ?? {}),
      kind: PromptKind.connectionRequest,
      path: app.rec.path,
    };
    // a process given by its path alone is named by its file, as the service names it
    if (forced?.trigger_path && !forced.trigger_name) app.prompt.trigger_name = basename(forced.trigger_path);
    return app.prompt;
  }

  appChanged(app: AppState, nowMs: number): ServicePrompt {
    const r = Rng.derive(this.seed, 'changed', app.rec.path, nowMs);
    const detail = `file updated\nversion ${r.int(1, 9)}.${r.int(0, 20)} → ${r.int(1, 9)}.${r.int(0, 20)}\nSHA-256 changed`;
    app.changes.unshift({ at: nowMs, detail });
    const n: ServicePrompt = {
      kind: PromptKind.appChanged,
      path: app.rec.path,
      name: app.rec.name,
      detail,
      first_seen_ms: nowMs,
    };
    this.notices.push(n);
    return n;
  }

  sessionNotice(nowMs: number, title: string, body: string): ServicePrompt {
    const n: ServicePrompt = {
      kind: PromptKind.sessionNotice,
      path: `session:notice:${nowMs}`,
      name: title,
      detail: body,
      first_seen_ms: nowMs,
    };
    this.notices.push(n);
    return n;
  }

  /**
   * A prompt of a kind the pages do not read (a newer service's, say): listed beside the
   * notices until it expires with them.
   */
  otherPrompt(kind: number, nowMs: number, path: string, name: string, detail: string): ServicePrompt {
    const n: ServicePrompt = { kind, path: path || `notice:${kind}:${nowMs}`, name, detail, first_seen_ms: nowMs };
    this.notices.push(n);
    return n;
  }

  private toggleRemoteSession(nowMs: number): void {
    this.remoteOn = !this.remoteOn;
    const e = {
      user: `${this.machineName}\\guest`,
      remote: true,
      client_ip: '192.168.1.40',
      client_name: 'LAPTOP-7Q2',
      session_id: this.opts.sessionId + 1,
    };
    if (this.remoteOn) this.sessions.push({ ...e });
    else this.sessions = this.sessions.filter((s) => !s.remote);
    this.sessionLog.push({ at: nowMs, logon: this.remoteOn, ...e });
    if (this.sessionLog.length > 2000) this.sessionLog.splice(0, this.sessionLog.length - 2000);
    this.sessionNotice(
      nowMs,
      this.remoteOn ? 'Remote sign-in' : 'Remote sign-out',
      `${e.user} ${this.remoteOn ? 'signed in from' : 'signed out of'} ${e.client_name} (${e.client_ip})`,
    );
  }

  private askAgain(app: AppState, nowMs: number): void {
    app.rec.verdict = AppVerdict.pending;
    app.allowOnce = false;
    app.prompt = this.connectionRequest(app, Rng.derive(this.seed, 'again', app.rec.path, nowMs), nowMs);
  }

  // ---------------------------------------------------------------------------- changes

  decide(path: string, decision: DecisionCode, durationSec: number, nowMs: number): string | undefined {
    const app = this.apps.get(path);
    if (!app) return 'unknown application';
    app.prompt = undefined;
    app.allowOnce = decision === DecisionCode.allowOnce;
    app.allowUntilMs = decision === DecisionCode.allowAlways && durationSec > 0 ? nowMs + durationSec * 1000 : 0;
    app.rec.verdict = decision === DecisionCode.block ? AppVerdict.blocked : AppVerdict.allowed;
    return undefined;
  }

  setMode(mode: FirewallMode, durationSec: number, nowMs: number): void {
    const base = this.modeExpiresMs ? this.modeAfter : this.mode;
    this.modeAfter =
      durationSec > 0 ? (base === FirewallMode.all || base === FirewallMode.open ? FirewallMode.ask : base) : mode;
    this.mode = mode;
    this.modeExpiresMs = durationSec > 0 ? nowMs + durationSec * 1000 : 0;
    this.bumpRevision(nowMs);
  }

  /** Back to the defaults: every verdict, every rule of ours and every address block dropped, lockdown off. */
  reset(nowMs: number): void {
    for (const app of this.apps.values()) {
      if (app.rec.informational || app.rec.path.startsWith('ovra:')) continue;
      app.rec.verdict = AppVerdict.pending;
      app.prompt = undefined; // asked again when it next connects
      app.allowOnce = false;
      app.allowUntilMs = 0;
      app.rec.restricted_addresses = [];
      app.rec.restricted_ips = 0;
    }
    this.blockedIps = [];
    this.portRules = this.portRules.filter((p) => !p.ours || p.automatic);
    this.mode = FirewallMode.ask;
    this.modeAfter = FirewallMode.ask;
    this.modeExpiresMs = 0;
    this.bumpRevision(nowMs);
  }

  forget(paths: string[]): number {
    let n = 0;
    for (const p of paths) {
      const app = this.apps.get(p);
      if (!app) continue;
      this.apps.delete(p);
      n++;
      // Asked about again when it next connects.
      if (!app.rec.exe_missing) this.candidates.unshift({ path: p, real: true });
    }
    return n;
  }

  /**
   * More destinations for an application (a test or demo that needs a long list): each a
   * remote host it has not talked to yet, with some traffic. Returns how many it now has.
   */
  addDestinations(path: string, count: number): number | undefined {
    const app = this.apps.get(path);
    if (!app) return undefined;
    const r = Rng.derive(this.seed, 'more-dests', path, app.dests.length);
    for (let i = 0, k = 0; i < count && k < count * 20; k++) {
      const h = remoteHost(this.seed, 1000 + app.dests.length * 31 + k);
      if (app.dests.some((d) => d.ip === h.ip && d.port === h.port)) continue;
      app.dests.push({
        ip: h.ip,
        port: h.port,
        host: h.host,
        country: h.country,
        bytes_in: r.int(1, 400) * 1000,
        bytes_out: r.int(1, 90) * 1000,
        blocked: 0,
      });
      i++;
    }
    return app.dests.length;
  }

  listeningPorts(webPort: number | undefined): ListeningPort[] {
    const exe = (p: string) => (machineExecutables().includes(p) ? p : '');
    const ports: ListeningPort[] = [
      {
        proto: 'tcp',
        port: 22,
        family: 4,
        address: '0.0.0.0',
        process: 'sshd',
        pid: 812,
        path: exe('/usr/sbin/sshd'),
        system: true,
      },
      {
        proto: 'tcp',
        port: 22,
        family: 6,
        address: '::',
        process: 'sshd',
        pid: 812,
        path: exe('/usr/sbin/sshd'),
        system: true,
      },
      {
        proto: 'udp',
        port: 53,
        family: 4,
        address: '127.0.0.53',
        process: 'systemd-resolved',
        pid: 455,
        path: exe('/usr/lib/systemd/systemd-resolved'),
        system: true,
      },
      {
        proto: 'tcp',
        port: 631,
        family: 4,
        address: '127.0.0.1',
        process: 'cupsd',
        pid: 730,
        path: exe('/usr/sbin/cupsd'),
        system: true,
      },
      {
        proto: 'udp',
        port: 5353,
        family: 4,
        address: '0.0.0.0',
        process: 'avahi-daemon',
        pid: 701,
        path: exe('/usr/sbin/avahi-daemon'),
        system: true,
      },
      {
        proto: 'tcp',
        port: 7443,
        family: 4,
        address: '0.0.0.0',
        process: 'ovra-service',
        pid: 640,
        path: '',
        system: false,
      },
      {
        proto: 'tcp',
        port: 8080,
        family: 4,
        address: '0.0.0.0',
        process: 'node',
        pid: 23110,
        path: exe('/usr/bin/node'),
        system: false,
      },
    ];
    if (webPort)
      ports.push({
        proto: 'tcp',
        port: webPort,
        family: 4,
        address: '127.0.0.1',
        process: 'ovra-sim',
        pid: process.pid,
        path: exe(process.execPath),
        system: false,
      });
    return ports;
  }

  countryOf(d: DestState): Country | undefined {
    return d.country ?? countryOfIp(d.ip);
  }

  /** Counts that a fleet member reports about itself. */
  summary(): { mode: FirewallMode; apps: number; blocked: number } {
    let blocked = 0;
    for (const a of this.apps.values()) if (a.rec.verdict === AppVerdict.blocked) blocked++;
    return { mode: this.mode, apps: this.apps.size, blocked };
  }
}
