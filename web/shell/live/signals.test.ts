import { readResult, type AnalyticsRange } from '@ovra/protocol';
import { beforeEach, describe, expect, it } from 'vitest';
import { serviceClient } from '../service/client';
import { answer, fake, fakeTransport, resetFake } from '../test-support/fakeService';
import {
  buildSignalsData as buildFromRead,
  fetchSignalsData,
  rhythmHeatMap as heatFromRead,
  type SignalsAnswers,
} from './signals';

/** The raw answers as the client hands them on: read against the contract. */
const buildSignalsData = (
  range: AnalyticsRange,
  a: Record<keyof SignalsAnswers, unknown>,
  refused: number,
  history: [],
) =>
  buildFromRead(
    range,
    {
      main: readResult('get_analytics', a.main),
      week: readResult('get_analytics', a.week),
      breakdown: readResult('get_breakdown', a.breakdown),
      usage: readResult('get_user_usage', a.usage),
    },
    refused,
    history,
  );
const rhythmHeatMap = (buckets: unknown) => heatFromRead(readResult('get_analytics', { buckets }).buckets ?? []);

const local = (y: number, m: number, d: number, h: number) => new Date(y, m, d, h, 15).getTime() / 1000;

describe('the Signals record from the service answers', () => {
  it('reads every list, counting missing figures as 0', () => {
    const data = buildSignalsData(
      '24h',
      {
        main: {
          buckets: [{ t: 100, bytes_in: 5, bytes_out: 2 }, { t: 200 }, 'junk'],
          top_apps: [
            { name: 'Browser', bytes_in: 70, bytes_out: 30, bytes_prior: 40 },
            { name: 'Mail', bytes_in: 5 },
          ],
        },
        week: { buckets: [] },
        breakdown: {
          hosts: [
            { ip: '192.168.1.9', code: '', bytes: 10 },
            { ip: '127.0.0.1', bytes: 4 },
            { ip: '203.0.113.9', code: '', bytes: 3 },
            { ip: '1.1.1.1', code: 'AU', bytes: 2 },
          ],
          services: [
            { port: 443, bytes: 9 },
            { port: 3478, bytes: 1 },
          ],
        },
        usage: {
          users: [
            { user: 'CORP\\alice', bytes_in: 3, bytes_out: 4 },
            { user: 'bob' },
            { user: '' },
            { user: 'A\\B\\zed' },
          ],
        },
      },
      17,
      [],
    );
    expect(data.buckets).toEqual([
      { t: 100, down: 5, up: 2 },
      { t: 200, down: 0, up: 0 },
    ]);
    expect(data.topApps).toEqual([
      { name: 'Browser', bytes: 100, prior: 40 },
      { name: 'Mail', bytes: 5, prior: 0 },
    ]);
    // an empty code takes the place code of the address
    expect(data.hosts.map((h) => h.code)).toEqual(['LAN', 'LO', '??', 'AU']);
    expect(data.ports).toEqual([
      { port: 443, svc: 'https', bytes: 9 },
      { port: 3478, svc: 'port 3478', bytes: 1 },
    ]);
    expect(data.users).toEqual([
      { name: 'alice', initial: 'A', bytes: 7 },
      { name: 'bob', initial: 'B', bytes: 0 },
      { name: '', initial: '?', bytes: 0 },
      { name: 'zed', initial: 'Z', bytes: 0 },
    ]);
    expect(data.refused).toBe(17);
  });

  it('keeps the first 12 hosts and the first 8 ports; answers that are not records count as empty', () => {
    const hosts = Array.from({ length: 20 }, (_, i) => ({ ip: `198.51.100.${i}`, code: 'US', bytes: 20 - i }));
    const services = Array.from({ length: 12 }, (_, i) => ({ port: 1000 + i, bytes: 1 }));
    const data = buildSignalsData('30d', { main: null, week: 'x', breakdown: { hosts, services }, usage: [] }, 0, []);
    expect(data.hosts).toHaveLength(12);
    expect(data.hosts[11]!.ip).toBe('198.51.100.11');
    expect(data.ports.map((p) => p.port)).toEqual([1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007]);
    expect([data.buckets, data.topApps, data.users]).toEqual([[], [], []]);
    expect(data.heat.flat().every((v) => v === 0)).toBe(true);
  });

  it('maps raw buckets onto local weekdays (Monday first) and hours', () => {
    // 5 January 2026 is a Monday, 11 January a Sunday
    const heat = rhythmHeatMap([
      { t: local(2026, 0, 5, 9), bytes_in: 10, bytes_out: 5 },
      { t: local(2026, 0, 12, 9), bytes_in: 1 },
      { t: local(2026, 0, 11, 23), bytes_out: 7 },
      { t: local(2026, 0, 7, 0) },
    ]);
    expect(heat).toHaveLength(7);
    expect(heat[0]![9]).toBe(16);
    expect(heat[6]![23]).toBe(7);
    expect(heat[2]![0]).toBe(0);
    expect(heat.flat().reduce((a, b) => a + b, 0)).toBe(23);
  });
});

describe('one refresh', () => {
  const call = serviceClient(fakeTransport);
  const asked = () => fake.calls.map((c) => [c.method, c.params]);
  beforeEach(() => {
    resetFake();
    answer('get_analytics', (p: Record<string, unknown>) => ({
      buckets: [{ t: local(2026, 0, 6, 10), bytes_in: p.range === '7d' ? 70 : 24, bytes_out: 0 }],
      top_apps: [],
    }));
    answer('get_breakdown', { hosts: [], services: [] });
    answer('get_user_usage', { users: [] });
  });

  it('asks for the range and for the week at once; the week feeds the heat map', async () => {
    const data = await fetchSignalsData(
      call,
      '24h',
      () => 3,
      () => [],
    );
    expect(asked()).toEqual([
      ['get_analytics', { range: '24h' }],
      ['get_analytics', { range: '7d' }],
      ['get_breakdown', {}],
      ['get_user_usage', {}],
    ]);
    expect(data!.range).toBe('24h');
    expect(data!.buckets[0]!.down).toBe(24);
    expect(data!.heat[1]![10]).toBe(70);
    expect(data!.refused).toBe(3);
  });

  it('asks for the week once when the range is the week', async () => {
    const data = await fetchSignalsData(
      call,
      '7d',
      () => 0,
      () => [],
    );
    expect(asked().map((c) => c[0])).toEqual(['get_analytics', 'get_breakdown', 'get_user_usage']);
    expect(data!.heat[1]![10]).toBe(70);
  });

  it('gives nothing when any call fails', async () => {
    answer('get_user_usage', () => {
      throw 'cannot open the service';
    });
    expect(
      await fetchSignalsData(
        call,
        '30d',
        () => 0,
        () => [],
      ),
    ).toBeNull();
  });
});
