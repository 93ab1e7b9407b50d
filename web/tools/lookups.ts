// Address classes, well-known port names and one application's destinations.
// Shared by the live data source, the decision views, the Signals lens and the tools;
// none of these keep state.
import { remoteServiceCall, type ServiceClient } from '../shell/service/client';

/** Place codes beside the service's two-letter country codes. */
export const placeLocal = 'LO';
export const placeLan = 'LAN';
export const placeUnknown = '??';
export type PlaceCode = typeof placeLocal | typeof placeLan | typeof placeUnknown;

const private172 = /^172\.(1[6-9]|2[0-9]|3[01])\./;
const privateV6 = /^(fc|fd|fe8)/i;

/** Where an address text belongs, judged on the text alone (nothing is parsed). */
export function classifyAddress(address: string): PlaceCode {
  const a = typeof address === 'string' ? address : '';
  if (a === '') return placeUnknown;
  if (a === '::1' || a === '0:0:0:0:0:0:0:1' || a.startsWith('127.')) return placeLocal;
  if (a.startsWith('10.') || a.startsWith('192.168.') || a.startsWith('169.254.')) return placeLan;
  if (private172.test(a) || privateV6.test(a)) return placeLan;
  return placeUnknown;
}

const portNames: ReadonlyMap<number, string> = new Map([
  [20, 'ftp-data'],
  [21, 'ftp'],
  [22, 'ssh'],
  [23, 'telnet'],
  [25, 'smtp'],
  [53, 'dns'],
  [67, 'dhcp'],
  [80, 'http'],
  [110, 'pop3'],
  [123, 'ntp'],
  [143, 'imap'],
  [443, 'https'],
  [445, 'smb'],
  [465, 'smtps'],
  [587, 'smtp'],
  [853, 'dns over tls'],
  [993, 'imaps'],
  [1900, 'ssdp'],
  [3389, 'rdp'],
  [5223, 'apns'],
  [5353, 'mdns'],
  [8443, 'https-alt'],
]);

/** The name of a well-known port, else "port " and the number. */
export function portServiceName(port: number): string {
  return portNames.get(port) ?? `port ${port}`;
}

export interface AppDestination {
  ip: string;
  port: number;
  host: string;
  country: string;
  code: string;
  bytesIn: number;
  bytesOut: number;
  blocked: number;
}

export interface AppProcess {
  pid: number;
  bytesIn: number;
  bytesOut: number;
}

/** `AppConnections` in page form. */
export interface AppConnectionsView {
  path: string;
  dests: AppDestination[];
  procs: AppProcess[];
}

/** Destinations and processes of one application; null for an empty path or any failure. */
export async function fetchAppConnections(
  path: string,
  call: ServiceClient = remoteServiceCall,
): Promise<AppConnectionsView | null> {
  if (!path) return null;
  let answer;
  try {
    answer = await call('get_app_connections', { path });
  } catch {
    return null;
  }
  return {
    path: answer.path || path,
    dests: (answer.dests ?? []).map((d) => ({
      ip: d.ip,
      port: d.port,
      host: d.host ?? '',
      country: d.country ?? '',
      code: d.code ?? '',
      bytesIn: d.bytes_in ?? 0,
      bytesOut: d.bytes_out ?? 0,
      blocked: d.blocked ?? 0,
    })),
    procs: (answer.procs ?? []).map((p) => ({ pid: p.pid, bytesIn: p.bytes_in ?? 0, bytesOut: p.bytes_out ?? 0 })),
  };
}
