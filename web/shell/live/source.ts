// The page's one live data source. It polls the firewall service, keeps the application
// and pending lists, the live figures and sample ring, the sessions, the mode and the event
// log, publishes immutable snapshots to its subscribers and carries the user's actions.
import { useSyncExternalStore } from 'react';
import type {
  AppList,
  GeoCountry,
  GeoHome,
  LiveTraffic,
  ModeStatus,
  PromptList,
  ServiceApp,
  ServicePrompt,
  ServiceSession,
  SessionLogEntry,
  UpdateStatus,
  AppParent,
  IdentityChange,
  ListeningPort,
  PortRule,
  SetPortRuleParams,
  SetWebConfigParams,
} from '@ovra/protocol';
import {
  liveIntervalMs,
  pollIntervalMs,
  refusalWindowMs,
  remoteServiceCall,
  sampleRingSize,
  withTimeout,
} from '../service/transports';
import { getSetting, setSetting } from '../host/store';
import { notifyDesktop } from '../host/native';
import { classifyAddress, fetchAppConnections } from '../../tools/lookups';
import {
  checkGeoCountry,
  checkGeoHome,
  checkIdentityChange,
  checkListeningPort,
  checkParent,
  checkPortRule,
  checkUpdateStatus,
  copyApp,
  isAppEntry,
  isPendingEntry,
  isRecord,
  mapServiceApp,
  mapSession,
  missingApps,
  noStrings,
  num,
  pushHist,
  recordList,
  sampleClock,
  str,
  toPendingItem,
  wholeRate,
  zeroHist,
} from './records';
import type { App, EnforcementHealth, PendingItem, Pulse, Samples, Session } from './records';
import {
  EventPass,
  mergeSessionLog,
  noticeEvent,
  noticeKey,
  noticeKeep,
  pruneEvents,
  retentionMs,
  storedEvents,
} from './activity';
import type { ActivityEvent, PrevEntry, RefusalRun } from './activity';

/** What subscribers receive; never changed once published. */
export interface Snapshot {
  readonly connected: boolean;
  readonly lastSuccess: number;
  readonly apps: readonly App[];
  readonly pending: readonly PendingItem[];
  readonly pulse: Pulse;
  readonly events: readonly ActivityEvent[];
  readonly sessions: readonly Session[];
  readonly tick: number;
}

export interface GeoData {
  countries: GeoCountry[];
  home: GeoHome | null;
}

export interface NetFlags {
  discoverable: boolean;
  icmp: boolean;
}

export interface WebConfigView {
  enabled: boolean;
  /** As the service gives it; undefined when it gives no number. */
  port: number | undefined;
  running: boolean;
  url: string;
  token: string;
  allowChanges: boolean;
  requests: number;
  rejected: number;
  lastError: string;
}

export const fallbackUpdateStatus: UpdateStatus = {
  running: '0.1.19',
  available: '',
  update_available: false,
  ahead: false,
  policy: 'notify',
  requested: false,
  configured: false,
};

const initialRing = 300;
const enrichGapMs = 900;
const enrichRefetchMs = 5000;
const enrichPerPass = 4;
const pulseEmitGapMs = 500;
const seedLimit = 400;

const zeroPulse: Pulse = Object.freeze({ down: 0, up: 0, conns: 0, blockedCount: 0, today: 0, peak: 0 });
const noHealth: EnforcementHealth = Object.freeze({ error: '', warning: '' });
const pageNow = () => performance.now();
const failureText = (e: unknown, fixed: string) => (e instanceof Error ? e.message || fixed : fixed);

type Subscriber = (snapshot: Snapshot) => void;

/**
 * The apps a destinations pass fetches: those not fetched in the last 5 s, never-fetched
 * first, then by last fetch, then busiest (largest total) first, then in list order: the
 * order of a stable sort by total and then by fetch time, found while the apps are walked.
 */
