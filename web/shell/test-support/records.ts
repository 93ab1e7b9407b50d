// Test support: one builder per record, each a plausible record with the given members
// changed.
import type { ServiceApp } from '@ovra/protocol';
import type { PendingItem } from '../live/records';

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
