import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { serviceClient } from '../../shell/service/client';
import { makePeerApi, runPeerAction } from './peer';
import { startToolRun } from './run';
import type { ToolRow } from './types';

const peer = '0123456789abcdef0123456789abcdef';

interface Queued {
  action: string;
  params: Record<string, unknown>;
  polls: number;
  /** The answer of fleet_peer_command for this request, by poll number (1, 2, ...). */
  answer: (poll: number) => unknown;
}

/** This PC's service with a fleet peer behind it: queued probes answer as each test says. */
function fleetService(outcome: (action: string, params: Record<string, unknown>) => Queued['answer']) {
  const queued = new Map<string, Queued>();
  const calls: Array<{ method: string; params: Record<string, unknown>; at: number }> = [];
  let next = 1;
  // Answers are read against the contract on the way back, as on the real road.
  const call = serviceClient(async (method, sent) => {
    const params: Record<string, unknown> = { ...sent };
    calls.push({ method, params, at: Date.now() });
    if (method === 'fleet_peer_action') {
      const id = `req-${next++}`;
      const p = params.params as Record<string, unknown>;
      queued.set(id, { action: String(params.action), params: p, polls: 0, answer: outcome(String(params.action), p) });
      return { success: true, id, error: '' };
    }
    if (method === 'fleet_peer_command') {
      const q = queued.get(String(params.id))!;
      q.polls += 1;
      return q.answer(q.polls);
    }
    if (method === 'get_geoip') return { ip: params.ip, code: 'NL', country: 'Netherlands', private: false };
    throw new Error('unexpected ' + method);
  });
  return { call, calls, queued, actions: () => calls.filter((c) => c.method === 'fleet_peer_action') };
}

const completed = (data: unknown) => () => ({ success: true, state: 'completed', data });
const afterPolls = (n: number, data: unknown) => (poll: number) =>
  poll < n ? { success: true, state: 'queued' } : { success: true, state: 'completed', data };

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('runPeerAction', () => {
  it('polls after 200 ms three times, then every 600 ms, and gives up after the 150th poll', async () => {
    const s = fleetService(() => () => ({ success: true, state: 'queued' }));
    let failure: unknown;
    void runPeerAction(peer, 'ping', { host: 'h', count: 1, timeout_ms: 1000 }, { call: s.call }).catch(
      (e) => (failure = e),
    );
    await vi.advanceTimersByTimeAsync(88_799);
    const polls = s.calls.filter((c) => c.method === 'fleet_peer_command');
    expect(polls.slice(0, 5).map((c) => c.at)).toEqual([200, 400, 600, 1200, 1800]);
    expect(polls).toHaveLength(149);
    expect(failure).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(s.calls.filter((c) => c.method === 'fleet_peer_command')).toHaveLength(150);
    expect(failure).toEqual(new Error('No answer yet. Is that PC online?'));
  });

  it.each([
    ['queueing refused without a text', { success: true }, null, 'Could not send that to the other PC'],
    [
      'queueing refused with a text',
      { success: false, error: 'Remote control is turned off on LAB.' },
      null,
      'Remote control is turned off on LAB.',
    ],
    ['a poll without success', { success: true, id: 7 }, { success: false }, 'Lost track of that request'],
    ['an expired request', { success: true, id: 'r' }, { success: true, state: 'expired' }, 'Request expired'],
    [
      'a failure with a result',
      { success: true, id: 'r' },
      { success: true, state: 'failed', result: 'host unreachable' },
      'host unreachable',
    ],
    [
      'a failure with data',
      { success: true, id: 'r' },
      { success: true, state: 'failed', data: { error: 'bad host' }, result: 'x' },
      'bad host',
    ],
  ])('%s', async (_what, ack, poll, message) => {
    const call = serviceClient(async (method) => (method === 'fleet_peer_action' ? ack : poll));
    const p = runPeerAction(peer, 'traceroute', { host: 'h', max_hops: 24, timeout_ms: 1000 }, { call });
    const caught = p.catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(200);
    expect(await caught).toBe(message);
  });

  it('a transport failure ends the action with that failure; nothing is retried', async () => {
    const transport = vi.fn(async () => {
      throw 'Your web session expired. Sign in again.';
    });
    const call = serviceClient(transport);
    await expect(runPeerAction(peer, 'ping', { host: 'h', count: 1, timeout_ms: 1000 }, { call })).rejects.toBe(
      'Your web session expired. Sign in again.',
    );
    expect(transport).toHaveBeenCalledTimes(1);
  });
});

