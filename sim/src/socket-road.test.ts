// The service socket: framing, answers of the contract's records, bad input.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { connect } from 'node:net';
import { statSync } from 'node:fs';
import { isResult, type AppList, type ModeStatus, type PromptList, type WebConfig } from '@ovra/protocol';
import { ensureSimBuilt } from '../../e2e/lib/build.js';
import { exchangeRaw } from '../../e2e/lib/framing.js';
import { startSim, type Sim } from '../../e2e/lib/sim.js';

let sim: Sim;
beforeAll(async () => {
  ensureSimBuilt();
  sim = await startSim({ token: 'tok-socket-road', record: true, sessionId: 7 });
});
afterAll(() => sim?.stop());

describe('framing', () => {
  it('answers the availability probe exactly as the host sends it, then half-closes', async () => {
    const a = await exchangeRaw(sim.socket, '{"id":"1","jsonrpc":"2.0","method":"ping","params":{}}');
    const msg = JSON.parse(a.text);
    expect(msg).toMatchObject({ jsonrpc: '2.0', id: '1' });
    expect(msg.result).toBeTypeOf('object');
    expect(msg.error).toBeUndefined();
  });

  it('reads the request only up to the client half-close, however slowly it arrives', async () => {
    const answer = await new Promise<string>((resolve, reject) => {
      const s = connect({ path: sim.socket, allowHalfOpen: true });
      let got = '';
      s.on('data', (c) => (got += c));
      s.on('end', () => resolve(got));
      s.on('error', reject);
      const text = '{"id":"1","jsonrpc":"2.0","method":"get_firewall_mode","params":{}}';
      s.on('connect', () => {
        s.write(text.slice(0, 10));
        setTimeout(() => s.write(text.slice(10, 40)), 150);
        setTimeout(() => s.end(text.slice(40)), 300);
      });
    });
    expect(JSON.parse(answer).result.mode).toBe(1);
  });

  it('serves many connections at once, each with its own answer', async () => {
    const methods = ['get_firewall_apps', 'get_prompts', 'get_firewall_mode', 'get_live_traffic', 'get_sessions'];
    const answers = await Promise.all(
      Array.from({ length: 60 }, (_, i) => sim.rpc(methods[i % methods.length] as string)),
    );
    answers.forEach((a, i) => {
      expect(a.error).toBeUndefined();
      const m = methods[i % methods.length];
      const key = {
        get_firewall_apps: 'apps',
        get_prompts: 'prompts',
        get_firewall_mode: 'mode',
        get_live_traffic: 'download_kbps',
        get_sessions: 'sessions',
      }[m as string] as string;
      expect(a.result).toHaveProperty(key);
    });
  });

  it('keeps the socket usable by other users and the control socket private', () => {
    expect(statSync(sim.socket).mode & 0o777).toBe(0o666);
    expect(statSync(sim.control.path).mode & 0o777).toBe(0o600);
  });
});

