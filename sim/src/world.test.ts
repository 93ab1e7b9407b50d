// State that moves: decisions, timed postures on the service clock, prompts pushed and
// arriving, rules and blocks, reset, determinism, the fleet and its queued peer probes.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { AppList, FleetMember, FleetPeerCommandResult, ModeStatus, PromptList } from '@ovra/protocol';
import { ensureSimBuilt } from '../../e2e/lib/build.js';
import { startSim, type Sim } from '../../e2e/lib/sim.js';

const sims: Sim[] = [];
async function sim(o: Parameters<typeof startSim>[0] = {}): Promise<Sim> {
  const s = await startSim(o);
  sims.push(s);
  return s;
}
beforeAll(() => ensureSimBuilt());
afterEach(async () => {
  await Promise.all(sims.splice(0).map((s) => s.stop()));
});

async function apps(s: Sim) {
  return (await s.call<AppList>('get_firewall_apps')).apps ?? [];
}
async function prompts(s: Sim) {
  return (await s.call<PromptList>('get_prompts')).prompts ?? [];
}

describe('decisions', () => {
  it('decide sets verdicts and clears the prompt; allow for one hour asks again after the hour', async () => {
    const s = await sim();
    const pending = (await apps(s)).filter((a) => a.verdict === 0).map((a) => a.path);
    expect(pending.length).toBeGreaterThanOrEqual(2);
    const [a, b] = pending as [string, string];
    expect(await s.call('decide', { path: a, decision: 3 })).toEqual({ success: true });
    expect(await s.call('decide', { path: b, decision: 2, duration_sec: 3600 })).toEqual({ success: true });
    expect(await s.call('decide', { path: '/no/such/app', decision: 1 })).toMatchObject({
      success: false,
      error: expect.any(String),
    });
    const after = new Map((await apps(s)).map((x) => [x.path, x.verdict]));
    expect([after.get(a), after.get(b)]).toEqual([2, 1]);
    expect((await prompts(s)).filter((p) => p.kind === 0).map((p) => p.path)).not.toContain(b);
    await s.control.advanceClock(3_599_000);
    expect(new Map((await apps(s)).map((x) => [x.path, x.verdict])).get(b)).toBe(1);
    await s.control.advanceClock(2_000);
    expect(new Map((await apps(s)).map((x) => [x.path, x.verdict])).get(b)).toBe(0);
    expect((await prompts(s)).filter((p) => p.kind === 0).map((p) => p.path)).toContain(b);
  });

  it('allow once lasts until the service restarts', async () => {
    const s = await sim();
    const [a] = (await apps(s)).filter((x) => x.verdict === 0).map((x) => x.path) as [string];
    await s.call('decide', { path: a, decision: 1 });
    await s.control.advanceClock(48 * 3_600_000);
    expect((await apps(s)).find((x) => x.path === a)?.verdict).toBe(1);
    await s.control.resetWorld();
    expect((await apps(s)).find((x) => x.path === a)?.verdict).toBe(0);
  });

  it('forget_apps drops applications and counts them; they come back when they next connect', async () => {
    const s = await sim();
    const list = (await apps(s))
      .filter((a) => a.path.startsWith('/usr/'))
      .map((a) => a.path)
      .slice(0, 3);
    expect(await s.call('forget_apps', { paths: [...list, '/none'] })).toEqual({ success: true, forgotten: 3 });
    expect((await apps(s)).map((a) => a.path)).not.toContain(list[0]);
    const { prompt } = await s.control.pushPrompt();
    expect(list).toContain(prompt.path);
  });

  it('an address block (single or CIDR) stops that destination and counts refused attempts', async () => {
    const s = await sim({ apps: 20 });
    const list = (await apps(s)).filter((a) => a.verdict === 1 && a.path.startsWith('/usr/'));
    type Conn = { dests: { ip: string; bytes_in: number; blocked: number }[] };
    const conns = await Promise.all(list.map((a) => s.call<Conn>('get_app_connections', { path: a.path })));
    const i = conns.findIndex((c) => c.dests.length === 1 && !c.dests[0]?.ip.startsWith('192.168.'));
    expect(i).toBeGreaterThanOrEqual(0);
    const path = list[i]?.path as string;
    const ip = conns[i]?.dests[0]?.ip as string;
    const block = ip.split('.').slice(0, 3).join('.') + '.0/24';
    expect(await s.call('block_ip', { ip: block, on: true, app_path: path })).toEqual({ success: true });
    expect((await apps(s)).find((a) => a.path === path)).toMatchObject({
      restricted_ips: 1,
      restricted_addresses: [block],
    });
    const before = (await s.call<Conn>('get_app_connections', { path })).dests[0];
    // Even the quietest application tries within ten minutes of ticks.
    for (let k = 0; k < 3; k++) await s.control.advanceClock(290_000);
    const after = (await s.call<Conn>('get_app_connections', { path })).dests[0];
    expect(after?.bytes_in).toBe(before?.bytes_in);
    expect(after?.blocked).toBeGreaterThan(before?.blocked ?? 0);
    expect(await s.call('block_ip', { ip: block, on: false, app_path: path })).toEqual({ success: true });
    expect((await apps(s)).find((a) => a.path === path)).toMatchObject({ restricted_ips: 0 });
  });

  it('add_destinations gives an application more distinct destinations with traffic', async () => {
    const s = await sim({ apps: 12 });
    const path = (await apps(s)).find((a) => a.verdict === 1)!.path;
    type Conn = { dests: { ip: string; port: number; host: string; code: string; bytes_in: number }[] };
    const before = (await s.call<Conn>('get_app_connections', { path })).dests;
    const { dests } = await s.control.call<{ dests: number }>('add_destinations', { path, count: 8 });
    const after = (await s.call<Conn>('get_app_connections', { path })).dests;
    expect(dests).toBe(before.length + 8);
    expect(after).toHaveLength(dests);
    expect(new Set(after.map((d) => `${d.ip}:${d.port}`)).size).toBe(after.length);
    for (const d of after.slice(before.length))
      expect(d).toMatchObject({
        host: expect.stringMatching(/\./),
        code: expect.stringMatching(/^[A-Z]{2}$/),
        bytes_in: expect.any(Number),
      });
    await expect(s.control.call('add_destinations', { path: '/no/such/app', count: 2 })).rejects.toThrow(
      /no such application/,
    );
  });
});

