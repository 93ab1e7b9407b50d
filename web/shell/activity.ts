// The page's event log: lines derived by comparing successive polls, service notices and
// the session log. Pure functions over the log and the derivation state; the live data
// source owns the state and stores the log.
import type { ServicePrompt, SessionLogEntry } from './catalogue';
import type { App, PendingItem } from './records';
import { num, str } from './records';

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

const grouping = new Intl.NumberFormat('en-US');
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

/**
 * Compares the new lists with the state of the previous poll. The first poll after the page
 * loaded (no state yet) reports nothing and only records. A burst of refusals from one app
 * within the refusal window is one line whose count and rate are updated in place.
 */
export function deriveEvents(
  state: DeriveState,
  log: readonly ActivityEvent[],
  apps: readonly App[],
  pending: readonly PendingItem[],
  now: number,
  refusalWindowMs: number,
): DeriveResult {
  const first = state.prev.size === 0;
  const found: Omit<ActivityEvent, 't' | 'at'>[] = [];
  let out = log;
  let copied = false;
  for (const app of apps) {
    const s = state.prev.get(app.id);
    const v = app.blockedHits;
    if (!s) {
      if (!first) found.push({ kind: 'new', text: `${app.name} started talking`, meta: app.vendor });
      state.prev.set(app.id, { verdict: app.verdict, refused: v });
      continue;
    }
    if (s.verdict !== app.verdict) {
      found.push({
        kind: app.verdict === 'blocked' ? 'blocked' : 'allowed',
        text: `${app.name} is now ${app.verdict}`,
        meta: app.path,
      });
    }
    if (v > s.refused) {
      const d = v - s.refused;
      const run = state.refusedRun.get(app.id);
      if (!run || now - run.since >= refusalWindowMs) {
        state.refusedRun.set(app.id, { since: now, total: d });
        found.push({ kind: 'blocked', text: `${app.name} refused ${d}`, meta: 'blocked · retrying' });
      } else {
        run.total += d;
        const head = `${app.name} refused `;
        const i = out.findIndex((e) => e.kind === 'blocked' && e.text.startsWith(head));
        if (i >= 0) {
          const secs = Math.max(1, Math.floor((now - run.since) / 1000));
          if (!copied) {
            out = out.slice();
            copied = true;
          }
          (out as ActivityEvent[])[i] = {
            ...out[i]!,
            text: head + grouping.format(run.total),
            meta: `blocked · ${Math.round(run.total / secs)}/s`,
          };
        }
      }
    }
    s.verdict = app.verdict;
    s.refused = v;
  }
  for (const item of pending) {
    if (state.prev.has(item.id)) continue;
    if (!first) found.push({ kind: 'new', text: `${item.name} is waiting for a decision`, meta: item.vendor });
    state.prev.set(item.id, { verdict: 'pending', refused: 0 });
  }
  if (found.length === 0) return { log: out, added: false };
  const t = timeText(now);
  const fresh: ActivityEvent[] = found.map((e) => ({ t, kind: e.kind, text: e.text, meta: e.meta, at: now }));
  const merged = fresh.concat(out);
  if (merged.length > maxEvents) merged.length = maxEvents;
  return { log: merged, added: true };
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
export function mergeSessionLog(log: readonly ActivityEvent[], entries: readonly SessionLogEntry[]): readonly ActivityEvent[] {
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
      typeof e === 'object' && e !== null && typeof e.text === 'string' && typeof e.t === 'string' && typeof e.kind === 'string',
  );
}
