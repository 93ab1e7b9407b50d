import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fakeHost';

type Store = typeof import('./store');

// The host's store commands, answered by each test's fake native store.
const shell = { invoke: vi.fn() };

const peer = '00112233445566778899aabbccddeeff';

async function load(opts: { shell: boolean; remote?: boolean }): Promise<Store> {
  removeFakeHost();
  if (opts.shell) installFakeHost().commands.mockImplementation((cmd, args) => shell.invoke(cmd, args));
  if (opts.remote) sessionStorage.setItem('ovra.remote', JSON.stringify({ machine: peer, name: 'Lab' }));
  vi.resetModules();
  return import('./store');
}

/** A fake native store: files by native key, with optional slowness and failures. */
function nativeStore(files: Record<string, string> = {}) {
  const state = {
    files: { ...files },
    failReads: new Map<string, number>(),
    writes: [] as Array<[string, string]>,
    slowWrites: false,
    gets: [] as string[],
  };
  shell.invoke.mockImplementation(async (cmd: string, args: { key: string; value?: string }) => {
    if (cmd === 'store_get') {
      state.gets.push(args.key);
      const left = state.failReads.get(args.key) ?? 0;
      if (left > 0) {
        state.failReads.set(args.key, left - 1);
        throw 'store read failed: could not read ' + args.key + ': stream did not contain valid UTF-8';
      }
      return state.files[args.key] ?? null;
    }
    if (cmd === 'store_set') {
      if (state.slowWrites) await new Promise((r) => setTimeout(r, 30 * Math.random()));
      state.files[args.key] = args.value!;
      state.writes.push([args.key, args.value!]);
      return null;
    }
    throw 'unexpected ' + cmd;
  });
  return state;
}

