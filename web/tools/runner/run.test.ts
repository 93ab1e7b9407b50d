import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { serviceClient } from '../../shell/service/client';
import { geoCache, geoLabel } from './geo';
import { contiguousRuns, parsePortList, parsePortTest } from './ports';
import { runEndedText, startToolRun } from './run';
import type { EchoMap, HostState, ToolRow, ToolRunOptions, WhoisSummary } from './types';
import { commonPortsText } from './catalogue';

type Handler = (params: Record<string, unknown>) => unknown;

/** A scripted service: answers by method, records every call with its time. */
function service(handlers: Record<string, Handler>) {
  const calls: Array<{ method: string; params: Record<string, unknown>; at: number }> = [];
  // Answers are read against the contract on the way back, as on the real road.
  const call = serviceClient((method, sent) => {
    const params: Record<string, unknown> = { ...sent };
    calls.push({ method, params, at: Date.now() });
    const h = handlers[method];
    if (!h) return Promise.reject(new Error('no handler for ' + method));
    try {
      return Promise.resolve(h(params));
    } catch (e) {
      return Promise.reject(e);
    }
  });
  return { call, calls, of: (m: string) => calls.filter((c) => c.method === m) };
}

/** Everything a run reports, and its stop function. */
function run(call: ReturnType<typeof service>['call'], opts: ToolRunOptions) {
  const out = {
    rows: [] as ToolRow[],
    done: 0,
    resets: 0,
    cycles: [] as number[],
    whois: [] as WhoisSummary[],
    states: [] as HostState[],
    echoes: [] as EchoMap[],
    stop: () => {},
  };
  out.stop = startToolRun(
    call,
    opts,
    (r) => out.rows.push(r),
    () => (out.done += 1),
    () => {
      out.resets += 1;
      out.rows = [];
    },
    (n) => out.cycles.push(n),
    (s) => out.whois.push(s),
    (s) => out.states.push(s),
    (e) => out.echoes.push(structuredClone(e)),
  );
  return out;
}

const texts = (rows: ToolRow[]) => rows.map((r) => r.cells.map((c) => c.v));

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers({ now: Date.UTC(2026, 0, 5, 12) });
  geoCache.clear();
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const pingResult = (host: string, ok: boolean, rtt = 10) => ({
  host,
  ip: host === 'a.example' ? '203.0.113.7' : host,
  sent: 2,
  recv: ok ? 2 : 0,
  avg: ok ? rtt : 0,
  min: ok ? rtt - 1 : 0,
  max: ok ? rtt + 1 : 0,
  elapsed_ms: 40,
  replies: [1, 2].map((seq) => (ok ? { seq, ok, rtt, ttl: 57, status: 'success' } : { seq, ok, status: 'timed out' })),
});

