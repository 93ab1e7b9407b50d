// The page's event log: lines derived by comparing successive polls, service notices and
// the session log. Pure functions over the log and the derivation state; the live data
// source owns the state and stores the log.
import type { ServicePrompt, SessionLogEntry } from '@ovra/protocol';
import type { App, PendingItem } from './records';
import { num, str } from './records';
import { formatCount } from '../ui/format';

export type ActivityKind = 'new' | 'blocked' | 'allowed' | 'session' | 'dns';

/** One line of the event log. */
export interface ActivityEvent {
  readonly t: string;
  readonly kind: ActivityKind;
  readonly text: string;
  readonly meta: string;
  /** ms since the epoch; absent on service notices. */
  readonly at?: number;
}

export const maxEvents = 2000;
export const noticeKeep = 400;

const two = (n: number) => (n < 10 ? `0${n}` : String(n));

/** Local time of day as hh:mm:ss. */
export function timeText(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export const retentionWindows: Readonly<Record<string, number>> = {
  '24h': 24 * 3600_000,
  '7d': 7 * 86400_000,
  '30d': 30 * 86400_000,
  '90d': 90 * 86400_000,
};

export function retentionMs(key: unknown): number {
  return (typeof key === 'string' && retentionWindows[key]) || retentionWindows['30d']!;
}

/** Drops events whose time is older than the window; events without a time stay. */
export function pruneEvents(log: readonly ActivityEvent[], now: number, windowMs: number): readonly ActivityEvent[] {
  const cutoff = now - windowMs;
  let i = 0;
  for (; i < log.length; i++) {
    const at = log[i]!.at;
    if (typeof at === 'number' && at < cutoff) break;
  }
  if (i === log.length) return log;
  return log.filter((e) => typeof e.at !== 'number' || e.at >= cutoff);
}

export interface PrevEntry {
  verdict: string;
  refused: number;
}

export interface RefusalRun {
  since: number;
  total: number;
}

export interface DeriveState {
  prev: Map<string, PrevEntry>;
  refusedRun: Map<string, RefusalRun>;
}

export interface DeriveResult {
  log: readonly ActivityEvent[];
  /** Lines were added (the log is then stored). */
  added: boolean;
}

type Found = Omit<ActivityEvent, 't' | 'at'>;

/**
 * One poll's event derivation, fed one record at a time in list order by whoever walks
 * the lists (the live data source does it in its one pass over the answer).
 */
export class EventPass {
  private out: readonly ActivityEvent[];
  private copied = false;
  private readonly fromApps: Found[] = [];
  private readonly fromPending: Found[] = [];

  /**
   * `first` is true on the first poll after the page loaded (no record known yet): then
   * nothing is reported and the state is only recorded.
   */
  constructor(
    log: readonly ActivityEvent[],
    private readonly first: boolean,
    private readonly now: number,
    private readonly refusedRun: Map<string, RefusalRun>,
    private readonly refusalWindowMs: number,
  ) {
    this.out = log;
  }

  /** Compares an app with its state of the last poll; gives its state for the next one. */
  app(app: App, s: PrevEntry | undefined): PrevEntry {
    const v = app.blockedHits;
    if (s === undefined) {
      if (!this.first) this.fromApps.push({ kind: 'new', text: `${app.name} started talking`, meta: app.vendor });
      return { verdict: app.verdict, refused: v };
    }
    if (s.verdict !== app.verdict) {
      this.fromApps.push({
        kind: app.verdict === 'blocked' ? 'blocked' : 'allowed',
        text: `${app.name} is now ${app.verdict}`,
        meta: app.path,
      });
    }
    if (v > s.refused) this.refusals(app, v - s.refused);
    s.verdict = app.verdict;
    s.refused = v;
    return s;
  }

  /**
   * New refusals of an app: the first of a run adds a line; later ones within the refusal
   * window of the run's start update that line's count and rate instead of adding lines.
   */
  private refusals(app: App, d: number): void {
    const now = this.now;
    const run = this.refusedRun.get(app.id);
    if (!run || now - run.since >= this.refusalWindowMs) {
      this.refusedRun.set(app.id, { since: now, total: d });
      this.fromApps.push({ kind: 'blocked', text: `${app.name} refused ${d}`, meta: 'blocked · retrying' });
      return;
    }
    run.total += d;
    const head = `${app.name} refused `;
    const i = this.out.findIndex((e) => e.kind === 'blocked' && e.text.startsWith(head));
    if (i < 0) return;
    const secs = Math.max(1, Math.floor((now - run.since) / 1000));
    if (!this.copied) {
      this.out = this.out.slice();
      this.copied = true;
    }
    (this.out as ActivityEvent[])[i] = {
      ...this.out[i]!,
      text: head + formatCount(run.total),
      meta: `blocked · ${Math.round(run.total / secs)}/s`,
    };
  }

  /** A pending item seen for the first time is announced; gives its state. */
  pending(item: PendingItem, s: PrevEntry | undefined): PrevEntry {
    if (s !== undefined) return s;
    if (!this.first)
      this.fromPending.push({ kind: 'new', text: `${item.name} is waiting for a decision`, meta: item.vendor });
    return { verdict: 'pending', refused: 0 };
  }

  /** The log after this poll: new lines in front (apps first, then pending items), at most 2000. */
  finish(): DeriveResult {
    const found = this.fromApps.concat(this.fromPending);
    if (found.length === 0) return { log: this.out, added: false };
    const now = this.now;
    const t = timeText(now);
    const fresh: ActivityEvent[] = found.map((e) => ({ t, kind: e.kind, text: e.text, meta: e.meta, at: now }));
    const merged = fresh.concat(this.out);
    if (merged.length > maxEvents) merged.length = maxEvents;
    return { log: merged, added: true };
  }
}

/**
 * Compares the new lists with the state of the previous poll, kept in `state.prev`. The
 * first poll after the page loaded (no state yet) reports nothing and only records.
 */
export function deriveEvents(
  state: DeriveState,
  log: readonly ActivityEvent[],
  apps: readonly App[],
  pending: readonly PendingItem[],
  now: number,
  refusalWindowMs: number,
): DeriveResult {
  const pass = new EventPass(log, state.prev.size === 0, now, state.refusedRun, refusalWindowMs);
  for (const app of apps) state.prev.set(app.id, pass.app(app, state.prev.get(app.id)));
  for (const item of pending) state.prev.set(item.id, pass.pending(item, state.prev.get(item.id)));
  return pass.finish();
}

export interface NoticeEvent {
  event: ActivityEvent;
  title: string;
  body: string;
}

/** Notice key of a service prompt: its path, an at sign and its first-seen time. */
export const noticeKey = (p: ServicePrompt) => `${str(p.path)}@${num(p.first_seen_ms)}`;

/** The line and desktop notification of an application-changed (2) or session (3) notice. */
export function noticeEvent(p: ServicePrompt, now: number): NoticeEvent | null {
  const name = str(p.name);
  const detail = str(p.detail);
  const t = timeText(now);
  if (p.kind === 3) {
    return { event: { t, kind: 'session', text: name, meta: detail }, title: `Ovra · ${name}`, body: detail };
  }
  if (p.kind === 2) {
    const line = (detail || 'application info changed').split('\n')[0]!.replace(/\r$/, '');
    return {
      event: { t, kind: 'new', text: `${name} changed · ${line}`, meta: str(p.path) },
      title: 'Ovra · application changed',
      body: `${name}: ${line}`,
    };
  }
  return null;
}

/** A sign-in or sign-out of the session log as a line of the event log. */
export function sessionLogEvent(e: SessionLogEntry): ActivityEvent {
  const at = num(e.at);
  const name = str(e.client_name);
  const ip = str(e.client_ip);
  const meta = name || ip ? `from ${[name, ip].filter(Boolean).join(' ')}` : `session ${num(e.session_id)}`;
  return {
    at,
    t: timeText(at),
    kind: 'session',
    text: `${e.remote === true ? 'RDP' : 'Local'} ${e.logon === true ? 'sign-in' : 'sign-out'}: ${str(e.user)}`,
    meta,
  };
}

/**
 * Adds the session log's lines that the log does not hold yet (same time text and line),
 * then orders the log newest first (lines without a time last, ties in their order).
 */
export function mergeSessionLog(
  log: readonly ActivityEvent[],
  entries: readonly SessionLogEntry[],
): readonly ActivityEvent[] {
  const seen = new Set(log.map((e) => `${e.t}|${e.text}`));
  const fresh = entries.map(sessionLogEvent).filter((e) => !seen.has(`${e.t}|${e.text}`));
  if (fresh.length === 0) return log;
  const all = log.concat(fresh);
  const at = (e: ActivityEvent) => (typeof e.at === 'number' ? e.at : 0);
  all.sort((a, b) => at(b) - at(a));
  if (all.length > maxEvents) all.length = maxEvents;
  return all;
}

/** The stored log as read back: only well-formed lines. */
export function storedEvents(v: unknown): readonly ActivityEvent[] {
  if (!Array.isArray(v)) return [];
  return v.filter(
    (e): e is ActivityEvent =>
      typeof e === 'object' &&
      e !== null &&
      typeof e.text === 'string' &&
      typeof e.t === 'string' &&
      typeof e.kind === 'string',
  );
}
