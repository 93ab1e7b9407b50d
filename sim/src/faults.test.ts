// Fault switches at run time (control socket) and at start-up (--fault), and the record file.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { ensureSimBuilt } from '../../e2e/lib/build.js';
import type { FaultSpec } from '../../e2e/lib/control.js';
import { exchangeRaw, type RawExchange } from '../../e2e/lib/framing.js';
import { startSim, type Sim } from '../../e2e/lib/sim.js';

const PING = '{"id":"1","jsonrpc":"2.0","method":"get_firewall_apps","params":{}}';
let sim: Sim;
beforeAll(async () => {
  ensureSimBuilt();
  sim = await startSim({
    token: 'fault-token-secret',
    record: true,
    faults: [{ kind: 'error', method: 'get_update', error: 'update server down' }],
  });
});
afterAll(() => sim?.stop());

const strictUtf8 = (b: Buffer) => new TextDecoder('utf-8', { fatal: true }).decode(b);

describe('fault switches on the socket road', () => {
  const cases: [string, FaultSpec, (a: RawExchange, ms: number) => void][] = [
    [
      'delay',
      { kind: 'delay', ms: 400 },
      (a, ms) => {
        expect(ms).toBeGreaterThanOrEqual(390);
        expect(JSON.parse(a.text).result.apps.length).toBeGreaterThan(0);
      },
    ],
    [
      'error as a string',
      { kind: 'error', error: 'denied' },
      (a) => expect(JSON.parse(a.text)).toMatchObject({ id: '1', error: 'denied' }),
    ],
    [
      'error as an object',
      { kind: 'error', error: { message: 'no', code: 7 } },
      (a) => expect(JSON.parse(a.text).error).toEqual({ message: 'no', code: 7 }),
    ],
    [
      'malformed JSON',
      { kind: 'malformed' },
      (a) => {
        expect(a.bytes.length).toBeGreaterThan(0);
        expect(() => JSON.parse(a.text)).toThrow();
      },
    ],
    ['empty answer', { kind: 'empty' }, (a) => expect(a.bytes.length).toBe(0)],
    [
      '3 MiB answer',
      { kind: 'huge', bytes: 3 * 1024 * 1024 },
      (a) => {
        expect(a.bytes.length).toBeGreaterThan(3 * 1024 * 1024);
        expect(JSON.parse(a.text).result.apps.length).toBeGreaterThan(0);
      },
    ],
    [
      'invalid UTF-8',
      { kind: 'invalid_utf8' },
      (a) => {
        expect(() => strictUtf8(a.bytes)).toThrow();
        const msg = JSON.parse(a.text);
        expect(msg.result.apps.length).toBeGreaterThan(0);
        expect(msg.result.note).toContain('\ufffd');
      },
    ],
  ];
  it.each(cases)('%s', async (_name, fault, check) => {
    const id = await sim.control.addFault({ method: 'get_firewall_apps', ...fault });
    try {
      const t = Date.now();
      const a = await exchangeRaw(sim.socket, PING);
      check(a, Date.now() - t);
      // Other methods are not touched.
      expect(
        JSON.parse(
          (await exchangeRaw(sim.socket, '{"id":"1","jsonrpc":"2.0","method":"get_prompts","params":{}}')).text,
        ).result,
      ).toHaveProperty('prompts');
    } finally {
      await sim.control.clearFaults(id);
    }
  });

  // The record shapes the simulated world never makes by itself.
  it.each<[string, string, FaultSpec, (result: Record<string, any>) => void]>([
    [
      'every app name a number',
      'get_firewall_apps',
      { kind: 'patch', set: { 'apps.*.name': 7 } },
      (r) => {
        expect(r.apps.length).toBeGreaterThan(5);
        expect(r.apps.every((a: { name: unknown; path: unknown }) => a.name === 7 && typeof a.path === 'string')).toBe(
          true,
        );
      },
    ],
    [
      'the first app only, a nested member made',
      'get_firewall_apps',
      { kind: 'patch', set: { 'apps.0.verdict': 'pending', 'apps.1.extra.deep': [1] } },
      (r) => {
        expect([r.apps[0].verdict, typeof r.apps[1].verdict, r.apps[1].extra]).toEqual([
          'pending',
          'number',
          { deep: [1] },
        ]);
      },
    ],
    [
      'an enforcement error and a notification warning',
      'get_firewall_mode',
      { kind: 'patch', set: { enforcement_error: 'driver stopped', notification_warning: 'toasts off' } },
      (r) => {
        expect(r).toMatchObject({
          enforcement_error: 'driver stopped',
          notification_warning: 'toasts off',
          mode: expect.any(Number),
        });
      },
    ],
    [
      'port rules refused, the list taken out',
      'get_port_rules',
      { kind: 'patch', unset: ['rules'], set: { error: 'access denied' } },
      (r) => {
        expect(r).toEqual({ error: 'access denied' });
      },
    ],
    ['no home position', 'get_connections', { kind: 'patch', set: { home: null } }, (r) => expect(r.home).toBeNull()],
    [
      'the session log emptied',
      'get_session_log',
      { kind: 'patch', unset: ['entries.*'] },
      (r) => expect(r.entries).toEqual([]),
    ],
  ])('patch: %s', async (_name, method, fault, check) => {
    const id = await sim.control.addFault({ method, ...fault });
    try {
      check((await sim.call(method)) as Record<string, any>);
      // the world itself is not changed by it
      await sim.control.clearFaults(id);
      if (method === 'get_firewall_apps')
        expect(
          (await sim.call<{ apps: { name: unknown }[] }>(method)).apps.every((a) => typeof a.name === 'string'),
        ).toBe(true);
    } finally {
      await sim.control.clearFaults(id);
    }
  });

  it('hang holds the connection without an answer; "times" uses a switch up', async () => {
    await sim.control.addFault({ kind: 'hang', method: 'get_firewall_apps', times: 1 });
    await expect(exchangeRaw(sim.socket, PING, { timeoutMs: 700 })).rejects.toThrow(/no answer/);
    expect(JSON.parse((await exchangeRaw(sim.socket, PING)).text).result.apps.length).toBeGreaterThan(0);
    expect(await sim.control.call('fault_list')).toMatchObject({ faults: [{ method: 'get_update' }] });
  });

  it('"skip" lets the first matching requests through, then the switch applies', async () => {
    await sim.control.addFault({ kind: 'error', method: 'get_firewall_apps', error: 'busy', skip: 2, times: 1 });
    const answers = [];
    for (let i = 0; i < 4; i++) answers.push(JSON.parse((await exchangeRaw(sim.socket, PING)).text).error ?? null);
    expect(answers).toEqual([null, null, 'busy', null]);
  });

  it('a request a skipping switch lets through is untouched, not handed to a later switch', async () => {
    const first = await sim.control.addFault({
      kind: 'error',
      method: 'get_firewall_apps',
      error: 'first',
      skip: 1,
      times: 1,
    });
    const later = await sim.control.addFault({ kind: 'error', method: 'get_firewall_apps', error: 'later' });
    try {
      const answers = [];
      for (let i = 0; i < 3; i++) answers.push(JSON.parse((await exchangeRaw(sim.socket, PING)).text).error ?? null);
      expect(answers).toEqual([null, 'first', 'later']);
    } finally {
      await sim.control.clearFaults(first);
      await sim.control.clearFaults(later);
    }
  });

  it('refuse stops the socket until cleared', async () => {
    const id = await sim.control.addFault({ kind: 'refuse', road: 'socket' });
    await new Promise((r) => setTimeout(r, 100));
    await expect(exchangeRaw(sim.socket, PING)).rejects.toMatchObject({
      code: expect.stringMatching(/ENOENT|ECONNREFUSED/),
    });
    expect((await sim.post({ jsonrpc: '2.0', method: 'ping', params: {}, id: '1' })).status).toBe(200);
    await sim.control.clearFaults(id);
    await new Promise((r) => setTimeout(r, 100));
    expect(JSON.parse((await exchangeRaw(sim.socket, PING)).text).result.apps.length).toBeGreaterThan(0);
  });

  it('a switch given at start-up applies from the first request', async () => {
    expect(await sim.rpc('get_update')).toMatchObject({ error: 'update server down' });
  });

  it('bad switches are refused with -32602', async () => {
    for (const f of [
      { kind: 'explode' },
      { kind: 'delay', ms: -1 },
      { kind: 'refuse', method: 'ping' },
      { kind: 'http_status', road: 'socket' },
      { kind: 'patch', set: [1] },
      { kind: 'patch', unset: ['a..b'] },
    ]) {
      await expect(sim.control.call('fault_add', f)).rejects.toThrow(/-32602/);
    }
  });
});

