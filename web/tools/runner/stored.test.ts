import { beforeEach, describe, expect, it, vi } from 'vitest';

// The settings store as one page sees it, with the stored object changed as the real
// `updateSetting` does (read, change, write).
const store = vi.hoisted(() => ({ values: new Map<string, unknown>() }));
vi.mock('../../shell/host/store', () => ({
  getSetting: (k: string, f: unknown) => (store.values.has(k) ? store.values.get(k) : f),
  updateSetting: (k: string, f: unknown, change: (v: unknown) => unknown) =>
    store.values.set(k, change(store.values.has(k) ? store.values.get(k) : f)),
}));

import { effectiveOrigins, flipOrigin, offeredPeers, originLabel } from './origins';
import {
  clearToolHistory,
  echoesForHistory,
  forgetSession,
  loadHistory,
  pruneHistory,
  recordRun,
  removeRun,
  saveResult,
  saveTargets,
  storedOrigins,
  storedResult,
  storedTargets,
  type HistoryEntry,
} from './stored';

const day = 86_400_000;
const now = Date.UTC(2026, 0, 10);
const row = (i: number) => ({ cells: [{ v: `host-${i}` }, { v: i, tone: 'ok' as const }] });
const entry = (at: number, rows = 1): HistoryEntry => ({
  at,
  target: 't' + at,
  rows: Array.from({ length: rows }, (_, i) => row(i)),
});

beforeEach(() => store.values.clear());

describe('past runs', () => {
  it('keeps an entry exactly 7 days old, drops one older by 1 ms, and drops a tool left empty', () => {
    expect(
      pruneHistory({ ping: [entry(now - 7 * day), entry(now - 7 * day - 1)], trace: [entry(now - 8 * day)] }, now),
    ).toEqual({ ping: [entry(now - 7 * day)] });
  });

  it.each([
    ['the 21st run pushes out the oldest', 21, 1, 20],
    ['a run of 350 rows keeps its first 200', 1, 350, 1],
    ['a run without rows is not recorded', 1, 0, 0],
  ])('%s', (_what, runs, rows, kept) => {
    for (let i = 0; i < runs; i++) recordRun('ping', entry(now - runs + i, rows), now);
    const list = loadHistory('ping', now);
    expect(list).toHaveLength(kept);
    if (kept) {
      expect(list[0]!.at).toBe(now - 1); // newest first
      expect(list[0]!.rows).toHaveLength(Math.min(rows, 200));
    }
    if (runs === 21) expect(list.at(-1)!.at).toBe(now - 20);
  });

  it('removes one run by its time and target, and clearing a tool leaves an empty list', () => {
    const [a, b] = [entry(now - 2), entry(now - 1)];
    recordRun('mtr', a, now);
    recordRun('mtr', b, now);
    recordRun('ping', entry(now - 3), now);
    removeRun('mtr', a, now);
    expect(loadHistory('mtr', now).map((e) => e.at)).toEqual([now - 1]);
    clearToolHistory('mtr');
    expect(store.values.get('ovra.toolHistory')).toMatchObject({ mtr: [], ping: [{ at: now - 3 }] });
  });

  it('reads a broken stored history as far as it is sound', () => {
    store.values.set('ovra.toolHistory', {
      ping: [
        null,
        { at: 'x' },
        {
          at: now,
          target: 5,
          rows: [{ cells: 'no' }, { cells: [{ v: {} }, { v: 'ok', tone: 'loud', cc: null }] }],
          raw: { h: [{ at: now, ok: true }] },
        },
      ],
      trace: 'nope',
    });
    expect(loadHistory('ping', now)).toEqual([
      {
        at: now,
        target: '',
        rows: [{ cells: [{ v: 'ok', cc: '' }] }],
        raw: { h: [{ at: now, ip: '', pass: 0, ok: true }] },
      },
    ]);
    expect(loadHistory('trace', now)).toEqual([]);
  });

  it('keeps at most 1000 echo records with one run, newest first, shared over its hosts', () => {
    const echoes = (n: number) => Array.from({ length: n }, (_, i) => ({ at: i, ip: '', pass: 0, seq: i }));
    expect(
      echoesForHistory({ a: echoes(500), b: echoes(500) })!
        .a!.map((e) => e.seq)
        .slice(0, 2),
    ).toEqual([499, 498]);
    const many = Object.fromEntries(Array.from({ length: 100 }, (_, i) => [`h${i}`, echoes(500)]));
    const kept = echoesForHistory(many)!;
    expect(Object.values(kept).reduce((n, l) => n + l.length, 0)).toBe(1000);
    expect(echoesForHistory({ a: [] })).toBeUndefined();
  });
});