describe("answers of the contract's records", () => {
  it('get_firewall_apps: applications with real executables and pseudo-paths', async () => {
    const list = await sim.call<AppList>('get_firewall_apps');
    expect(list.now_sec).toBeGreaterThan(1.7e9);
    const apps = list.apps ?? [];
    expect(apps.length).toBe(36);
    expect(isResult('get_firewall_apps', list)).toBe(true);
    expect(new Set(apps.map((a) => a.path)).size).toBe(apps.length);
    expect(apps.some((a) => a.path.startsWith('ovra:kernel-udp:'))).toBe(true);
    expect(apps.some((a) => a.path.startsWith('session:'))).toBe(true);
    const real = apps.filter((a) => a.path.startsWith('/usr/'));
    expect(real.length).toBeGreaterThan(10);
    for (const a of real) expect(statSync(a.path).isFile()).toBe(true);
    expect(apps.filter((a) => a.verdict === 0).length).toBeGreaterThanOrEqual(2);
  });

  it('get_prompts: a connection request for each pending application', async () => {
    const [list, prompts] = await Promise.all([
      sim.call<AppList>('get_firewall_apps'),
      sim.call<PromptList>('get_prompts'),
    ]);
    const pending = (list.apps ?? [])
      .filter((a) => a.verdict === 0)
      .map((a) => a.path)
      .sort();
    const requests = (prompts.prompts ?? []).filter((p) => p.kind === 0);
    expect(requests.map((p) => p.path).sort()).toEqual(pending);
    expect(isResult('get_prompts', prompts)).toBe(true);
    for (const p of requests)
      for (const k of ['name', 'first_seen_ms', 'remote_ip', 'remote_port'] as const) expect(p).toHaveProperty(k);
  });

  it('get_firewall_mode and get_web_config', async () => {
    const mode = await sim.call<ModeStatus>('get_firewall_mode');
    expect(isResult('get_firewall_mode', mode)).toBe(true);
    expect(Object.keys(mode).sort()).toEqual([
      'applied_revision',
      'enforcement_error',
      'expires_ms',
      'mode',
      'notification_warning',
      'now_ms',
      'requested_revision',
    ]);
    expect(mode).toMatchObject({ mode: 1, expires_ms: 0 });
    const web = await sim.call<WebConfig>('get_web_config');
    expect(isResult('get_web_config', web)).toBe(true);
    expect(web).toMatchObject({
      enabled: true,
      running: true,
      url: sim.http,
      token: 'tok-socket-road',
      allow_changes: true,
    });
  });

  it('lists its own session with the given session id', async () => {
    const s = await sim.call<{ sessions: { session_id: number; remote: boolean }[] }>('get_sessions');
    expect(s.sessions).toContainEqual(expect.objectContaining({ session_id: 7, remote: false }));
  });

  it('answers every read method without an error', async () => {
    const path = (await sim.call<AppList>('get_firewall_apps')).apps?.[3]?.path;
    const calls: [string, Record<string, unknown>][] = [
      ['get_app_connections', { path }],
      ['get_app_parents', { path }],
      ['get_identity_history', { path, limit: 200 }],
      ['get_blocked_ips', {}],
      ['get_icmp', {}],
      ['get_network_advertise', {}],
      ['get_live_traffic', {}],
      ['get_analytics', { range: '24h' }],
      ['get_analytics', { range: '7d' }],
      ['get_analytics', { range: '30d' }],
      ['get_breakdown', {}],
      ['get_user_usage', {}],
      ['get_connections', {}],
      ['get_session_log', { limit: 400 }],
      ['get_local_addresses', {}],
      ['get_port_rules', { system: true }],
      ['get_update', {}],
      ['get_fleet', {}],
      ['fleet_peers', {}],
      ['get_geoip', { ip: '8.8.8.8' }],
      ['get_network_devices', {}],
      ['get_public_ip', {}],
      ['whois', { query: 'example.org' }],
      ['traceroute', { host: '1.1.1.1', max_hops: 30 }],
      ['test_port', { host: '127.0.0.1', port: 22, protocol: 'tcp' }],
      ['scan_ports', { host: '192.168.1.1', ports: '1-1024', concurrency: 2048, timeout_ms: 700, retries: 1 }],
      ['ping', { hosts: ['1.1.1.1', '192.168.1.1'], count: 4, timeout_ms: 1000, size: 32 }],
    ];
    const answers = await Promise.all(calls.map(([m, p]) => sim.rpc(m, p)));
    answers.forEach((a, i) => expect(a.error, calls[i]?.[0]).toBeUndefined());
    const [, , , , , , , day, week, month] = answers.map((a) => a.result as { buckets?: unknown[] });
    expect([day?.buckets?.length, week?.buckets?.length, month?.buckets?.length]).toEqual([24, 168, 30]);
    const ping = answers.at(-1)?.result as {
      results: { host: string; sent: number; recv: number; replies: unknown[] }[];
    };
    expect(ping.results.map((r) => [r.host, r.sent, r.replies.length])).toEqual([
      ['1.1.1.1', 4, 4],
      ['192.168.1.1', 4, 4],
    ]);
    const scan = answers.at(-2)?.result as { open: number[] };
    expect(scan.open).toEqual([53, 80, 443]);
  });
});

