import { describe, expect, it } from 'vitest';
import type { ServiceApp } from '@ovra/protocol';
import { serviceApp as app } from '../test-support/records';
import {
  formatSince,
  mapServiceApp,
  missingApps,
  sameServiceApp,
  sinceUntil,
  toPendingItem,
  withRates,
} from './records';

describe('formatSince', () => {
  it.each([
    [0, 'never'],
    [89, 'just now'],
    [90, '2m'],
    [3599, '60m'],
    [3600, '1h'],
    [86399, '24h'],
    [86400, '1d'],
    [-50, 'just now'],
  ])('%i s ago is %s', (ago, text) => {
    const now = 1_800_000_000;
    expect(formatSince(ago === 0 ? 0 : now - ago, now)).toBe(text);
  });
  it('is "never" for a missing time', () => expect(formatSince(undefined, 5)).toBe('never'));
});

describe('sinceUntil', () => {
  // [last seen, clock, the clock up to which its text holds]
  it.each<[number | undefined, number, number]>([
    [undefined, 5000, 5000 + 365 * 86400],
    [1000, 1000, 1089],
    [1000, 950, 1089],
    [1000, 1090, 1149],
    [1000, 1000 + 3570, 1000 + 3599],
    [1000, 1000 + 3600, 1000 + 5399],
    [1000, 1000 + 84600, 1000 + 86399],
    [1000, 1000 + 86400, 1000 + 129599],
    [1000.25, 1100, 1149.25],
    // the last part of a second of a step is not shown: the text is made again there
    [1000, 1089.5, 1089.5],
  ])('seen %s, at %s: up to %s', (seen, now, until) => {
    const text = formatSince(seen, now);
    expect(sinceUntil(seen, now, text)).toBe(until);
    // the same text at every second up to there, and another one a second later
    for (let t = now; t <= until && t < now + 200_000; t += 1) expect(formatSince(seen, t)).toBe(text);
    expect(formatSince(seen, until)).toBe(text);
    if (seen !== undefined && until > now) expect(formatSince(seen, until + 1)).not.toBe(text);
  });
  it('holds nothing beyond the clock for a text that is not the one of that clock', () =>
    expect(sinceUntil(1000, 1000, '2m')).toBe(1000));
});

describe('mapServiceApp', () => {
  it.each<[string, Partial<ServiceApp>, Record<string, unknown>]>([
    ['idle allowed app is quiet', { rate_in: 0.4, rate_out: 0 }, { verdict: 'quiet', down: 0, up: 0 }],
    ['0.5 kbps shows 1 and counts as talking', { rate_in: 0.5 }, { verdict: 'allowed', down: 1, up: 0 }],
    ['active with no rate is allowed', { active: true }, { verdict: 'allowed' }],
    ['negative rates show 0', { rate_in: -3, rate_out: -1 }, { down: 0, up: 0, verdict: 'quiet' }],
    ['blocked shows no rates', { verdict: 2, rate_in: 50, rate_out: 9 }, { verdict: 'blocked', down: 0, up: 0 }],
    [
      'informational is quiet even when pending',
      { verdict: 0, informational: true, rate_in: 9 },
      { verdict: 'quiet', down: 9 },
    ],
    ['signed with signer', { signed: true, signer: 'Maker', publisher: 'P' }, { vendor: 'Maker', sig: 'signed' }],
    ['signed without signer uses publisher', { signed: true, publisher: 'P' }, { vendor: 'P', sig: 'unverified' }],
    ['signed with neither', { signed: true }, { vendor: 'no publisher', sig: 'unverified' }],
    ['unsigned', { publisher: 'P' }, { vendor: 'no verified publisher', sig: 'unsigned' }],
    ['missing numbers count 0', {}, { total: 0, hosts: 0, restrictedIps: 0, restrictedIpAddresses: [], system: false }],
    [
      'sums bytes and reads counts',
      { bytes_in: 5, bytes_out: 7, connections: 3, restricted_ips: 1, restricted_addresses: ['1.2.3.4'], system: true },
      { total: 12, hosts: 3, restrictedIps: 1, restrictedIpAddresses: ['1.2.3.4'], system: true },
    ],
    ['own family when none', { family: '' }, { family: 'C:\\a.exe', id: 'C:\\a.exe', path: 'C:\\a.exe' }],
    ['keeps a family', { family: 'fam' }, { family: 'fam' }],
    [
      'null members count as absent',
      { rate_in: null as unknown as number, name: null as unknown as string },
      { down: 0, name: '' },
    ],
  ])('%s', (_label, over, want) => {
    expect(mapServiceApp(app(over), 1000)).toMatchObject(want);
  });

  it('starts with 22 zeros of history, no places and no refusals', () => {
    const a = mapServiceApp(app({}), 1000);
    expect(a.hist).toEqual(new Array(22).fill(0));
    expect(a.ccs).toEqual([]);
    expect(a.blockedHits).toBe(0);
  });
});

