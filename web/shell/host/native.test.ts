import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, type FakeHost } from '../test-support/fakeHost';

type Native = typeof import('./native');

let host: FakeHost;

const peer = 'fedcba9876543210fedcba9876543210';

/** The wrappers as a page loads them: in the shell (over a fake host) or in a browser tab. */
async function load(opts: { shell: boolean; remote?: boolean }): Promise<Native> {
  removeFakeHost();
  host = installFakeHost();
  if (!opts.shell) removeFakeHost();
  if (opts.remote) sessionStorage.setItem('ovra.remote', JSON.stringify({ machine: peer, name: 'Lab' }));
  vi.resetModules();
  const n = await import('./native');
  // what the bridge itself asks as it loads (the notification permission) is not under test
  await Promise.resolve();
  host.clear();
  return n;
}

/** The commands the page sent, as [name, arguments]. */
const sentCommands = () => host.commands.mock.calls;

beforeEach(() => {
  sessionStorage.clear();
});
afterEach(() => {
  removeFakeHost();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('outside the shell every wrapper answers its fixed value', () => {
  it('sends nothing to the host', async () => {
    const n = await load({ shell: false });
    const results = await Promise.all([
      n.fetchSessionId(),
      n.windowControl('minimize'),
      n.fetchAppIcon('/usr/bin/curl'),
      n.openPrompt({ item: 1 }),
      n.parkPrompt(400, 300),
      n.closePrompt(),
      n.loadPromptPayload(),
      n.revealInExplorer('/usr/bin/curl'),
      n.openWindowsFirewall(),
      n.isAutostartEnabled(),
      n.setAutostartEnabled(true),
      n.hashFile('/usr/bin/curl'),
      n.emitPromptDecision({ id: 'x' }),
      n.notifyDesktop('Ovra · test', 'body'),
    ]);
    expect(results).toEqual([
      null,
      undefined,
      null,
      false,
      undefined,
      undefined,
      null,
      undefined,
      undefined,
      false,
      false,
      null,
      undefined,
      undefined,
    ]);
    const stop = await n.listenPromptDecision(() => {});
    expect(stop()).toBeUndefined();
    expect(n.cachedIcon('/usr/bin/curl')).toBeUndefined();
    expect(host.sent).toEqual([]);
  });
});

describe('in the shell', () => {
  it('wrappers with fixed failure values never reject', async () => {
    const n = await load({ shell: true });
    host.commands.mockRejectedValue('worker thread failed: boom');
    expect(
      await Promise.all([
        n.fetchSessionId(),
        n.isAutostartEnabled(),
        n.setAutostartEnabled(true),
        n.hashFile('/bin/ls'),
        n.parkPrompt(300, 200),
        n.isRemoteSession(),
      ]),
    ).toEqual([null, false, false, null, undefined, false]);
    await expect(n.closePrompt()).rejects.toBe('worker thread failed: boom');
    await expect(n.openPrompt({})).rejects.toBe('worker thread failed: boom');
    await expect(n.revealInExplorer('/bin/ls')).rejects.toBe('worker thread failed: boom');
  });

  it('passes named arguments through', async () => {
    const n = await load({ shell: true });
    host.commands.mockImplementation(
      async (cmd: string) =>
        ({
          fw_session_id: 3,
          set_autostart: true,
          file_sha256: 'ab'.repeat(32),
          open_prompt: null,
          fw_is_remote_session: true,
        })[cmd] ?? null,
    );
    expect(await n.fetchSessionId()).toBe(3);
    expect(await n.setAutostartEnabled(true)).toBe(true);
    expect(await n.hashFile('/bin/ls')).toBe('ab'.repeat(32));
    expect(await n.openPrompt({ item: { id: 'p1' }, theme: 'dark' })).toBe(true);
    await n.parkPrompt(49, 300);
    await n.parkPrompt(300, 49);
    await n.parkPrompt(50, 50);
    expect(await n.isRemoteSession()).toBe(true);
    await n.storeSet('ovra_events', '[]');
    expect(sentCommands()).toEqual([
      ['fw_session_id', {}],
      ['set_autostart', { on: true }],
      ['file_sha256', { path: '/bin/ls' }],
      ['open_prompt', { payload: '{"item":{"id":"p1"},"theme":"dark"}' }],
      ['park_prompt', { width: 50, height: 50 }],
      ['fw_is_remote_session', {}],
      ['store_set', { key: 'ovra_events', value: '[]' }],
    ]);
  });

  it('reads the prompt payload only in the prompt window', async () => {
    const n = await load({ shell: true });
    host.commands.mockResolvedValue('{"item":{"id":"p1"},"theme":"light","accent":"#4be3a8"}');
    expect(await n.loadPromptPayload()).toBeNull();
    expect(host.commands).not.toHaveBeenCalled();
    host.setLabel('prompt');
    expect(await n.loadPromptPayload()).toEqual({ item: { id: 'p1' }, theme: 'light', accent: '#4be3a8' });
    for (const bad of [null, '', '{not json']) {
      host.commands.mockResolvedValueOnce(bad);
      expect(await n.loadPromptPayload()).toBeNull();
    }
    host.commands.mockRejectedValueOnce('lock poisoned');
    expect(await n.loadPromptPayload()).toBeNull();
  });

  it('window control maps actions to the current window', async () => {
    const n = await load({ shell: true });
    await n.windowControl('minimize');
    await n.windowControl('toggleMaximize');
    await n.windowControl('close');
    await n.windowControl('anything');
    expect(sentCommands().map(([cmd]) => cmd)).toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|close',
      'plugin:window|close',
    ]);
  });

  it('prompt-decision goes through the shell events', async () => {
    const n = await load({ shell: true });
    const got: unknown[] = [];
    const stop = await n.listenPromptDecision((note) => got.push(note));
    host.send('prompt-decision', { id: 'a', action: 'allow' });
    host.send('prompt-payload', { id: 'other' });
    expect(got).toEqual([{ id: 'a', action: 'allow' }]);
    stop();
    host.send('prompt-decision', { id: 'late' });
    expect(got).toHaveLength(1);
    await n.emitPromptDecision({ id: 'b' });
    expect(host.sent.map((m) => m.cmd)).toEqual(['plugin:event|listen', 'plugin:event|unlisten', 'plugin:event|emit']);
    expect(host.sent[2]!.args).toEqual({ event: 'prompt-decision', payload: { id: 'b' } });
  });
});