describe('per-session keys', () => {
  it('each session changes its own entry; a closed tab forgets targets, result and origins', () => {
    saveTargets('ping', '1.1.1.1');
    saveTargets('ping:2', '10.0.0.0/30');
    saveResult('ping:2', { rows: Array.from({ length: 250 }, (_, i) => row(i)), whois: null, cycle: 4 });
    expect(storedTargets('ping')).toBe('1.1.1.1');
    expect(storedResult('ping:2').rows).toHaveLength(200);
    expect(storedResult('ping:2').cycle).toBe(4);
    expect(storedOrigins('ping:2')).toEqual(['local']);
    forgetSession('ping:2');
    expect(store.values.get('ovra.toolHosts')).toEqual({ ping: '1.1.1.1' });
    expect(store.values.get('ovra.toolResults')).toEqual({});
    expect(storedResult('nothing')).toEqual({ rows: [], whois: null, cycle: 0 });
  });
});

describe('origins', () => {
  const members = [
    { machine: 'self0000', hostname: 'THIS-PC', self: true, online: true, remote_disabled: false },
    { machine: 'aaaaaaaa11112222', hostname: '', self: false, online: true, remote_disabled: false },
    { machine: 'bbbbbbbb', hostname: 'STUDIO', self: false, online: true, remote_disabled: true },
    { machine: 'cccccccc', hostname: 'ATTIC', self: false, online: false, remote_disabled: false },
    { machine: 'dddddddd', hostname: 'LAB', self: false, online: true, remote_disabled: false },
  ];

  it('offers the online, controllable peers only when this PC is the master', () => {
    expect(offeredPeers({ success: true, fleet: { name: 'x', is_master: true }, members })).toEqual([
      { machine: 'aaaaaaaa11112222', hostname: 'aaaaaaaa' },
      { machine: 'dddddddd', hostname: 'LAB' },
    ]);
    expect(offeredPeers({ success: true, fleet: { name: 'x', is_master: false }, members })).toEqual([]);
    expect(offeredPeers(null)).toEqual([]);
  });

  it('labels an origin by the user’s name for it, else its host name, else its id', () => {
    store.values.set('ovra.fleetNames', { dddddddd: 'Lab bench' });
    const peers = [
      { machine: 'dddddddd', hostname: 'LAB' },
      { machine: 'eeeeeeee', hostname: 'DEN' },
    ];
    expect(['local', 'dddddddd', 'eeeeeeee', '0123456789abcdef'].map((o) => originLabel(o, peers))).toEqual([
      'This PC',
      'Lab bench',
      'DEN',
      '01234567',
    ]);
  });

  it('flips a choice in button order, never to none, and drops origins no longer offered', () => {
    const peers = [
      { machine: 'p1', hostname: 'A' },
      { machine: 'p2', hostname: 'B' },
    ];
    expect(flipOrigin(['local'], 'local', peers)).toEqual(['local']);
    expect(flipOrigin(['p2'], 'local', peers)).toEqual(['local', 'p2']);
    expect(flipOrigin(['local', 'p2'], 'p1', peers)).toEqual(['local', 'p1', 'p2']);
    expect(effectiveOrigins(['p9'], peers, true)).toEqual(['local']);
    expect(effectiveOrigins(['p2', 'local'], peers, true)).toEqual(['p2', 'local']);
    expect(effectiveOrigins(['p2'], peers, false)).toEqual(['local']);
  });
});