class EnrichPick {
  readonly apps: App[] = [];
  private readonly seen: number[] = [];
  constructor(private readonly now: number) {}

  offer(app: App, last: number | undefined): void {
    if (last !== undefined && this.now - last < enrichRefetchMs) return;
    const s = last === undefined ? -Infinity : last;
    const { apps, seen } = this;
    // a later app goes before an earlier one only when strictly ahead
    let i = apps.length;
    while (i > 0 && (s < seen[i - 1]! || (s === seen[i - 1] && app.total > apps[i - 1]!.total))) i--;
    if (i >= enrichPerPass) return;
    apps.splice(i, 0, app);
    seen.splice(i, 0, s);
    if (apps.length > enrichPerPass) {
      apps.pop();
      seen.pop();
    }
  }
}

/**
 * What the source keeps per app id between polls: its rate history (`hist`), the place
 * codes and refused attempts of its destinations (`ccs`, `refused`) with the time of their
 * last fetch (`seen`), the records last published for it, which later polls reuse when
 * nothing changed, and its event derivation state (`prev`). One entry per id, found by
 * its place in the previous answer when the service keeps its order, keeps a poll free of
 * lookups per app.
 */
interface Track {
  readonly id: string;
  hist: number[];
  ccs: readonly string[];
  refused: number;
  seen: number | undefined;
  app: App | undefined;
  pend: PendingItem | undefined;
  /** Event derivation: the verdict and refusals at the last poll (none before the first). */
  prev: PrevEntry | undefined;
}

/**
 * Whether the service lists an app with this path that still waits for a decision.
 * A failed read rejects: not knowing is not "no longer waits".
 */
export async function appStillWaits(path: string, call: (method: string, params: object) => Promise<unknown>): Promise<boolean> {
  const answer = await call('get_firewall_apps', {});
  const list = recordList<ServiceApp>(isRecord(answer) ? answer.apps : undefined);
  return list.some((a) => a.path === path && a.verdict === 0);
}

export class FirewallSource {
  readonly samples: Samples;
  connected = false;
  lastSuccess = 0;
  pollBusy = false;
  pulseBusy = false;
  enriching = false;
  apps: readonly App[] = Object.freeze([]);
  pending: readonly PendingItem[] = Object.freeze([]);
  sessions: readonly Session[] = Object.freeze([]);
  events: readonly ActivityEvent[];
  missing: string[] = [];
  geoData: GeoData = { countries: [], home: null };
  refusedTotal = 0;
  fwMode = 1;
  /** The service's mode has been read once (until then `fwMode` is only the default). */
  modeKnown = false;
  fwModeExpires = 0;
  fwHealth: EnforcementHealth = noHealth;
  modeSeq = 0;
  tick = 0;
  pulse: Pulse = zeroPulse;
  /** Per-app state kept across polls (rate history, destination results, last records). */
  readonly track = new Map<string, Track>();
  enrichAt = 0;
  /** Number of tracks with event derivation state (none before the first successful poll). */
  private prevCount = 0;
  /** The tracks in the order of the last answer's list. */
  private order: Track[] = [];
  private spareOrder: Track[] = [];
  readonly refusedRun = new Map<string, RefusalRun>();
  readonly noticed = new Set<string>();
  readonly subs = new Set<Subscriber>();
  readonly timer: ReturnType<typeof setInterval>;
  readonly pulseTimer: ReturnType<typeof setInterval>;
  lastEmit = 0;
  private current: Snapshot;

  constructor() {
    const now = sampleClock();
    const times: number[] = [];
    for (let i = initialRing; i >= 1; i--) times.push(now - i * liveIntervalMs);
    this.samples = {
      down: new Array<number>(initialRing).fill(0),
      up: new Array<number>(initialRing).fill(0),
      times,
      lastPush: pageNow(),
      intervalMs: liveIntervalMs,
    };
    this.events = Object.freeze(storedEvents(getSetting<unknown>('ovra.events', [])).slice());
    this.current = this.snapshot();
    void this.poll();
    void this.pollSignals();
    this.timer = setInterval(() => void this.poll(), pollIntervalMs);
    this.pulseTimer = setInterval(() => void this.pulse_(), liveIntervalMs);
  }

