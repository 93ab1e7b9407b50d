// The page's one live data source. It polls the firewall service, keeps the application
// and pending lists, the live figures and sample ring, the sessions, the mode and the event
// log, and publishes immutable snapshots to its subscribers. The user's actions come from
// one module per data domain (./actions/), each working on the source through `LiveSide`.
import { useSyncExternalStore } from 'react';
import {
  KERNEL_UDP_PREFIX,
  type AnalyticsRange,
  type FirewallMode,
  type GeoCountry,
  type GeoHome,
  type ServiceApp,
  type ServicePrompt,
} from '@ovra/protocol';
import { getSetting, onSettingsFlush, setSetting } from '../host/store';
import { notifyDesktop } from '../host/native';
import { remoteServiceCall, type ServiceClient } from '../service/client';
import { liveIntervalMs, pollIntervalMs, refusalWindowMs, sampleRingSize } from '../service/remote';
import { withTimeout } from '../service/timeout';
import { classifyAddress, fetchAppConnections } from '../../tools/lookups';
import {
  copyApp,
  histLength,
  appEntry,
  entryKind,
  mapServiceApp,
  mapSession,
  noteAppInputs,
  notePendingInputs,
  missingApps,
  noStrings,
  pendingEntry,
  pushHist,
  noteRates,
  sameAppInputsBesideRates,
  samePendingInputs,
  sameRates,
  sampleClock,
  toPendingItem,
  wholeRate,
  withRates,
  zeroHist,
} from './records';
import type { App, AppInputs, EnforcementHealth, PendingInputs, PendingItem, Pulse, Samples, Session } from './records';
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
import { addressBlockActions, type AddressBlockActions } from './actions/addressBlocks';
import { appActions, type AppActions } from './actions/apps';
import { portActions, type PortActions } from './actions/ports';
import { postureActions, type PostureActions } from './actions/posture';
import { toolActions, type ToolActions } from './actions/tools';
import { updateActions, type UpdateActions } from './actions/updates';
import { webAccessActions, type WebAccessActions } from './actions/webAccess';
import { emptySignals, fetchSignalsData, type SignalsData } from './signals';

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

/** The settings the source reads and writes (the page's settings store). */
export interface LiveSettings {
  getSetting<T>(key: string, fallback: T): T;
  setSetting(key: string, value: unknown): void;
  /** Adds a step run before the program quits (the store's flush): the event log's last write. */
  onFlush?(hook: () => void): void;
}

/** The periods of the polls and the length of the sample ring (longer in remote mode). */
export interface LiveTiming {
  liveIntervalMs: number;
  pollIntervalMs: number;
  sampleRingSize: number;
}

export interface SourceDeps {
  client: ServiceClient;
  settings: LiveSettings;
  /** Raises a desktop notification. */
  notify: (title: string, body: string) => Promise<void>;
  timing?: LiveTiming;
}

/** What the domain actions may do to the live state besides reading it. */
export interface LiveSide {
  readonly connected: boolean;
  /** An awaited main poll. */
  poll(): Promise<void>;
  emit(): void;
  /** Shows a decision in the lists at once; the next poll replaces it with the service's records. */
  applyLocally(id: string, verdict?: string | null): void;
  /** Takes apps out of the lists at once; `forgetDerivation` also drops what the event log knows of each. */
  dropLocally(ids: readonly string[], forgetDerivation: boolean): void;
  /** The paths of the apps whose file is gone, which the source then forgets. */
  takeMissing(): string[];
  /** Puts a text into the alert line (`fwHealth.error`), not published by itself. */
  setAlert(text: string): void;
  /** A mode chosen by the user: shown at once, and the mode poll waits; gives the change's number. */
  beginModeChange(mode: number, seconds: number): number;
  /** The end of that change: the mode poll reads the service again unless a newer change is in flight. */
  endModeChange(change: number): void;
}

const initialRing = 300;
const enrichGapMs = 900;
const enrichRefetchMs = 5000;
const enrichPerPass = 4;
const pulseEmitGapMs = 500;
const seedLimit = 400;

const zeroPulse: Pulse = Object.freeze({ down: 0, up: 0, conns: 0, blockedCount: 0, today: 0, peak: 0 });
const noHealth: EnforcementHealth = Object.freeze({ error: '', warning: '' });
const pageNow = () => performance.now();
const pageHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

type Subscriber = (snapshot: Snapshot) => void;

/** The event log is stored at most once in this time while it changes. */
export const eventLogSaveMs = 30_000;

