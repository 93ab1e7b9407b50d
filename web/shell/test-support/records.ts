// Test support: one builder per record, each a plausible record with the given members
// changed.
import type { ServiceApp, ServicePrompt } from '@ovra/protocol';
import type { App, PendingItem } from '../live/records';

/** An application as the service lists it: decided (allowed), no traffic. */
export const serviceApp = (over: Partial<ServiceApp> = {}): ServiceApp => ({ path: 'C:\\a.exe', name: 'A', verdict: 1, ...over });

/** A connection request of the service for `path`. */
export const connectionRequest = (path: string, over: Partial<ServicePrompt> = {}): ServicePrompt => ({
  kind: 0,
  path,
  name: path.split('\\').pop() ?? path,
  outbound: true,
  remote_ip: '203.0.113.7',
  remote_port: 443,
  first_seen_ms: 0,
  ...over,
});

/** A waiting application as the page holds it; its name is the last part of the id. */
export function pendingItem(id: string, over: Partial<PendingItem> = {}): PendingItem {
  return {
    id,
    name: id.split('\\').pop() ?? id,
    path: id,
    vendor: 'Vendor',
    sig: 'signed',
    cc: '',
    dest: 'Outgoing 203.0.113.7:443',
    outbound: true,
    triggerName: undefined,
    triggerPath: undefined,
    triggerPid: undefined,
    firstSeenMs: undefined,
    ...over,
  };
}

/** An application with a decision as the page holds it. */
export function pageApp(over: Partial<App> = {}): App {
  return {
    id: 'C:\\a.exe',
    name: 'A',
    path: 'C:\\a.exe',
    vendor: 'no verified publisher',
    sig: 'unsigned',
    verdict: 'allowed',
    down: 0,
    up: 0,
    total: 0,
    hosts: 0,
    ccs: [],
    since: 'just now',
    hist: new Array<number>(22).fill(0),
    blockedHits: 0,
    restrictedIps: 0,
    restrictedIpAddresses: [],
    system: false,
    family: 'C:\\a.exe',
    ...over,
  };
}
