// Page-side records of the live data source and their derivation from the service's
// records (read against the contract where they enter). Everything here is a pure function
// of its inputs.
import { KERNEL_UDP_PREFIX, type ServiceApp, type ServicePrompt, type ServiceSession } from '@ovra/protocol';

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
  /** From the connection request; undefined without one (as are the trigger and first-seen members). */
  readonly outbound: boolean | undefined;
  readonly triggerName: string | undefined;
  readonly triggerPath: string | undefined;
  readonly triggerPid: number | undefined;
  readonly firstSeenMs: number | undefined;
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
  /** When each sample was taken, on `sampleClock`. */
  times: number[];
  /** `performance.now()` of the newest sample. */
  lastPush: number;
  intervalMs: number;
}

/**
 * The one clock of the live samples and of both ribbon painters: the page's time origin
 * plus its monotonic clock, in ms (an epoch-like number). The wall clock (`Date.now()`)
 * jumps when it is set and runs on through a suspend while the monotonic clock stops, so
 * samples stamped by it would land off the painters' time axis after either.
 */
export const sampleClock = (): number => performance.timeOrigin + performance.now();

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

export const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
export const str = (v: unknown): string => (typeof v === 'string' ? v : '');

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

const minutesText: string[] = [];
const hoursText: string[] = [];
const daysText = new Map<number, string>();

/** How long ago an app last used the network; both arguments in seconds since the epoch. */
export function formatSince(lastSeen: number | undefined, now: number): string {
  const seen = num(lastSeen);
  if (seen === 0) return 'never';
  const d = Math.max(0, now - seen);
  if (d < 90) return 'just now';
  // the texts are kept, so that a poll of thousands of apps makes no new strings for them
  if (d < 3600) {
    const m = Math.round(d / 60);
    return (minutesText[m] ??= `${m}m`);
  }
  if (d < 86400) {
    const h = Math.round(d / 3600);
    return (hoursText[h] ??= `${h}h`);
  }
  const n = Math.round(d / 86400);
  let text = daysText.get(n);
  if (text === undefined) {
    text = `${n}d`;
    if (daysText.size < 10000) daysText.set(n, text);
  }
  return text;
}

/**
 * The latest answer clock from `now` on at which `formatSince(lastSeen, ·)` still gives
 * `text`, its text at `now` (to the whole second of the text's step, or `now` itself when
 * that cannot be shown). A text holds at every clock between two that give it, as each text
 * is made for one span of ages, so the text at the end of the span is the one check needed:
 * the poll keeps an app's "last seen" text while the clock stays within the span instead of
 * making it again at every poll.
 */
export function sinceUntil(lastSeen: number | undefined, now: number, text: string): number {
  const seen = num(lastSeen);
  // "never" is for good; a year ahead is as good and keeps the clocks whole numbers
  if (seen === 0) return now + 365 * 86400;
  const d = Math.max(0, now - seen);
  let end: number;
  if (d < 90) end = 89;
  else if (d < 3600) end = Math.min(3599, 60 * Math.round(d / 60) + 29);
  else if (d < 86400) end = Math.min(86399, 3600 * Math.round(d / 3600) + 1799);
  else end = 86400 * Math.round(d / 86400) + 43199;
  const until = seen + end;
  return until >= now && formatSince(lastSeen, until) === text ? until : now;
}

export function connectionCountText(n: number): string {
  return `${n} connection${n === 1 ? '' : 's'}`;
}

/** True for an entry of the app list that waits for a decision and may be offered for one. */
export function isPendingEntry(a: ServiceApp): boolean {
  return a.verdict === 0 && a.informational !== true && !str(a.path).startsWith(KERNEL_UDP_PREFIX);
}

/** True for an entry shown as an app: decided (or informational) and its file still present. */
export function isAppEntry(a: ServiceApp): boolean {
  return (a.verdict !== 0 || a.informational === true) && a.exe_missing !== true;
}

/** `entryKind` of an entry waiting for a decision (`isPendingEntry`). */
export const pendingEntry = 1;
/** `entryKind` of an entry shown as an app (`isAppEntry`). */
export const appEntry = 2;