/**
 * When the event log goes to the settings store: a change is saved within
 * `eventLogSaveMs`, with every later change of that time in the same write, so a log that
 * changes every second is written twice a minute, not sixty times. `flush` writes what is
 * still unsaved at once; the source calls it when the page is hidden or unloaded and when
 * the program quits, so only a crash can lose the events of the last 30 s.
 */
export class LogSaver {
  private dirty = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  constructor(private readonly save: () => void) {}

  changed(): void {
    this.dirty = true;
    this.timer ??= setTimeout(() => {
      this.timer = undefined;
      this.flush();
    }, eventLogSaveMs);
  }

  flush(): void {
    if (this.timer !== undefined) {
      clearTimeout(this.timer);
      this.timer = undefined;
    }
    if (!this.dirty) return;
    this.dirty = false;
    this.save();
  }
}

/**
 * The apps a destinations pass fetches: those not fetched in the last 5 s, never-fetched
 * first, then by last fetch, then busiest (largest total) first, then in list order: the
 * order of a stable sort by total and then by fetch time, found while the apps are walked.
 * Exported for its test.
 */
export class EnrichPick {
  /**
   * The pick so far, best first, in a ring of `enrichPerPass` slots starting at `head`, so
   * that an app ahead of every one of them (as each is when the list comes in growing
   * totals) goes in front without moving the others.
   */
  private readonly ring: App[] = [];
  private readonly seen: number[] = [];
  private readonly totals: number[] = [];
  private head = 0;
  private count = 0;
  /**
   * What a newcomer must be ahead of: the fetch time and total of the last app once the pick
   * is full; until then nothing (every app is ahead of a fetch time of +Infinity).
   */
  private barSeen = Infinity;
  private barTotal = 0;
  constructor(private readonly now: number) {}

  /** Offers an app whose `total` is given (the record's, known without reading it). */
  offer(app: App, total: number, last: number | undefined): void {
    if (last !== undefined && this.now - last < enrichRefetchMs) return;
    const s = last === undefined ? -Infinity : last;
    // a later app goes before an earlier one only when strictly ahead: the common case
    // (not among the first four) is this one comparison
    if (!(s < this.barSeen || (s === this.barSeen && total > this.barTotal))) return;
    const { ring, seen, totals } = this;
    const size = enrichPerPass;
    let head = this.head;
    let n = this.count;
    if (n === 0 || s < seen[head]! || (s === seen[head]! && total > totals[head]!)) {
      // ahead of them all: into the slot before the first, which is free or holds the last
      head = head === 0 ? size - 1 : head - 1;
      ring[head] = app;
      seen[head] = s;
      totals[head] = total;
      this.head = head;
    } else {
      // moved up from the end into place, the one it passes moving down (the last one drops
      // out when full); it stops behind the first
      const end = n === size ? size - 1 : n;
      let at = head + end >= size ? head + end - size : head + end;
      for (;;) {
        const before = at === 0 ? size - 1 : at - 1;
        if (!(s < seen[before]! || (s === seen[before]! && total > totals[before]!))) break;
        ring[at] = ring[before]!;
        seen[at] = seen[before]!;
        totals[at] = totals[before]!;
        at = before;
      }
      ring[at] = app;
      seen[at] = s;
      totals[at] = total;
    }
    if (n < size) this.count = ++n;
    if (n === size) {
      const last = head === 0 ? size - 1 : head - 1;
      this.barSeen = seen[last]!;
      this.barTotal = totals[last]!;
    }
  }

  /** The apps picked, best first. */
  get apps(): App[] {
    const out: App[] = [];
    for (let i = 0; i < this.count; i++) out.push(this.ring[(this.head + i) % enrichPerPass]!);
    return out;
  }
}

/**
 * What the source keeps per app id between polls: its rate history (`hist`), the place
 * codes and refused attempts of its destinations (`ccs`, `refused`) with the time of their
 * last fetch (`seen`), the records last published for it, which later polls reuse when
 * nothing changed, and its event derivation state (`prev`). One entry per id, found by
 * its place in the previous answer when the service keeps its order, keeps a poll free of
 * lookups per app. What the record was made of (`AppInputs`) lets a poll keep an unchanged
 * app's record without mapping its answer.
 */
