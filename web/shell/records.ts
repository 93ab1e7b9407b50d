// Page-side records of the live data source and their derivation from the service's
// records. Everything here is a pure function of its inputs.
import type { ServiceApp, ServicePrompt, ServiceSession } from './catalogue';

export type SignatureState = 'signed' | 'unverified' | 'unsigned';

/** Verdict text of an app: "allowed", "blocked" or "quiet"; an action may set any text until the next poll. */
export type VerdictText = 'allowed' | 'blocked' | 'quiet' | (string & {});

/** An application with a decision. Records are never changed once published, except `hist`. */
export interface App {
  readonly id: string;
  readonly name: string;
  readonly path: string;
  readonly vendor: string;
  readonly sig: SignatureState;
  readonly verdict: VerdictText;
  readonly down: number;
  readonly up: number;
  readonly total: number;
  readonly hosts: number;
  readonly ccs: readonly string[];
  readonly since: string;
  /** The last 22 rates (down + up), oldest first; changed in place by every successful poll. */
  readonly hist: number[];
  readonly blockedHits: number;
  readonly restrictedIps: number;
  readonly restrictedIpAddresses: readonly string[];
  readonly system: boolean;
  readonly family: string;
}

/** An application waiting for a decision. */
export interface PendingItem {
  readonly id: string;
  readonly name: string;
  readonly path: string;
  readonly vendor: string;
  readonly sig: SignatureState;
  readonly cc: string;
  readonly dest: string;
  readonly outbound?: boolean;
  readonly triggerName?: string;
  readonly triggerPath?: string;
  readonly triggerPid?: number;
  readonly firstSeenMs?: number;
}

/** The live figures. */
export interface Pulse {
  readonly down: number;
  readonly up: number;
  readonly conns: number;
  readonly blockedCount: number;
  readonly today: number;
  readonly peak: number;
}

/** The ring of live traffic samples; changed in place, read by the ribbon at its own pace. */
export interface Samples {
  down: number[];
  up: number[];
  times: number[];
  lastPush: number;
  intervalMs: number;
}

export interface EnforcementHealth {
  readonly error: string;
  readonly warning: string;
}

export interface Session {
  readonly user: string;
  readonly remote: boolean;
  readonly clientIp: string;
  readonly clientName: string;
  readonly sessionId: number;
}

export const histLength = 22;
export const kernelUdpPrefix = 'ovra:kernel-udp:';

export const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
export const str = (v: unknown): string => (typeof v === 'string' ? v : '');
export const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
/** A list member of an answer: absent, null or not a list counts as empty; non-objects are dropped. */
export function recordList<T>(v: unknown): T[] {
  if (!Array.isArray(v)) return [];
  for (const x of v) if (!isRecord(x)) return v.filter(isRecord) as T[];
  return v as T[];
}

/** Rate in kbps as shown: rounded to a whole number (halves up), never below 0. */
export const wholeRate = (v: unknown): number => Math.max(0, Math.round(num(v)));

export function vendorLabel(a: Pick<ServiceApp, 'signed' | 'signer' | 'publisher'>): string {
  if (a.signed !== true) return 'no verified publisher';
  return str(a.signer) || str(a.publisher) || 'no publisher';
}

export function signatureState(a: Pick<ServiceApp, 'signed' | 'signer'>): SignatureState {
  if (a.signed !== true) return 'unsigned';
  return str(a.signer) !== '' ? 'signed' : 'unverified';
}

/** How long ago an app last used the network; both arguments in seconds since the epoch. */
export function formatSince(lastSeen: number | undefined, now: number): string {
  const seen = num(lastSeen);
  if (seen === 0) return 'never';
  const d = Math.max(0, now - seen);
  if (d < 90) return 'just now';
  if (d < 3600) return `${Math.round(d / 60)}m`;
  if (d < 86400) return `${Math.round(d / 3600)}h`;
  return `${Math.round(d / 86400)}d`;
}

export function connectionCountText(n: number): string {
  return `${n} connection${n === 1 ? '' : 's'}`;
}

/** True for an entry of the app list that waits for a decision and may be offered for one. */
export function isPendingEntry(a: ServiceApp): boolean {
  return a.verdict === 0 && a.informational !== true && !str(a.path).startsWith(kernelUdpPrefix);
}

/** True for an entry shown as an app: decided (or informational) and its file still present. */
export function isAppEntry(a: ServiceApp): boolean {
  return (a.verdict !== 0 || a.informational === true) && a.exe_missing !== true;
}

const noStrings: readonly string[] = Object.freeze([]);

function stringList(v: unknown): readonly string[] {
  if (!Array.isArray(v) || v.length === 0) return noStrings;
  return v.every((x) => typeof x === 'string') ? (v as string[]) : v.filter((x) => typeof x === 'string');
}