describe('ping', () => {
  it('one pass makes one call, draws a row per host with loss and times, and ends', async () => {
    const geo = vi.fn(() => ({ code: 'NL', country: 'Netherlands', private: false }));
    const s = service({
      ping: () => ({ results: [pingResult('a.example', true), pingResult('10.0.0.9', false)] }),
      get_geoip: geo,
    });
    const r = run(s.call, { tool: 'ping', hosts: ['a.example', '10.0.0.9'], count: 2, timeoutMs: 900, sizeBytes: 64 });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.of('ping').map((c) => c.params)).toEqual([
      { hosts: ['a.example', '10.0.0.9'], count: 2, timeout_ms: 900, size: 64 },
    ]);
    expect(r.done).toBe(1);
    expect(texts(r.rows)).toEqual([
      ['a.example', '203.0.113.7', 'Netherlands', 2, '0%', '10 ms', '10 ms', '9 ms', '11 ms'],
      ['10.0.0.9', '10.0.0.9', 'local network', 2, '100%', '—', '—', '—', '—'],
    ]);
    expect(r.rows[0]!.cells[4]!.tone).toBe('ok');
    expect(r.rows[1]!.cells[4]!.tone).toBe('warn');
    expect(r.rows[1]!.cells[2]!.cc).toBe('LAN');
    // A host down from the first pass is reported at once; one that answers is not.
    expect(r.states).toEqual([{ host: '10.0.0.9', ip: '10.0.0.9', up: false }]);
    // The geolocation of the public address is asked once, whatever the redraws.
    expect(geo).toHaveBeenCalledTimes(1);
    const echoes = r.echoes.at(-1)!;
    expect(echoes['a.example']!.map((e) => [e.seq, e.ip, e.pass, e.at])).toEqual([
      [1, '203.0.113.7', 40, Date.UTC(2026, 0, 5, 12)],
      [2, '203.0.113.7', 40, Date.UTC(2026, 0, 5, 12)],
    ]);
  });

  it('a failed pass takes its echoes back from Sent, and loss counts only answered passes', async () => {
    let n = 0;
    const s = service({
      ping: () => {
        n += 1;
        if (n === 2) throw new Error('pipe closed');
        return { results: [pingResult('9.9.9.9', true)] };
      },
      get_geoip: () => ({ code: 'CH', country: 'Switzerland', private: false }),
    });
    const r = run(s.call, { tool: 'ping', hosts: ['9.9.9.9'], count: 2, keepPinging: true, intervalMs: 1000 });
    await vi.advanceTimersByTimeAsync(2500);
    expect(r.cycles).toEqual([1, 2, 3]);
    expect(texts(r.rows)[0]!.slice(3, 5)).toEqual([4, '0%']);
    r.stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.of('ping')).toHaveLength(3);
    expect(r.done).toBe(0); // a stopped run sends no end signal
  });

  it('gives up after 10 failed calls in a row with the failure row, and logs the real cause', async () => {
    const s = service({
      ping: () => {
        throw 'cannot open /run/ovra/FirewallService: No such file or directory (errno 2)';
      },
    });
    const r = run(s.call, { tool: 'ping', hosts: ['1.1.1.1'], keepPinging: true, intervalMs: 500 });
    await vi.advanceTimersByTimeAsync(4400);
    expect(s.of('ping')).toHaveLength(9);
    expect(r.done).toBe(0);
    await vi.advanceTimersByTimeAsync(600);
    expect(s.of('ping')).toHaveLength(10);
    expect(r.rows.at(-1)).toEqual({ cells: [{ v: runEndedText, tone: 'bad' }] });
    expect(r.done).toBe(1);
    expect(consoleError).toHaveBeenCalledWith(
      '[tools] ping gave up after 10 failed calls in a row; the last:',
      'cannot open /run/ovra/FirewallService: No such file or directory (errno 2)',
    );
    await vi.advanceTimersByTimeAsync(5000);
    expect(s.of('ping')).toHaveLength(10);
  });

  it('keeps at most 3 passes in flight and takes the up/down state only from newer passes', async () => {
    const pending: Array<(v: unknown) => void> = [];
    const s = service({ ping: () => new Promise((res) => pending.push(res)) });
    const r = run(s.call, { tool: 'ping', hosts: ['9.9.9.9'], count: 2, keepPinging: true, intervalMs: 1000 });
    await vi.advanceTimersByTimeAsync(4500);
    // Passes 0, 1, 2 are out; the cycles due at 3 s and 4 s are skipped.
    expect(s.of('ping')).toHaveLength(3);
    expect(r.cycles).toEqual([1, 2, 3]);
    pending[1]!({ results: [pingResult('9.9.9.9', false)] }); // pass 1: down
    await vi.advanceTimersByTimeAsync(0);
    pending[0]!({ results: [pingResult('9.9.9.9', true)] }); // pass 0 answers late: no change
    await vi.advanceTimersByTimeAsync(0);
    expect(r.states).toEqual([{ host: '9.9.9.9', ip: '9.9.9.9', up: false }]);
    pending[2]!({ results: [pingResult('9.9.9.9', true)] }); // pass 2: up again
    await vi.advanceTimersByTimeAsync(0);
    expect(r.states.at(-1)).toEqual({ host: '9.9.9.9', ip: '9.9.9.9', up: true });
    r.stop();
  });

  it('keeps the newest 500 echoes per host, in time order', async () => {
    const s = service({
      ping: () => ({
        results: [
          {
            ...pingResult('9.9.9.9', true),
            sent: 300,
            recv: 300,
            replies: Array.from({ length: 300 }, (_, i) => ({ seq: i + 1, ok: true, rtt: 5, status: 'success' })),
          },
        ],
      }),
    });
    const r = run(s.call, { tool: 'ping', hosts: ['9.9.9.9'], count: 300, keepPinging: true, intervalMs: 1000 });
    await vi.advanceTimersByTimeAsync(1500);
    const list = r.echoes.at(-1)!['9.9.9.9']!;
    expect(list).toHaveLength(500);
    expect(list[0]!.at).toBe(Date.UTC(2026, 0, 5, 12));
    expect(list.at(-1)!.at).toBe(Date.UTC(2026, 0, 5, 12) + 1000);
    r.stop();
  });
});

