// The rules of the Ports lens: which ports a rule's ports text covers, which
// sockets belong to the system, how sockets and rules become the lens's rows,
// which rule covers a row and which app holds it, the tabs and the search, and
// the notes kept per port.

import type { ListeningPort, PortProtocol, PortRule, PortRuleAction } from '@ovra/protocol';
import type { App } from '../../../shell/live/records';

export const portNotesKey = 'ovra.portNotes';
export const rulesPageSize = 60;

/** Well-known names shown beside a port and matched by the search. */
export const portNames: ReadonlyMap<number, string> = new Map([
  [20, 'ftp-data'],
  [21, 'ftp'],
  [22, 'ssh'],
  [23, 'telnet'],
  [25, 'smtp'],
  [53, 'dns'],
  [67, 'dhcp'],
  [68, 'dhcp'],
  [80, 'http'],
  [110, 'pop3'],
  [123, 'ntp'],
  [135, 'rpc'],
  [139, 'netbios'],
  [143, 'imap'],
  [161, 'snmp'],
  [389, 'ldap'],
  [443, 'https'],
  [445, 'smb'],
  [465, 'smtps'],
  [514, 'syslog'],
  [587, 'smtp'],
  [993, 'imaps'],
  [995, 'pop3s'],
  [1433, 'mssql'],
  [1723, 'pptp'],
  [3306, 'mysql'],
  [3389, 'rdp'],
  [5432, 'postgres'],
  [5900, 'vnc'],
  [6379, 'redis'],
  [8080, 'http-alt'],
  [8443, 'https-alt'],
  [27017, 'mongodb'],
]);

export interface PortRow {
  kind: 'socket' | 'rule';
  proto: PortProtocol;
  port: number;
  portLabel: string;
  family: 4 | 6;
  families: number[];
  address: string;
  process: string;
  extra: string[];
  path: string;
  system: boolean;
  inbound: boolean;
  binds: number;
  socket: ListeningPort | null;
  rule: PortRule | null;
}

const digitsOnly = /^\d+$/;

/** A port number written in digits only, else NaN: "-5", "80-", "+8", "1e3" and blanks read as no number. */
function strictPort(text: string): number {
  return digitsOnly.test(text) ? Number(text) : NaN;
}

/** Whether a ports text ("80", "8000-8100,9000") covers the port. */
export function portsTextCovers(text: string, port: number): boolean {
  if (typeof text !== 'string' || text === '') return false;
  for (const raw of text.split(',')) {
    const part = raw.trim();
    const dash = part.indexOf('-', 1);
    if (dash > 0) {
      const low = strictPort(part.slice(0, dash).trim());
      const high = strictPort(part.slice(dash + 1).trim());
      if (low <= port && port <= high) return true;
    } else if (strictPort(part) === port) {
      return true;
    }
  }
  return false;
}

/** A socket without an image path whose process is nameless, System, Idle or "pid N". */
export function isSystemSocket(s: Pick<ListeningPort, 'path' | 'process'>): boolean {
  if (s.path) return false;
  const name = (s.process ?? '').toLowerCase();
  return name === '' || name === 'system' || name === 'idle' || name.startsWith('pid ');
}

/** A port of the dynamic range 49152-65535, from the platform's cryptographic source. */
export function randomDynamicPort(): number {
  const v = new Uint16Array(1);
  crypto.getRandomValues(v);
  return 49152 + (v[0]! % 16384);
}

export const isWildcard = (address: string): boolean => address === '0.0.0.0' || address === '::';

const ruleName = (r: PortRule): string => (r.label || r.name || '').trim();

interface RuleGroup {
  rule: PortRule;
  names: string[];
}

/** Sockets and rules as the lens's rows: the socket rows, then the rule rows. */
export function buildPortRows(sockets: readonly ListeningPort[], rules: readonly PortRule[]): PortRow[] {
  const socketGroups = new Map<string, ListeningPort[]>();
  for (const s of sockets) {
    const key = [s.proto, s.port, (s.path || s.process || '').toLowerCase()].join('\u0000').toLowerCase();
    const group = socketGroups.get(key);
    if (group) group.push(s);
    else socketGroups.set(key, [s]);
  }
  const rows: PortRow[] = [];
  for (const group of socketGroups.values()) {
    let rep = group[0]!;
    for (const s of group.slice(1)) if (isWildcard(s.address)) rep = s;
    const families = [...new Set(group.map((s) => s.family))].sort((a, b) => a - b);
    rows.push({
      kind: 'socket',
      proto: rep.proto,
      port: rep.port,
      portLabel: String(rep.port),
      family: rep.family,
      families,
      address: rep.address,
      process: rep.process || `pid ${rep.pid}`,
      extra: [],
      path: rep.path,
      system: rep.system || isSystemSocket(rep),
      inbound: true,
      binds: group.length,
      socket: rep,
      rule: null,
    });
  }

  const ruleGroups = new Map<string, RuleGroup>();
  for (const r of rules) {
    const key = [r.protocol, r.ports, r.inbound ? 'in' : 'out'].join('\u0000');
    const name = ruleName(r);
    const group = ruleGroups.get(key);
    if (!group) {
      ruleGroups.set(key, { rule: r, names: name ? [name] : [] });
      continue;
    }
    if (name && !group.names.includes(name)) group.names.push(name);
    if (group.rule.allow && !r.allow) group.rule = r;
  }
  const listening = new Set(sockets.map((s) => `${s.proto}/${s.port}`));
  for (const { rule, names } of ruleGroups.values()) {
    if (rule.inbound && listening.has(`${rule.protocol}/${rule.port}`)) continue;
    rows.push({
      kind: 'rule',
      proto: rule.protocol,
      port: rule.port,
      portLabel: rule.ports || String(rule.port),
      family: 4,
      families: [4],
      address: rule.inbound ? 'any local' : 'any remote',
      process: names[0] ?? rule.name,
      extra: names.slice(1),
      path: '',
      system: !rule.ours,
      inbound: rule.inbound,
      binds: 1,
      socket: null,
      rule,
    });
  }
  return rows;
}

