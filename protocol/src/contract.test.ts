// The contract against the simulated service: every method answered with a record that
// the contract's guards accept as it stands, and the readers' repairs of faulty answers.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ensureSimBuilt } from '../../e2e/lib/build.js';
import { startSim, type Sim } from '../../e2e/lib/sim.js';
import {
  SERVICE_METHODS,
  isResult,
  readResult,
  readServiceApp,
  record,
  serviceAppFields,
  readServicePrompt,
  servicePromptFields,
  type Fields,
  type FleetPeers,
  type ServiceMethod,
  type ServiceParams,
} from './index.js';

let sim: Sim;
beforeAll(async () => {
  ensureSimBuilt();
  sim = await startSim({ token: 'tok-contract', fleet: 3 });
});
afterAll(() => sim?.stop());

type Case<M extends ServiceMethod> = (ctx: { path: string; pending: string; peer: string }) => ServiceParams<M>;

// One call per method, so a method added to the catalogue must be added here. Changing
// methods are sent in a form that leaves the world usable for the rest of the table.
const calls: { [M in ServiceMethod]: Case<M> } = {
  get_firewall_apps: () => ({}),
  get_prompts: () => ({}),
  decide: ({ pending }) => ({ path: pending, decision: 1 }),
  forget_apps: () => ({ paths: ['/nowhere/ovra-contract'] }),
  get_app_connections: ({ path }) => ({ path }),
  get_app_parents: ({ path }) => ({ path }),
  get_identity_history: ({ path }) => ({ path, limit: 200 }),
  block_ip: ({ path }) => ({ ip: '203.0.113.9', on: true, app_path: path }),
  get_blocked_ips: () => ({}),
  get_firewall_mode: () => ({}),
  set_firewall_mode: () => ({ mode: 1, duration_sec: 0 }),
  get_icmp: () => ({}),
  set_icmp: () => ({ on: true }),
  get_network_advertise: () => ({}),
  set_network_advertise: () => ({ on: false }),
  reset_firewall: () => ({ confirm: true }),
  get_live_traffic: () => ({}),
  get_analytics: () => ({ range: '7d' }),
  get_breakdown: () => ({}),
  get_user_usage: () => ({}),
  get_connections: () => ({}),
  get_sessions: () => ({}),
  get_session_log: () => ({ limit: 400 }),
  get_local_addresses: () => ({}),
  get_port_rules: () => ({ system: true }),
  set_port_rule: () => ({ port: 8088, protocol: 'tcp', inbound: true, action: 'allow', label: 'contract' }),
  get_update: () => ({}),
  apply_update: () => ({}),
  get_web_config: () => ({}),
  set_web_config: () => ({ allow_changes: true }),
  get_fleet: () => ({}),
  fleet_pair: () => ({ action: 'create' }),
  fleet_leave: () => ({}),
  fleet_peers: () => ({}),
  fleet_peer_rpc: ({ peer }) => ({ target: peer, method: 'get_firewall_mode', params: {} }),
  fleet_peer_action: ({ peer }) => ({
    target: peer,
    action: 'ping',
    params: { host: '1.1.1.1', count: 1, timeout_ms: 500 },
  }),
  fleet_peer_command: ({ peer }) => ({ target: peer, id: 1 }),
  ping: () => ({ hosts: ['1.1.1.1'], count: 2, timeout_ms: 1000, size: 32 }),
  traceroute: () => ({ host: '1.1.1.1', max_hops: 30 }),
  test_port: () => ({ host: '127.0.0.1', port: 22, protocol: 'tcp' }),
  scan_ports: () => ({ host: '192.168.1.1', ports: '1-1024', concurrency: 2048, timeout_ms: 700, retries: 1 }),
  whois: () => ({ query: 'example.org' }),
  get_geoip: () => ({ ip: '8.8.8.8' }),
  get_network_devices: () => ({}),
  get_public_ip: () => ({}),
};

// fleet_leave ends the fleet the later fleet calls need
const order = [...SERVICE_METHODS.filter((m) => m !== 'fleet_leave'), 'fleet_leave' as const];

describe('the simulator answers every method as the contract says', () => {
  it('each result passes its guard unrepaired', async () => {
    const apps = readResult('get_firewall_apps', await sim.call('get_firewall_apps')).apps ?? [];
    const path = apps.find((a) => a.verdict !== 0 && a.path.startsWith('/'))?.path ?? '';
    const pending = apps.find((a) => a.verdict === 0 && a.informational !== true)?.path ?? '';
    const peers: FleetPeers = readResult('fleet_peers', await sim.call('fleet_peers'));
    const peer = peers.members?.find((m) => !m.self && m.online && !m.remote_disabled)?.machine ?? '';
    expect([path, pending, peer].every(Boolean)).toBe(true);

    const faults: string[] = [];
    for (const method of order) {
      const params = (calls[method] as Case<typeof method>)({ path, pending, peer });
      const answer = await sim.rpc(method, params);
      if (answer.error !== undefined) faults.push(`${method}: error ${JSON.stringify(answer.error)}`);
      else if (!isResult(method, answer.result))
        faults.push(`${method}: ${JSON.stringify(answer.result).slice(0, 300)}`);
    }
    expect(faults).toEqual([]);
    expect(order.length).toBe(SERVICE_METHODS.length);
  });
});