describe('withRates', () => {
  // [the record before, the new rates]: what a fresh mapping of the new answer would give
  it.each<[string, Partial<ServiceApp>, Partial<ServiceApp>]>([
    ['an idle app starts talking', {}, { rate_in: 2.5 }],
    ['a talking app falls quiet', { rate_in: 3, rate_out: 1 }, { rate_in: 0, rate_out: 0 }],
    ['rates that round the same', { rate_in: 0.3 }, { rate_in: 0.4 }],
    ['an active app without traffic stays allowed', { active: true, rate_out: 4 }, { rate_out: 0 }],
    ['a blocked app shows no rates', { verdict: 2, rate_in: 1 }, { rate_in: 40, rate_out: 9 }],
    ['an informational app stays quiet', { informational: true }, { rate_in: 6 }],
    ['negative rates show 0', { rate_in: 5 }, { rate_in: -2, rate_out: -1 }],
  ])('%s', (_label, before, rates) => {
    const base = app({ signed: true, signer: 'S', bytes_in: 9, connections: 2, last_seen: 500, ...before });
    const hist = new Array<number>(22).fill(0);
    const ccs = ['US'];
    const was = mapServiceApp(base, 1000, hist, ccs, 3);
    const next = withRates(was, { ...base, ...rates });
    const fresh = mapServiceApp({ ...base, ...rates }, 1000, hist, ccs, 3, was);
    expect(next).toEqual(fresh);
    // the same object exactly when a mapping would keep it
    expect(next === was).toBe(fresh === was);
  });
});

describe('toPendingItem', () => {
  it.each([
    [0, '0 connections'],
    [1, '1 connection'],
    [3, '3 connections'],
  ])('without a request, %i connections read %j', (n, text) => {
    const p = toPendingItem(app({ verdict: 0, connections: n }));
    expect(p.dest).toBe(text);
    expect(p.cc).toBe('');
    expect([p.outbound, p.triggerName, p.triggerPath, p.triggerPid, p.firstSeenMs]).toEqual([
      undefined,
      undefined,
      undefined,
      undefined,
      undefined,
    ]);
  });

  it('takes the destination and trigger of a connection request', () => {
    const p = toPendingItem(app({ verdict: 0 }), {
      kind: 0,
      path: 'C:\\a.exe',
      outbound: false,
      remote_ip: '10.0.0.5',
      remote_port: 8080,
      trigger_name: 'cmd.exe',
      trigger_path: '',
      trigger_pid: 0,
      first_seen_ms: 77,
    });
    expect(p).toEqual({
      id: 'C:\\a.exe',
      name: 'A',
      path: 'C:\\a.exe',
      vendor: 'no verified publisher',
      sig: 'unsigned',
      cc: '',
      dest: 'Incoming 10.0.0.5:8080',
      outbound: false,
      triggerName: 'cmd.exe',
      firstSeenMs: 77,
      triggerPath: undefined,
      triggerPid: undefined,
    });
    expect(toPendingItem(app({ verdict: 0 }), undefined, p)).not.toBe(p);
    expect(
      toPendingItem(
        app({ verdict: 0 }),
        {
          kind: 0,
          path: 'C:\\a.exe',
          outbound: false,
          remote_ip: '10.0.0.5',
          remote_port: 8080,
          trigger_name: 'cmd.exe',
          first_seen_ms: 77,
        },
        p,
      ),
    ).toBe(p);
    expect(
      toPendingItem(app({}), { kind: 0, path: 'x', outbound: true, remote_ip: '1.1.1.1', remote_port: 443 }).dest,
    ).toBe('Outgoing 1.1.1.1:443');
  });
});