describe('makePeerApi', () => {
  it('clamps what a peer accepts and sends no size and no resolve', async () => {
    const s = fleetService((action) =>
      completed(
        action === 'ping'
          ? { results: [] }
          : action === 'traceroute'
            ? { hops: [] }
            : { status: 'open', latency_ms: 3 },
      ),
    );
    const api = makePeerApi(peer, { call: s.call });
    const run = Promise.all([
      api('ping', { hosts: ['a'], count: 10, timeout_ms: 5000, size: 64 }),
      api('ping', { hosts: ['b'], count: 0, timeout_ms: 50 }),
      api('ping', { hosts: ['c'] }),
      api('traceroute', { host: 'd', max_hops: 30, timeout_ms: 1500, resolve: true, size: 32 }),
      api('traceroute', { host: 'e', max_hops: -3 }),
    ]);
    await vi.advanceTimersByTimeAsync(2000);
    await run;
    expect(s.actions().map((c) => [c.params.action, c.params.params])).toEqual([
      ['ping', { host: 'a', count: 4, timeout_ms: 2000 }],
      ['ping', { host: 'b', count: 1, timeout_ms: 200 }],
      ['ping', { host: 'c', count: 1, timeout_ms: 1000 }],
      ['traceroute', { host: 'd', max_hops: 24, timeout_ms: 1000 }],
      ['traceroute', { host: 'e', max_hops: 1, timeout_ms: 1000 }],
    ]);
    expect(s.actions()[0]!.params.target).toBe(peer);
  });

  it('a ping answers with the hosts that worked, and rejects with the first error when none did', async () => {
    const result = (host: string) => ({
      results: [{ host, ip: host, sent: 1, recv: 1, avg: 5, min: 5, max: 5, elapsed_ms: 5, replies: [] }],
    });
    const s = fleetService((_a, p) =>
      p.host === 'bad' || String(p.host).startsWith('x')
        ? () => ({ success: true, state: 'failed', result: `cannot reach ${String(p.host)}` })
        : completed(result(String(p.host))),
    );
    const api = makePeerApi(peer, { call: s.call });
    const some = api('ping', { hosts: ['a', 'bad', 'c'] });
    const none = api('ping', { hosts: ['x1', 'x2', 'x3'] }).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(1000);
    expect((await some).results?.map((r) => r.host)).toEqual(['a', 'c']);
    expect(await none).toBe('cannot reach x1');
    await expect(api('ping', {})).resolves.toEqual({ results: [] });
  });

  it('holds at most 4 probes per peer at once; the fifth waits for a slot', async () => {
    const s = fleetService(() => afterPolls(3, { results: [] }));
    const api = makePeerApi(peer, { call: s.call });
    const all = api('ping', { hosts: ['1', '2', '3', '4', '5', '6'] });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.actions()).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(600); // three polls: the first four complete
    expect(s.actions()).toHaveLength(6);
    await vi.advanceTimersByTimeAsync(600);
    await all;
  });

  it('port tests from a peer are TCP only; whois and geolocation stay on this PC; the rest is refused', async () => {
    const s = fleetService(() => completed({ status: 'open', latency_ms: 9 }));
    const api = makePeerApi(peer, { call: s.call });
    await expect(api('test_port', { host: 'h', port: 53, protocol: 'udp' })).rejects.toThrow(
      'From another PC, port tests are TCP only',
    );
    await expect(api('scan_ports', { host: 'h', ports: '1-2' })).rejects.toThrow('scan_ports runs from this PC only');
    await expect(api('get_geoip', { ip: '198.51.100.1' })).resolves.toMatchObject({ code: 'NL' });
    const tcp = api('test_port', { host: 'h', port: 443 });
    await vi.advanceTimersByTimeAsync(200);
    await expect(tcp).resolves.toEqual({ status: 'open', latency_ms: 9 });
    expect(s.actions().map((c) => c.params.params)).toEqual([{ host: 'h', port: 443, timeout_ms: 1000 }]);
    expect(s.calls.map((c) => c.method)).toEqual(['get_geoip', 'fleet_peer_action', 'fleet_peer_command']);
  });

  it('runs a port test from a peer through the unchanged runner: the UDP probe fails, TCP is tested', async () => {
    const s = fleetService(() => completed({ status: 'closed', latency_ms: 2 }));
    const rows: ToolRow[] = [];
    startToolRun(
      makePeerApi(peer, { call: s.call }),
      { tool: 'port', hosts: ['h'], ports: '80 u53' },
      (r) => rows.push(r),
      () => {},
    );
    await vi.advanceTimersByTimeAsync(300);
    expect(rows.map((r) => r.cells.map((c) => c.v))).toEqual([
      ['h', 80, 'tcp', 'closed', '—'],
      ['h', 53, 'udp', 'probe failed', '—'],
    ]);
  });
});
