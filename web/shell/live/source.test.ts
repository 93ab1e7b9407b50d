import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answer, callsOf, fake, never, resetFake, sourceDeps, useFakeClock } from '../test-support/fakeService';
import { advance, flush } from '../test-support/wait';
import type { ServiceApp, ServicePrompt } from '@ovra/protocol';
import { serviceApp } from '../test-support/records';

import { EnrichPick, FirewallSource } from './source';
import type { Snapshot } from './source';
import { sampleClock, type App, type PendingItem } from './records';
import { defaultRibbonLook, paintRibbon } from '../views/ribbon/ribbonPaint';
import { recordingContext } from '../test-support/ribbonFixture';
import { workerRibbonTools } from '../views/ribbon/ribbonWorkerCore';

let apps: ServiceApp[];

function start(): { source: FirewallSource; snaps: Snapshot[] } {
  const s = new FirewallSource(sourceDeps());
  const snaps: Snapshot[] = [];
  s.subscribe((x) => snaps.push(x));
  return { source: s, snaps };
}

beforeEach(() => {
  resetFake();
  useFakeClock();
  apps = [];
  answer('get_firewall_apps', () => ({ apps, now_sec: Math.floor(Date.now() / 1000) }));
  answer('get_prompts', { prompts: [] });
  answer('get_live_traffic', { download_kbps: 10, upload_kbps: 2, active_connections: 4 });
  answer('get_sessions', { sessions: [] });
  answer('get_session_log', { entries: [] });
  answer('get_firewall_mode', { mode: 1 });
  answer('get_connections', { countries: [], home: null });
  answer('get_app_connections', { dests: [] });
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** The service methods each successful poll (by its tick) started, beyond the main two. */
function secondaryByTick(): Map<number, string[]> {
  const out = new Map<number, string[]>();
  const polls = callsOf('get_firewall_apps').map((c) => c.at);
  polls.forEach((at, tick) => {
    const next = polls[tick + 1] ?? Infinity;
    const names = fake.calls
      .filter((c) => c.at >= at && c.at < next)
      .map((c) => c.method)
      .filter((m) => !['get_firewall_apps', 'get_live_traffic', 'get_app_connections'].includes(m));
    // the first get_prompts of a poll is the main poll's own read
    const i = names.indexOf('get_prompts');
    if (i >= 0) names.splice(i, 1);
    out.set(tick, names.sort());
  });
  return out;
}

describe('poll schedule', () => {
  it('reads the secondary data at their offsets of every fifth and thirtieth successful poll', async () => {
    const signals = vi.spyOn(FirewallSource.prototype, 'pollSignals');
    start();
    await flush();
    expect(signals).toHaveBeenCalledTimes(1); // at construction
    await advance(34_000);
    const byTick = secondaryByTick();
    const analytics = ['get_analytics', 'get_analytics', 'get_breakdown', 'get_user_usage'];
    // the construction's analytics refresh goes out with the first poll
    expect(byTick.get(0)).toEqual([...analytics, 'get_session_log', 'get_sessions'].sort());
    expect(byTick.get(1)).toEqual(['get_firewall_mode']);
    expect(byTick.get(2)).toEqual(['get_connections']);
    expect(byTick.get(3)).toEqual(analytics);
    expect(byTick.get(4)).toEqual(['get_prompts']);
    expect(byTick.get(5)).toEqual(['get_sessions']);
    expect(byTick.get(6)).toEqual(['get_firewall_mode']);
    expect(byTick.get(29)).toEqual(['get_prompts']);
    expect(byTick.get(30)).toEqual(['get_sessions']);
    expect(callsOf('get_session_log')).toHaveLength(1);
    // at construction, then after ticks 3 and 33
    expect(signals).toHaveBeenCalledTimes(3);
  });

  it('while the page is hidden skips the places and analytics reads; shown again it makes them at once', async () => {
    let visibility: DocumentVisibilityState = 'hidden';
    const spy = vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    try {
      const { snaps } = start();
      await flush();
      const analytics0 = callsOf('get_analytics').length; // the construction's refresh
      await advance(34_000);
      expect(callsOf('get_firewall_apps').length).toBeGreaterThanOrEqual(34);
      expect(callsOf('get_firewall_mode').length).toBeGreaterThan(0);
      expect(callsOf('get_connections')).toHaveLength(0);
      expect(callsOf('get_analytics')).toHaveLength(analytics0);
      visibility = 'visible';
      document.dispatchEvent(new Event('visibilitychange'));
      const before = snaps.length;
      await flush();
      expect(callsOf('get_connections')).toHaveLength(1);
      expect(callsOf('get_analytics')).toHaveLength(analytics0 * 2);
      expect(snaps.length).toBeGreaterThan(before);
      // shown, the schedule goes on as before
      await advance(5000);
      expect(callsOf('get_connections')).toHaveLength(2);
    } finally {
      spy.mockRestore();
    }
  });

  it.each([
    ['local', 250, 1000, 752],
    ['remote', 1500, 3000, 126],
  ])('%s mode: the pulse every %i ms and the main poll every %i ms', async (_mode, live, poll, ring) => {
    fake.timing = { liveIntervalMs: live, pollIntervalMs: poll, sampleRingSize: ring };
    const { source: s } = start();
    await flush();
    const pulses0 = callsOf('get_live_traffic').length;
    const polls0 = callsOf('get_firewall_apps').length;
    await advance(poll * 4);
    expect(callsOf('get_firewall_apps').length - polls0).toBe(4);
    expect(callsOf('get_live_traffic').length - pulses0).toBe((poll * 4) / live);
    expect(s.samples.intervalMs).toBe(live);
  });

  it('skips a main poll while the previous one is still running, and carries on when it returns', async () => {
    let release: (v: unknown) => void = () => {};
    answer('get_firewall_apps', () => new Promise((r) => (release = r)));
    const { snaps } = start();
    await advance(5000);
    expect(callsOf('get_firewall_apps')).toHaveLength(1);
    release({ apps: [serviceApp({})] });
    await flush();
    expect(snaps.at(-1)!.tick).toBe(1);
    answer('get_firewall_apps', { apps: [] });
    await advance(1000);
    expect(callsOf('get_firewall_apps')).toHaveLength(2);
  });

  it('bounds a pulse to 8 intervals; pulses meanwhile are skipped and no sample is pushed', async () => {
    answer('get_live_traffic', never);
    const { source: s } = start();
    const lastPush = s.samples.lastPush;
    await advance(250);
    expect(callsOf('get_live_traffic')).toHaveLength(1);
    await advance(1900);
    expect(callsOf('get_live_traffic')).toHaveLength(1);
    await advance(350); // the time-out at 2250 ms frees the next pulse at 2500 ms
    expect(callsOf('get_live_traffic')).toHaveLength(2);
    expect(s.samples.down).toHaveLength(300);
    expect(s.samples.lastPush).toBe(lastPush);
  });
});

describe('service faults', () => {
  it('with the service unreachable from the start, snapshots say disconnected at tick 0 and the ring never grows', async () => {
    fake.handlers.clear();
    const { source: s, snaps } = start();
    await advance(5000);
    expect(snaps.length).toBeGreaterThan(1);
    for (const x of snaps) {
      expect(x.connected).toBe(false);
      expect(x.tick).toBe(0);
    }
    expect(s.samples.down).toHaveLength(300);
    expect(callsOf('get_sessions')).toHaveLength(0);
  });

  it('keeps the last good lists when the service fails, and reconnects at the next success', async () => {
    apps = [serviceApp({ rate_in: 5 }), serviceApp({ path: 'C:\\p.exe', name: 'P', verdict: 0 })];
    const { snaps } = start();
    await advance(1000);
    const good = snaps.at(-1)!;
    expect(good.connected).toBe(true);
    expect(good.apps).toHaveLength(1);
    expect(good.pending).toHaveLength(1);
    answer('get_firewall_apps', () => {
      throw 'cannot open /run/ovra/FirewallService: No such file or directory (errno 2)';
    });
    await advance(1000);
    const bad = snaps.at(-1)!;
    expect(bad.connected).toBe(false);
    expect(bad.apps).toBe(good.apps);
    expect(bad.pending).toBe(good.pending);
    expect(bad.tick).toBe(good.tick);
    expect(bad.lastSuccess).toBe(good.lastSuccess);
    answer('get_firewall_apps', () => ({ apps }));
    await advance(1000);
    expect(snaps.at(-1)!.connected).toBe(true);
    expect(snaps.at(-1)!.tick).toBe(good.tick + 1);
  });

  it('a failed get_prompts leaves pending items with their connection count', async () => {
    apps = [serviceApp({ verdict: 0, connections: 2 })];
    answer('get_prompts', () => {
      throw new Error('down');
    });
    const { snaps } = start();
    await flush();
    expect(snaps.at(-1)!.pending[0]!.dest).toBe('2 connections');
    expect(snaps.at(-1)!.connected).toBe(true);
  });
});

describe('snapshot derivation', () => {
  it('sorts the list into apps and pending items', async () => {
    apps = [
      serviceApp({ path: 'allowed', rate_in: 3 }),
      serviceApp({ path: 'waiting', verdict: 0 }),
      serviceApp({ path: 'info', verdict: 0, informational: true }),
      serviceApp({ path: 'ovra:kernel-udp:10.0.0.1', verdict: 0 }),
      serviceApp({ path: 'gone', exe_missing: true, family: 'g' }),
      serviceApp({ path: 'gone-waiting', verdict: 0, exe_missing: true }),
      serviceApp({ path: 'blocked', verdict: 2, bytes_in: 100 }),
    ];
    answer('get_prompts', {
      prompts: [
        { kind: 2, path: 'waiting', name: 'W' },
        { kind: 0, path: 'waiting', outbound: true, remote_ip: '1.1.1.1', remote_port: 443 },
        { kind: 0, path: 'waiting', outbound: true, remote_ip: '2.2.2.2', remote_port: 80 },
      ],
    });
    const { source: s, snaps } = start();
    await flush();
    const snap = snaps.at(-1)!;
    expect(snap.apps.map((a) => [a.id, a.verdict])).toEqual([
      ['allowed', 'allowed'],
      ['info', 'quiet'],
      ['blocked', 'blocked'],
    ]);
    expect(snap.pending.map((p) => [p.id, p.dest])).toEqual([
      ['waiting', 'Outgoing 1.1.1.1:443'],
      ['gone-waiting', '0 connections'],
    ]);
    expect(s.missingPaths).toEqual(['gone', 'gone-waiting']);
    expect(snap.pulse).toMatchObject({ blockedCount: 1, today: 100 });
    expect(snap.tick).toBe(1);
    expect(Object.isFrozen(snap)).toBe(true);
    expect(Object.isFrozen(snap.apps)).toBe(true);
  });

  it('uses the local clock for "last seen" when the answer has no now_sec', async () => {
    apps = [serviceApp({ last_seen: Math.floor(Date.now() / 1000) - 7200 })];
    answer('get_firewall_apps', () => ({ apps }));
    const { snaps } = start();
    await flush();
    expect(snaps.at(-1)!.apps[0]!.since).toBe('2h');
  });

  it('reuses unchanged records and lists, and moves every history on in place', async () => {
    apps = [serviceApp({ path: 'idle' }), serviceApp({ path: 'busy', rate_in: 4, rate_out: 1 })];
    const { snaps } = start();
    await flush();
    const first = snaps.at(-1)!;
    const [idle1, busy1] = first.apps;
    expect(busy1!.hist.slice(-2)).toEqual([0, 5]);
    await advance(1000);
    const second = snaps.at(-1)!;
    expect(second.apps[0]).toBe(idle1);
    expect(second.apps[1]).not.toBe(busy1);
    expect(busy1!.hist.slice(-2)).toEqual([5, 5]); // the older snapshot's record shows the newest values
    expect(second.apps[1]!.hist).toBe(busy1!.hist);
    // nothing changes: the same list object
    for (let i = 0; i < 22; i++) await advance(1000);
    const a = snaps.at(-1)!;
    await advance(1000);
    const b = snaps.at(-1)!;
    expect(b).not.toBe(a);
    expect(b.apps).toBe(a.apps);
    expect(b.pending).toBe(a.pending);
    expect(b.apps[1]!.hist).toEqual(new Array(22).fill(5));
  });

  it('makes a kept record again, as a fresh mapping would, when any member it is made of changes', async () => {
    const base = serviceApp({
      path: 'p',
      name: 'N',
      signed: true,
      signer: 'S',
      publisher: 'P',
      bytes_in: 5,
      bytes_out: 1,
      connections: 2,
      last_seen: 1_000,
      restricted_ips: 1,
      restricted_addresses: ['203.0.113.9'],
      family: 'f',
    });
    const other = serviceApp({ path: 'q', name: 'Q' });
    // [what changes, the members before (besides the base's), after, what the new record shows]
    const cases: [string, Partial<ServiceApp>, Partial<ServiceApp>, Partial<App>][] = [
      ['name', {}, { name: 'M' }, { name: 'M' }],
      ['blocked', {}, { verdict: 2 }, { verdict: 'blocked' }],
      ['informational', { active: true }, { active: true, informational: true }, { verdict: 'quiet' }],
      ['active', {}, { active: true }, { verdict: 'allowed' }],
      ['rate in', {}, { rate_in: 2.6 }, { down: 3, verdict: 'allowed' }],
      ['rate out', {}, { rate_out: 1 }, { up: 1, verdict: 'allowed' }],
      ['unsigned', {}, { signed: false }, { sig: 'unsigned', vendor: 'no verified publisher' }],
      ['signer', {}, { signer: '' }, { sig: 'unverified', vendor: 'P' }],
      ['publisher', { signer: '' }, { signer: '', publisher: 'Q' }, { vendor: 'Q' }],
      ['bytes in', {}, { bytes_in: 6 }, { total: 7 }],
      ['bytes out', {}, { bytes_out: 2 }, { total: 7 }],
      ['connections', {}, { connections: 3 }, { hosts: 3 }],
      ['last seen', {}, { last_seen: 1_000 + 7200 }, { since: '1h' }],
      ['restricted count', {}, { restricted_ips: 2 }, { restrictedIps: 2 }],
      ['restricted list', {}, { restricted_addresses: ['203.0.113.8'] }, { restrictedIpAddresses: ['203.0.113.8'] }],
      ['system', {}, { system: true }, { system: true }],
      ['family', {}, { family: undefined }, { family: 'p16' }],
    ];
    const now = 1_000 + 3 * 3600;
    let nowSec = now;
    answer('get_firewall_apps', () => ({ apps, now_sec: nowSec }));
    // no destination results arrive, so that none makes a record again by itself
    answer('get_app_connections', never);
    apps = [other, ...cases.map(([, before], i) => ({ ...base, path: `p${i}`, ...before }))];
    const { snaps } = start();
    await flush();
    await advance(1000);
    const kept = snaps.at(-1)!.apps;
    apps = [other, ...cases.map(([, , after], i) => ({ ...base, path: `p${i}`, ...after }))];
    await advance(1000);
    const made = snaps.at(-1)!.apps;
    expect(made[0]).toBe(kept[0]);
    cases.forEach(([label, , , expected], i) => {
      const app = made[i + 1]!;
      expect(app, label).not.toBe(kept[i + 1]);
      expect(app, label).toMatchObject(expected);
    });
    expect(made[1]!.since).toBe('3h');
    // only the service's clock moves: the texts of "last seen" follow it
    nowSec = now + 2 * 3600;
    await advance(1000);
    expect(snaps.at(-1)!.apps[1]!.since).toBe('5h');
    expect(snaps.at(-1)!.apps[0]).toBe(made[0]);
    // and when it is set back
    nowSec = now;
    await advance(1000);
    expect(snaps.at(-1)!.apps[1]!.since).toBe('3h');
    // an app that waited for a decision and is decided again with the same members
    apps = [{ ...other, verdict: 0 }];
    await advance(1000);
    expect(snaps.at(-1)!.apps).toHaveLength(0);
    apps = [other];
    await advance(1000);
    expect(snaps.at(-1)!.apps[0]).toBe(made[0]);
    apps = [{ ...other, name: 'R' }];
    await advance(1000);
    expect(snaps.at(-1)!.apps[0]).toMatchObject({ id: 'q', name: 'R' });
  });

  it('makes a kept pending item again, as a fresh one would be made, when any member it is made of changes', async () => {
    const base = serviceApp({ verdict: 0, name: 'N', signed: true, signer: 'S', publisher: 'P', connections: 2 });
    const request: ServicePrompt = {
      kind: 0,
      path: '',
      outbound: true,
      remote_ip: '192.0.2.1',
      remote_port: 443,
      trigger_name: 't.exe',
      trigger_path: 'C:\\t.exe',
      trigger_pid: 7,
      first_seen_ms: 1_000,
    };
    // [what changes, app and request before (none: no request), after, what the new item shows]
    type Side = [Partial<ServiceApp>, Partial<ServicePrompt> | null];
    const cases: [string, Side, Side, Partial<PendingItem>][] = [
      ['name', [{}, {}], [{ name: 'M' }, {}], { name: 'M' }],
      ['unsigned', [{}, {}], [{ signed: false }, {}], { sig: 'unsigned', vendor: 'no verified publisher' }],
      ['signer', [{}, {}], [{ signer: '' }, {}], { sig: 'unverified', vendor: 'P' }],
      ['publisher', [{ signer: '' }, {}], [{ signer: '', publisher: 'Q' }, {}], { vendor: 'Q' }],
      ['connections', [{}, null], [{ connections: 3 }, null], { dest: '3 connections' }],
      ['request gone', [{}, {}], [{}, null], { dest: '2 connections', outbound: undefined, triggerPid: undefined }],
      ['request came', [{}, null], [{}, {}], { dest: 'Outgoing 192.0.2.1:443', outbound: true }],
      ['inbound', [{}, {}], [{}, { outbound: false }], { dest: 'Incoming 192.0.2.1:443', outbound: false }],
      ['remote address', [{}, {}], [{}, { remote_ip: '192.0.2.2' }], { dest: 'Outgoing 192.0.2.2:443' }],
      ['remote port', [{}, {}], [{}, { remote_port: 80 }], { dest: 'Outgoing 192.0.2.1:80' }],
      ['trigger name', [{}, {}], [{}, { trigger_name: 'u.exe' }], { triggerName: 'u.exe' }],
      ['trigger path', [{}, {}], [{}, { trigger_path: 'C:\\u.exe' }], { triggerPath: 'C:\\u.exe' }],
      ['trigger pid', [{}, {}], [{}, { trigger_pid: 8 }], { triggerPid: 8 }],
      ['first seen', [{}, {}], [{}, { first_seen_ms: 2_000 }], { firstSeenMs: 2_000 }],
    ];
    const same = serviceApp({ ...base, path: 'same' });
    const sameRequest: ServicePrompt = { ...request, path: 'same' };
    let prompts: ServicePrompt[] = [];
    answer('get_prompts', () => ({ prompts }));
    const show = (side: 1 | 2) => {
      apps = [same, ...cases.map((c, i) => ({ ...base, path: `p${i}`, ...c[side][0] }))];
      // each answer brings new objects, as the transport hands them over
      prompts = [{ ...sameRequest }];
      cases.forEach((c, i) => {
        const r = c[side][1];
        if (r !== null) prompts.push({ ...request, path: `p${i}`, ...r });
      });
    };
    show(1);
    const { snaps } = start();
    await flush();
    await advance(1000);
    const kept = snaps.at(-1)!.pending;
    expect(kept).toHaveLength(cases.length + 1);
    show(2);
    await advance(1000);
    const made = snaps.at(-1)!.pending;
    expect(made[0]).toBe(kept[0]);
    cases.forEach(([label, , , expected], i) => {
      expect(made[i + 1], label).not.toBe(kept[i + 1]);
      expect(made[i + 1], label).toMatchObject(expected);
    });
    // and each made again is kept again while its members stand
    await advance(1000);
    expect(snaps.at(-1)!.pending).toBe(made);
  });

  it('keeps each app its own history and records when the service changes the order of its list', async () => {
    const a = serviceApp({ path: 'a', name: 'A', rate_in: 1 });
    const b = serviceApp({ path: 'b', name: 'B', rate_in: 9 });
    apps = [a, b];
    const { snaps } = start();
    await flush();
    apps = [b, serviceApp({ path: 'c', name: 'C' }), a];
    await advance(1000);
    const snap = snaps.at(-1)!;
    expect(snap.apps.map((x) => x.id)).toEqual(['b', 'c', 'a']);
    expect(snap.apps[0]!.hist.slice(-2)).toEqual([9, 9]);
    expect(snap.apps[1]!.hist.slice(-2)).toEqual([0, 0]);
    expect(snap.apps[2]!.hist.slice(-2)).toEqual([1, 1]);
    expect(snap.events.map((e) => e.text)).toEqual(['C started talking']);
  });
});

describe('live pulse', () => {
  it('fills the pulse and the ring, keeps the last non-zero refusal total and connection count', async () => {
    const { source: s } = start();
    await advance(250);
    expect(s.pulse).toMatchObject({ down: 10, up: 2, conns: 4, peak: 10 });
    expect(s.samples.down).toHaveLength(301);
    expect(s.samples.down.at(-1)).toBe(10);
    expect(s.samples.times.at(-1)).toBe(Date.now());
    answer('get_live_traffic', { download_kbps: 3.5, upload_kbps: -2, blocked_packets: 9 });
    await advance(250);
    expect(s.pulse).toMatchObject({ down: 4, up: 0, conns: 4, peak: 10 });
    expect(s.refusedTotal).toBe(9);
    answer('get_live_traffic', { download_kbps: 1, blocked_packets: 0 });
    await advance(250);
    expect(s.refusedTotal).toBe(9);
  });

  it('publishes at most twice a second', async () => {
    answer('get_firewall_apps', never);
    const { snaps } = start();
    await flush();
    const before = snaps.length;
    await advance(2000); // 8 pulses
    expect(snaps.length - before).toBe(4);
  });

  it('while the page is hidden its pulses fill the ring without publishing; shown again it publishes at once', async () => {
    let visibility: DocumentVisibilityState = 'hidden';
    const spy = vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    try {
      answer('get_firewall_apps', never);
      const { source: s, snaps } = start();
      await flush();
      const before = snaps.length;
      const ring = s.samples.down.length;
      await advance(2000); // 8 pulses
      expect(s.samples.down.length).toBe(ring + 8);
      expect(snaps.length).toBe(before);
      visibility = 'visible';
      document.dispatchEvent(new Event('visibilitychange'));
      expect(snaps.length).toBe(before + 1);
    } finally {
      spy.mockRestore();
    }
  });

  it('in remote mode the ring starts at 300 samples and stays at 300 above its limit of 126', async () => {
    fake.timing = { liveIntervalMs: 1500, pollIntervalMs: 3000, sampleRingSize: 126 };
    const { source: s } = start();
    expect(s.samples.times[299]).toBe(Date.now() - 1500);
    expect(s.samples.times[0]).toBe(Date.now() - 300 * 1500);
    await advance(1500 * 5);
    expect(s.samples.down).toHaveLength(300);
    expect(s.samples.up).toHaveLength(300);
    expect(s.samples.times).toHaveLength(300);
  });

  it('in local mode the ring grows to its limit and no further', async () => {
    const { source: s } = start();
    await advance(250 * 460);
    expect(s.samples.down).toHaveLength(752);
  });
});

describe('one clock for the samples and the ribbon', () => {
  /** Where the ribbon's head (the newest download point) is drawn now, in an 800 x 106 box. */
  function head(s: FirewallSource): { x: number; y: number } {
    const rec = recordingContext();
    const { down, up, times } = s.samples;
    paintRibbon(rec.ctx, 800, 106, { down, up, times }, sampleClock(), defaultRibbonLook, workerRibbonTools);
    const [x, y] = rec.of('arc')[0]!.args as number[];
    return { x: x!, y: y! };
  }
  const baseline = 100;

  // A suspend on Linux: the wall clock runs on while the monotonic one stands still, so
  // the wall clock jumps at the resume; setting the clock does the same in either
  // direction. Where the monotonic clock counts the suspend, it is that one that jumps.
  it.each([
    ['the wall clock jumps an hour ahead', 'wall', 3_600_000],
    ['the wall clock is set an hour back', 'wall', -3_600_000],
    ['the monotonic clock jumps an hour ahead', 'monotonic', 3_600_000],
  ] as const)('the ribbon draws the live samples after %s', async (_name, which, ms) => {
    answer('get_live_traffic', { download_kbps: 0, upload_kbps: 0 });
    const { source: s } = start();
    await advance(3000);
    expect(head(s).y).toBeCloseTo(baseline, 6);

    const faked = performance.now.bind(performance);
    let jump = 0;
    const now = vi.spyOn(performance, 'now').mockImplementation(() => faked() + jump);
    try {
      if (which === 'wall') vi.setSystemTime(Date.now() + ms);
      else jump = ms;
      answer('get_live_traffic', { download_kbps: 2400, upload_kbps: 0 });
      await advance(3000);
      const h = head(s);
      expect(h.x).toBeGreaterThan(780);
      // 2400 of the 3200 kbps full scale
      expect(baseline - h.y).toBeGreaterThan(30);
    } finally {
      now.mockRestore();
    }
  });
});

describe('mode poll', () => {
  it('reads mode, health and the time left by the service clock', async () => {
    answer('get_firewall_mode', {
      mode: 3,
      enforcement_error: 'driver stopped',
      expires_ms: 5_000_600,
      now_ms: 5_000_000,
    });
    const { source: s } = start();
    expect([s.mode, s.modeKnown]).toEqual([1, false]);
    await advance(1000); // tick 1 reads the mode
    expect([s.mode, s.modeKnown]).toEqual([3, true]);
    expect(s.enforcementHealth).toEqual({ error: 'driver stopped', warning: '' });
    expect(s.modeExpiresMs).toBe(Date.now() + 600);
    answer('get_firewall_mode', { mode: 'x', notification_warning: 'w', expires_ms: 0, now_ms: 1 });
    await advance(5000);
    expect(s.mode).toBe(3);
    expect(s.enforcementHealth).toEqual({ error: '', warning: 'w' });
    expect(s.modeExpiresMs).toBe(0);
  });

  it('knows the mode only once an answer carried one', async () => {
    answer('get_firewall_mode', () => {
      throw new Error('down');
    });
    const { source: s } = start();
    await advance(1000);
    expect(s.modeKnown).toBe(false);
    answer('get_firewall_mode', { enforcement_error: '' });
    await advance(5000);
    expect(s.modeKnown).toBe(false);
    answer('get_firewall_mode', { mode: 2 });
    await advance(5000);
    expect([s.mode, s.modeKnown]).toEqual([2, true]);
  });

  it('drops an answer that arrives while a mode change is in flight', async () => {
    let release: (v: unknown) => void = () => {};
    const { source: s } = start();
    await flush();
    answer('get_firewall_mode', () => new Promise((r) => (release = r)));
    await advance(1000);
    expect(callsOf('get_firewall_mode')).toHaveLength(1);
    s.modeSeq = 1;
    release({ mode: 0 });
    await flush();
    expect(s.mode).toBe(1);
  });
});

describe('destination lookups', () => {
  it('fetch 4 apps per pass, busiest and never-fetched first, and no app again within 5 s', async () => {
    apps = [1, 2, 3, 4, 5, 6].map((n) => serviceApp({ path: `app${n}`, bytes_in: n * 100 }));
    answer('get_app_connections', (p: Record<string, unknown>) => ({
      path: p.path,
      dests: [
        { ip: '10.0.0.1', port: 1, blocked: 2 },
        { ip: '8.8.8.8', port: 2, code: 'US', blocked: 1 },
        { ip: '127.0.0.1', port: 3 },
        { ip: '9.9.9.9', port: 4, code: 'US' },
        { ip: '4.4.4.4', port: 5 },
      ],
    }));
    const { snaps } = start();
    await flush();
    expect(callsOf('get_app_connections').map((c) => c.params.path)).toEqual(['app6', 'app5', 'app4', 'app3']);
    await advance(1000);
    expect(
      callsOf('get_app_connections')
        .map((c) => c.params.path)
        .slice(4),
    ).toEqual(['app2', 'app1']);
    const after = snaps.at(-1)!.apps.find((a) => a.id === 'app6')!;
    expect(after.ccs).toEqual(['LAN', 'US', 'LO', '??']);
    expect(after.blockedHits).toBe(3);
    await advance(3000);
    expect(callsOf('get_app_connections')).toHaveLength(6);
    await advance(1000); // 5 s after the first pass
    expect(
      callsOf('get_app_connections')
        .map((c) => c.params.path)
        .slice(6),
    ).toEqual(['app6', 'app5', 'app4', 'app3']);
  });
});

describe('the apps a destinations pass picks', () => {
  const now = 100_000;
  // [label, each app's total and last fetch (undefined: never)]
  it.each<[string, [number, number | undefined][]]>([
    ['growing totals', [1, 2, 3, 4, 5, 6, 7].map((n) => [n * 10, undefined])],
    ['shrinking totals', [7, 6, 5, 4, 3, 2, 1].map((n) => [n * 10, undefined])],
    [
      'mixed totals, each place in the pick in turn',
      [50, 10, 40, 60, 20, 45, 5, 70, 44, 46, 41].map((n) => [n, undefined]),
    ],
    ['equal totals keep the list order', [3, 5, 3, 5, 3, 5, 5, 3].map((n) => [n, undefined])],
    [
      'fewer than four',
      [
        [2, undefined],
        [9, undefined],
        [4, undefined],
      ],
    ],
    [
      'never fetched, then the longest ago, fetched within 5 s left out',
      [
        [90, now - 1000],
        [10, now - 9000],
        [20, undefined],
        [80, now - 7000],
        [30, now - 9000],
        [99, now - 4999],
        [70, now - 5000],
        [5, undefined],
      ],
    ],
  ])('%s: as a stable sort by total and then by fetch time', (_label, offers) => {
    const records = offers.map((_, i) => ({ id: `app${i}` }) as App);
    const pick = new EnrichPick(now);
    offers.forEach(([total, seen], i) => pick.offer(records[i]!, total, seen));
    const want = offers
      .map(([total, seen], i) => ({ i, total, seen: seen ?? -Infinity }))
      .filter((o) => now - o.seen >= 5000)
      .sort((a, b) => b.total - a.total)
      .sort((a, b) => a.seen - b.seen)
      .slice(0, 4)
      .map((o) => records[o.i]!.id);
    expect(pick.apps.map((a) => a.id)).toEqual(want);
  });
});

describe('destination results on kept records', () => {
  it('a record kept between polls shows each new pass: its places alone, then its refusals alone', async () => {
    apps = [serviceApp({ path: 'a' })];
    let dests: { ip: string; port: number; code?: string; blocked?: number }[] = [];
    answer('get_app_connections', () => ({ dests }));
    const { snaps } = start();
    await flush();
    await advance(1000);
    const kept = snaps.at(-1)!.apps[0]!;
    expect(kept).toMatchObject({ ccs: [], blockedHits: 0 });
    const passes: [typeof dests, Partial<App>][] = [
      [[{ ip: '8.8.8.8', port: 1, code: 'US' }], { ccs: ['US'], blockedHits: 0 }],
      [[{ ip: '8.8.8.8', port: 1, code: 'US', blocked: 2 }], { ccs: ['US'], blockedHits: 2 }],
    ];
    for (const [next, shown] of passes) {
      dests = next;
      await advance(5000); // the next pass over the same app, and a poll after it
      expect(snaps.at(-1)!.apps[0]).toMatchObject(shown);
    }
  });
});

describe('Signals data', () => {
  const analytics = (range: string) => ({
    buckets: [{ t: 0, bytes_in: range === '30d' ? 30 : 1, bytes_out: 0 }],
    top_apps: [],
  });
  beforeEach(() => {
    answer('get_analytics', (p: Record<string, unknown>) => analytics(String(p.range)));
    answer('get_breakdown', { hosts: [], services: [] });
    answer('get_user_usage', { users: [] });
  });

  it('a range change refreshes at once and then publishes; the same range again sends nothing', async () => {
    const { source: s, snaps } = start();
    await flush();
    expect(s.signals().range).toBe('24h');
    const before = callsOf('get_analytics').length;
    const published = snaps.length;
    const done = s.setSignalsRange('30d');
    expect(
      callsOf('get_analytics')
        .slice(before)
        .map((c) => c.params.range),
    ).toEqual(['30d', '7d']);
    await done;
    expect(snaps.length).toBe(published + 1);
    expect(s.signals()).toMatchObject({ range: '30d', buckets: [{ t: 0, down: 30, up: 0 }] });
    const asked = callsOf('get_analytics').length;
    await s.setSignalsRange('30d');
    expect(callsOf('get_analytics')).toHaveLength(asked);
  });

  it('a failed refresh keeps the data and the range on screen until a later refresh succeeds', async () => {
    const { source: s } = start();
    await flush();
    answer('get_breakdown', () => {
      throw new Error('down');
    });
    await s.setSignalsRange('7d');
    expect(s.sigRange).toBe('7d');
    expect(s.signals()).toMatchObject({ range: '24h', buckets: [{ down: 1 }] });
    answer('get_breakdown', { hosts: [], services: [] });
    await s.pollSignals();
    expect(s.signals().range).toBe('7d');
  });

  it('carries the event log and the last non-zero refused count', async () => {
    answer('get_live_traffic', { blocked_packets: 12 });
    const { source: s } = start();
    await advance(300);
    await s.setSignalsRange('7d');
    expect(s.signals().refused).toBe(12);
    expect(s.signals().history).toBe(s.events);
  });
});