  // ---- publication ------------------------------------------------------------------

  /** Adds a subscriber, hands it a fresh snapshot at once, and returns its removal. */
  subscribe = (fn: Subscriber): (() => void) => {
    this.subs.add(fn);
    fn(this.snapshot());
    return () => {
      this.subs.delete(fn);
    };
  };

  /** A snapshot of the current members. */
  snapshot(): Snapshot {
    return Object.freeze({
      connected: this.connected,
      lastSuccess: this.lastSuccess,
      apps: this.apps,
      pending: this.pending,
      pulse: this.pulse,
      events: this.events,
      sessions: this.sessions,
      tick: this.tick,
    });
  }

  /** Publishes one fresh snapshot to every subscriber. */
  emit(): void {
    const snap = this.snapshot();
    this.current = snap;
    for (const fn of this.subs) fn(snap);
  }

  /** The last published snapshot (stable between publications, as React's store hook needs). */
  getSnapshot = (): Snapshot => this.current;

  // ---- readers ----------------------------------------------------------------------

  get mode(): number {
    return this.fwMode;
  }
  get modeExpiresMs(): number {
    return this.fwModeExpires;
  }
  get enforcementHealth(): EnforcementHealth {
    return this.fwHealth;
  }
  get missingPaths(): readonly string[] {
    return this.missing;
  }
  get geo(): GeoData {
    return this.geoData;
  }

  // ---- polls ------------------------------------------------------------------------

  private trackOf(id: string): Track {
    let t = this.track.get(id);
    if (t === undefined) {
      t = { id, hist: zeroHist(), ccs: noStrings, refused: 0, seen: undefined, app: undefined, pend: undefined, prev: undefined };
      this.track.set(id, t);
    }
    return t;
  }

  /** The main poll: the app list and the connection requests. Never rejects. */
  async poll(): Promise<void> {
    if (this.pollBusy) return;
    this.pollBusy = true;
    try {
      let answer: AppList;
      try {
        answer = (await remoteServiceCall('get_firewall_apps', {})) as AppList;
      } catch {
        this.connected = false;
        this.emit();
        return;
      }
      this.connected = true;
      this.lastSuccess = Date.now();
      const list = recordList<ServiceApp>(isRecord(answer) ? answer.apps : undefined);
      const now = num(isRecord(answer) ? answer.now_sec : 0) || Math.floor(Date.now() / 1000);

      const requests = new Map<string, ServicePrompt>();
      try {
        const prompts = (await remoteServiceCall('get_prompts', {})) as PromptList;
        for (const p of recordList<ServicePrompt>(isRecord(prompts) ? prompts.prompts : undefined)) {
          if (p.kind === 0 && !requests.has(str(p.path))) requests.set(str(p.path), p);
        }
      } catch {
        // the items keep their connection-count text
      }
      const at = Date.now();
      const enrich = !this.enriching && at - this.enrichAt >= enrichGapMs;
      const pass = new EventPass(this.events, this.prevCount === 0, at, this.refusedRun, refusalWindowMs);
      const candidates = this.derive(list, requests, now, pass, enrich ? at : null);
      const derived = pass.finish();
      const pruned = pruneEvents(derived.log, at, retentionMs(getSetting<unknown>('ovra.retention', '30d')));
      if (pruned !== this.events) this.events = Object.freeze(pruned as ActivityEvent[]);
      if (derived.added || this.tick % 5 === 0) setSetting('ovra.events', this.events);
      if (candidates) void this.enrichPass(candidates, at);

      const tick = this.tick;
      if (tick % 5 === 0) void this.pollSessions();
      if (tick === 0) void this.seedSessionLog();
      if (tick % 5 === 1) void this.pollMode();
      if (tick % 5 === 2) void this.pollGeo();
      if (tick % 5 === 4) void this.pollNotices();
      if (tick % 30 === 3) void this.pollSignals();
      this.tick = tick + 1;
      this.emit();
    } finally {
      this.pollBusy = false;
    }
  }

