// The page's settings: one cache filled before the first render, read
// synchronously by the views, written back in the background one write after
// another per key. In the desktop shell the persisted store is the host's
// (`store_get` / `store_set`, one file per key, "." replaced by "_"); in a
// browser it is localStorage. In remote mode the keys that describe this PC's
// own history and choices are neither loaded nor written.

import { remoteMachine } from '../service/remote';
import { inDesktopShell } from '.';
import { onQuit } from './lifecycle';
import { storeGet, storeSet } from './native';

export const persistedKeys = [
  'ovra.clocks',
  'ovra.alarms',
  'ovra.clock12h',
  'ovra.toolTabs',
  'ovra.toolHosts',
  'ovra.toolResults',
  'ovra.toolHistory',
  'ovra.portNotes',
  'ovra.events',
  'ovra.retention',
  'ovra.askedPrompts',
  'ovra.autoDecide',
  'ovra.fleetNames',
  'ovra.toolOrigins',
  'ovra.reputationLookup',
  'ovra.announcementDismissed',
] as const;

export const localOnlyKeys: ReadonlySet<string> = new Set([
  'ovra.events',
  'ovra.askedPrompts',
  'ovra.autoDecide',
  'ovra.portNotes',
  'ovra.retention',
]);

/** Waits before the second to the seventh read of a key at start. */
export const bootReadRetryDelays = [120, 250, 500, 1000, 2000, 3000];

const settingsCache = new Map<string, unknown>();
const pendingWrites = new Map<string, Promise<void>>();
const unreadableKeys = new Set<string>();

function nativeKey(key: string): string {
  return key.replaceAll('.', '_');
}

export function isLocalOnlyInRemote(key: string): boolean {
  return remoteMachine !== '' && localOnlyKeys.has(key);
}

export interface StoredRead {
  ok: boolean;
  value: string | null;
}

export async function readStored(key: string): Promise<StoredRead> {
  if (inDesktopShell) {
    try {
      return { ok: true, value: await storeGet(nativeKey(key)) };
    } catch (e) {
      console.error('[store] read failed for ' + key + ':', e);
      return { ok: false, value: null };
    }
  }
  try {
    return { ok: true, value: localStorage.getItem(key) };
  } catch {
    return { ok: false, value: null };
  }
}

export async function writeStored(key: string, text: string): Promise<void> {
  if (inDesktopShell) {
    try {
      await storeSet(nativeKey(key), text);
    } catch (e) {
      console.error('[store] write failed for ' + key + ':', e);
    }
    return;
  }
  try {
    localStorage.setItem(key, text);
  } catch {
    // Full or unavailable storage: the cache keeps the value for this page.
  }
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function loadKey(key: string): Promise<void> {
  let read = await readStored(key);
  for (const delay of bootReadRetryDelays) {
    if (read.ok) break;
    await wait(delay);
    read = await readStored(key);
  }
  if (!read.ok) {
    unreadableKeys.add(key);
    console.warn('[store] ' + key + ' could not be read; it will not be overwritten this session');
    return;
  }
  if (read.value === null) return;
  try {
    settingsCache.set(key, JSON.parse(read.value));
  } catch {
    // Unparsable text reads as the fallback; the next write replaces it.
  }
}

/** Fills the cache from the persisted store; resolves when every read is done. */
export async function loadSettings(): Promise<void> {
  if (inDesktopShell) {
    // The native store is the only source of these keys in the shell.
    for (const key of persistedKeys) {
      try {
        localStorage.removeItem(key);
      } catch {
        // ignore
      }
    }
  }
  await Promise.all(persistedKeys.filter((k) => !isLocalOnlyInRemote(k)).map((k) => loadKey(k)));
}

export function getSetting<T>(key: string, fallback: T): T {
  return settingsCache.has(key) ? (settingsCache.get(key) as T) : fallback;
}

const flushHooks: Array<() => void> = [];

/**
 * Adds a step that hands over what a part of the page holds back (the event log's next
 * write): run by `flushSettings`, before it waits for the writes.
 */
export function onSettingsFlush(hook: () => void): void {
  flushHooks.push(hook);
}

/** Runs the flush steps, then resolves once every write asked for so far has ended. */
export async function flushSettings(): Promise<void> {
  for (const hook of flushHooks) {
    try {
      hook();
    } catch (e) {
      console.error('[store] flush failed:', e);
    }
  }
  await Promise.allSettled([...pendingWrites.values()]);
}

// Before the program quits, everything held back is written.
onQuit(flushSettings);

function chainWrite(key: string, write: () => Promise<void>): Promise<void> {
  const tail = pendingWrites.get(key) ?? Promise.resolve();
  const next = tail.catch(() => {}).then(write);
  pendingWrites.set(key, next);
  return next;
}

export function setSetting(key: string, value: unknown): void {
  settingsCache.set(key, value);
  if (isLocalOnlyInRemote(key)) return;
  if (unreadableKeys.has(key)) {
    console.info('[store] ' + key + ' could not be read at boot; re-checking before writing');
    void recheckAndWrite(key, value);
    return;
  }
  void chainWrite(key, () => writeStored(key, JSON.stringify(value)));
}

const updateGenerations = new Map<string, number>();

/**
 * Changes one entry of a stored object (or list) without losing what another
 * window or tab wrote meanwhile: the cache takes `change` of its own value at
 * once, and in the key's write chain the stored value is read again right
 * before writing, `change` is applied to it and the result is written and
 * cached. A key that could not be read at start is not written until it can
 * be read again; when a read fails otherwise, the cache's value is written as
 * `setSetting` would.
 */
export function updateSetting<T>(key: string, fallback: T, change: (current: T) => T): void {
  settingsCache.set(key, change(getSetting(key, fallback)));
  if (isLocalOnlyInRemote(key)) return;
  const generation = (updateGenerations.get(key) ?? 0) + 1;
  updateGenerations.set(key, generation);
  void chainWrite(key, async () => {
    const read = await readStored(key);
    if (!read.ok) {
      if (!unreadableKeys.has(key)) await writeStored(key, JSON.stringify(settingsCache.get(key)));
      return;
    }
    if (unreadableKeys.delete(key)) console.warn('[store] ' + key + ' is readable again; saving');
    let stored: T = fallback;
    if (read.value !== null) {
      try {
        stored = JSON.parse(read.value) as T;
      } catch {
        stored = fallback;
      }
    }
    const next = change(stored);
    // A later update already queued carries this change on; it caches its own result.
    if (updateGenerations.get(key) === generation) settingsCache.set(key, next);
    await writeStored(key, JSON.stringify(next));
  });
}

/**
 * Saves a key that was unreadable at start only once it can be read again.
 * The re-check runs in the key's write chain, so that changes made while an
 * earlier re-check is still reading are saved in call order.
 */
export function recheckAndWrite(key: string, value: unknown): Promise<void> {
  return chainWrite(key, async () => {
    const read = await readStored(key);
    if (!read.ok) return;
    if (unreadableKeys.delete(key)) console.warn('[store] ' + key + ' is readable again; saving');
    await writeStored(key, JSON.stringify(value));
  });
}