/**
 * `App` of a service record; `now` is the answer's clock in seconds. The destinations' place
 * codes, refusal count and rate history come from the source's enrichment and history maps.
 */
export function mapServiceApp(
  a: ServiceApp,
  now: number,
  hist: number[] = new Array<number>(histLength).fill(0),
  ccs: readonly string[] = noStrings,
  blockedHits = 0,
): App {
  const path = str(a.path);
  const blocked = a.verdict === 2;
  const down = blocked ? 0 : wholeRate(a.rate_in);
  const up = blocked ? 0 : wholeRate(a.rate_out);
  let verdict: VerdictText;
  if (a.informational === true) verdict = 'quiet';
  else if (blocked) verdict = 'blocked';
  else if (wholeRate(a.rate_in) + wholeRate(a.rate_out) > 0 || a.active === true) verdict = 'allowed';
  else verdict = 'quiet';
  return {
    id: path,
    name: str(a.name),
    path,
    vendor: vendorLabel(a),
    sig: signatureState(a),
    verdict,
    down,
    up,
    total: num(a.bytes_in) + num(a.bytes_out),
    hosts: num(a.connections),
    ccs,
    since: formatSince(a.last_seen, now),
    hist,
    blockedHits,
    restrictedIps: num(a.restricted_ips),
    restrictedIpAddresses: stringList(a.restricted_addresses),
    system: a.system === true,
    family: str(a.family) || path,
  };
}

function sameStrings(a: readonly string[], b: readonly string[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** True when two app records show the same thing (the history list is compared by identity). */
export function sameApp(a: App, b: App): boolean {
  return (
    a.id === b.id && a.name === b.name && a.vendor === b.vendor && a.sig === b.sig &&
    a.verdict === b.verdict && a.down === b.down && a.up === b.up && a.total === b.total &&
    a.hosts === b.hosts && a.since === b.since && a.blockedHits === b.blockedHits &&
    a.restrictedIps === b.restrictedIps && a.system === b.system && a.family === b.family &&
    a.hist === b.hist && sameStrings(a.ccs, b.ccs) && sameStrings(a.restrictedIpAddresses, b.restrictedIpAddresses)
  );
}

/**
 * `PendingItem` of a waiting app; `request` is the first listed connection request (kind 0)
 * with the same path, when there is one.
 */
export function toPendingItem(a: ServiceApp, request?: ServicePrompt): PendingItem {
  const path = str(a.path);
  const base = {
    id: path,
    name: str(a.name),
    path,
    vendor: vendorLabel(a),
    sig: signatureState(a),
    cc: '',
    dest: connectionCountText(num(a.connections)),
  };
  if (!request) return base;
  const outbound = request.outbound === true;
  const item: { -readonly [K in keyof PendingItem]: PendingItem[K] } = {
    ...base,
    dest: `${outbound ? 'Outgoing' : 'Incoming'} ${str(request.remote_ip)}:${num(request.remote_port)}`,
    outbound,
  };
  const triggerName = str(request.trigger_name);
  const triggerPath = str(request.trigger_path);
  const triggerPid = num(request.trigger_pid);
  const firstSeenMs = num(request.first_seen_ms);
  if (triggerName) item.triggerName = triggerName;
  if (triggerPath) item.triggerPath = triggerPath;
  if (triggerPid) item.triggerPid = triggerPid;
  if (firstSeenMs) item.firstSeenMs = firstSeenMs;
  return item;
}

const pendingKeys = [
  'id', 'name', 'path', 'vendor', 'sig', 'cc', 'dest', 'outbound',
  'triggerName', 'triggerPath', 'triggerPid', 'firstSeenMs',
] as const satisfies readonly (keyof PendingItem)[];

export function samePending(a: PendingItem, b: PendingItem): boolean {
  for (const k of pendingKeys) if (a[k] !== b[k]) return false;
  return true;
}

/** Paths of apps whose file is gone and that share no family with an app whose file is present. */
export function missingApps(list: readonly ServiceApp[]): string[] {
  const present = new Set<string>();
  for (const a of list) {
    const family = str(a.family);
    if (a.exe_missing !== true && family) present.add(family);
  }
  const out: string[] = [];
  for (const a of list) {
    if (a.exe_missing !== true) continue;
    const family = str(a.family);
    if (!family || !present.has(family)) out.push(str(a.path));
  }
  return out;
}

export function mapSession(s: ServiceSession): Session {
  return {
    user: str(s.user),
    remote: s.remote === true,
    clientIp: str(s.client_ip),
    clientName: str(s.client_name),
    sessionId: num(s.session_id),
  };
}