  /**
   * One pass over the app list: pending items, apps (each rate history moved on by one
   * value), the missing paths and the poll's figures. A record that shows the same as
   * before is the previous object itself, and an unchanged list is the previous list, so
   * that views of unchanged records can skip rendering.
   */
  private derive(
    list: readonly ServiceApp[],
    requests: ReadonlyMap<string, ServicePrompt>,
    now: number,
    pass: EventPass,
    enrichAt: number | null,
  ): App[] | null {
    const oldApps = this.apps;
    const oldOrder = this.order;
    // the two order lists take turns, so that a poll allocates no list for them
    const order = this.spareOrder;
    order.length = 0;
    const best = enrichAt === null ? null : new EnrichPick(enrichAt);
    const oldPending = this.pending;
    const apps: App[] = [];
    const pending: PendingItem[] = [];
    let appsChanged = false;
    let pendingChanged = false;
    let anyMissing = false;
    let blockedCount = 0;
    let today = 0;
    for (let i = 0; i < list.length; i++) {
      const raw = list[i]!;
      if (raw.exe_missing === true) anyMissing = true;
      const id = str(raw.path);
      const known = oldOrder[i];
      const t = known !== undefined && known.id === id ? known : this.trackOf(id);
      order.push(t);
      if (isPendingEntry(raw)) {
        const item = toPendingItem(raw, requests.size === 0 ? undefined : requests.get(id), t.pend);
        t.pend = item;
        this.setPrev(t, pass.pending(item, t.prev));
        if (item !== oldPending[pending.length]) pendingChanged = true;
        pending.push(item);
      } else if (isAppEntry(raw)) {
        let app = mapServiceApp(raw, now, t.hist, t.ccs, t.refused, t.app);
        this.setPrev(t, pass.app(app, t.prev));
        if (!pushHist(t.hist, app.down + app.up) && app === t.app) app = copyApp(app);
        t.app = app;
        if (best !== null) best.offer(app, t.seen);
        if (app !== oldApps[apps.length]) appsChanged = true;
        apps.push(app);
        if (app.verdict === 'blocked') blockedCount++;
        today += app.total;
      }
    }
    this.pending = pendingChanged || pending.length !== oldPending.length ? Object.freeze(pending) : oldPending;
    this.apps = appsChanged || apps.length !== oldApps.length ? Object.freeze(apps) : oldApps;
    this.missing = anyMissing ? missingApps(list) : [];
    if (blockedCount !== this.pulse.blockedCount || today !== this.pulse.today) {
      this.pulse = Object.freeze({ ...this.pulse, blockedCount, today });
    }
    this.spareOrder = oldOrder;
    this.order = order;
    return best === null ? null : best.apps;
  }

  private setPrev(t: Track, entry: PrevEntry): void {
    if (t.prev === undefined) this.prevCount++;
    t.prev = entry;
  }