describe('in remote mode', () => {
  it('desktop actions of this PC stay local or do nothing', async () => {
    const n = await load({ shell: true, remote: true });
    const notify = vi.fn();
    vi.stubGlobal('Notification', Object.assign(notify, { permission: 'granted' }));
    host.commands.mockResolvedValue(true);
    expect(await n.openPrompt({ item: 1 })).toBe(false);
    await n.notifyDesktop('Ovra · x', 'y');
    await n.revealInExplorer('/bin/ls');
    await n.openWindowsFirewall();
    expect(host.commands).not.toHaveBeenCalled();
    expect(notify).not.toHaveBeenCalled();
    expect(await n.isAutostartEnabled()).toBe(true);
    expect(sentCommands()).toEqual([['autostart_enabled', {}]]);
  });
});

describe('notifications', () => {
  it.each([
    ['granted already', 'granted', null, 1],
    ['asked and granted', 'default', 'granted', 1],
    ['asked and refused', 'default', 'denied', 0],
  ])('%s', async (_l, permission, answer, shown) => {
    const n = await load({ shell: true });
    const made: unknown[] = [];
    class FakeNotification {
      static permission = permission;
      static requestPermission = vi.fn(async () => answer);
      constructor(title: string, opts: { body: string }) {
        made.push([title, opts.body]);
      }
    }
    vi.stubGlobal('Notification', FakeNotification);
    await n.notifyDesktop('Ovra · done', 'ping finished');
    expect(made).toEqual(shown ? [['Ovra · done', 'ping finished']] : []);
  });
});