describe('bad input', () => {
  const cases: [string, string | Buffer, number | null][] = [
    ['not JSON', 'hello', -32700],
    ['truncated JSON', '{"id":"1","jsonrpc":"2.0","method":"ping"', -32700],
    ['empty request', '', -32700],
    ['invalid UTF-8 and not JSON', Buffer.from([0xff, 0xfe, 0x7b]), -32700],
    ['an array', '[1,2]', -32600],
    ['no jsonrpc member', '{"id":"1","method":"ping","params":{}}', -32600],
    ['method not text', '{"id":"1","jsonrpc":"2.0","method":5,"params":{}}', -32600],
    ['unknown method', '{"id":"1","jsonrpc":"2.0","method":"format_disk","params":{}}', -32601],
    ['params an array', '{"id":"1","jsonrpc":"2.0","method":"ping","params":[1]}', -32602],
    ['decide without path', '{"id":"1","jsonrpc":"2.0","method":"decide","params":{"decision":2}}', -32602],
    [
      'decide with code 9',
      '{"id":"1","jsonrpc":"2.0","method":"decide","params":{"path":"/usr/bin/curl","decision":9}}',
      -32602,
    ],
    [
      'duration with block',
      '{"id":"1","jsonrpc":"2.0","method":"decide","params":{"path":"/usr/bin/curl","decision":3,"duration_sec":3600}}',
      -32602,
    ],
    ['analytics range 1y', '{"id":"1","jsonrpc":"2.0","method":"get_analytics","params":{"range":"1y"}}', -32602],
    [
      'set_web_config with two forms',
      '{"id":"1","jsonrpc":"2.0","method":"set_web_config","params":{"enabled":false,"regenerate_token":true}}',
      -32602,
    ],
    ['ping hosts not a list', '{"id":"1","jsonrpc":"2.0","method":"ping","params":{"hosts":"1.1.1.1"}}', -32602],
    [
      'scan with a bad range',
      '{"id":"1","jsonrpc":"2.0","method":"scan_ports","params":{"host":"1.1.1.1","ports":"1-99999"}}',
      -32602,
    ],
    [
      'traceroute to a shell command',
      '{"id":"1","jsonrpc":"2.0","method":"traceroute","params":{"host":"1.1.1.1; rm -rf /"}}',
      -32602,
    ],
  ];
  it.each(cases)('%s gets error %s', async (_name, body, code) => {
    const a = await exchangeRaw(sim.socket, body);
    const msg = JSON.parse(a.text);
    expect(msg.jsonrpc).toBe('2.0');
    expect(msg.error.code).toBe(code);
    expect(msg.error.message).toBeTypeOf('string');
  });

  it('accepts null params as empty and echoes a numeric id', async () => {
    const a = await exchangeRaw(sim.socket, '{"id":42,"jsonrpc":"2.0","method":"get_firewall_mode","params":null}');
    expect(JSON.parse(a.text)).toMatchObject({ id: 42, result: { mode: 1 } });
  });

  it('a client that connects and goes away does no harm', async () => {
    await new Promise<void>((resolve) => {
      const s = connect(sim.socket, () => {
        s.write('{"id":"1","jsonr');
        s.destroy();
        resolve();
      });
    });
    expect((await sim.rpc('ping')).error).toBeUndefined();
  });

  it('records every request with its exact bytes, bad UTF-8 as U+FFFD', async () => {
    const since = (await sim.control.requests()).at(-1)?.seq ?? 0;
    const bytes = Buffer.concat([
      Buffer.from('{"id":"1","jsonrpc":"2.0","method":"get_geoip","params":{"ip":"'),
      Buffer.from([0xc3, 0x28]),
      Buffer.from('"}}'),
    ]);
    await exchangeRaw(sim.socket, bytes);
    const [e] = await sim.control.requests({ since });
    expect(e).toMatchObject({ road: 'socket', method: 'get_geoip' });
    expect(Buffer.from(e?.raw_b64 ?? '', 'base64').equals(bytes)).toBe(true);
    expect(e?.raw).toContain('\ufffd(');
  });
});

describe('odd params for every method', () => {
  it('each gets a result or a JSON-RPC error, never an internal error, and the service stays up', async () => {
    const { SERVICE_METHODS } = await import('@ovra/protocol');
    const values: unknown[] = [
      null,
      true,
      0,
      -1,
      1.5,
      1e300,
      '',
      'x'.repeat(5000),
      '1.1.1.1',
      '../../etc/passwd',
      [],
      ['a'],
      [1, 2],
      {},
      { a: 1 },
    ];
    const keys = [
      'path',
      'paths',
      'decision',
      'duration_sec',
      'ip',
      'on',
      'app_path',
      'mode',
      'range',
      'limit',
      'system',
      'port',
      'protocol',
      'inbound',
      'action',
      'label',
      'enabled',
      'regenerate_token',
      'allow_changes',
      'code',
      'target',
      'method',
      'params',
      'id',
      'hosts',
      'host',
      'count',
      'timeout_ms',
      'size',
      'max_hops',
      'resolve',
      'ports',
      'concurrency',
      'retries',
      'query',
      'confirm',
    ];
    let seed = 12345;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    const internal: string[] = [];
    for (const method of SERVICE_METHODS) {
      if (method === 'set_web_config') continue; // may move the browser road this suite uses
      const batch = Array.from({ length: 12 }, () => {
        const params: Record<string, unknown> = {};
        for (let k = rand(4); k >= 0; k--) params[keys[rand(keys.length)] as string] = values[rand(values.length)];
        return params;
      });
      const answers = await Promise.all(batch.map((p) => sim.rpc(method, p)));
      answers.forEach((a, i) => {
        expect(a.result !== undefined || a.error !== undefined).toBe(true);
        if ((a.error as { code?: number } | undefined)?.code === -32603)
          internal.push(`${method} ${JSON.stringify(batch[i]).slice(0, 200)}: ${JSON.stringify(a.error)}`);
      });
    }
    expect(internal).toEqual([]);
    expect((await sim.rpc('ping')).error).toBeUndefined();
  }, 60_000);
});