  /** The live pulse: current rates and connections, one sample into the ring. Never rejects. */
  async pulse_(): Promise<void> {
    if (this.pulseBusy) return;
    this.pulseBusy = true;
    try {
      const live = (await withTimeout(remoteServiceCall('get_live_traffic', {}), 8 * liveIntervalMs)) as LiveTraffic;
      const l: Partial<LiveTraffic> = isRecord(live) ? live : {};
      const blocked = num(l.blocked_packets);
      if (blocked !== 0) this.refusedTotal = blocked;
      const down = wholeRate(l.download_kbps);
      const up = wholeRate(l.upload_kbps);
      const s = this.samples;
      const now = pageNow();
      s.down.push(down);
      s.up.push(up);
      // the painters' clock, so that a wall-clock change or a suspend keeps samples on their axis
      s.times.push(performance.timeOrigin + now);
      if (s.down.length > sampleRingSize) {
        s.down.shift();
        s.up.shift();
        s.times.shift();
      }
      s.lastPush = now;
      this.pulse = Object.freeze({
        ...this.pulse,
        down,
        up,
        conns: typeof l.active_connections === 'number' ? l.active_connections : this.pulse.conns,
        peak: Math.max(this.pulse.peak, down),
      });
      if (now - this.lastEmit >= pulseEmitGapMs) {
        this.lastEmit = now;
        this.emit();
      }
    } catch {
      // a failed or late pulse pushes nothing; the age of the last sample grows
    } finally {
      this.pulseBusy = false;
    }
  }

  /** The firewall mode and its enforcement health; skipped while a mode change is in flight. */
  async pollMode(): Promise<void> {
    if (this.modeSeq !== 0) return;
    let m: ModeStatus;
    try {
      m = (await remoteServiceCall('get_firewall_mode', {})) as ModeStatus;
    } catch {
      return;
    }
    if (this.modeSeq !== 0 || !isRecord(m)) return;
    if (typeof m.mode === 'number') {
      this.fwMode = m.mode;
      this.modeKnown = true;
    }
    this.fwHealth = Object.freeze({ error: str(m.enforcement_error), warning: str(m.notification_warning) });
    if (typeof m.expires_ms === 'number' && typeof m.now_ms === 'number') {
      this.fwModeExpires = m.expires_ms <= 0 ? 0 : Date.now() + (m.expires_ms - m.now_ms);
    }
  }

  async pollSessions(): Promise<void> {
    try {
      const answer = await remoteServiceCall('get_sessions', {});
      const list = recordList<ServiceSession>(isRecord(answer) ? answer.sessions : undefined);
      this.sessions = Object.freeze(list.map(mapSession));
    } catch {
      // the last list stays
    }
  }

  async pollGeo(): Promise<void> {
    try {
      const g = await remoteServiceCall('get_connections', {});
      this.geoData = {
        countries: recordList<Record<string, unknown>>(isRecord(g) ? g.countries : undefined).map(checkGeoCountry),
        home: checkGeoHome(isRecord(g) ? g.home : null),
      };
    } catch {
      // the last value stays
    }
  }

  /**
   * The Signals lens's analytics refresh. The lens's own module provides it; until it is
   * present the source reads no analytics.
   */
  pollSignals(): Promise<void> {
    return Promise.resolve();
  }

  /** Destinations of the busiest apps: place codes and refused attempts, 4 apps per pass. */
  async enrichCountries(): Promise<void> {
    const start = Date.now();
    if (this.enriching || start - this.enrichAt < enrichGapMs) return;
    const pick = new EnrichPick(start);
    for (const app of this.apps) pick.offer(app, this.track.get(app.id)?.seen);
    await this.enrichPass(pick.apps, start);
  }

  /** One pass over the chosen apps, one fetch after another; the results reach the next poll. */
  private async enrichPass(candidates: readonly App[], start: number): Promise<void> {
    if (this.enriching || start - this.enrichAt < enrichGapMs) return;
    this.enriching = true;
    this.enrichAt = start;
    try {
      for (const app of candidates) {
        const conns = await fetchAppConnections(app.path);
        const t = this.trackOf(app.id);
        t.seen = start;
        if (!conns) continue;
        const codes: string[] = [];
        let refused = 0;
        for (const d of conns.dests) {
          const code = d.code || classifyAddress(d.ip);
          if (!codes.includes(code)) codes.push(code);
          refused += d.blocked;
        }
        t.ccs = Object.freeze(codes);
        t.refused = refused;
      }
    } finally {
      this.enriching = false;
    }
  }

