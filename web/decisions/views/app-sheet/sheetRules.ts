// The app sheet's rules: the order of destinations, the header's status line, the tiles,
// the sentences of an address block change, and the listening ports of the open app as
// the main window supplies them. Pure functions of their inputs.
import type { ListeningPort, PortRule } from '@ovra/protocol';
import { compareText, formatBytes, formatCount } from '../../../shell/ui/format';
import type { App } from '../../../shell/live/records';
import type { AppDestination } from '../../../tools/lookups';

export const destinationsPreview = 6;

/** Destinations by bytes in plus out, largest first; equal totals by address text. */
export function sheetDestinations(dests: readonly AppDestination[]): AppDestination[] {
  return [...dests].sort((a, b) => b.bytesIn + b.bytesOut - (a.bytesIn + a.bytesOut) || compareText(a.ip, b.ip));
}

export function refusedTotal(dests: readonly AppDestination[]): number {
  let n = 0;
  for (const d of dests) n += d.blocked;
  return n;
}

/** The header's status line and the colour of its dot. */
export function sheetStatus(app: Pick<App, 'verdict' | 'down' | 'up'>): { text: string; dot: string } {
  if (app.verdict === 'blocked') return { text: 'Blocked · every attempt refused', dot: 'var(--bad)' };
  const dot = app.verdict === 'quiet' ? 'var(--tx3)' : 'var(--acc)';
  if (app.verdict === 'allowed' && app.down + app.up > 0) return { text: 'Talking now', dot };
  return { text: 'Allowed · idle', dot };
}

/** The three tiles: Moved, Refused or Hosts, Since. */
export function sheetTiles(app: Pick<App, 'total' | 'hosts' | 'since'>, refused: number): [string, string][] {
  return [
    ['Moved', app.total === 0 ? '—' : formatBytes(app.total)],
    refused > 0 ? ['Refused', formatCount(refused)] : ['Hosts', String(app.hosts)],
    ['Since', app.since],
  ];
}

export type BlockOutcome = 'confirmed' | 'refused' | 'failed';

/** The sentence after an address block (`block` true) or unblock. */
export function addressSentence(ip: string, block: boolean, outcome: BlockOutcome): string {
  if (outcome === 'confirmed') {
    return `${ip} ${block ? 'blocked for all apps on this PC' : 'IP restriction removed; app permissions still apply'}.`;
  }
  if (outcome === 'refused') return `Could not ${block ? 'block' : 'unblock'} ${ip}. No change confirmed.`;
  return `Could not update ${ip}. Reconnect and try again.`;
}

/** The blocked addresses that concern this app: its restricted ones and its destinations'. */
export function appRestricted(
  blockedIps: readonly string[],
  restricted: readonly string[],
  dests: readonly AppDestination[],
): string[] {
  const mine = new Set(restricted);
  for (const d of dests) mine.add(d.ip);
  return blockedIps.filter((ip) => mine.has(ip));
}

export interface AppPort {
  port: number;
  protocol: string;
  blocked: boolean;
}

/**
 * The listening ports of one app: the sockets whose path is the app's (in any letter
 * case), one per protocol and port (a later socket replaces the earlier one's value),
 * blocked when the first enabled rule for that protocol and port does not allow; by port.
 */
export function appPortsOf(sockets: readonly ListeningPort[], rules: readonly PortRule[], appPath: string): AppPort[] {
  const want = appPath.toLowerCase();
  const byKey = new Map<string, AppPort>();
  for (const s of sockets) {
    if (typeof s.path !== 'string' || s.path.toLowerCase() !== want || want === '') continue;
    const rule = rules.find((r) => r.enabled === true && r.protocol === s.proto && r.port === s.port);
    byKey.set(`${s.proto}/${s.port}`, { port: s.port, protocol: s.proto, blocked: !!rule && rule.allow === false });
  }
  return [...byKey.values()].sort((a, b) => a.port - b.port);
}

/** A change's time: short month, day, two-digit hour and minute in the user's locale. */
export function changeTime(at: number): string {
  return new Date(at).toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}