/** The rule that covers a row: a rule row's own; for a socket, the first enabled rule of its protocol on its port. */
export function coveringRule(row: PortRow, rules: readonly PortRule[]): PortRule | null {
  if (row.kind === 'rule') return row.rule;
  if (row.port === 0) return null;
  return (
    rules.find(
      (r) => r.enabled && r.protocol === row.proto && (r.port === row.port || portsTextCovers(r.ports, row.port)),
    ) ?? null
  );
}

/** The app whose path is the row's image path, compared in lower case. */
export function linkedApp(row: Pick<PortRow, 'path'>, apps: readonly App[]): App | null {
  if (!row.path) return null;
  const path = row.path.toLowerCase();
  return apps.find((a) => typeof a.path === 'string' && a.path.toLowerCase() === path) ?? null;
}

export type PortScope = 'apps' | 'system' | 'allowed' | 'blocked' | 'unruled' | 'all';
export type PortTab = PortScope | 'mine' | 'windows';

export const portScopes: ReadonlyArray<readonly [PortScope, string]> = [
  ['apps', 'Apps'],
  ['system', 'Windows'],
  ['allowed', 'Allowed'],
  ['blocked', 'Blocked'],
  ['unruled', 'No rule'],
  ['all', 'All'],
];

export const ruleTabs: ReadonlyArray<readonly ['mine' | 'windows', string]> = [
  ['mine', 'Your rules'],
  ['windows', 'In Windows'],
];

export function inScope(scope: PortScope, row: PortRow, cover: PortRule | null): boolean {
  switch (scope) {
    case 'apps':
      return row.kind === 'socket' && !row.system;
    case 'system':
      return row.system || row.kind === 'rule';
    case 'allowed':
      return cover?.allow === true;
    case 'blocked':
      return cover !== null && !cover.allow;
    case 'unruled':
      return cover === null;
    case 'all':
      return true;
  }
}

/** A row's note key: protocol, "/" and port label ("tcp/443", "udp/5000-5010"). */
export const noteKeyOf = (row: Pick<PortRow, 'proto' | 'portLabel'>): string => `${row.proto}/${row.portLabel}`;

export type PortNotes = Readonly<Record<string, string>>;

/** The stored notes map; anything but a plain object of texts reads as no notes. */
export function readPortNotes(value: unknown): PortNotes {
  if (typeof value !== 'object' || value === null || Object.getPrototypeOf(value) !== Object.prototype) return {};
  return Object.values(value).every((v) => typeof v === 'string') ? (value as PortNotes) : {};
}

/** A copy of the map with the key's note set, or removed for an empty note. */
export function withNote(notes: PortNotes, key: string, note: string): PortNotes {
  const next: Record<string, string> = { ...notes };
  if (note) next[key] = note;
  else delete next[key];
  return next;
}

/** Whether a row matches the search text (already trimmed and in lower case). */
export function rowMatches(row: PortRow, text: string, note: string): boolean {
  return (
    row.portLabel.includes(text) ||
    row.process.toLowerCase().includes(text) ||
    row.address.toLowerCase().includes(text) ||
    (portNames.get(row.port) ?? '').includes(text) ||
    note.toLowerCase().includes(text) ||
    row.extra.some((n) => n.toLowerCase().includes(text))
  );
}

export interface ShownRow {
  row: PortRow;
  cover: PortRule | null;
  note: string;
}

/**
 * The rows a filter tab shows: with a search text every row that matches it,
 * whatever the tab; without one the rows of the tab. Ordered by port (port 0
 * last), then protocol.
 */
export function shownRows(rows: readonly ShownRow[], scope: PortScope, search: string): ShownRow[] {
  const text = search.trim().toLowerCase();
  const picked = text
    ? rows.filter((r) => rowMatches(r.row, text, r.note))
    : rows.filter((r) => inScope(scope, r.row, r.cover));
  const order = (p: number) => (p === 0 ? 99999 : p);
  return [...picked].sort((a, b) => order(a.row.port) - order(b.row.port) || a.row.proto.localeCompare(b.row.proto));
}

/** The number of rows each filter tab holds. */
export function scopeCounts(rows: readonly ShownRow[]): Record<PortScope, number> {
  const counts = { apps: 0, system: 0, allowed: 0, blocked: 0, unruled: 0, all: 0 };
  for (const r of rows) for (const [scope] of portScopes) if (inScope(scope, r.row, r.cover)) counts[scope]++;
  return counts;
}

/** The message line after a rule change: "blocked tcp/8080", "removed udp/53"; failures one fixed text. */
export function ruleMessage(ok: boolean, action: PortRuleAction, protocol: string, port: number): string {
  if (!ok) return 'Ovra could not apply that rule';
  return `${action === 'remove' ? 'removed' : action + 'ed'} ${protocol}/${port}`;
}

/** The add form's port: a whole number from 1 to 65535, else null. */
export function formPort(text: string): number | null {
  const n = Number(text);
  return Number.isInteger(n) && n >= 1 && n <= 65535 ? n : null;
}
