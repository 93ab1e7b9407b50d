import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answer, callsOf, fake, resetFake, sourceDeps, useFakeClock } from '../test-support/fakeService';
import { advance, flush } from '../test-support/wait';
import type { ServiceApp } from '@ovra/protocol';
import { serviceApp } from '../test-support/records';
import type { ActivityEvent } from './activity';

import { FirewallSource } from './source';
import type { Snapshot } from './source';

let apps: ServiceApp[];
let snaps: Snapshot[];

async function started(): Promise<FirewallSource> {
  const s = new FirewallSource(sourceDeps());
  snaps = [];
  s.subscribe((x) => snaps.push(x));
  await flush();
  return s;
}
const last = () => snaps.at(-1)!;

/** Started and past the first mode poll (tick 1), so that the next poll reads no mode. */
async function pastModePoll(): Promise<FirewallSource> {
  const s = await started();
  await advance(1000);
  return s;
}

beforeEach(() => {
  resetFake();
  useFakeClock();
  apps = [serviceApp({ rate_in: 2 }), serviceApp({ path: 'C:\\w.exe', name: 'W', verdict: 0 })];
  answer('get_firewall_apps', () => ({ apps }));
  answer('get_prompts', { prompts: [] });
  answer('get_live_traffic', {});
  answer('get_sessions', { sessions: [{ user: 'ann', remote: true, client_ip: '10.0.0.2', session_id: 2 }] });
  answer('get_session_log', { entries: [] });
  answer('get_firewall_mode', { mode: 1 });
  answer('get_connections', {});
  answer('get_app_connections', { dests: [] });
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('event log in the source', () => {
  it('starts from the stored log and stores it at most once every 30 s while it changes', async () => {
    const stored: ActivityEvent[] = [{ t: '08:00:00', kind: 'new', text: 'kept', meta: '' }];
    fake.settings.set('ovra.events', stored);
    await started();
    expect(last().events).toEqual(stored);
    await advance(1000);
    expect(last().sessions).toEqual([
      { user: 'ann', remote: true, clientIp: '10.0.0.2', clientName: '', sessionId: 2 },
    ]);
    const writes = () => fake.stored.filter(([k]) => k === 'ovra.events');
    // A minute in which every poll brings a new app, so the log changes every second.
    for (let i = 0; i < 60; i++) {
      apps = [...apps, serviceApp({ path: `C:\\n${i}.exe`, name: `N${i}` })];
      await advance(1000);
    }
    expect(last().events[0]).toMatchObject({ kind: 'new', text: 'N59 started talking' });
    expect(writes().length).toBeLessThanOrEqual(2);
    expect(writes().length).toBeGreaterThanOrEqual(1);
    // Each write holds the whole log as it was then; none is older than 30 s of changes.
    const [, lastWritten] = writes().at(-1)!;
    expect((lastWritten as ActivityEvent[]).length).toBeGreaterThan(30);
    await advance(30_000);
    expect(fake.settings.get('ovra.events')).toBe(last().events);
  });

  it('stores what is unsaved at once when the page is hidden or unloaded and when the program quits', async () => {
    let visibility: DocumentVisibilityState = 'visible';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    // sources of earlier tests hand over what they hold first
    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    visibility = 'visible';
    await started();
    await advance(1000);
    fake.stored.length = 0;
    const writes = () => fake.stored.filter(([k]) => k === 'ovra.events').length;
    const newApp = async (name: string) => {
      apps = [...apps, serviceApp({ path: `C:\\${name}.exe`, name })];
      await advance(1000);
      expect(last().events[0]!.text).toBe(`${name} started talking`);
    };
    await newApp('Hidden');
    expect(writes()).toBe(0);
    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    expect(writes()).toBe(1);
    expect(fake.settings.get('ovra.events')).toBe(last().events);
    // nothing new: the next hide and the timer write nothing
    document.dispatchEvent(new Event('visibilitychange'));
    await advance(30_000);
    expect(writes()).toBe(1);
    visibility = 'visible';
    await newApp('Unloaded');
    window.dispatchEvent(new Event('pagehide'));
    expect(writes()).toBe(2);
    expect(fake.settings.get('ovra.events')).toBe(last().events);
    await newApp('Quit');
    for (const hook of fake.flushHooks) hook();
    expect(writes()).toBe(3);
    expect(fake.settings.get('ovra.events')).toBe(last().events);
  });

  it('drops events older than the retention window at the next poll', async () => {
    fake.settings.set('ovra.retention', '24h');
    fake.settings.set('ovra.events', [
      { t: '', kind: 'new', text: 'old', meta: '', at: Date.now() - 30 * 3600_000 },
      { t: '', kind: 'new', text: 'new', meta: '', at: Date.now() - 3600_000 },
    ]);
    await started();
    expect(last().events.map((e) => e.text)).toEqual(['new']);
  });

  it('takes each service notice once, notifies, and cuts the log to 400', async () => {
    fake.settings.set(
      'ovra.events',
      Array.from({ length: 2000 }, (_, i) => ({ t: '', kind: 'new', text: `e${i}`, meta: '' })),
    );
    const notice = { kind: 3, path: 'n1', name: 'Update ready', detail: 'Restart soon', first_seen_ms: 5 };
    answer('get_prompts', { prompts: [notice, { kind: 0, path: 'C:\\w.exe' }, { kind: 7, path: 'x', name: 'odd' }] });
    await started();
    await advance(5000); // tick 4 reads the notices; the poll after publishes them
    expect(last().events).toHaveLength(400);
    expect(last().events[0]).toEqual({
      t: expect.any(String),
      kind: 'session',
      text: 'Update ready',
      meta: 'Restart soon',
    });
    expect(fake.notes).toEqual([['Ovra · Update ready', 'Restart soon']]);
    await advance(5000); // the same notice again is not taken
    expect(fake.notes).toHaveLength(1);
    expect(last().events.filter((e) => e.text === 'Update ready')).toHaveLength(1);
  });

  it('seeds the session log once at the first poll and stores it', async () => {
    const at = Date.now() - 60_000;
    answer('get_session_log', (p: Record<string, unknown>) => {
      expect(p).toEqual({ limit: 400 });
      return { entries: [{ at, user: 'ann', remote: false, logon: true, session_id: 1 }] };
    });
    await started();
    await advance(1000);
    expect(callsOf('get_session_log')).toHaveLength(1);
    expect(last().events.map((e) => e.text)).toEqual(['Local sign-in: ann']);
    await advance(30_000);
    expect((fake.settings.get('ovra.events') as ActivityEvent[])[0]!.at).toBe(at);
  });

  it('forget drops the derivation entry, so a returning app is new again; forgetMany keeps it', async () => {
    const s = await started();
    answer('forget_apps', { success: true, forgotten: 1 });
    await s.forget('C:\\a.exe');
    await advance(1000);
    expect(last().events[0]).toMatchObject({ text: 'A started talking' });
    const count = last().events.length;
    expect(await s.forgetMany(['C:\\a.exe'])).toBe(1);
    expect(last().apps.find((a) => a.id === 'C:\\a.exe')).toBeUndefined();
    await advance(1000);
    expect(last().apps.find((a) => a.id === 'C:\\a.exe')).toBeDefined();
    expect(last().events).toHaveLength(count);
  });
});

describe('decisions', () => {
  it('decide while disconnected rejects and sends nothing; setVerdict puts the text on the alert line', async () => {
    answer('get_firewall_apps', () => {
      throw new Error('down');
    });
    const s = await started();
    await expect(s.decide('C:\\w.exe', 'allowed')).rejects.toThrow('Firewall service is disconnected');
    await s.setVerdict('C:\\w.exe', 'blocked');
    expect(callsOf('decide')).toHaveLength(0);
    expect(s.enforcementHealth.error).toBe('Firewall service is disconnected');
  });

  it.each([
    ['blocked', 3],
    ['allowed', 2],
    [null, 1],
    ['once', 1],
  ])('decide with %j sends decision %i, applies it at once, then polls', async (verdict, decision) => {
    const s = await started();
    answer('decide', { success: true });
    const polls = callsOf('get_firewall_apps').length;
    const seen: Snapshot[] = [];
    s.subscribe((x) => seen.push(x));
    answer('get_firewall_apps', () => new Promise(() => {})); // the closing poll stays out
    const done = s.decide('C:\\w.exe', verdict);
    await flush();
    expect(callsOf('decide').at(-1)!.params).toEqual({ path: 'C:\\w.exe', decision });
    const local = seen.at(-1)!;
    expect(local.pending).toEqual([]);
    if (verdict === null) {
      expect(local.apps.map((a) => a.id)).toEqual(['C:\\a.exe']);
    } else {
      expect(local.apps[0]).toMatchObject({
        id: 'C:\\w.exe',
        name: 'W',
        verdict,
        family: 'C:\\w.exe',
        since: 'just now',
        down: 0,
        ccs: [],
        system: false,
      });
      expect(local.apps[0]!.hist).toEqual(new Array(22).fill(0));
    }
    expect(callsOf('get_firewall_apps').length).toBe(polls + 1);
    void done;
  });

  it.each([
    [{ success: false, error: 'rule store locked' }, 'rule store locked'],
    [{ success: false }, 'Firewall could not apply this permission'],
    [{}, 'Firewall could not apply this permission'],
  ])('decide refused with %j rejects with %j and changes nothing', async (ack, text) => {
    const s = await started();
    answer('decide', ack);
    await expect(s.decide('C:\\w.exe', 'allowed')).rejects.toThrow(text);
    expect(last().pending).toHaveLength(1);
  });

  it('decide passes a plain-text failure on unchanged', async () => {
    const s = await started();
    answer('decide', () => {
      throw 'worker thread failed: broken pipe';
    });
    await expect(s.decide('C:\\w.exe', 'allowed')).rejects.toBe('worker thread failed: broken pipe');
  });

  it.each([
    [
      'an error object',
      () => {
        throw new Error('pipe closed');
      },
      'pipe closed',
    ],
    [
      'a plain text',
      () => {
        throw 'native text';
      },
      'Could not apply permission',
    ],
    ['a refusal', () => ({ success: false, error: 'no' }), 'no'],
  ])('setVerdict failing with %s shows %j and still polls', async (_l, h, text) => {
    const s = await pastModePoll();
    answer('decide', h);
    const polls = callsOf('get_firewall_apps').length;
    await s.setVerdict('C:\\a.exe', 'blocked');
    expect(callsOf('decide').at(-1)!.params).toEqual({ path: 'C:\\a.exe', decision: 3 });
    expect(s.enforcementHealth.error).toBe(text);
    expect(callsOf('get_firewall_apps').length).toBe(polls + 1);
  });

  it('setVerdict on an app applies the verdict and zeroes the rates of a block', async () => {
    const s = await started();
    answer('decide', { success: true });
    answer('get_firewall_apps', () => new Promise(() => {}));
    void s.setVerdict('C:\\a.exe', 'blocked');
    await flush();
    expect(last().apps.find((a) => a.id === 'C:\\a.exe')).toMatchObject({ verdict: 'blocked', down: 0, up: 0 });
  });
});

describe('forgetting', () => {
  it('forgetMany with an empty list sends nothing and gives 0; a failure gives 0', async () => {
    const s = await started();
    expect(await s.forgetMany([])).toBe(0);
    expect(callsOf('forget_apps')).toHaveLength(0);
    answer('forget_apps', () => {
      throw new Error('x');
    });
    expect(await s.forgetMany(['C:\\a.exe', 'C:\\w.exe'])).toBe(0);
    expect(callsOf('forget_apps')[0]!.params).toEqual({ paths: ['C:\\a.exe', 'C:\\w.exe'] });
    expect(last().apps).toEqual([]);
    expect(last().pending).toEqual([]);
  });

  it('forgetMissing sends the missing paths once and empties them', async () => {
    apps = [serviceApp({ path: 'gone', exe_missing: true })];
    const s = await started();
    answer('forget_apps', { success: true });
    await s.forgetMissing();
    expect(callsOf('forget_apps').map((c) => c.params)).toEqual([{ paths: ['gone'] }]);
    apps = [];
    await advance(1000);
    await s.forgetMissing();
    expect(callsOf('forget_apps')).toHaveLength(1);
  });

  it('stillWaiting looks for a pending app with that path, and rejects when the list cannot be read', async () => {
    const s = await started();
    expect(await s.stillWaiting('C:\\w.exe')).toBe(true);
    expect(await s.stillWaiting('C:\\a.exe')).toBe(false);
    answer('get_firewall_apps', () => {
      throw new Error('x');
    });
    await expect(s.stillWaiting('C:\\w.exe')).rejects.toThrow('x');
  });
});

describe('mode changes', () => {
  it('sets the mode at once, keeps the mode poll out while in flight, and reports failures', async () => {
    const s = await pastModePoll();
    let release: (v: unknown) => void = () => {};
    answer('set_firewall_mode', () => new Promise((r) => (release = r)));
    const done = s.setMode(3, 600);
    expect(s.mode).toBe(3);
    expect(s.modeExpiresMs).toBe(Date.now() + 600_000);
    expect(s.modeSeq).toBe(1);
    await advance(10_000); // two mode-poll ticks pass
    expect(callsOf('get_firewall_mode')).toHaveLength(1);
    expect(s.mode).toBe(3);
    await advance(1000); // the closing poll of the change then has tick 13, which reads no mode
    release({ success: false });
    await done;
    expect(s.modeSeq).toBe(0);
    expect(s.enforcementHealth.error).toBe('Could not apply firewall mode');
    expect(callsOf('set_firewall_mode')[0]!.params).toEqual({ mode: 3, duration_sec: 600 });
  });

  it.each([
    [
      () => {
        throw new Error('timeout');
      },
      'timeout',
    ],
    [
      () => {
        throw 'native';
      },
      'Could not apply firewall mode',
    ],
    [() => ({ success: false, error: 'not allowed' }), 'not allowed'],
  ])('a failed set_firewall_mode leaves its text', async (h, text) => {
    const s = await pastModePoll();
    answer('set_firewall_mode', h);
    await s.setMode(0);
    expect(s.modeExpiresMs).toBe(0);
    expect(s.enforcementHealth.error).toBe(text);
  });

  it('a newer change in flight keeps the mode poll out when the older one ends', async () => {
    const s = await started();
    const releases: ((v: unknown) => void)[] = [];
    answer('set_firewall_mode', () => new Promise((r) => releases.push(r)));
    const a = s.setMode(2);
    const b = s.setMode(3);
    releases[0]!({ success: true });
    await a;
    expect(s.modeSeq).toBe(2);
    releases[1]!({ success: true });
    await b;
    expect(s.modeSeq).toBe(0);
    expect(s.mode).toBe(3);
  });
});

describe('reads and settings on demand', () => {
  it('updateStatus with the service down gives the stand-by record', async () => {
    const s = await started();
    fake.handlers.clear();
    expect(await s.updateStatus()).toEqual({
      running: '0.1.19',
      available: '',
      update_available: false,
      ahead: false,
      policy: 'notify',
      requested: false,
      configured: false,
    });
  });

  it('netFlags reads both switches, a failed icmp read counting as on and a failed advertise read as off', async () => {
    const s = await started();
    answer('get_icmp', { on: false });
    answer('get_network_advertise', { on: true });
    expect(await s.netFlags()).toEqual({ discoverable: true, icmp: false });
    fake.handlers.delete('get_icmp');
    fake.handlers.delete('get_network_advertise');
    expect(await s.netFlags()).toEqual({ discoverable: false, icmp: true });
  });

  it('setNetFlag picks the method and ignores failures', async () => {
    const s = await started();
    await s.setNetFlag('icmp', false);
    await s.setNetFlag('discoverable', true);
    expect(callsOf('set_icmp')[0]!.params).toEqual({ on: false });
    expect(callsOf('set_network_advertise')[0]!.params).toEqual({ on: true });
  });

  it('resetFirewall polls and then gives the success', async () => {
    const s = await started();
    const polls = callsOf('get_firewall_apps').length;
    expect(await s.resetFirewall()).toBe(false);
    answer('reset_firewall', { success: true });
    expect(await s.resetFirewall()).toBe(true);
    expect(callsOf('reset_firewall')[0]!.params).toEqual({ confirm: true });
    expect(callsOf('get_firewall_apps').length).toBe(polls + 2);
  });

  it('lists fall back to empty', async () => {
    const s = await started();
    expect(await s.appParents('p')).toEqual([]);
    expect(await s.identityHistory('')).toEqual([]);
    expect(callsOf('get_identity_history')[0]!.params).toEqual({ path: '', limit: 200 });
    expect(await s.listeningPorts()).toEqual([]);
    answer('get_app_parents', { parents: [{ path: 'x', launches: 2 }] });
    expect(await s.appParents('p')).toEqual([{ path: 'x', name: '', running: false, launches: 2 }]);
  });

  it('portRules rejects with the answer error or the call failure', async () => {
    const s = await started();
    answer('get_port_rules', { rules: [], error: 'access denied' });
    await expect(s.portRules(true)).rejects.toThrow('access denied');
    expect(callsOf('get_port_rules')[0]!.params).toEqual({ system: true });
    answer('get_port_rules', () => {
      throw 'native';
    });
    await expect(s.portRules()).rejects.toBe('native');
    answer('get_port_rules', { rules: [{ name: 'r', port: 8080, ports: '8080', allow: true }] });
    expect(await s.portRules()).toEqual([
      {
        name: 'r',
        label: '',
        protocol: 'tcp',
        port: 8080,
        ports: '8080',
        inbound: false,
        allow: true,
        enabled: false,
        ours: false,
        automatic: false,
      },
    ]);
  });

  // Every record read on demand is checked as it enters: a member of the wrong type counts
  // as absent, so a view never gets an object where it draws a text.
  const odd = { text: { a: 1 }, num: '7', bool: 'yes', list: 'x' };
  it.each<[string, string, unknown, (s: FirewallSource) => Promise<unknown>, unknown]>([
    [
      'app parents',
      'get_app_parents',
      { parents: [{ path: 7, name: odd.text, running: odd.bool, launches: odd.num }, 5, null] },
      (s) => s.appParents('p'),
      [{ path: '', name: '', running: false, launches: 0 }],
    ],
    [
      'identity history',
      'get_identity_history',
      { changes: [{ at: odd.num, detail: odd.text }] },
      (s) => s.identityHistory('p'),
      [{ at: 0, detail: '' }],
    ],
    [
      'listening ports',
      'get_local_addresses',
      {
        ports: [
          { proto: odd.text, port: odd.num, family: odd.num, address: 3, process: [], pid: {}, path: 1, system: 1 },
        ],
      },
      (s) => s.listeningPorts(),
      [{ proto: 'tcp', port: 0, family: 4, address: '', process: '', pid: 0, path: '', system: false }],
    ],
    [
      'port rules',
      'get_port_rules',
      {
        rules: [
          {
            name: 1,
            label: odd.text,
            protocol: 9,
            port: odd.num,
            ports: 80,
            inbound: odd.bool,
            allow: 1,
            enabled: 'true',
            ours: {},
            automatic: [],
          },
        ],
        error: odd.text,
      },
      (s) => s.portRules(true),
      [
        {
          name: '',
          label: '',
          protocol: 'tcp',
          port: 0,
          ports: '',
          inbound: false,
          allow: false,
          enabled: false,
          ours: false,
          automatic: false,
        },
      ],
    ],
    ['port rules, not a list', 'get_port_rules', { rules: odd.list }, (s) => s.portRules(true), []],
    [
      'web config',
      'get_web_config',
      {
        enabled: odd.bool,
        port: odd.num,
        running: 1,
        url: odd.text,
        token: 5,
        allow_changes: 'true',
        requests: odd.num,
        rejected: odd.text,
        last_error: [],
      },
      (s) => s.webConfig(),
      {
        enabled: false,
        port: undefined,
        running: false,
        url: '',
        token: '',
        allowChanges: false,
        requests: 0,
        rejected: 0,
        lastError: '',
      },
    ],
    [
      'blocked addresses',
      'get_blocked_ips',
      { ips: ['10.0.0.1', 5, { ip: 'x' }, null] },
      (s) => s.blockedIps(),
      ['10.0.0.1'],
    ],
    [
      'update status',
      'get_update',
      {
        running: 1,
        available: odd.text,
        update_available: 'true',
        ahead: 1,
        policy: 2,
        requested: 'no',
        configured: {},
        announcement: {
          enabled: 'true',
          title: odd.text,
          message: 4,
          link_url: {},
          link_text: 5,
          updated_at: { v: 1 },
        },
      },
      (s) => s.updateStatus(),
      {
        running: '',
        available: '',
        update_available: false,
        ahead: false,
        policy: '',
        requested: false,
        configured: false,
        announcement: {
          enabled: false,
          title: '',
          message: '',
          link_url: '',
          link_text: undefined,
          updated_at: undefined,
        },
      },
    ],
    [
      'update status, not a record',
      'get_update',
      ['0.2.0'],
      (s) => s.updateStatus(),
      {
        running: '0.1.19',
        available: '',
        update_available: false,
        ahead: false,
        policy: 'notify',
        requested: false,
        configured: false,
      },
    ],
  ])('%s: a member of the wrong type counts as absent', async (_name, method, record, read, want) => {
    const s = await started();
    answer(method, record);
    expect(await read(s)).toEqual(want);
  });

  it('blockIp sends app_path only when given', async () => {
    const s = await started();
    answer('block_ip', { success: true });
    expect(await s.blockIp('1.2.3.4')).toBe(true);
    expect(await s.blockIp('1.2.3.0/24', false, 'C:\\a.exe')).toBe(true);
    expect(callsOf('block_ip').map((c) => c.params)).toEqual([
      { ip: '1.2.3.4', on: true },
      { ip: '1.2.3.0/24', on: false, app_path: 'C:\\a.exe' },
    ]);
    answer('block_ip', { success: false });
    expect(await s.blockIp('1.2.3.4')).toBe(false);
  });

  it('runTool runs a network tool through the source’s own client', async () => {
    const s = await started();
    answer('get_network_devices', { devices: [{ ip: '192.168.1.1', mac: 'aa:bb:cc:00:11:22', type: 7 }, 'junk'] });
    const rows: unknown[][] = [];
    let done = 0;
    s.runTool(
      { tool: 'arp' },
      (r) => rows.push(r.cells.map((c) => c.v)),
      () => (done += 1),
    );
    await flush();
    expect(callsOf('get_network_devices')).toHaveLength(1);
    expect(rows).toEqual([['192.168.1.1', 'aa:bb:cc:00:11:22', '—', '']]);
    expect(done).toBe(1);
  });

  it('webConfig maps the record and rejects on failure', async () => {
    const s = await started();
    answer('get_web_config', {
      enabled: true,
      port: 8443,
      url: 'http://127.0.0.1:8443/',
      allow_changes: true,
      requests: 3,
    });
    expect(await s.webConfig()).toEqual({
      enabled: true,
      port: 8443,
      running: false,
      url: 'http://127.0.0.1:8443/',
      token: '',
      allowChanges: true,
      requests: 3,
      rejected: 0,
      lastError: '',
    });
    answer('get_web_config', () => {
      throw new Error('x');
    });
    await expect(s.webConfig()).rejects.toThrow('x');
  });

  it('setWebConfig reports the outcome as {ok, error}', async () => {
    const s = await started();
    answer('set_web_config', { success: false, error: 'port in use' });
    expect(await s.setWebConfig({ port: 80 })).toEqual({ ok: false, error: 'port in use' });
    answer('set_web_config', () => {
      throw new TypeError('Failed to fetch');
    });
    expect(await s.setWebConfig({ regenerate_token: true })).toEqual({
      ok: false,
      error: 'TypeError: Failed to fetch',
    });
    answer('set_web_config', () => {
      throw 'native text';
    });
    expect(await s.setWebConfig({ enabled: false })).toEqual({ ok: false, error: 'native text' });
  });

  it('blockedIps gives the list and rejects on failure', async () => {
    const s = await started();
    answer('get_blocked_ips', { ips: ['1.1.1.1'] });
    expect(await s.blockedIps()).toEqual(['1.1.1.1']);
    fake.handlers.delete('get_blocked_ips');
    await expect(s.blockedIps()).rejects.toThrow();
  });
});