describe('targets that are not sent', () => {
  it.each([
    [['-oProxyCommand=x', '9.9.9.9'], 'ping', 1],
    [['a b', '9.9.9.9'], 'geo', 1],
    [['bad\u0007host'], 'port', 0],
  ])('%j for %s: a row says why, the others still go', async (hosts, tool, sent) => {
    const s = service({
      ping: () => ({ results: [] }),
      get_geoip: () => ({ ip: '9.9.9.9', code: 'CH', country: 'Switzerland', private: false }),
      test_port: () => ({ status: 'open', latency_ms: 3 }),
    });
    const r = run(s.call, { tool, hosts, ports: '443' });
    await vi.advanceTimersByTimeAsync(0);
    const probes = s.calls.filter((c) => c.method !== 'get_geoip' || c.params.ip !== '');
    expect(probes.flatMap((c) => (c.params.hosts as string[] | undefined) ?? [c.params.ip ?? c.params.host])).toEqual(
      sent ? ['9.9.9.9'] : [],
    );
    expect(String(r.rows[0]!.cells[0]!.v)).toMatch(
      /^".*" not sent — a target cannot (begin with "-"|hold white space or control characters)$/,
    );
    expect(r.done).toBe(1);
  });

  it('a refused first target of a traceroute sends nothing, and no default target stands in', async () => {
    const s = service({ traceroute: () => ({ hops: [] }) });
    const r = run(s.call, { tool: 'trace', hosts: ['-w1', '9.9.9.9'] });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.calls).toEqual([]);
    expect(texts(r.rows)).toEqual([['"-w1" not sent — a target cannot begin with "-"']]);
  });
});