let warn: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  sessionStorage.clear();
  localStorage.clear();
  shell.invoke.mockReset();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeHost();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('boot load in the desktop shell', () => {
  it('reads the 16 keys under native names, parses JSON and leaves missing or broken keys to the fallback', async () => {
    const fake = nativeStore({
      ovra_clocks: '["Europe/Oslo"]',
      ovra_clock12h: 'null',
      ovra_retention: '"7d"',
      ovra_toolTabs: '{broken',
    });
    localStorage.setItem('ovra.clocks', '["stale"]');
    localStorage.setItem('ovra.nameW', '200');
    const s = await load({ shell: true });
    await s.loadSettings();
    expect(fake.gets).toEqual(s.persistedKeys.map((k) => k.replaceAll('.', '_')));
    expect(s.getSetting('ovra.clocks', [])).toEqual(['Europe/Oslo']);
    expect(s.getSetting('ovra.clock12h', false)).toBeNull();
    expect(s.getSetting('ovra.retention', '30d')).toBe('7d');
    expect(s.getSetting('ovra.toolTabs', { fallback: 1 })).toEqual({ fallback: 1 });
    expect(s.getSetting('ovra.alarms', [])).toEqual([]);
    // The native store is the only source: page storage copies of persisted keys go.
    expect(localStorage.getItem('ovra.clocks')).toBeNull();
    expect(localStorage.getItem('ovra.nameW')).toBe('200');
    // Unparsable text is replaced by the next write.
    s.setSetting('ovra.toolTabs', { ping: { tabs: [], active: 0, next: 1 } });
    await vi.waitFor(() => expect(fake.files.ovra_toolTabs).toBe('{"ping":{"tabs":[],"active":0,"next":1}}'));
  });

  it('retries a failing read on the fixed delays and succeeds', async () => {
    vi.useFakeTimers();
    const fake = nativeStore({ ovra_alarms: '[{"at":"07:30"}]' });
    fake.failReads.set('ovra_alarms', 6);
    const s = await load({ shell: true });
    let done = false;
    void s.loadSettings().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(120 + 250 + 500 + 1000 + 2000 + 3000 - 1);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    expect(fake.gets.filter((k) => k === 'ovra_alarms')).toHaveLength(7);
    expect(s.getSetting('ovra.alarms', [])).toEqual([{ at: '07:30' }]);
    expect(error).toHaveBeenCalledWith('[store] read failed for ovra.alarms:', expect.stringContaining('UTF-8'));
  });

  it('a key unreadable after seven reads is not overwritten until a re-check read succeeds', async () => {
    vi.useFakeTimers();
    const fake = nativeStore({ ovra_events: '[{"kind":"new"}]' });
    fake.failReads.set('ovra_events', 8);
    const s = await load({ shell: true });
    const boot = s.loadSettings();
    await vi.runAllTimersAsync();
    await boot;
    expect(warn).toHaveBeenCalledWith('[store] ovra.events could not be read; it will not be overwritten this session');
    expect(s.getSetting('ovra.events', [])).toEqual([]);

    s.setSetting('ovra.events', [{ kind: 'blocked' }]); // the eighth read fails: cache only
    await vi.runAllTimersAsync();
    expect(fake.writes).toEqual([]);
    expect(fake.files.ovra_events).toBe('[{"kind":"new"}]');
    expect(s.getSetting('ovra.events', [])).toEqual([{ kind: 'blocked' }]);

    s.setSetting('ovra.events', [{ kind: 'allowed' }]);
    s.setSetting('ovra.events', [{ kind: 'session' }]);
    await vi.runAllTimersAsync();
    expect(warn).toHaveBeenCalledWith('[store] ovra.events is readable again; saving');
    expect(fake.files.ovra_events).toBe('[{"kind":"session"}]');
  });

  it('writes of one key reach the store in call order while it is slow', async () => {
    const fake = nativeStore();
    const s = await load({ shell: true });
    await s.loadSettings();
    fake.slowWrites = true;
    s.setSetting('ovra.clocks', ['A']);
    s.setSetting('ovra.clock12h', true);
    s.setSetting('ovra.clocks', ['A', 'B']);
    s.setSetting('ovra.clocks', ['A', 'B', 'C']);
    expect(s.getSetting('ovra.clocks', [])).toEqual(['A', 'B', 'C']);
    await vi.waitFor(() => expect(fake.writes).toHaveLength(4));
    expect(fake.writes.filter(([k]) => k === 'ovra_clocks').map(([, v]) => v)).toEqual([
      '["A"]',
      '["A","B"]',
      '["A","B","C"]',
    ]);
    expect(fake.files.ovra_clocks).toBe('["A","B","C"]');
  });

  it('before the program quits, hands the host a promise that settles once the held-back writes are out', async () => {
    const fake = nativeStore();
    const global = window as unknown as { __ovraShell?: { beforeQuit?: () => Promise<void> } };
    global.__ovraShell = {};
    try {
      const s = await load({ shell: true });
      await s.loadSettings();
      fake.slowWrites = true;
      let held: unknown = null;
      s.onSettingsFlush(() => {
        if (held !== null) s.setSetting('ovra.events', held);
        held = null;
      });
      s.setSetting('ovra.clocks', ['A']);
      held = [{ text: 'last' }];
      const quit = global.__ovraShell.beforeQuit;
      expect(quit).toBe(s.flushSettings);
      await quit!();
      // settled only after both writes reached the store
      expect(fake.files.ovra_events).toBe('[{"text":"last"}]');
      expect(fake.files.ovra_clocks).toBe('["A"]');
    } finally {
      delete global.__ovraShell;
    }
  });

  it('a failed write is logged and the next write still goes out', async () => {
    const fake = nativeStore();
    const s = await load({ shell: true });
    await s.loadSettings();
    const base = shell.invoke.getMockImplementation()!;
    shell.invoke.mockImplementationOnce(async () => {
      throw 'store write failed: disk full';
    });
    s.setSetting('ovra.fleetNames', { a: 'x' });
    s.setSetting('ovra.fleetNames', { a: 'y' });
    shell.invoke.mockImplementation(base);
    await vi.waitFor(() => expect(fake.files.ovra_fleetNames).toBe('{"a":"y"}'));
    expect(error).toHaveBeenCalledWith('[store] write failed for ovra.fleetNames:', 'store write failed: disk full');
  });
});