interface Track extends AppInputs {
  readonly id: string;
  hist: number[];
  /** How many of the newest `hist` values equal `runValue`: at `histLength` the list is uniform. */
  run: number;
  runValue: number;
  ccs: readonly string[];
  refused: number;
  seen: number | undefined;
  app: App | undefined;
  pend: PendingItem | undefined;
  /** What `pend` was made of, so that a poll bringing the same keeps it without making it again. */
  pendIn: PendingInputs | undefined;
  /** Event derivation: the verdict and refusals at the last poll (none before the first). */
  prev: PrevEntry | undefined;
  /**
   * `prev` holds the verdict and refusals of `app`, so that the event pass has nothing to
   * do for it while the record stands.
   */
  synced: boolean;
}

/** The actions every source carries, from the domain modules (installed by the constructor). */
export interface FirewallSource
  extends AppActions, PostureActions, PortActions, WebAccessActions, UpdateActions, AddressBlockActions, ToolActions {}

export class FirewallSource implements LiveSide {
  readonly client: ServiceClient;
  private readonly settings: LiveSettings;
  private readonly notify: (title: string, body: string) => Promise<void>;
  private readonly timing: LiveTiming;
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
  /** A places read, or an analytics refresh, was skipped while the page was hidden. */
  geoMissed = false;
  signalsMissed = false;
  /** The Signals lens's data and the range asked for. */
  sig: SignalsData = emptySignals;
  sigRange: AnalyticsRange = '24h';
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
  /** The walk's lists of records, written over in place every poll; published as copies when changed. */
  private readonly walkApps: App[] = [];
  private readonly walkPending: PendingItem[] = [];
  readonly refusedRun = new Map<string, RefusalRun>();
  readonly noticed = new Set<string>();
  readonly subs = new Set<Subscriber>();
  readonly timer: ReturnType<typeof setInterval>;
  readonly pulseTimer: ReturnType<typeof setInterval>;
  lastEmit = 0;
  private current: Snapshot;
  /** Saves the event log (`ovra.events`) on its schedule. */
  readonly logSaver = new LogSaver(() => this.settings.setSetting('ovra.events', this.events));