describe('port tools', () => {
  it('tests "443, 80, 22, u53" on two hosts as 8 probes in one batch, UDP for u53', async () => {
    const s = service({
      test_port: (p) =>
        p.port === 22
          ? Promise.reject(new Error('timeout'))
          : { status: p.port === 443 ? 'open' : p.protocol === 'udp' ? 'open|filtered' : 'closed', latency_ms: 12.4 },
    });
    const r = run(s.call, { tool: 'port', hosts: ['a', 'b'], ports: '443, 80, 22, u53' });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.of('test_port').map((c) => c.params)).toEqual(
      ['a', 'b'].flatMap((host) => [
        { host, port: 443, protocol: 'tcp' },
        { host, port: 80, protocol: 'tcp' },
        { host, port: 22, protocol: 'tcp' },
        { host, port: 53, protocol: 'udp' },
      ]),
    );
    expect(new Set(s.of('test_port').map((c) => c.at)).size).toBe(1);
    expect(texts(r.rows.slice(0, 4))).toEqual([
      ['a', 443, 'tcp', 'open', '12 ms'],
      ['a', 80, 'tcp', 'closed', '—'],
      ['a', 22, 'tcp', 'probe failed', '—'],
      ['a', 53, 'udp', 'open|filtered', '—'],
    ]);
    expect(r.rows.slice(0, 4).map((row) => row.cells[3]!.tone)).toEqual(['ok', 'bad', 'warn', 'warn']);
    expect(r.done).toBe(1);
  });

  it('sends the next batch of 16 only when the previous one has settled, and none after a stop', async () => {
    const held: Array<() => void> = [];
    const s = service({ test_port: () => new Promise((res) => held.push(() => res({ status: 'closed' }))) });
    const r = run(s.call, {
      tool: 'port',
      hosts: ['h'],
      ports: Array.from({ length: 20 }, (_, i) => String(i + 1)).join(' '),
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.of('test_port')).toHaveLength(16);
    held.splice(0, 15).forEach((f) => f());
    await vi.advanceTimersByTimeAsync(0);
    expect(s.of('test_port')).toHaveLength(16);
    r.stop();
    held[0]!();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.of('test_port')).toHaveLength(16);
    expect(r.rows).toHaveLength(16); // the batch already sent still reports
  });

  it('scans 1-65535 fast as 32 slices and reports the ports covered after each', async () => {
    const s = service({
      scan_ports: (p) => ({
        open: p.ports === '1-2048' ? [443, 22, 22, 99999] : p.ports === '63489-65535' ? [65535] : [],
      }),
    });
    const r = run(s.call, { tool: 'port', portMode: 'scan', hosts: ['h'], ports: '1-65535' });
    await vi.advanceTimersByTimeAsync(0);
    const sent = s.of('scan_ports').map((c) => c.params);
    expect(sent).toHaveLength(32);
    expect(sent[0]).toEqual({ host: 'h', ports: '1-2048', concurrency: 2048, timeout_ms: 700, retries: 1 });
    expect(sent.at(-1)!.ports).toBe('63489-65535');
    expect(r.cycles).toEqual([...Array.from({ length: 31 }, (_, i) => (i + 1) * 2048), 65535]);
    expect(texts(r.rows)).toEqual([
      ['h', 22, 'tcp', 'listening', 'ssh'],
      ['h', 443, 'tcp', 'listening', 'https'],
      ['h', 65535, 'tcp', 'listening', '—'],
    ]);
    expect(r.done).toBe(1);
  });

  it('scans the common ports as one range per run of consecutive ports, counting 33 ports', async () => {
    const s = service({
      scan_ports: (p) => (p.ports === '8080-8080' ? Promise.reject(new Error('busy')) : { open: [] }),
    });
    const tcp = commonPortsText.replace(/u\d+(, )?/g, '').replace(/, $/, '');
    const r = run(s.call, { tool: 'port', portMode: 'scan', scanSpeed: 'thorough', hosts: ['h'], ports: tcp });
    await vi.advanceTimersByTimeAsync(0);
    const ranges = s.of('scan_ports').map((c) => c.params.ports);
    expect(ranges).toEqual(contiguousRuns(parsePortList(tcp)).map(([a, b]) => `${a}-${b}`));
    expect(ranges.slice(0, 3)).toEqual(['21-23', '25-25', '53-53']);
    expect(ranges).toContain('2375-2376');
    expect(s.of('scan_ports')[0]!.params).toMatchObject({ concurrency: 512, timeout_ms: 1500, retries: 3 });
    expect(r.cycles).toEqual([33]);
    expect(texts(r.rows)).toEqual([['h', '8080-8080', 'tcp', 'probe failed', 'slice skipped']]);
  });

  it.each([
    ['90-80, 85, 0, 70000, u53', [...Array.from({ length: 11 }, (_, i) => 80 + i), 1, 65535]],
    ['22,,22 23', [22, 23]],
    ['a-b 5-', []],
  ])('parsePortList(%j)', (textIn, want) => {
    expect(parsePortList(textIn)).toEqual(want);
  });

  it('a port test skips 0, numbers above 65535, ranges and words', () => {
    expect(parsePortTest('0 65536 80-90 u U7 http 443,u53')).toEqual([
      { port: 7, protocol: 'udp' },
      { port: 443, protocol: 'tcp' },
      { port: 53, protocol: 'udp' },
    ]);
  });
});