/** `pendingEntry`, `appEntry` or 0 (neither): both checks in one call for the poll's walk. */
export function entryKind(a: ServiceApp): number {
  if (isPendingEntry(a)) return pendingEntry;
  return isAppEntry(a) ? appEntry : 0;
}

export const noStrings: readonly string[] = Object.freeze([]);

function stringList(v: unknown): readonly string[] {
  if (!Array.isArray(v) || v.length === 0) return noStrings;
  return v.every((x) => typeof x === 'string') ? (v as string[]) : v.filter((x) => typeof x === 'string');
}

function sameStrings(a: readonly string[], b: readonly string[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** A list of 22 zeros, packed (no holes), for a new rate history. */
export function zeroHist(): number[] {
  const h: number[] = [];
  for (let i = 0; i < histLength; i++) h.push(0);
  return h;
}

/** The verdict text of an app's record: `blocked` is its verdict, `rin` and `rout` its shown rates. */
function appVerdict(a: ServiceApp, blocked: boolean, rin: number, rout: number): VerdictText {
  if (a.informational === true) return 'quiet';
  if (blocked) return 'blocked';
  if (rin + rout > 0 || a.active === true) return 'allowed';
  return 'quiet';
}

/**
 * `App` of a service record; `now` is the answer's clock in seconds. The destinations' place
 * codes, refusal count and rate history come from the source's enrichment and history.
 * When `reuse` shows exactly the same fields (the same history list), it is returned itself,
 * so that a poll of an unchanged app makes no new object.
 */
export function mapServiceApp(
  a: ServiceApp,
  now: number,
  hist: number[] = zeroHist(),
  ccs: readonly string[] = noStrings,
  blockedHits = 0,
  reuse?: App,
): App {
  let path = str(a.path);
  const blocked = a.verdict === 2;
  const rin = wholeRate(a.rate_in);
  const rout = wholeRate(a.rate_out);
  const down = blocked ? 0 : rin;
  const up = blocked ? 0 : rout;
  const verdict = appVerdict(a, blocked, rin, rout);
  let name = str(a.name);
  let vendor = vendorLabel(a);
  const sig = signatureState(a);
  const total = num(a.bytes_in) + num(a.bytes_out);
  const hosts = num(a.connections);
  const since = formatSince(a.last_seen, now);
  const restrictedIps = num(a.restricted_ips);
  let restrictedIpAddresses = stringList(a.restricted_addresses);
  const system = a.system === true;
  let family = str(a.family) || path;
  if (reuse !== undefined) {
    if (sameStrings(reuse.restrictedIpAddresses, restrictedIpAddresses))
      restrictedIpAddresses = reuse.restrictedIpAddresses;
    if (sameStrings(reuse.ccs, ccs)) ccs = reuse.ccs;
    if (
      reuse.id === path &&
      reuse.name === name &&
      reuse.vendor === vendor &&
      reuse.sig === sig &&
      reuse.verdict === verdict &&
      reuse.down === down &&
      reuse.up === up &&
      reuse.total === total &&
      reuse.hosts === hosts &&
      reuse.since === since &&
      reuse.blockedHits === blockedHits &&
      reuse.restrictedIps === restrictedIps &&
      reuse.system === system &&
      reuse.family === family &&
      reuse.hist === hist &&
      reuse.ccs === ccs &&
      reuse.restrictedIpAddresses === restrictedIpAddresses
    ) {
      return reuse;
    }
    // A changed record keeps the texts that read the same: not those of the fresh answer,
    // which can then be freed whole.
    if (reuse.path === path) path = reuse.path;
    if (reuse.name === name) name = reuse.name;
    if (reuse.vendor === vendor) vendor = reuse.vendor;
    if (reuse.family === family) family = reuse.family;
  }
  return {
    id: path,
    name,
    path,
    vendor,
    sig,
    verdict,
    down,
    up,
    total,
    hosts,
    ccs,
    since,
    hist,
    blockedHits,
    restrictedIps,
    restrictedIpAddresses,
    system,
    family,
  };
}

/**
 * What an app's record was made of: the members of the service record (as they came), the
 * destinations' results and the "last seen" text with the clocks it holds for (see
 * `sinceUntil`), and of the record its rate (down + up),
 * total and whether it is blocked. A service record with the same members maps to a record
 * that reads the same, so a poll can keep that record without mapping the answer or reading
 * the record. Only strings and numbers are kept, never the answer's objects.
 */
export interface AppInputs {
  inName: string | undefined;
  inVerdict: number | undefined;
  inInformational: boolean | undefined;
  inSigned: boolean | undefined;
  inSigner: string | undefined;
  inPublisher: string | undefined;
  inRateIn: number | undefined;
  inRateOut: number | undefined;
  inActive: boolean | undefined;
  inBytesIn: number | undefined;
  inBytesOut: number | undefined;
  inConnections: number | undefined;
  inRestrictedIps: number | undefined;
  inSystem: boolean | undefined;
  inFamily: string | undefined;
  inAddresses: readonly string[];
  inCcs: readonly string[];
  inRefused: number;
  inLastSeen: number | undefined;
  /** The answer clocks (from, to, both included) over which the record's `since` text is that of `inLastSeen`. */
  sinceFrom: number;
  sinceTo: number;
  rate: number;
  total: number;
  blocked: boolean;
}

/**
 * True when `mapServiceApp(a, now, hist, ccs, blockedHits)` would make the record that `k`
 * was noted from (by `noteAppInputs`, with the same history list), or one that differs from
 * it only by the rates (see `sameRates`): every other member of `a` as it was, the same
 * destinations' results, and the same "last seen" time at a clock for which its text holds.
 */
export function sameAppInputsBesideRates(
  k: AppInputs,
  a: ServiceApp,
  now: number,
  ccs: readonly string[],
  blockedHits: number,
): boolean {
  return (
    a.name === k.inName &&
    a.verdict === k.inVerdict &&
    a.bytes_in === k.inBytesIn &&
    a.bytes_out === k.inBytesOut &&
    a.connections === k.inConnections &&
    a.informational === k.inInformational &&
    a.signed === k.inSigned &&
    a.signer === k.inSigner &&
    a.publisher === k.inPublisher &&
    a.active === k.inActive &&
    a.restricted_ips === k.inRestrictedIps &&
    a.system === k.inSystem &&
    a.family === k.inFamily &&
    ccs === k.inCcs &&
    blockedHits === k.inRefused &&
    a.last_seen === k.inLastSeen &&
    now >= k.sinceFrom &&
    now <= k.sinceTo &&
    sameStrings(stringList(a.restricted_addresses), k.inAddresses)
  );
}

/** True when `a` brings the rates that `k` was noted from. */
export function sameRates(k: AppInputs, a: ServiceApp): boolean {
  return a.rate_in === k.inRateIn && a.rate_out === k.inRateOut;
}

/**
 * The record that `mapServiceApp(a, …)` makes for a service record that brings what `app`
 * was made of but its rates (`sameAppInputsBesideRates`): `app` itself when it reads the
 * same, else `app` with the new rates and verdict. Quicker than mapping the whole answer,
 * for the apps whose traffic changes at every poll.
 */
export function withRates(app: App, a: ServiceApp): App {
  const blocked = a.verdict === 2;
  const rin = wholeRate(a.rate_in);
  const rout = wholeRate(a.rate_out);
  const down = blocked ? 0 : rin;
  const up = blocked ? 0 : rout;
  // the other members as they were, the same shown rates give the same verdict
  if (down === app.down && up === app.up) return app;
  // written out, not spread from `app`: a spread copy took the poll's records off their one
  // shape and made the whole poll about a third slower
  const verdict = appVerdict(a, blocked, rin, rout);
  return {
    id: app.id,
    name: app.name,
    path: app.path,
    vendor: app.vendor,
    sig: app.sig,
    verdict,
    down,
    up,
    total: app.total,
    hosts: app.hosts,
    ccs: app.ccs,
    since: app.since,
    hist: app.hist,
    blockedHits: app.blockedHits,
    restrictedIps: app.restrictedIps,
    restrictedIpAddresses: app.restrictedIpAddresses,
    system: app.system,
    family: app.family,
  };
}

/** Notes in `k` the rates of `a`, which made `app` by `withRates`. */
export function noteRates(k: AppInputs, a: ServiceApp, app: App): void {
  k.inRateIn = a.rate_in;
  k.inRateOut = a.rate_out;
  k.rate = app.down + app.up;
}

/**
 * Notes in `k` what `app` was made of: `mapServiceApp(a, now, …)` gave it; the texts
 * already held are kept.
 */
export function noteAppInputs(k: AppInputs, a: ServiceApp, now: number, app: App): void {
  k.inName = a.name === k.inName ? k.inName : a.name === app.name ? app.name : a.name;
  k.inVerdict = a.verdict;
  k.inInformational = a.informational;
  k.inSigned = a.signed;
  k.inSigner = a.signer === k.inSigner ? k.inSigner : a.signer;
  k.inPublisher = a.publisher === k.inPublisher ? k.inPublisher : a.publisher;
  k.inRateIn = a.rate_in;
  k.inRateOut = a.rate_out;
  k.inActive = a.active;
  k.inBytesIn = a.bytes_in;
  k.inBytesOut = a.bytes_out;
  k.inConnections = a.connections;
  k.inRestrictedIps = a.restricted_ips;
  k.inSystem = a.system;
  k.inFamily = a.family === k.inFamily ? k.inFamily : a.family === app.family ? app.family : a.family;
  k.inAddresses = app.restrictedIpAddresses;
  k.inCcs = app.ccs;
  k.inRefused = app.blockedHits;
  k.inLastSeen = a.last_seen;
  k.sinceFrom = now;
  k.sinceTo = sinceUntil(a.last_seen, now, app.since);
  k.rate = app.down + app.up;
  k.total = app.total;
  k.blocked = app.verdict === 'blocked';
}

/** A new record with the same fields (its history moved on in place, so views must draw it again). */
export function copyApp(a: App): App {
  return {
    id: a.id,
    name: a.name,
    path: a.path,
    vendor: a.vendor,
    sig: a.sig,
    verdict: a.verdict,
    down: a.down,
    up: a.up,
    total: a.total,
    hosts: a.hosts,
    ccs: a.ccs,
    since: a.since,
    hist: a.hist,
    blockedHits: a.blockedHits,
    restrictedIps: a.restrictedIps,
    restrictedIpAddresses: a.restrictedIpAddresses,
    system: a.system,
    family: a.family,
  };
}

/**
 * True when two service records of an app read the same in every member that its `App`
 * is made of (lists compared by their items). The poll does not keep the answers to compare
 * them (it compares each answer with the records, see `mapServiceApp`); this is the least
 * work a poll of unchanged records could do, the poll benchmark's floor.
 */
export function sameServiceApp(a: ServiceApp, b: ServiceApp): boolean {
  if (
    a.path !== b.path ||
    a.name !== b.name ||
    a.verdict !== b.verdict ||
    a.informational !== b.informational ||
    a.signed !== b.signed ||
    a.signer !== b.signer ||
    a.publisher !== b.publisher ||
    a.rate_in !== b.rate_in ||
    a.rate_out !== b.rate_out ||
    a.active !== b.active ||
    a.bytes_in !== b.bytes_in ||
    a.bytes_out !== b.bytes_out ||
    a.connections !== b.connections ||
    a.last_seen !== b.last_seen ||
    a.restricted_ips !== b.restricted_ips ||
    a.system !== b.system ||
    a.family !== b.family ||
    a.exe_missing !== b.exe_missing
  ) {
    return false;
  }
  const x = a.restricted_addresses;
  const y = b.restricted_addresses;
  if (x === y) return true;
  if (!Array.isArray(x) || !Array.isArray(y) || x.length !== y.length) return false;
  for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return false;
  return true;
}

/**
 * Moves a rate history on by one value in place (the oldest drops out). Returns true when
 * the list reads the same afterwards (every value already was the new one).
 */
export function pushHist(hist: number[], rate: number): boolean {
  let same = true;
  const last = hist.length - 1;
  for (let i = 0; i < last; i++) {
    if (hist[i] !== rate) same = false;
    hist[i] = hist[i + 1]!;
  }
  if (hist[last] !== rate) same = false;
  hist[last] = rate;
  return same;
}

/**
 * `PendingItem` of a waiting app; `request` is the first listed connection request (kind 0)
 * with the same path, when there is one. Every item has the same members; those that the
 * request does not give are undefined. `reuse` is returned itself when nothing differs.
 */
export function toPendingItem(a: ServiceApp, request?: ServicePrompt, reuse?: PendingItem): PendingItem {
  const path = str(a.path);
  const name = str(a.name);
  const vendor = vendorLabel(a);
  const sig = signatureState(a);
  let dest: string;
  let outbound: boolean | undefined;
  let triggerName: string | undefined;
  let triggerPath: string | undefined;
  let triggerPid: number | undefined;
  let firstSeenMs: number | undefined;
  if (request) {
    outbound = request.outbound === true;
    dest = `${outbound ? 'Outgoing' : 'Incoming'} ${str(request.remote_ip)}:${num(request.remote_port)}`;
    triggerName = str(request.trigger_name) || undefined;
    triggerPath = str(request.trigger_path) || undefined;
    triggerPid = num(request.trigger_pid) || undefined;
    firstSeenMs = num(request.first_seen_ms) || undefined;
  } else {
    dest = connectionCountText(num(a.connections));
  }
  if (
    reuse !== undefined &&
    reuse.id === path &&
    reuse.name === name &&
    reuse.vendor === vendor &&
    reuse.sig === sig &&
    reuse.dest === dest &&
    reuse.outbound === outbound &&
    reuse.triggerName === triggerName &&
    reuse.triggerPath === triggerPath &&
    reuse.triggerPid === triggerPid &&
    reuse.firstSeenMs === firstSeenMs
  ) {
    return reuse;
  }
  return {
    id: path,
    name,
    path,
    vendor,
    sig,
    cc: '',
    dest,
    outbound,
    triggerName,
    triggerPath,
    triggerPid,
    firstSeenMs,
  };
}

/**
 * What a pending item was made of: the members of the service record and of its connection
 * request that `toPendingItem` reads, as they came (`request` false: there was none). The
 * same members make an item that reads the same, so a poll can keep the item without
 * making its texts again. Only strings, numbers and flags are kept, never the answers' objects.
 */
export interface PendingInputs {
  name: string | undefined;
  signed: boolean | undefined;
  signer: string | undefined;
  publisher: string | undefined;
  connections: number | undefined;
  request: boolean;
  outbound: boolean | undefined;
  remoteIp: string | undefined;
  remotePort: number | undefined;
  triggerName: string | undefined;
  triggerPath: string | undefined;
  triggerPid: number | undefined;
  firstSeenMs: number | undefined;
}

/**
 * True when `toPendingItem(a, request)` would make the item that `k` was noted from (by
 * `notePendingInputs`, for a record of the same path).
 */
export function samePendingInputs(k: PendingInputs, a: ServiceApp, request: ServicePrompt | undefined): boolean {
  if (
    a.name !== k.name ||
    a.signed !== k.signed ||
    a.signer !== k.signer ||
    a.publisher !== k.publisher ||
    (request === undefined) === k.request
  ) {
    return false;
  }
  if (request === undefined) return a.connections === k.connections;
  return (
    request.outbound === k.outbound &&
    request.remote_ip === k.remoteIp &&
    request.remote_port === k.remotePort &&
    request.trigger_name === k.triggerName &&
    request.trigger_path === k.triggerPath &&
    request.trigger_pid === k.triggerPid &&
    request.first_seen_ms === k.firstSeenMs
  );
}

/**
 * What `item` was made of (`toPendingItem(a, request)` gave it); the texts that `k`, the
 * item's earlier inputs, already holds are kept.
 */
export function notePendingInputs(
  k: PendingInputs | undefined,
  a: ServiceApp,
  request: ServicePrompt | undefined,
  item: PendingItem,
): PendingInputs {
  const held = (v: string | undefined, was: string | undefined) => (v === was ? was : v);
  return {
    name: held(a.name, a.name === item.name ? item.name : k?.name),
    signed: a.signed,
    signer: held(a.signer, k?.signer),
    publisher: held(a.publisher, k?.publisher),
    connections: a.connections,
    request: request !== undefined,
    outbound: request?.outbound,
    remoteIp: held(request?.remote_ip, k?.remoteIp),
    remotePort: request?.remote_port,
    triggerName: held(request?.trigger_name, k?.triggerName),
    triggerPath: held(request?.trigger_path, k?.triggerPath),
    triggerPid: request?.trigger_pid,
    firstSeenMs: request?.first_seen_ms,
  };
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