describe('posture', () => {
  it('a timed posture ends on the service clock and revisions catch up', async () => {
    const s = await sim();
    expect(await s.call('set_firewall_mode', { mode: 3, duration_sec: 600 })).toEqual({ success: true });
    const m = await s.call<ModeStatus>('get_firewall_mode');
    expect(m.mode).toBe(3);
    expect((m.expires_ms ?? 0) - (m.now_ms ?? 0)).toBeGreaterThan(599_000);
    expect(m.requested_revision).not.toBe(m.applied_revision);
    await s.control.advanceClock(2_000);
    const m2 = await s.call<ModeStatus>('get_firewall_mode');
    expect(m2.applied_revision).toBe(m2.requested_revision);
    await s.control.advanceClock(600_000);
    expect(await s.call<ModeStatus>('get_firewall_mode')).toMatchObject({ mode: 1, expires_ms: 0 });
  });

  it('block everything stops all traffic and a pushed request waits as pending', async () => {
    const s = await sim({ apps: 40 });
    await s.call('set_firewall_mode', { mode: 2, duration_sec: 0 });
    await s.control.advanceClock(3_000);
    const live = await s.call<{ download_kbps: number; blocked_packets: number }>('get_live_traffic');
    expect(live.download_kbps).toBe(0);
    expect(live.blocked_packets).toBeGreaterThan(0);
    const { prompt } = await s.control.pushPrompt({ name: 'Pushed app' });
    expect(prompt).toMatchObject({ kind: 0, name: 'Pushed app' });
    expect((await prompts(s)).map((p) => p.path)).toContain(prompt.path);
  });

  it('a pushed request for a Windows path names its file as the trigger; a prompt of another kind is listed as it is', async () => {
    const s = await sim();
    const path = 'C:\\Users\\demo\\AppData\\Local\\Programs\\Lumen\\lumen-sync.exe';
    // the process that asked is the app itself, or now and then the program that started it
    const { prompt } = await s.control.pushPrompt({ path, name: 'Lumen Sync' });
    expect(prompt).toMatchObject({ kind: 0, path });
    const trigger = prompt as { trigger_name: string; trigger_path: string };
    expect(trigger.trigger_name).toBe(trigger.trigger_path.split(/[\\/]/).at(-1));
    expect(trigger.trigger_name).toMatch(/^[^\\/]+$/);
    const helper = 'C:\\Program Files\\Lumen\\lumen-helper.exe';
    expect((await s.control.pushPrompt({ path, trigger_path: helper })).prompt).toMatchObject({
      trigger_path: helper,
      trigger_name: 'lumen-helper.exe',
    });
    const odd = (await s.control.pushPrompt({ kind: 7, name: 'From a newer service', detail: 'd' })).prompt;
    expect(odd).toMatchObject({ kind: 7, name: 'From a newer service', detail: 'd' });
    expect((await prompts(s)).filter((p) => p.kind === 7)).toEqual([odd]);
  });

  it('connection requests arrive by themselves at the pace', async () => {
    const s = await sim({ pace: 30 });
    const before = (await prompts(s)).filter((p) => p.kind === 0).length;
    await s.control.advanceClock(61_000);
    expect((await prompts(s)).filter((p) => p.kind === 0).length).toBe(before + 2);
  });

  it('traffic moves and history accumulates', async () => {
    const s = await sim();
    const t0 = (await apps(s)).reduce((n, a) => n + (a.bytes_in ?? 0), 0);
    await s.control.advanceClock(30_000);
    const t1 = (await apps(s)).reduce((n, a) => n + (a.bytes_in ?? 0), 0);
    expect(t1).toBeGreaterThan(t0);
  });

  it('reset drops verdicts, our rules and blocks, and lockdown; keeps Windows rules and automatic ones', async () => {
    const s = await sim();
    await s.call('set_firewall_mode', { mode: 2, duration_sec: 0 });
    expect(await s.call('block_ip', { ip: '203.0.113.0/24', on: true })).toEqual({ success: true });
    expect(await s.call('block_ip', { ip: 'not-an-ip', on: true })).toMatchObject({ success: false });
    expect(
      await s.call('set_port_rule', { port: 9000, protocol: 'udp', inbound: true, action: 'block', label: 'x' }),
    ).toEqual({ success: true });
    expect(
      await s.call('set_port_rule', { port: 7443, protocol: 'tcp', inbound: true, action: 'remove' }),
    ).toMatchObject({ success: false });
    expect(await s.call('get_blocked_ips')).toEqual({ ips: ['203.0.113.0/24'] });
    expect(await s.call('reset_firewall', { confirm: false })).toMatchObject({ success: false });
    expect(await s.call('reset_firewall', { confirm: true })).toEqual({ success: true });
    expect(await s.call('get_blocked_ips')).toEqual({ ips: [] });
    expect((await s.call<ModeStatus>('get_firewall_mode')).mode).toBe(1);
    const rules = (
      await s.call<{ rules: { name: string; ours: boolean; automatic: boolean }[] }>('get_port_rules', { system: true })
    ).rules;
    expect(rules.filter((r) => r.ours).map((r) => r.automatic)).toEqual([true]);
    expect(rules.some((r) => !r.ours)).toBe(true);
    expect(
      (await apps(s)).filter((a) => !a.informational && !a.path.startsWith('ovra:')).every((a) => a.verdict === 0),
    ).toBe(true);
  });
});

