// The Fleet lens's rules: join codes, the invite countdown, local display names, and how a
// member's row reads (addresses, status, latency). Member records come from other PCs: the
// client has read them against the contract, and every field is shown as text only.
import { FIREWALL_MODE_NAMES, isRecord, type FleetMember, type FleetPeers } from '@ovra/protocol';
import { modeOptions } from '../../../decisions/posture';

export const fleetNamesKey = 'ovra.fleetNames';
export const fleetNameMax = 40;
export const fleetPeersEveryMs = 15000;

/** Mode labels by `FirewallMode` number. */
export const modeLabelsByNumber: readonly string[] = FIREWALL_MODE_NAMES.map(
  (name) => modeOptions.find(([key]) => key === name)?.[1] ?? name,
);

// ---------------------------------------------------------------- join codes

/** Upper case, no blanks or dashes, one leading "OVRA" removed. */
export function normaliseJoinCode(text: string): string {
  const bare = text.toUpperCase().replace(/[\s-]/g, '');
  return bare.startsWith('OVRA') ? bare.slice(4) : bare;
}

export function isValidJoinCode(text: string): boolean {
  return /^[0-9A-F]{16}$/.test(normaliseJoinCode(text));
}

// ------------------------------------------------------------------ countdown

export function secondsLeft(expires: number, now: number): number {
  return Math.max(0, Math.ceil((expires - now) / 1000));
}

export function countdownText(seconds: number): string {
  if (seconds <= 0) return 'Expired — create a new code';
  return `Expires in ${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

// -------------------------------------------------------------- local names

export type FleetNames = Readonly<Record<string, string>>;

/**
 * The stored names map: a plain object whose every value is text. Anything else (a list,
 * null, a value of another type) reads as no names at all.
 */
export function readFleetNames(v: unknown): FleetNames {
  if (!isRecord(v)) return {};
  const proto = Object.getPrototypeOf(v);
  if (proto !== Object.prototype && proto !== null) return {};
  const entries = Object.entries(v);
  if (entries.some(([, name]) => typeof name !== 'string')) return {};
  return Object.fromEntries(entries) as FleetNames;
}

export function localName(names: FleetNames, machine: string): string {
  return Object.hasOwn(names, machine) ? names[machine]! : '';
}

/** The names map with one member's name set from the edited text, or removed when it is blank. */
export function withFleetName(names: FleetNames, machine: string, text: string): FleetNames {
  const name = text.trim().slice(0, fleetNameMax);
  const next = Object.fromEntries(Object.entries(names).filter(([k]) => k !== machine));
  if (name) next[machine] = name;
  return next;
}

// ------------------------------------------------------------------- members

export interface Member {
  machine: string;
  hostname: string;
  self: boolean;
  online: boolean;
  remoteDisabled: boolean;
  master: boolean;
  version: string;
  ip: string;
  publicIp: string;
  rtt: number | null;
  status: { mode: unknown; apps: number | null; blocked: number } | null;
  resources: { cpu: number | null; ramUsed: number; ramTotal: number } | null;
}

/** A member record in page form; figures another PC did not send read as null (or 0 for counts). */
export function readMember(m: FleetMember): Member {
  const status = m.status;
  const res = m.resources;
  return {
    machine: m.machine,
    hostname: m.hostname,
    self: m.self,
    online: m.online,
    remoteDisabled: m.remote_disabled,
    master: m.master,
    version: m.version ?? '',
    ip: m.ip,
    publicIp: m.public_ip ?? '',
    rtt: m.rtt_ms ?? null,
    status: status ? { mode: status.mode, apps: status.apps ?? null, blocked: status.blocked ?? 0 } : null,
    resources: res ? { cpu: res.cpu ?? null, ramUsed: res.ram_used ?? 0, ramTotal: res.ram_total ?? 0 } : null,
  };
}

/** The local name, else the host name, else the first 8 characters of the machine id. */
export function memberDisplayName(m: Pick<Member, 'machine' | 'hostname'>, names: FleetNames): string {
  return localName(names, m.machine) || m.hostname || m.machine.slice(0, 8);
}

export function addressesText(m: Pick<Member, 'ip' | 'publicIp'>): string {
  return m.publicIp && m.publicIp !== m.ip ? `${m.ip} · ${m.publicIp}` : m.ip;
}

function modeText(mode: unknown): string {
  if (mode === undefined || mode === null) return modeLabelsByNumber[1]!;
  if (typeof mode === 'number' && Number.isInteger(mode) && modeLabelsByNumber[mode] !== undefined)
    return modeLabelsByNumber[mode]!;
  return 'unknown mode';
}

/** The status figures at the right end of a row; empty when the member reports no status. */
export function statusText(m: Pick<Member, 'status' | 'resources'>): string {
  if (!m.status) return '';
  const s = m.status;
  let text = `${modeText(s.mode)} · ${s.apps === null ? '–' : s.apps} apps · ${s.blocked} blocked`;
  const r = m.resources;
  if (r && r.cpu !== null) text += ` · CPU ${Math.round(r.cpu)}%`;
  if (r && r.ramTotal !== 0) text += ` · RAM ${Math.round((100 * r.ramUsed) / r.ramTotal)}%`;
  return text;
}

/** Whether this PC may open the member's console. */
export function canOpen(m: Pick<Member, 'online' | 'remoteDisabled'>, manage: boolean): boolean {
  return manage && m.online && !m.remoteDisabled;
}

/** The second line of a managed member that cannot be opened. */
export function closedNote(m: Pick<Member, 'online' | 'remoteDisabled'>, manage: boolean): string {
  if (!manage || canOpen(m, manage)) return '';
  return m.remoteDisabled
    ? 'Remote control is turned off for this PC.'
    : 'Offline — it opens again when it reconnects.';
}

/** Round trip this PC → fleet server → that PC, when both legs were measured. */
export function latency(selfRtt: number | null, rtt: number | null): { text: string; color: string } | null {
  if (selfRtt === null || rtt === null) return null;
  const ms = selfRtt + rtt;
  return { text: `~${ms} ms`, color: ms < 300 ? 'var(--accText)' : ms < 700 ? 'var(--warnDeep)' : 'var(--badDeep)' };
}

export interface PeersView {
  /** The fleet, or null when the answer names none. */
  fleet: { name: string; isMaster: boolean } | null;
  members: Member[];
}

/** A fleet_peers answer in page form, or the error it carries. */
export function readPeers(a: FleetPeers): { ok: true; view: PeersView } | { ok: false; error: string } {
  if (!a.success) return { ok: false, error: a.error || 'Could not load the fleet' };
  return {
    ok: true,
    view: {
      fleet: a.fleet ? { name: a.fleet.name, isMaster: a.fleet.is_master } : null,
      members: (a.members ?? []).map(readMember),
    },
  };
}