describe('trace and MTR', () => {
  const hops = [
    { hop: 1, ip: '192.168.1.1', host: 'router.lan', rtt: 0.6 },
    { hop: 2, ip: '', host: '', rtt: -1 },
    { hop: 3, ip: '203.0.113.9', host: '', rtt: 14.2 },
  ];

  it('draws the path hop by hop, "*" for a hop without address or reply', async () => {
    const s = service({
      traceroute: () => ({ hops }),
      get_geoip: () => ({ code: 'SE', country: 'Sweden', private: false }),
    });
    const r = run(s.call, { tool: 'trace', hosts: ['203.0.113.9', 'ignored'], resolveDns: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.of('traceroute').map((c) => c.params)).toEqual([
      { host: '203.0.113.9', max_hops: 30, resolve: true, timeout_ms: 1000, size: 32 },
    ]);
    expect(r.rows).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(90);
    expect(r.rows).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(90);
    expect(texts(r.rows)).toEqual([
      [1, 'router.lan  192.168.1.1', 'local network', '1 ms'],
      [2, '*', '—', '*'],
      [3, '203.0.113.9', 'Sweden', '14 ms'],
    ]);
    expect(r.done).toBe(1);
  });

  it('MTR keeps per-hop loss and latency over cycles and asks for names on the first trace only', async () => {
    let n = 0;
    const s = service({
      traceroute: () => {
        n += 1;
        return {
          hops: hops.map((h) =>
            h.hop === 3 && n === 2 ? { ...h, ip: '', rtt: -1 } : { ...h, host: n === 1 ? h.host : '' },
          ),
        };
      },
      get_geoip: () => ({ code: 'SE', country: 'Sweden', private: false }),
    });
    const r = run(s.call, { tool: 'mtr', hosts: ['203.0.113.9'], resolveDns: true, intervalMs: 1000 });
    await vi.advanceTimersByTimeAsync(1500);
    expect(s.of('traceroute').map((c) => c.params.resolve)).toEqual([true, false]);
    expect(r.cycles).toEqual([1, 2]);
    expect(texts(r.rows)).toEqual([
      [1, 'router.lan  192.168.1.1', 'local network', 2, '0%', '1 ms', '1 ms', '1 ms'],
      [2, '*', '—', 2, '100%', '—', '—', '—'],
      [3, '203.0.113.9', 'Sweden', 2, '50%', '14 ms', '14 ms', '14 ms'],
    ]);
    expect(r.rows[1]!.cells[2]!.cc).toBe('??');
    r.stop();
  });

  it('a one-shot trace ends with the failure row when its call fails', async () => {
    const s = service({ traceroute: () => Promise.reject(new Error('No answer yet. Is that PC online?')) });
    const r = run(s.call, { tool: 'trace', hosts: ['9.9.9.9'] });
    await vi.advanceTimersByTimeAsync(0);
    expect(texts(r.rows)).toEqual([[runEndedText]]);
    expect(r.done).toBe(1);
    expect(consoleError).toHaveBeenCalledWith(
      '[tools] trace run ended:',
      new Error('No answer yet. Is that PC online?'),
    );
  });
});

describe('WHOIS', () => {
  const answer = [
    'Domain Name: EXAMPLE.COM',
    '   Registrar: Example Registrar, LLC\r',
    'Registrant Organization: Example Holdings',
    'Registrant Country: se',
    'Name Server: NS1.EXAMPLE.COM',
    'Name Server: NS2.EXAMPLE.COM',
    'Name Server: NS1.EXAMPLE.COM',
    'URL of the ICANN Whois Inaccuracy Complaint Form: https://www.icann.org/wicf/',
    'Policy: http://ICANNWIKI.example/x',
    'Other: https://example.org/icann',
    'Creation Date: 1995-08-14T04:00:00Z',
    'Empty:   ',
    '>>> Last update of whois database: 2026-01-05T12:00:00Z <<<',
    '1key: no',
    '% comment: no',
  ].join('\n');

  it('keeps the distinct key-value lines in order and fills the summary by the first matching key', async () => {
    const s = service({ whois: () => ({ text: answer, server: 'whois.example-registry.net' }) });
    const r = run(s.call, { tool: 'whois', hosts: ['example.com'] });
    await vi.advanceTimersByTimeAsync(0);
    expect(texts(r.rows)).toEqual([
      ['Domain Name', 'EXAMPLE.COM'],
      ['Registrar', 'Example Registrar, LLC'],
      ['Registrant Organization', 'Example Holdings'],
      ['Registrant Country', 'se'],
      ['Name Server', 'NS1.EXAMPLE.COM'],
      ['Name Server', 'NS2.EXAMPLE.COM'],
      ['Other', 'https://example.org/icann'],
      ['Creation Date', '1995-08-14T04:00:00Z'],
    ]);
    expect(r.whois).toEqual([
      {
        query: 'example.com',
        server: 'whois.example-registry.net',
        cc: 'SE',
        country: 'se',
        fields: [
          { k: 'Organisation', v: 'Example Holdings' },
          { k: 'Created', v: '1995-08-14T04:00:00Z' },
          { k: 'Name servers', v: 'NS1.EXAMPLE.COM' },
        ],
      },
    ]);
  });

  it.each([
    ['Country: Sweden', '', 'Sweden'],
    ['country: us\nCountry: SE', 'US', 'us'],
    ['OrgName: A\norg-name: B', '', ''],
  ])('%j gives cc %j', async (textIn, cc, country) => {
    const s = service({ whois: () => ({ text: textIn, server: '' }) });
    const r = run(s.call, { tool: 'whois', hosts: ['q'] });
    await vi.advanceTimersByTimeAsync(0);
    expect([r.whois[0]!.cc, r.whois[0]!.country]).toEqual([cc, country]);
  });
});

describe('look-ups', () => {
  it('IP lookup gives five rows per target, one target after another', async () => {
    const s = service({
      get_geoip: (p) =>
        p.ip === '10.0.0.1'
          ? { ip: '10.0.0.1', code: '', country: '', private: true }
          : { ip: String(p.ip), code: 'DE', country: 'Germany', private: false },
    });
    const r = run(s.call, { tool: 'geo', hosts: ['10.0.0.1', '198.51.100.4'] });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.of('get_geoip')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(120);
    expect(texts(r.rows)).toEqual([
      ['Address', '10.0.0.1'],
      ['Registered in', 'private range'],
      ['Code', '—'],
      ['Scope', 'private'],
      ['Granularity', 'country only (DB-IP Lite)'],
      ['Address', '198.51.100.4'],
      ['Registered in', 'Germany'],
      ['Code', 'DE'],
      ['Scope', 'public'],
      ['Granularity', 'country only (DB-IP Lite)'],
    ]);
    expect([r.rows[1]!.cells[1]!.cc, r.rows[6]!.cells[1]!.cc]).toEqual(['LAN', 'DE']);
  });

  it('My addresses: the public address first (or why not), then every adapter address to copy', async () => {
    const local = { addresses: [{ adapter: 'Ethernet', family: 'IPv6', ip: 'fe80::1', prefix: 64 }] };
    for (const pub of [
      () => ({ ip: '2001:db8::5', via: 'fleet server' }),
      () => Promise.reject(new Error('offline')),
    ]) {
      const s = service({ get_local_addresses: () => local, get_public_ip: pub });
      const r = run(s.call, { tool: 'anything else' });
      await vi.advanceTimersByTimeAsync(0);
      expect(texts(r.rows)[1]).toEqual(['Ethernet', 'IPv6', 'fe80::1/64', '']);
      expect(r.rows[1]!.cells[2]!.copy).toBe('fe80::1');
      expect(r.done).toBe(1);
      if (r.rows[0]!.cells[2]!.copy)
        expect(texts(r.rows)[0]).toEqual(['Public address', 'IPv6', '2001:db8::5', 'via fleet server']);
      else expect(texts(r.rows)[0]).toEqual(['Public address', '—', 'could not be determined', '']);
    }
  });

  it('ARP scan lists every device with an empty vendor column', async () => {
    const s = service({
      get_network_devices: () => ({ devices: [{ ip: '192.168.1.1', mac: 'aa:bb:cc:00:11:22', type: 'dynamic' }] }),
    });
    const r = run(s.call, { tool: 'arp' });
    await vi.advanceTimersByTimeAsync(0);
    expect(texts(r.rows)).toEqual([['192.168.1.1', 'aa:bb:cc:00:11:22', '—', 'dynamic']]);
  });

  it('geoLabel: no call for an empty address, this machine and the LAN from the text, failures asked again', async () => {
    let fail = true;
    const s = service({
      get_geoip: () => (fail ? Promise.reject(new Error('down')) : { code: 'FR', country: 'France', private: false }),
    });
    expect(await geoLabel(s.call, '')).toEqual({ cc: '??', name: '' });
    expect(await geoLabel(s.call, '127.0.0.1')).toEqual({ cc: 'LO', name: 'this machine' });
    expect(await geoLabel(s.call, '172.20.0.1')).toEqual({ cc: 'LAN', name: 'local network' });
    expect(await geoLabel(s.call, '192.0.2.1')).toEqual({ cc: '??', name: '' });
    fail = false;
    expect(await geoLabel(s.call, '192.0.2.1')).toEqual({ cc: 'FR', name: 'France' });
    expect(await geoLabel(s.call, '192.0.2.1')).toEqual({ cc: 'FR', name: 'France' });
    expect(s.of('get_geoip')).toHaveLength(2);
  });
});

it('an empty target list runs against the default target', async () => {
  const s = service({ get_geoip: (p) => ({ ip: String(p.ip), code: 'AU', country: 'Australia', private: false }) });
  run(s.call, { tool: 'geo', hosts: [] });
  await vi.advanceTimersByTimeAsync(0);
  expect(s.of('get_geoip').map((c) => c.params.ip)).toEqual(['1.1.1.1']);
});