  // ---- event log ----------------------------------------------------------------------

  /** Service notices: an application changed, a session notice. Each is taken once per page. */
  async pollNotices(): Promise<void> {
    let answer: unknown;
    try {
      answer = await remoteServiceCall('get_prompts', {});
    } catch {
      return;
    }
    for (const p of recordList<ServicePrompt>(isRecord(answer) ? answer.prompts : undefined)) {
      if (p.kind !== 2 && p.kind !== 3) continue;
      const key = noticeKey(p);
      if (this.noticed.has(key)) continue;
      this.noticed.add(key);
      const n = noticeEvent(p, Date.now());
      if (!n) continue;
      const log = [n.event, ...this.events];
      if (log.length > noticeKeep) log.length = noticeKeep;
      this.events = Object.freeze(log);
      void notifyDesktop(n.title, n.body);
    }
  }

  /** Sign-ins and sign-outs of the session log, once, at the first successful poll. */
  async seedSessionLog(): Promise<void> {
    let answer: unknown;
    try {
      answer = await remoteServiceCall('get_session_log', { limit: seedLimit });
    } catch {
      return;
    }
    const entries = recordList<SessionLogEntry>(isRecord(answer) ? answer.entries : undefined);
    if (entries.length === 0) return;
    const log = mergeSessionLog(this.events, entries);
    if (log === this.events) return;
    this.events = Object.freeze(log as ActivityEvent[]);
    setSetting('ovra.events', this.events);
  }

  // ---- actions --------------------------------------------------------------------------

  private async sendDecision(path: string, decision: number): Promise<void> {
    if (!this.connected) throw new Error('Firewall service is disconnected');
    const ack = await remoteServiceCall('decide', { path, decision });
    if (!isRecord(ack) || ack.success !== true) {
      throw new Error(str(isRecord(ack) ? ack.error : '') || 'Firewall could not apply this permission');
    }
  }

  /** Sends a decision; rejects for the caller to show. The verdict null is "allow once". */
  async decide(path: string, verdict?: string | null): Promise<void> {
    const decision = verdict === 'blocked' ? 3 : verdict === 'allowed' ? 2 : 1;
    await this.sendDecision(path, decision);
    this.applyLocally(path, verdict);
    await this.poll();
  }

  /** Allows or blocks an app; failures go to the alert line instead of rejecting. */
  async setVerdict(path: string, verdict: string): Promise<void> {
    try {
      await this.sendDecision(path, verdict === 'blocked' ? 3 : 2);
      this.applyLocally(path, verdict);
    } catch (e) {
      this.fwHealth = Object.freeze({ ...this.fwHealth, error: failureText(e, 'Could not apply permission') });
      this.emit();
    }
    await this.poll();
  }

  /** Shows a decision in the lists at once; the next poll replaces it with the service's records. */
  applyLocally(id: string, verdict?: string | null): void {
    const given = typeof verdict === 'string' && verdict !== '';
    const item = this.pending.find((p) => p.id === id);
    if (item) {
      this.pending = Object.freeze(this.pending.filter((p) => p !== item));
      if (given) {
        const app: App = {
          id: item.id,
          name: item.name,
          path: item.path,
          vendor: item.vendor,
          sig: item.sig,
          verdict,
          down: 0,
          up: 0,
          total: 0,
          hosts: 0,
          ccs: noStrings,
          since: 'just now',
          hist: zeroHist(),
          blockedHits: 0,
          restrictedIps: 0,
          restrictedIpAddresses: noStrings,
          system: false,
          family: item.path,
        };
        this.apps = Object.freeze([app, ...this.apps]);
      }
    } else if (given) {
      this.apps = Object.freeze(
        this.apps.map((a) =>
          a.id !== id ? a : verdict === 'blocked' ? { ...a, verdict, down: 0, up: 0 } : { ...a, verdict },
        ),
      );
    }
    this.emit();
  }

