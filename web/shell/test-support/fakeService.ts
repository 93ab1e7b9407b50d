// Test support: a scripted firewall service behind a fake transport, with fake settings and
// a fake notifier, for the live data source's tests. `sourceDeps()` hands them to a source;
// the client reads every answer against the contract, as the page's own client does.
import { vi } from 'vitest';
import type { LiveTiming, SourceDeps } from '../live/source';
import { serviceClient } from '../service/client';
import type { Transport } from '../service/transports';

export type Handler = (params: Record<string, unknown>) => unknown;

export interface Call {
  method: string;
  params: Record<string, unknown>;
  at: number;
}

const localTiming: LiveTiming = { liveIntervalMs: 250, pollIntervalMs: 1000, sampleRingSize: 752 };

export const fake = {
  timing: localTiming,
  handlers: new Map<string, Handler>(),
  calls: [] as Call[],
  settings: new Map<string, unknown>(),
  notes: [] as [string, string][],
  stored: [] as [string, unknown][],
  /** The flush steps registered with the store (the event log's). */
  flushHooks: [] as Array<() => void>,
};

/** Forgets every handler, call, setting and note; local-mode timing. */
export function resetFake(): void {
  fake.timing = localTiming;
  fake.handlers.clear();
  fake.calls.length = 0;
  fake.settings.clear();
  fake.notes.length = 0;
  fake.stored.length = 0;
  fake.flushHooks.length = 0;
}

/** Answers `method` with the handler's value; a thrown value becomes the call's failure. */
export function answer(method: string, h: Handler | unknown): void {
  fake.handlers.set(method, typeof h === 'function' ? (h as Handler) : () => h);
}

/** A call that never answers. */
export const never = () => new Promise<never>(() => {});

export const callsOf = (method: string) => fake.calls.filter((c) => c.method === method);

/** The scripted service: each call recorded, answered by its handler, failed without one. */
export const fakeTransport: Transport = (method, params) => {
  const p = params as Record<string, unknown>;
  fake.calls.push({ method, params: p, at: Date.now() });
  const h = fake.handlers.get(method);
  if (!h) return Promise.reject(new Error(`no handler for ${method}`));
  try {
    return Promise.resolve(h(p));
  } catch (e) {
    return Promise.reject(e);
  }
};

/** What a source is made with: the scripted service, the fake settings and notifier, the timing now set. */
export function sourceDeps(): SourceDeps {
  return {
    client: serviceClient(fakeTransport),
    settings: {
      getSetting: <T>(key: string, fallback: T): T =>
        fake.settings.has(key) ? (fake.settings.get(key) as T) : fallback,
      setSetting: (key: string, value: unknown) => {
        fake.settings.set(key, value);
        fake.stored.push([key, value]);
      },
      onFlush: (hook: () => void) => {
        fake.flushHooks.push(hook);
      },
    },
    notify: (title: string, body: string) => {
      fake.notes.push([title, body]);
      return Promise.resolve();
    },
    timing: fake.timing,
  };
}

export function useFakeClock(start = Date.UTC(2026, 0, 5, 12, 0, 0)): void {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'],
    now: start,
  });
}
