// Test support of the Apps lens: its family entries and waiting items with a vendor and a destination.
import type { PendingItem } from '../../../shell/live/records';
import { pageApp, pendingItem as waitingRecord } from '../../../shell/test-support/records';
import type { FamilyEntry } from './lensRules';

export function entry(name: string, over: Partial<FamilyEntry> = {}): FamilyEntry {
  return { ...pageApp(name, over), builds: over.builds ?? 1 };
}

/** A waiting item named `name`, from a program under C:\New, asking to reach 203.0.113.5:443. */
export function pendingItem(name: string, over: Partial<PendingItem> = {}): PendingItem {
  return waitingRecord(over.path ?? `C:\\New\\${name}.exe`, {
    name,
    vendor: 'Maker',
    dest: 'Outgoing 203.0.113.5:443',
    outbound: true,
    ...over,
  });
}