  async forget(id: string): Promise<void> {
    this.apps = Object.freeze(this.apps.filter((a) => a.id !== id));
    this.pending = Object.freeze(this.pending.filter((p) => p.id !== id));
    const t = this.track.get(id);
    if (t) {
      if (t.prev !== undefined) this.prevCount--;
      t.prev = undefined;
      t.ccs = noStrings;
      t.refused = 0;
    }
    this.emit();
    try {
      await remoteServiceCall('forget_apps', { path: id });
    } catch {
      // the next poll shows what the service kept
    }
    await this.poll();
  }

  async forgetMany(ids: readonly string[]): Promise<number> {
    if (ids.length === 0) return 0;
    const drop = new Set(ids);
    this.apps = Object.freeze(this.apps.filter((a) => !drop.has(a.id)));
    this.pending = Object.freeze(this.pending.filter((p) => !drop.has(p.id)));
    this.emit();
    try {
      const ack = await remoteServiceCall('forget_apps', { paths: [...ids] });
      return num(isRecord(ack) ? ack.forgotten : 0);
    } catch {
      return 0;
    }
  }

  async forgetMissing(): Promise<void> {
    if (this.missing.length === 0) return;
    const paths = this.missing;
    this.missing = [];
    try {
      await remoteServiceCall('forget_apps', { paths });
    } catch {
      // ignored
    }
    await this.poll();
  }

  /** Whether the service still waits for a decision on this path; rejects when it cannot be read. */
  stillWaiting(path: string): Promise<boolean> {
    return appStillWaits(path, remoteServiceCall);
  }

  /** Sets the posture at once in the page, then asks the service; the mode poll waits meanwhile. */
  async setMode(mode: number, seconds = 0): Promise<void> {
    const seq = ++this.modeSeq;
    this.fwMode = mode;
    this.fwModeExpires = seconds ? Date.now() + seconds * 1000 : 0;
    this.emit();
    const fixed = 'Could not apply firewall mode';
    try {
      const ack = await remoteServiceCall('set_firewall_mode', { mode, duration_sec: seconds });
      if (!isRecord(ack) || ack.success !== true) {
        this.fwHealth = Object.freeze({ ...this.fwHealth, error: str(isRecord(ack) ? ack.error : '') || fixed });
      }
    } catch (e) {
      this.fwHealth = Object.freeze({ ...this.fwHealth, error: failureText(e, fixed) });
    }
    if (this.modeSeq === seq) this.modeSeq = 0;
    await this.poll();
  }

  async netFlags(): Promise<NetFlags> {
    const [icmp, advertise] = await Promise.allSettled([
      remoteServiceCall('get_icmp', {}),
      remoteServiceCall('get_network_advertise', {}),
    ]);
    const on = (r: PromiseSettledResult<unknown>, failed: boolean) =>
      r.status === 'fulfilled' ? isRecord(r.value) && r.value.on === true : failed;
    return { discoverable: on(advertise, false), icmp: on(icmp, true) };
  }

  async setNetFlag(name: string, on: boolean): Promise<void> {
    try {
      await remoteServiceCall(name === 'icmp' ? 'set_icmp' : 'set_network_advertise', { on });
    } catch {
      // ignored
    }
  }

  async resetFirewall(): Promise<boolean> {
    let ok = false;
    try {
      const ack = await remoteServiceCall('reset_firewall', { confirm: true });
      ok = isRecord(ack) && ack.success === true;
    } catch {
      ok = false;
    }
    await this.poll();
    return ok;
  }

  async updateStatus(): Promise<UpdateStatus> {
    try {
      return checkUpdateStatus(await remoteServiceCall('get_update', {})) ?? { ...fallbackUpdateStatus };
    } catch {
      return { ...fallbackUpdateStatus };
    }
  }

  async applyUpdate(): Promise<boolean> {
    return this.ackOf('apply_update', {});
  }