describe('determinism and size', () => {
  it('the same seed gives the same world; another seed another one', async () => {
    const [a, b, c] = await Promise.all([sim({ seed: 5 }), sim({ seed: 5 }), sim({ seed: 6 })]);
    const key = async (s: Sim) => (await apps(s)).map((x) => `${x.path}|${x.name}|${x.verdict}|${x.signer}`).join('\n');
    const [ka, kb, kc] = await Promise.all([key(a), key(b), key(c)]);
    expect(ka).toBe(kb);
    expect(ka).not.toBe(kc);
  });

  it('holds 10,000 applications', async () => {
    const s = await sim({ apps: 10_000 });
    const t = Date.now();
    const list = await apps(s);
    expect(list.length).toBe(10_000);
    expect(new Set(list.map((a) => a.path)).size).toBe(10_000);
    expect(Date.now() - t).toBeLessThan(10_000);
  });
});

describe('fleet', () => {
  it('peers answer through the tunnel from their own world; refusals carry a reason', async () => {
    const s = await sim();
    const { members } = await s.call<{ members: FleetMember[] }>('fleet_peers');
    const self = members.find((m) => m.self);
    const open = members.find((m) => !m.self && m.online && !m.remote_disabled) as FleetMember;
    const offline = members.find((m) => !m.online) as FleetMember;
    const locked = members.find((m) => m.remote_disabled) as FleetMember;
    expect(self?.machine).toMatch(/^[0-9a-f]{32}$/);
    const own = (await apps(s)).map((a) => a.path);
    const tunnelled = await s.call<{ success: boolean; data: AppList }>('fleet_peer_rpc', {
      target: open.machine,
      method: 'get_firewall_apps',
      params: {},
    });
    expect(tunnelled.success).toBe(true);
    expect(tunnelled.data.apps?.map((a) => a.path)).not.toEqual(own);
    const set = await s.call<{ success: boolean; data: unknown }>('fleet_peer_rpc', {
      target: open.machine,
      method: 'set_firewall_mode',
      params: { mode: 2, duration_sec: 0 },
    });
    expect(set).toMatchObject({ success: true, data: { success: true } });
    expect((await s.call<ModeStatus>('get_firewall_mode')).mode).toBe(1);
    const after = (await s.call<{ members: FleetMember[] }>('fleet_peers')).members.find(
      (m) => m.machine === open.machine,
    );
    expect(after?.status?.mode).toBe(2);
    for (const [target, method] of [
      [offline.machine, 'get_prompts'],
      [locked.machine, 'get_prompts'],
      ['0'.repeat(32), 'get_prompts'],
      [open.machine, 'fleet_peers'],
    ]) {
      expect(await s.call('fleet_peer_rpc', { target, method, params: {} })).toMatchObject({
        success: false,
        error: expect.any(String),
      });
    }
    const bad = await s.call<{ success: boolean; error: string }>('fleet_peer_rpc', {
      target: open.machine,
      method: 'no_such',
      params: {},
    });
    expect(bad).toMatchObject({ success: false });
  });

  it('a peer probe stays queued, then completes; one for an offline peer expires', async () => {
    const s = await sim();
    const { members } = await s.call<{ members: FleetMember[] }>('fleet_peers');
    const open = members.find((m) => !m.self && m.online && !m.remote_disabled) as FleetMember;
    const offline = members.find((m) => !m.online) as FleetMember;
    const q = await s.call<{ success: boolean; id: string }>('fleet_peer_action', {
      target: open.machine,
      action: 'ping',
      params: { host: '1.1.1.1', count: 2, timeout_ms: 1000 },
    });
    expect(q.success).toBe(true);
    expect(
      await s.call<FleetPeerCommandResult>('fleet_peer_command', { target: open.machine, id: q.id }),
    ).toMatchObject({ success: true, state: 'queued' });
    await s.control.advanceClock(5_000);
    const done = await s.call<FleetPeerCommandResult>('fleet_peer_command', { target: open.machine, id: q.id });
    expect(done).toMatchObject({
      success: true,
      state: 'completed',
      data: { results: [{ host: '1.1.1.1', sent: 2 }] },
    });
    const off = await s.call<{ id: string }>('fleet_peer_action', {
      target: offline.machine,
      action: 'traceroute',
      params: { host: '1.1.1.1', max_hops: 24, timeout_ms: 1000 },
    });
    await s.control.advanceClock(61_000);
    expect(await s.call('fleet_peer_command', { target: offline.machine, id: off.id })).toMatchObject({
      state: 'expired',
      result: expect.any(String),
    });
    const late = await s.call<{ id: string }>('fleet_peer_action', {
      target: open.machine,
      action: 'test_port',
      params: { host: '192.168.1.1', port: 443, timeout_ms: 1000 },
    });
    await s.control.setPeer(open.machine, { online: false });
    await s.control.advanceClock(30_000);
    expect(await s.call('fleet_peer_command', { target: open.machine, id: late.id })).toMatchObject({
      state: 'queued',
    });
    await s.control.advanceClock(31_000);
    expect(await s.call('fleet_peer_command', { target: open.machine, id: late.id })).toMatchObject({
      state: 'expired',
    });
    expect(
      (
        await s.rpc('fleet_peer_action', {
          target: open.machine,
          action: 'ping',
          params: { host: '1.1.1.1', count: 10 },
        })
      ).error,
    ).toMatchObject({ code: -32602 });
    expect(await s.call('fleet_peer_command', { target: open.machine, id: 'req-999' })).toMatchObject({
      success: false,
    });
  });

  it('create gives a join code that another PC uses once; leave closes the fleet', async () => {
    const s = await sim({ fleet: 0 });
    expect(await s.call('fleet_peers')).toMatchObject({ success: false });
    const inv = await s.call<{ success: boolean; code: string; expires: number }>('fleet_pair', { action: 'create' });
    expect(inv.code).toMatch(/^OVRA(-[0-9A-F]{4}){4}$/);
    expect(inv.expires - (await s.control.now())).toBeGreaterThan(9 * 60_000);
    expect((await s.call<{ members: unknown[] }>('fleet_peers')).members).toHaveLength(1);
    await s.control.advanceClock(25_000);
    expect((await s.call<{ members: unknown[] }>('fleet_peers')).members).toHaveLength(2);
    expect(await s.call('fleet_pair', { action: 'join', code: 'OVRA-0000-1111-2222-3333' })).toMatchObject({
      success: false,
    });
    expect(await s.call('fleet_leave')).toEqual({ success: true });
    expect(await s.call('get_fleet')).toMatchObject({ fleet_id: '' });
    expect(await s.call('fleet_pair', { action: 'join', code: 'OVRA-12G4-0000-0000-0000' })).toMatchObject({
      success: false,
    });
    expect(await s.call('fleet_pair', { action: 'join', code: 'OVRA-ABCD-0000-1111-2222' })).toMatchObject({
      success: true,
    });
    expect(await s.call('fleet_peers')).toMatchObject({ success: true, fleet: { is_master: false } });
  });
});
