// Test support: a scripted firewall service behind the transport, the settings store and
// the notification wrapper, for the live data source's tests. Each test file mocks the
// three modules with the objects below.
import { vi } from 'vitest';
import { withTimeout } from '../service/timeout';

export type Handler = (params: Record<string, unknown>) => unknown;

export interface Call {
  method: string;
  params: Record<string, unknown>;
  at: number;
}

export const fake = {
  timing: { live: 250, poll: 1000, ring: 752 },
  handlers: new Map<string, Handler>(),
  calls: [] as Call[],
  settings: new Map<string, unknown>(),
  notes: [] as [string, string][],
  stored: [] as [string, unknown][],
};

/** Forgets every handler, call, setting and note; local-mode timing. */
export function resetFake(): void {
  fake.timing = { live: 250, poll: 1000, ring: 752 };
  fake.handlers.clear();
  fake.calls.length = 0;
  fake.settings.clear();
  fake.notes.length = 0;
  fake.stored.length = 0;
}

/** Answers `method` with the handler's value; a thrown value becomes the call's failure. */
export function answer(method: string, h: Handler | unknown): void {
  fake.handlers.set(method, typeof h === 'function' ? (h as Handler) : () => h);
}

/** A call that never answers. */
export const never = () => new Promise<never>(() => {});

export const callsOf = (method: string) => fake.calls.filter((c) => c.method === method);

export const transportMock = {
  get liveIntervalMs() {
    return fake.timing.live;
  },
  get pollIntervalMs() {
    return fake.timing.poll;
  },
  get sampleRingSize() {
    return fake.timing.ring;
  },
  refusalWindowMs: 60000,
  remoteMachine: '',
  remoteServiceCall(method: string, params: Record<string, unknown> = {}): Promise<unknown> {
    fake.calls.push({ method, params, at: Date.now() });
    const h = fake.handlers.get(method);
    if (!h) return Promise.reject(new Error(`no handler for ${method}`));
    try {
      return Promise.resolve(h(params));
    } catch (e) {
      return Promise.reject(e);
    }
  },
  withTimeout,

};

export const storeMock = {
  getSetting: (key: string, fallback: unknown) => (fake.settings.has(key) ? fake.settings.get(key) : fallback),
  setSetting: (key: string, value: unknown) => {
    fake.settings.set(key, value);
    fake.stored.push([key, value]);
  },
};

export const bridgeMock = {
  notifyDesktop: (title: string, body: string) => {
    fake.notes.push([title, body]);
    return Promise.resolve();
  },
};

/** Lets every settled promise chain run. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

export function useFakeClock(start = Date.UTC(2026, 0, 5, 12, 0, 0)): void {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'], now: start });
}

/** Moves the clock on, running timers and the promise chains they start. */
export async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  await flush();
}