  async appParents(path: string): Promise<AppParent[]> {
    return this.listOf('get_app_parents', { path }, 'parents', checkParent);
  }

  async identityHistory(path: string, limit = 200): Promise<IdentityChange[]> {
    return this.listOf('get_identity_history', { path: path || '', limit }, 'changes', checkIdentityChange);
  }

  async listeningPorts(): Promise<ListeningPort[]> {
    return this.listOf('get_local_addresses', {}, 'ports', checkListeningPort);
  }

  /** Port rules; rejects with the answer's error or the call's failure. */
  async portRules(system = false): Promise<PortRule[]> {
    const answer = await remoteServiceCall('get_port_rules', { system });
    if (isRecord(answer) && str(answer.error)) throw new Error(str(answer.error));
    return recordList<Record<string, unknown>>(isRecord(answer) ? answer.rules : undefined).map(checkPortRule);
  }

  async setPortRule(rule: SetPortRuleParams): Promise<boolean> {
    return this.ackOf('set_port_rule', { ...rule });
  }

  /** The service's web access settings; rejects on failure. */
  async webConfig(): Promise<WebConfigView> {
    const c = await remoteServiceCall('get_web_config', {});
    const r = isRecord(c) ? c : {};
    return {
      enabled: r.enabled === true,
      port: typeof r.port === 'number' && Number.isFinite(r.port) ? r.port : undefined,
      running: r.running === true,
      url: str(r.url),
      token: str(r.token),
      allowChanges: r.allow_changes === true,
      requests: num(r.requests),
      rejected: num(r.rejected),
      lastError: str(r.last_error),
    };
  }

  async setWebConfig(changes: SetWebConfigParams): Promise<{ ok: boolean; error?: string }> {
    try {
      const ack = await remoteServiceCall('set_web_config', { ...changes });
      const r = isRecord(ack) ? ack : {};
      return { ok: r.success === true, error: typeof r.error === 'string' ? r.error : undefined };
    } catch (e) {
      return { ok: false, error: e instanceof Error ? `${e.name}: ${e.message}` : String(e) };
    }
  }

  async blockIp(ip: string, on = true, appPath?: string): Promise<boolean> {
    return this.ackOf('block_ip', appPath ? { ip, on, app_path: appPath } : { ip, on });
  }

  /** Addresses blocked for the whole PC; rejects on failure. */
  async blockedIps(): Promise<string[]> {
    const answer = await remoteServiceCall('get_blocked_ips', {});
    const ips = isRecord(answer) ? answer.ips : undefined;
    return Array.isArray(ips) ? ips.filter((x): x is string => typeof x === 'string') : [];
  }

  private async ackOf(method: string, params: object): Promise<boolean> {
    try {
      const ack = await remoteServiceCall(method, params);
      return isRecord(ack) && ack.success === true;
    } catch {
      return false;
    }
  }

  private async listOf<T>(method: string, params: object, key: string, check: (r: Record<string, unknown>) => T): Promise<T[]> {
    try {
      const answer = await remoteServiceCall(method, params);
      return recordList<Record<string, unknown>>(isRecord(answer) ? answer[key] : undefined).map(check);
    } catch {
      return [];
    }
  }
}

let source: FirewallSource | null = null;

/** The page's one live data source, made by the first call. */
export function getSource(): FirewallSource {
  source ??= new FirewallSource();
  return source;
}

const subscribeStore = (s: FirewallSource) => (onChange: () => void) => s.subscribe(() => onChange());
const storeSubscribers = new WeakMap<FirewallSource, (onChange: () => void) => () => void>();

/** The source's latest snapshot in a component; it renders again on every publication. */
export function useSnapshot(s: FirewallSource): Snapshot {
  let sub = storeSubscribers.get(s);
  if (!sub) {
    sub = subscribeStore(s);
    storeSubscribers.set(s, sub);
  }
  return useSyncExternalStore(sub, s.getSnapshot);
}