describe('app icons', () => {
  function hostIcons() {
    const pending: Array<{ path: string; answer: (v: unknown) => void; fail: () => void }> = [];
    host.commands.mockImplementation(
      (_cmd, args) =>
        new Promise((resolve, reject) =>
          pending.push({ path: String(args.path), answer: resolve, fail: () => reject('x') }),
        ),
    );
    return pending;
  }

  it('never asks for pseudo-paths or the kernel', async () => {
    const n = await load({ shell: true });
    hostIcons();
    for (const p of ['', 'ovra:kernel-udp:10.0.0.1', 'session:4', '\\\\kernel\\system', '\\\\KERNEL\\SYSTEM']) {
      expect(await n.fetchAppIcon(p)).toBeNull();
    }
    expect(host.commands).not.toHaveBeenCalled();
  });

  it('keeps 4 fetches in flight; each later one starts as one ends', async () => {
    const n = await load({ shell: true });
    const pending = hostIcons();
    const paths = Array.from({ length: 20 }, (_, i) => `/opt/app${i}`);
    const all = Promise.all(paths.map((p) => n.fetchAppIcon(p)));
    await vi.waitFor(() => expect(pending).toHaveLength(4));
    await new Promise((r) => setTimeout(r, 5));
    expect(pending).toHaveLength(4);
    pending[0]!.answer('data:image/png;base64,AA');
    await vi.waitFor(() => expect(pending).toHaveLength(5));
    pending[1]!.fail();
    await vi.waitFor(() => expect(pending).toHaveLength(6));
    expect(pending.map((p) => p.path)).toEqual(paths.slice(0, 6));
    for (let i = 2; i < 20; i++) {
      await vi.waitFor(() => expect(pending.length).toBeGreaterThan(i));
      pending[i]!.answer('');
    }
    const icons = await all;
    expect(icons[0]).toBe('data:image/png;base64,AA');
    expect(icons.slice(1).every((v) => v === null)).toBe(true);
    expect(n.cachedIcon('/opt/app0')).toBe('data:image/png;base64,AA');
    expect(n.cachedIcon('/opt/app1')).toBeUndefined();
  });

  it('shares one fetch between concurrent callers and serves the cache afterwards', async () => {
    const n = await load({ shell: true });
    const pending = hostIcons();
    const a = n.fetchAppIcon('/bin/ls');
    const b = n.fetchAppIcon('/bin/ls');
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    pending[0]!.answer('data:image/png;base64,BB');
    expect(await Promise.all([a, b])).toEqual(['data:image/png;base64,BB', 'data:image/png;base64,BB']);
    expect(await n.fetchAppIcon('/bin/ls')).toBe('data:image/png;base64,BB');
    expect(host.commands).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['third failure 61 s after the first: cached as no icon', 61000, null],
    ['third failure 30 s after the first: nothing cached', 30000, undefined],
  ])('%s', async (_l, lateMs, cached) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_000_000);
    const n = await load({ shell: true });
    host.commands.mockRejectedValue('no icon');
    expect(await n.fetchAppIcon('/bin/gone')).toBeNull();
    vi.setSystemTime(1_010_000);
    expect(await n.fetchAppIcon('/bin/gone')).toBeNull();
    expect(n.cachedIcon('/bin/gone')).toBeUndefined();
    vi.setSystemTime(1_000_000 + lateMs);
    expect(await n.fetchAppIcon('/bin/gone')).toBeNull();
    expect(n.cachedIcon('/bin/gone')).toBe(cached);
    await n.fetchAppIcon('/bin/gone');
    expect(host.commands).toHaveBeenCalledTimes(cached === null ? 3 : 4);
  });
});

describe('alert sound', () => {
  it('plays 880 Hz then 587 Hz, and is silent without audio', async () => {
    const n = await load({ shell: false });
    const tones: Array<[number, number, number]> = [];
    class FakeContext {
      state = 'suspended';
      currentTime = 5;
      destination = {};
      resume = vi.fn(async () => {
        this.state = 'running';
      });
      createGain() {
        return { gain: { setValueAtTime: vi.fn(), linearRampToValueAtTime: vi.fn() }, connect: vi.fn() };
      }
      createOscillator() {
        const osc = {
          type: '',
          frequency: { value: 0 },
          connect: vi.fn(),
          start: vi.fn(),
          stop: vi.fn((t: number) => tones.push([osc.frequency.value, osc.start.mock.calls[0]![0] as number, t])),
        };
        return osc;
      }
    }
    vi.stubGlobal('AudioContext', FakeContext);
    await n.playAlertSound();
    expect(tones.map(([hz, s, e]) => [hz, +s.toFixed(3), +e.toFixed(3)])).toEqual([
      [880, 5, 5.15],
      [587, 5.16, 5.38],
    ]);
    const n2 = await load({ shell: false });
    vi.stubGlobal('AudioContext', function () {
      throw new Error('no audio');
    });
    await expect(n2.playAlertSound()).resolves.toBeUndefined();
  });
});