describe('readers', () => {
  it('give a well-formed answer back as the same object', async () => {
    const list = await sim.call('get_firewall_apps');
    expect(readResult('get_firewall_apps', list)).toBe(list);
  });

  const repaired: [string, ServiceMethod, unknown, unknown][] = [
    [
      'a member of the wrong type takes its default',
      'get_web_config',
      { enabled: 'yes', url: 5, port: 8443 },
      {
        enabled: false,
        port: 8443,
        running: false,
        url: '',
        token: '',
        allow_changes: false,
        requests: 0,
        rejected: 0,
        last_error: '',
      },
    ],
    [
      'an optional member of the wrong type is absent',
      'get_live_traffic',
      { download_kbps: '12', upload_kbps: 3 },
      { upload_kbps: 3 },
    ],
    [
      'null counts as absent',
      'get_web_config',
      { port: null, enabled: true },
      {
        enabled: true,
        running: false,
        url: '',
        token: '',
        allow_changes: false,
        requests: 0,
        rejected: 0,
        last_error: '',
      },
    ],
    [
      'list entries of another kind are dropped, records among them repaired',
      'get_blocked_ips',
      { ips: ['10.0.0.1', 7, null, '10.0.0.2'] },
      { ips: ['10.0.0.1', '10.0.0.2'] },
    ],
    ['a list that is not a list is absent', 'get_firewall_apps', { apps: 'none', now_sec: 100 }, { now_sec: 100 }],
    [
      'a verdict outside the code set counts as decided',
      'get_firewall_apps',
      { apps: [{ path: '/a', name: 'A', verdict: 9 }, 'x'] },
      { apps: [{ path: '/a', name: 'A', verdict: 1 }] },
    ],
    [
      'a prompt without a kind is of no kind',
      'get_prompts',
      { prompts: [{ path: '/a' }] },
      { prompts: [{ kind: -1, path: '/a' }] },
    ],
    [
      'a hop without a round trip did not answer',
      'traceroute',
      { hops: [{ hop: 1, ip: '' }] },
      { hops: [{ hop: 1, ip: '', rtt: -1 }] },
    ],
    ['a text in place of a record reads as a record of defaults', 'decide', 'done', { success: false }],
    ['a list in place of a record too', 'get_icmp', [true], { on: false }],
    ['members the contract does not name are kept', 'get_icmp', { on: true, extra: 1 }, { on: true, extra: 1 }],
  ];
  it.each(repaired)('%s', (name, method, raw, expected) => {
    const read = readResult(method, raw);
    expect(read).toEqual(expected);
    // the guard refuses the faulty answer and accepts its repair
    expect(isResult(method, raw)).toBe(name === 'members the contract does not name are kept');
    expect(isResult(method, read)).toBe(true);
  });

  it.each([
    [
      'an app',
      readServiceApp,
      serviceAppFields,
      { path: 'C:\\a.exe', name: 'A', verdict: 1, restricted_addresses: ['10.0.0.1'] },
    ],
    ['a prompt', readServicePrompt, servicePromptFields, { kind: 0, path: 'C:\\a.exe', remote_ip: '10.0.0.1' }],
  ] as const)(
    'the written-out check of %s agrees with the check of its members, member by member',
    (_what, reader, fields, base) => {
      const values: unknown[] = [
        undefined,
        null,
        '',
        'x',
        0,
        1,
        2,
        7,
        -1,
        1.5,
        Infinity,
        true,
        false,
        [],
        ['a'],
        [1],
        {},
      ];
      const byMembers = record(fields as Fields<Record<string, unknown>>);
      let refused = 0;
      for (const key of Object.keys(fields)) {
        for (const value of values) {
          const item = { ...base, [key]: value };
          expect(reader.is(item), `${key}: ${JSON.stringify(value)}`).toBe(byMembers.is(item));
          if (!byMembers.is(item)) refused++;
        }
      }
      // the table holds wrong values for every member
      expect(refused).toBeGreaterThan(Object.keys(fields).length * 8);
    },
  );

  it.each(['get_firewall_mode', 'get_app_connections', 'get_update'] as const)(
    '%s rejects an answer that is not a record, as its callers take it for a failed call',
    (method) => {
      expect(() => readResult(method, 'ok')).toThrow(`${method}: the answer is not a record`);
      expect(() => readResult(method, null)).toThrow();
      expect(readResult(method, {})).toBeTypeOf('object');
    },
  );
});
