// Test support: one builder per record, each a plausible record with the given members
// changed.
import type { ServiceApp } from '@ovra/protocol';
import type { AppDestination } from '../../tools/lookups';
import type { App, PendingItem } from '../live/records';

/** An application as the service lists it: decided (allowed), no traffic. */
export const serviceApp = (over: Partial<ServiceApp> = {}): ServiceApp => ({
  path: 'C:\\a.exe',
  name: 'A',
  verdict: 1,
  ...over,
});

/** A waiting application as the page holds it, without a connection request; its name is the last part of the id. */
export function pendingItem(id: string, over: Partial<PendingItem> = {}): PendingItem {
  return {
    id,
    name: id.split('\\').pop() ?? id,
    path: id,
    vendor: '',
    sig: 'unsigned',
    cc: '',
    dest: '',
    outbound: undefined,
    triggerName: undefined,
    triggerPath: undefined,
    triggerPid: undefined,
    firstSeenMs: undefined,
    ...over,
  };
}

/** An application as the page holds it (the lenses' record): allowed, signed, no traffic; its id is its path. */
export function pageApp(name: string, over: Partial<App> = {}): App {
  const path = over.path ?? `C:\\Apps\\${name}.exe`;
  return {
    id: path,
    name,
    path,
    vendor: 'Vendor',
    sig: 'signed',
    verdict: 'allowed',
    down: 0,
    up: 0,
    total: 0,
    hosts: 0,
    ccs: [],
    since: 'just now',
    hist: [],
    blockedHits: 0,
    restrictedIps: 0,
    restrictedIpAddresses: [],
    system: false,
    family: path,
    ...over,
  };
}

/** One remote destination of an application, as the page reads it: no traffic, nothing refused. */
export const appDestination = (over: Partial<AppDestination> = {}): AppDestination => ({
  ip: '203.0.113.9',
  port: 443,
  host: '',
  country: '',
  code: '',
  bytesIn: 0,
  bytesOut: 0,
  blocked: 0,
  ...over,
});