  constructor({ client, settings, notify, timing = { liveIntervalMs, pollIntervalMs, sampleRingSize } }: SourceDeps) {
    this.client = client;
    this.settings = settings;
    this.notify = notify;
    this.timing = timing;
    Object.assign(
      this,
      appActions(this, client),
      postureActions(this, client),
      portActions(client),
      webAccessActions(client),
      updateActions(client),
      addressBlockActions(client),
      toolActions(client),
    );
    const interval = timing.liveIntervalMs;
    const now = sampleClock();
    const times: number[] = [];
    for (let i = initialRing; i >= 1; i--) times.push(now - i * interval);
    this.samples = {
      down: new Array<number>(initialRing).fill(0),
      up: new Array<number>(initialRing).fill(0),
      times,
      lastPush: pageNow(),
      intervalMs: interval,
    };
    this.events = Object.freeze(storedEvents(settings.getSetting<unknown>('ovra.events', [])).slice());
    this.current = this.snapshot();
    // What the log holds unsaved goes to the store when nobody looks any more: the window
    // hidden, the page unloaded, the program quitting.
    if (typeof document !== 'undefined') {
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'hidden') this.logSaver.flush();
        else this.shown();
      });
    }
    if (typeof window !== 'undefined') window.addEventListener('pagehide', () => this.logSaver.flush());
    settings.onFlush?.(() => this.logSaver.flush());
    void this.poll();
    void this.pollSignals();
    this.timer = setInterval(() => void this.poll(), timing.pollIntervalMs);
    this.pulseTimer = setInterval(() => void this.pulse_(), interval);
  }

  /**
   * The page is shown again: the figures that pulses did not publish while hidden go out at
   * once, and the places and analytics reads skipped meanwhile are made now.
   */
  private shown(): void {
    this.emit();
    const reads: Promise<void>[] = [];
    if (this.geoMissed) reads.push(this.pollGeo());
    if (this.signalsMissed) reads.push(this.pollSignals());
    this.geoMissed = false;
    this.signalsMissed = false;
    if (reads.length > 0) void Promise.allSettled(reads).then(() => this.emit());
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
      t = {
        id,
        hist: zeroHist(),
        run: histLength,
        runValue: 0,
        ccs: noStrings,
        refused: 0,
        seen: undefined,
        app: undefined,
        pend: undefined,
        pendIn: undefined,
        prev: undefined,
        synced: false,
        // no inputs yet (written out, so that every track has its members in the object itself)
        inName: undefined,
        inVerdict: undefined,
        inInformational: undefined,
        inSigned: undefined,
        inSigner: undefined,
        inPublisher: undefined,
        inRateIn: undefined,
        inRateOut: undefined,
        inActive: undefined,
        inBytesIn: undefined,
        inBytesOut: undefined,
        inConnections: undefined,
        inRestrictedIps: undefined,
        inSystem: undefined,
        inFamily: undefined,
        inAddresses: noStrings,
        inCcs: noStrings,
        inRefused: 0,
        inLastSeen: undefined,
        sinceFrom: 0,
        sinceTo: -1,
        rate: 0,
        total: 0,
        blocked: false,
      };
      this.track.set(id, t);
    }
    return t;
  }

  /** The main poll: the app list and the connection requests. Never rejects. */
  async poll(): Promise<void> {
    if (this.pollBusy) return;
    this.pollBusy = true;
    try {
      let list: readonly ServiceApp[];
      let now: number;
      try {
        const answer = await this.client('get_firewall_apps', {});
        list = answer.apps ?? [];
        now = answer.now_sec || Math.floor(Date.now() / 1000);
      } catch {
        this.connected = false;
        this.emit();
        return;
      }
      this.connected = true;
      this.lastSuccess = Date.now();

      const requests = new Map<string, ServicePrompt>();
      try {
        const prompts = await this.client('get_prompts', {});
        for (const p of prompts.prompts ?? []) {
          if (p.kind === 0 && !requests.has(p.path)) requests.set(p.path, p);
        }
      } catch {
        // the items keep their connection-count text
      }
      const at = Date.now();
      const enrich = !this.enriching && at - this.enrichAt >= enrichGapMs;
      const pass = new EventPass(this.events, this.prevCount === 0, at, this.refusedRun, refusalWindowMs);
      const candidates = this.derive(list, requests, now, pass, enrich ? at : null);
      const derived = pass.finish();
      const pruned = pruneEvents(
        derived.log,
        at,
        retentionMs(this.settings.getSetting<unknown>('ovra.retention', '30d')),
      );
      if (pruned !== this.events) {
        this.events = Object.freeze(pruned as ActivityEvent[]);
        this.logSaver.changed();
      }
      if (candidates) void this.enrichPass(candidates, at);

      const tick = this.tick;
      if (tick % 5 === 0) void this.pollSessions();
      if (tick === 0) void this.seedSessionLog();
      if (tick % 5 === 1) void this.pollMode();
      // Only views show the places and the analytics: a hidden page skips them and reads
      // them when it is shown again.
      if (tick % 5 === 2) {
        if (pageHidden()) this.geoMissed = true;
        else void this.pollGeo();
      }
      if (tick % 5 === 4) void this.pollNotices();
      if (tick % 30 === 3) {
        if (pageHidden()) this.signalsMissed = true;
        else void this.pollSignals();
      }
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
    // The two order lists take turns, so that a poll allocates no list for them: each is
    // written over in place and cut to the list's length at the end (emptying it first would
    // give up its storage, which the walk would then grow again).
    const order = this.spareOrder;
    const best = enrichAt === null ? null : new EnrichPick(enrichAt);
    const oldPending = this.pending;
    const apps = this.walkApps;
    const pending = this.walkPending;
    let nApps = 0;
    let nPending = 0;
    let appsChanged = false;
    let pendingChanged = false;
    let anyMissing = false;
    let blockedCount = 0;
    let today = 0;
    for (let i = 0; i < list.length; i++) {
      const raw = list[i]!;
      if (raw.exe_missing === true) anyMissing = true;
      const id = raw.path;
      const was = oldOrder[i];
      const t = was !== undefined && was.id === id ? was : this.trackOf(id);
      order[i] = t;
      const known = t.app;
      let app: App;
      if (t.synced && raw.exe_missing !== true && sameAppInputsBesideRates(t, raw, now, t.ccs, t.refused)) {
        // An app whose answer brings what its record was made of (an app entry then, as it
        // was): the record and its event state stand, and neither is read. When only its
        // rates moved, the record takes them (and the verdict they give) and nothing else.
        app = known!;
        if (!sameRates(t, raw)) {
          app = withRates(app, raw);
          if (app !== known) this.setPrev(t, pass.app(app, t.prev));
          noteRates(t, raw, app);
        }
      } else {
        const kind = entryKind(raw);
        if (kind === pendingEntry) {
          const request = requests.size === 0 ? undefined : requests.get(id);
          let item = t.pend;
          if (item === undefined || t.pendIn === undefined || !samePendingInputs(t.pendIn, raw, request)) {
            item = toPendingItem(raw, request, item);
            t.pend = item;
            t.pendIn = notePendingInputs(t.pendIn, raw, request, item);
          }
          this.setPrev(t, pass.pending(item, t.prev));
          t.synced = false;
          if (item !== oldPending[nPending]) pendingChanged = true;
          pending[nPending++] = item;
          continue;
        }
        if (kind !== appEntry) continue;
        // An app whose record reads as last time keeps it (no new object). The answer's
        // objects themselves are not kept: the next poll compares with the record, so that
        // each answer dies young instead of being carried over to the next poll.
        app = mapServiceApp(raw, now, t.hist, t.ccs, t.refused, known);
        t.ccs = app.ccs;
        this.setPrev(t, pass.app(app, t.prev));
        t.synced = true;
        noteAppInputs(t, raw, now, app);
      }
      if (!this.pushRate(t, t.rate) && app === known) app = copyApp(app);
      t.app = app;
      if (best !== null) best.offer(app, t.total, t.seen);
      if (app !== oldApps[nApps]) appsChanged = true;
      apps[nApps++] = app;
      if (t.blocked) blockedCount++;
      today += t.total;
    }
    // an unchanged list is the previous one; a changed one a copy of the walk's, which the
    // next poll writes over (the walk's lists keep no records beyond this poll's)
    if (apps.length > nApps) apps.length = nApps;
    if (pending.length > nPending) pending.length = nPending;
    this.pending = pendingChanged || nPending !== oldPending.length ? Object.freeze(pending.slice()) : oldPending;
    this.apps = appsChanged || nApps !== oldApps.length ? Object.freeze(apps.slice()) : oldApps;
    this.missing = anyMissing ? missingApps(list) : [];
    if (blockedCount !== this.pulse.blockedCount || today !== this.pulse.today) {
      this.pulse = Object.freeze({ ...this.pulse, blockedCount, today });
    }
    if (order.length > list.length) order.length = list.length;
    this.spareOrder = oldOrder;
    this.order = order;
    return best === null ? null : best.apps;
  }

  /**
   * Moves an app's rate history on by one value; true when it reads the same afterwards.
   * A history that holds one value throughout (an idle app's zeros) is not walked again.
   */
  private pushRate(t: Track, rate: number): boolean {
    if (t.run >= histLength && t.runValue === rate) return true;
    const same = pushHist(t.hist, rate);
    if (rate === t.runValue) t.run++;
    else {
      t.run = 1;
      t.runValue = rate;
    }
    return same;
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
      const l = await withTimeout(this.client('get_live_traffic', {}), 8 * this.timing.liveIntervalMs);
      const blocked = l.blocked_packets ?? 0;
      if (blocked !== 0) this.refusedTotal = blocked;
      const down = wholeRate(l.download_kbps);
      const up = wholeRate(l.upload_kbps);
      const s = this.samples;
      const now = pageNow();
      s.down.push(down);
      s.up.push(up);
      // the painters' clock, so that a wall-clock change or a suspend keeps samples on their axis
      s.times.push(performance.timeOrigin + now);
      if (s.down.length > this.timing.sampleRingSize) {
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
      // Nobody sees a hidden page's figures: its pulses fill the ring without publishing
      // (the polls still publish, so requests are still scheduled).
      if (now - this.lastEmit >= pulseEmitGapMs && !pageHidden()) {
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
    let m;
    try {
      m = await this.client('get_firewall_mode', {});
    } catch {
      return;
    }
    if (this.modeSeq !== 0) return;
    if (typeof m.mode === 'number') {
      this.fwMode = m.mode;
      this.modeKnown = true;
    }
    this.fwHealth = Object.freeze({ error: m.enforcement_error ?? '', warning: m.notification_warning ?? '' });
    if (typeof m.expires_ms === 'number' && typeof m.now_ms === 'number') {
      this.fwModeExpires = m.expires_ms <= 0 ? 0 : Date.now() + (m.expires_ms - m.now_ms);
    }
  }

  async pollSessions(): Promise<void> {
    try {
      const answer = await this.client('get_sessions', {});
      this.sessions = Object.freeze((answer.sessions ?? []).map(mapSession));
    } catch {
      // the last list stays
    }
  }

  async pollGeo(): Promise<void> {
    try {
      const g = await this.client('get_connections', {});
      this.geoData = { countries: g.countries ?? [], home: g.home ?? null };
    } catch {
      // the last value stays
    }
  }

  /** The Signals lens's analytics refresh; a failed one keeps the earlier data, range included. */
  async pollSignals(): Promise<void> {
    const next = await fetchSignalsData(
      this.client,
      this.sigRange,
      () => this.refusedTotal,
      () => this.events,
    );
    if (next) this.sig = next;
  }

  /** The Signals data with the current event list. */
  signals(): SignalsData {
    if (this.sig.history !== this.events) this.sig = Object.freeze({ ...this.sig, history: this.events });
    return this.sig;
  }

  /** Asks for another range: one refresh, then a snapshot; the same range again does nothing. */
  async setSignalsRange(range: AnalyticsRange): Promise<void> {
    if (range === this.sigRange) return;
    this.sigRange = range;
    await this.pollSignals();
    this.emit();
  }

  /** Destinations of the busiest apps: place codes and refused attempts, 4 apps per pass. */
  async enrichCountries(): Promise<void> {
    const start = Date.now();
    if (this.enriching || start - this.enrichAt < enrichGapMs) return;
    const pick = new EnrichPick(start);
    for (const app of this.apps) pick.offer(app, app.total, this.track.get(app.id)?.seen);
    await this.enrichPass(pick.apps, start);
  }

  /** One pass over the chosen apps, one fetch after another; the results reach the next poll. */
  private async enrichPass(candidates: readonly App[], start: number): Promise<void> {
    if (this.enriching || start - this.enrichAt < enrichGapMs) return;
    this.enriching = true;
    this.enrichAt = start;
    try {
      for (const app of candidates) {
        const conns = await fetchAppConnections(app.path, this.client);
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
    let prompts: readonly ServicePrompt[];
    try {
      prompts = (await this.client('get_prompts', {})).prompts ?? [];
    } catch {
      return;
    }
    for (const p of prompts) {
      if (p.kind !== 2 && p.kind !== 3) continue;
      const key = noticeKey(p);
      if (this.noticed.has(key)) continue;
      this.noticed.add(key);
      const n = noticeEvent(p, Date.now());
      if (!n) continue;
      const log = [n.event, ...this.events];
      if (log.length > noticeKeep) log.length = noticeKeep;
      this.events = Object.freeze(log);
      this.logSaver.changed();
      void this.notify(n.title, n.body);
    }
  }

  /** Sign-ins and sign-outs of the session log, once, at the first successful poll. */
  async seedSessionLog(): Promise<void> {
    let entries;
    try {
      entries = (await this.client('get_session_log', { limit: seedLimit })).entries ?? [];
    } catch {
      return;
    }
    if (entries.length === 0) return;
    const log = mergeSessionLog(this.events, entries);
    if (log === this.events) return;
    this.events = Object.freeze(log as ActivityEvent[]);
    this.logSaver.changed();
  }

  // ---- what the domain actions do to the live state (LiveSide) ----------------------------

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

  dropLocally(ids: readonly string[], forgetDerivation: boolean): void {
    const drop = new Set(ids);
    this.apps = Object.freeze(this.apps.filter((a) => !drop.has(a.id)));
    this.pending = Object.freeze(this.pending.filter((p) => !drop.has(p.id)));
    if (forgetDerivation) {
      for (const id of ids) {
        const t = this.track.get(id);
        if (!t) continue;
        if (t.prev !== undefined) this.prevCount--;
        t.prev = undefined;
        t.synced = false;
        t.ccs = noStrings;
        t.refused = 0;
      }
    }
    this.emit();
  }

  takeMissing(): string[] {
    const paths = this.missing;
    this.missing = [];
    return paths;
  }

  setAlert(text: string): void {
    this.fwHealth = Object.freeze({ ...this.fwHealth, error: text });
  }

  beginModeChange(mode: number, seconds: number): number {
    const change = ++this.modeSeq;
    this.fwMode = mode;
    this.fwModeExpires = seconds ? Date.now() + seconds * 1000 : 0;
    this.emit();
    return change;
  }

  endModeChange(change: number): void {
    if (this.modeSeq === change) this.modeSeq = 0;
  }
}

let source: FirewallSource | null = null;

/** The page's one live data source, made by the first call: on the page's service road and settings. */
export function getSource(): FirewallSource {
  source ??= new FirewallSource({
    client: remoteServiceCall,
    settings: { getSetting, setSetting, onFlush: onSettingsFlush },
    notify: notifyDesktop,
  });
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
