import { describe, expect, it } from 'vitest';
import type { EchoRecord, ToolRow } from '../runner/types';
import { echoLogText, pingStatistics, rowDetailText, tableText } from './text';

const r = (...v: Array<string | number>): ToolRow => ({ cells: v.map((x) => ({ v: x })) });

describe('tableText', () => {
  it('leaves out a column that repeats an earlier one in every row, pads first left and others right', () => {
    const rows = [r('a.example', '1.2.3.4', '1.2.3.4', 7), r('b', '10.0.0.1', '10.0.0.1', 12)];
    expect(tableText(['Host', 'IP', 'Again', 'Sent'], rows)).toBe(
      ['Host             IP  Sent', 'a.example   1.2.3.4     7', 'b          10.0.0.1    12'].join('\n'),
    );
  });

  it('copies every column when there are no rows, and pads a one-cell failure row as empty', () => {
    expect(tableText(['Hop', 'Host'], [])).toBe('Hop  Host');
    const failure = 'the service stopped answering — run ended';
    const text = tableText(['A', 'B', 'C'], [r('x', 'yy', 'z'), r(failure)]);
    const w = failure.length;
    expect(text.split('\n')).toEqual(['A'.padEnd(w) + '   B  C', 'x'.padEnd(w) + '  yy  z', failure]);
  });

  it('a row detail puts each column on its own line', () => {
    expect(rowDetailText(['Interface', 'Address'], r('Ethernet'))).toBe('Interface  Ethernet\nAddress');
  });
});

const rec = (at: number, ok: boolean, rtt?: number, ttl?: number, extra: Partial<EchoRecord> = {}): EchoRecord => ({
  at,
  ip: '9.9.9.9',
  pass: 1000,
  seq: 1,
  ok,
  rtt,
  ttl: ok ? ttl : 0,
  status: ok ? 'success' : 'timed out',
  ...extra,
});

describe('pingStatistics', () => {
  it('4 records, 3 replies of 10, 20, 30 ms', () => {
    const log = [rec(3000, true, 30, 57), rec(2000, false), rec(1000, true, 20, 57), rec(0, true, 10, 57)];
    const s = pingStatistics('9.9.9.9', log);
    expect(s.summary.split('\n')).toEqual([
      '--- 9.9.9.9 ping statistics ---',
      '4 packets transmitted, 3 received, 25% packet loss, time 4000ms',
      'rtt min/avg/max/mdev = 10.000/20.000/30.000/8.165 ms',
    ]);
    expect(s.resolved).toBe(false);
  });

  it.each([
    ['one pass of 3000 ms', [rec(0, true, 5, 1, { pass: 3000 }), rec(0, true, 5, 1, { pass: 3000 })], 3000],
    ['passes 1 s apart of 300 ms each', [0, 1000, 2000].map((at) => rec(at, true, 5, 1, { pass: 300 })), 2300],
    ['passes longer than their spacing', [0, 100].map((at) => rec(at, true, 5, 1, { pass: 900 })), 1800],
    ['no records', [], 0],
  ])('time of %s', (_what, log, ms) => {
    expect(pingStatistics('h', log).summary.split('\n')[1]).toMatch(new RegExp(`time ${ms}ms$`));
  });

  it('TTLs in log order, no replies, a resolved host', () => {
    const s = pingStatistics('dns.example', [
      rec(2, true, 5, 118, { ip: '1.1.1.1' }),
      rec(1, true, 5, 57, { ip: '1.1.1.1' }),
      rec(0, false),
    ]);
    expect(s.ttls).toEqual([118, 57]);
    expect(s.resolved).toBe(true);
    expect(pingStatistics('h', [rec(0, false)]).summary.split('\n')[2]).toBe('no replies');
  });
});

describe('echoLogText', () => {
  it('uses the Address head when every reply came from the host, Host and Reply IP otherwise', () => {
    const plain = [rec(0, true, 12.5, 57), rec(0, false)];
    const text = echoLogText('9.9.9.9', plain, pingStatistics('9.9.9.9', plain));
    const [head, first, second, blank] = text.split('\n');
    expect(head).toMatch(/^Sent on\s+Address\s+Time \(ms\)\s+TTL\s+Status$/);
    expect(first).toMatch(/9\.9\.9\.9\s+12\.5\s+57\s+success$/);
    expect(second).toMatch(/9\.9\.9\.9\s+—\s+—\s+timed out$/);
    expect(blank).toBe('');
    expect(text.endsWith('time 1000ms\nrtt min/avg/max/mdev = 12.500/12.500/12.500/0.000 ms')).toBe(true);
    const resolved = [rec(0, true, 3, 60, { ip: '1.1.1.1' })];
    expect(echoLogText('one.example', resolved, pingStatistics('one.example', resolved)).split('\n')[0]).toMatch(
      /^Sent on\s+Host\s+Reply IP\s+Time \(ms\)\s+TTL\s+Status$/,
    );
  });
});