describe('fault switches on the browser road', () => {
  it('answers the chosen HTTP status for a method, and a delay holds the answer', async () => {
    const ids = [
      await sim.control.addFault({ kind: 'http_status', method: 'get_prompts', status: 502 }),
      await sim.control.addFault({ kind: 'delay', method: 'get_live_traffic', ms: 300, road: 'http' }),
    ];
    try {
      expect((await sim.post({ jsonrpc: '2.0', method: 'get_prompts', params: {}, id: '1' })).status).toBe(502);
      expect((await sim.post({ jsonrpc: '2.0', method: 'get_firewall_apps', params: {}, id: '1' })).status).toBe(200);
      expect((await sim.rpc('get_prompts')).result).toHaveProperty('prompts');
      const t = Date.now();
      expect((await sim.post({ jsonrpc: '2.0', method: 'get_live_traffic', params: {}, id: '1' })).status).toBe(200);
      expect(Date.now() - t).toBeGreaterThanOrEqual(290);
    } finally {
      for (const id of ids) await sim.control.clearFaults(id);
    }
  });
});

describe('the record file', () => {
  it('has one JSON line per request on both roads, exact bytes, and never the token', async () => {
    await sim.post({ jsonrpc: '2.0', method: 'get_sessions', params: {}, id: '1' });
    await sim.post({ jsonrpc: '2.0', method: 'get_sessions', params: {}, id: '1' }, null);
    await exchangeRaw(sim.socket, '{"id":"1","jsonrpc":"2.0","method":"get_sessions","params":{}}');
    await new Promise((r) => setTimeout(r, 100));
    const text = readFileSync(sim.recordFile as string, 'utf8');
    expect(text).not.toContain('fault-token-secret');
    const lines = text
      .trim()
      .split('\n')
      .map((l) => JSON.parse(l));
    const sessions = lines.filter((l) => l.method === 'get_sessions');
    expect(sessions.map((l) => [l.road, l.authorization, l.status])).toEqual([
      ['http', true, 200],
      ['http', false, 401],
      ['socket', undefined, undefined],
    ]);
    for (const l of sessions) {
      expect(Object.keys(l).sort()).toEqual(expect.arrayContaining(['method', 'raw', 'raw_b64', 'road', 't']));
      expect(Buffer.from(l.raw_b64, 'base64').toString()).toBe(l.raw);
      expect(l.t).toBeGreaterThan(1.7e12);
    }
  });
});