describe('record reuse', () => {
  it('gives back the previous record only when every shown field is the same', () => {
    const hist = new Array(22).fill(0);
    const a = mapServiceApp(app({ restricted_addresses: ['1.1.1.1'] }), 1000, hist, ['US']);
    expect(mapServiceApp(app({ restricted_addresses: ['1.1.1.1'] }), 1000, hist, ['US'], 0, a)).toBe(a);
    expect(mapServiceApp(app({ restricted_addresses: ['1.1.1.2'] }), 1000, hist, ['US'], 0, a)).not.toBe(a);
    expect(mapServiceApp(app({ restricted_addresses: ['1.1.1.1'] }), 1000, hist, ['DE'], 0, a)).not.toBe(a);
    expect(mapServiceApp(app({ restricted_addresses: ['1.1.1.1'] }), 1000, hist, ['US'], 1, a)).not.toBe(a);
    expect(mapServiceApp(app({ restricted_addresses: ['1.1.1.1'], rate_in: 1 }), 1000, hist, ['US'], 0, a)).not.toBe(a);
  });
});

describe('missingApps', () => {
  it.each<[string, ServiceApp[], string[]]>([
    [
      'a missing app sharing a family with a present one is not reported',
      [app({ path: 'old', family: 'f', exe_missing: true }), app({ path: 'new', family: 'f' })],
      [],
    ],
    ['a missing app alone in its family is reported', [app({ path: 'old', family: 'f', exe_missing: true })], ['old']],
    [
      'a missing app without a family is reported',
      [app({ path: 'old', exe_missing: true }), app({ path: 'x' })],
      ['old'],
    ],
    ['pending missing apps count too', [app({ path: 'p', verdict: 0, exe_missing: true })], ['p']],
  ])('%s', (_label, list, want) => {
    expect(missingApps(list)).toEqual(want);
  });
});

describe('sameServiceApp', () => {
  const base: ServiceApp = {
    path: 'C:\\a.exe',
    name: 'A',
    verdict: 1,
    informational: false,
    signed: true,
    signer: 'S',
    publisher: 'P',
    rate_in: 1,
    rate_out: 2,
    active: true,
    bytes_in: 3,
    bytes_out: 4,
    connections: 5,
    last_seen: 6,
    restricted_ips: 1,
    restricted_addresses: ['203.0.113.9'],
    system: false,
    family: 'f',
    exe_missing: false,
  };
  it('takes a fresh copy with the same members as the same, and any changed member as different', () => {
    expect(sameServiceApp(base, JSON.parse(JSON.stringify(base)) as ServiceApp)).toBe(true);
    const changed: Partial<ServiceApp>[] = [
      { path: 'C:\\b.exe' },
      { name: 'B' },
      { verdict: 2 },
      { informational: true },
      { signed: false },
      { signer: '' },
      { publisher: 'Q' },
      { rate_in: 1.5 },
      { rate_out: 0 },
      { active: false },
      { bytes_in: 9 },
      { bytes_out: 9 },
      { connections: 6 },
      { last_seen: 7 },
      { restricted_ips: 2 },
      { restricted_addresses: ['203.0.113.10'] },
      { restricted_addresses: [] },
      { restricted_addresses: undefined },
      { system: true },
      { family: 'g' },
      { exe_missing: true },
    ];
    for (const c of changed) expect(sameServiceApp(base, { ...base, ...c }), JSON.stringify(c)).toBe(false);
  });
});