describe('remote mode', () => {
  it('local-only keys are neither loaded nor written; the others are', async () => {
    const fake = nativeStore({
      ovra_events: '[{"kind":"new"}]',
      ovra_autoDecide: 'true',
      ovra_reputationLookup: 'true',
    });
    const s = await load({ shell: true, remote: true });
    await s.loadSettings();
    expect(fake.gets).not.toContain('ovra_events');
    expect(fake.gets).toHaveLength(11);
    expect(s.getSetting('ovra.events', [])).toEqual([]);
    expect(s.getSetting('ovra.autoDecide', false)).toBe(false);
    expect(s.getSetting('ovra.reputationLookup', false)).toBe(true);
    for (const k of s.localOnlyKeys) s.setSetting(k, 'changed');
    s.setSetting('ovra.clocks', ['UTC']);
    expect(s.getSetting('ovra.retention', '30d')).toBe('changed');
    await vi.waitFor(() => expect(fake.writes).toEqual([['ovra_clocks', '["UTC"]']]));
  });
});

describe('browser storage', () => {
  it('uses localStorage under the page keys and survives a reload', async () => {
    let s = await load({ shell: false });
    await s.loadSettings();
    s.setSetting('ovra.reputationLookup', true);
    s.setSetting('ovra.announcementDismissed', '2026-12-01');
    await vi.waitFor(() => expect(localStorage.getItem('ovra.announcementDismissed')).toBe('"2026-12-01"'));
    s = await load({ shell: false });
    expect(s.getSetting('ovra.reputationLookup', false)).toBe(false);
    await s.loadSettings();
    expect(s.getSetting('ovra.reputationLookup', false)).toBe(true);
    expect(s.getSetting('ovra.announcementDismissed', '')).toBe('2026-12-01');
    expect(shell.invoke).not.toHaveBeenCalled();
  });

  it('storage that throws reads as not ok and writes are ignored', async () => {
    const s = await load({ shell: false });
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(await s.readStored('ovra.clocks')).toEqual({ ok: false, value: null });
    await expect(s.writeStored('ovra.clocks', '[]')).resolves.toBeUndefined();
  });
});

describe('updateSetting', () => {
  it('changes the stored object as it is now, so another window’s entry is kept', async () => {
    const fake = nativeStore({ ovra_toolHosts: '{"ping":"1.1.1.1"}' });
    const s = await load({ shell: true });
    await s.loadSettings();
    // Another window (a second browser tab, say) writes its own entry after this page loaded.
    fake.files.ovra_toolHosts = '{"ping":"1.1.1.1","trace":"example.com"}';
    fake.slowWrites = true;
    s.updateSetting<Record<string, string>>('ovra.toolHosts', {}, (cur) => ({ ...cur, ping: '9.9.9.9' }));
    s.updateSetting<Record<string, string>>('ovra.toolHosts', {}, (cur) => ({ ...cur, mtr: '10.0.0.1' }));
    // The page sees its changes at once.
    expect(s.getSetting('ovra.toolHosts', {})).toEqual({ ping: '9.9.9.9', mtr: '10.0.0.1' });
    await vi.waitFor(() => expect(fake.writes).toHaveLength(2));
    const want = { ping: '9.9.9.9', trace: 'example.com', mtr: '10.0.0.1' };
    expect(JSON.parse(fake.files.ovra_toolHosts!)).toEqual(want);
    expect(s.getSetting('ovra.toolHosts', {})).toEqual(want);
  });

  it('keeps a key unreadable at start safe, and writes the cache when a later read fails', async () => {
    vi.useFakeTimers();
    const fake = nativeStore({ ovra_toolHistory: '{"ping":[1]}', ovra_toolTabs: '{}' });
    fake.failReads.set('ovra_toolHistory', 8);
    const s = await load({ shell: true });
    const boot = s.loadSettings();
    await vi.runAllTimersAsync();
    await boot;
    s.updateSetting<Record<string, unknown>>('ovra.toolHistory', {}, (cur) => ({ ...cur, mtr: [2] }));
    await vi.runAllTimersAsync();
    expect(fake.files.ovra_toolHistory).toBe('{"ping":[1]}');
    s.updateSetting<Record<string, unknown>>('ovra.toolHistory', {}, (cur) => ({ ...cur, trace: [3] }));
    await vi.runAllTimersAsync();
    expect(JSON.parse(fake.files.ovra_toolHistory!)).toEqual({ ping: [1], trace: [3] });

    fake.failReads.set('ovra_toolTabs', 1);
    s.updateSetting<Record<string, unknown>>('ovra.toolTabs', {}, (cur) => ({ ...cur, arp: 1 }));
    await vi.runAllTimersAsync();
    expect(fake.files.ovra_toolTabs).toBe('{"arp":1}');
  });
});
