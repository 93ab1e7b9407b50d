import { describe, expect, it } from 'vitest';
import {
  deriveEvents,
  mergeSessionLog,
  noticeEvent,
  pruneEvents,
  retentionMs,
  sessionLogEvent,
  storedEvents,
  timeText,
} from './activity';
import type { ActivityEvent, DeriveState } from './activity';
import { mapServiceApp, toPendingItem } from './records';
import type { App } from './records';
import type { ServiceApp } from '@ovra/protocol';
import { serviceApp } from '../test-support/records';

const T0 = new Date(2026, 0, 5, 9, 4, 7).getTime();
const raw = (over: Partial<ServiceApp>): ServiceApp => serviceApp({ name: 'Alpha', rate_in: 3, ...over });
const appOf = (over: Partial<ServiceApp>, blockedHits = 0): App =>
  mapServiceApp(raw(over), T0 / 1000, undefined, undefined, blockedHits);
const fresh = (): DeriveState => ({ prev: new Map(), refusedRun: new Map() });

/** Runs one poll's derivation and returns the new log. */
function step(
  state: DeriveState,
  log: readonly ActivityEvent[],
  apps: App[],
  now: number,
  pending = [] as ReturnType<typeof toPendingItem>[],
) {
  return deriveEvents(state, log, apps, pending, now, 60000);
}

describe('deriveEvents', () => {
  it('reports nothing on the first poll, however many apps there are', () => {
    const state = fresh();
    const many = Array.from({ length: 500 }, (_, i) => appOf({ path: `p${i}` }));
    const r = step(state, [], many, T0, [toPendingItem(raw({ path: 'w', verdict: 0 }))]);
    expect(r).toEqual({ log: [], added: false });
    expect(state.prev.size).toBe(501);
    expect(state.prev.get('w')).toEqual({ verdict: 'pending', refused: 0 });
  });

  it('reports new apps, waiting items and verdict changes, apps first', () => {
    const state = fresh();
    step(state, [], [appOf({})], T0);
    const r = step(
      state,
      [],
      [appOf({ rate_in: 0 }), appOf({ path: 'b', name: 'Beta', signed: true, signer: 'Maker' })],
      T0 + 1000,
      [toPendingItem(raw({ path: 'w', name: 'Wait', verdict: 0 }))],
    );
    const t = timeText(T0 + 1000);
    expect(r.added).toBe(true);
    expect(r.log).toEqual([
      { t, kind: 'allowed', text: 'Alpha is now quiet', meta: 'C:\\a.exe', at: T0 + 1000 },
      { t, kind: 'new', text: 'Beta started talking', meta: 'Maker', at: T0 + 1000 },
      { t, kind: 'new', text: 'Wait is waiting for a decision', meta: 'no verified publisher', at: T0 + 1000 },
    ]);
    const blocked = step(
      state,
      r.log,
      [appOf({ verdict: 2 }), appOf({ path: 'b', name: 'Beta', rate_in: 0 })],
      T0 + 2000,
    );
    expect(blocked.log[0]).toMatchObject({ kind: 'blocked', text: 'Alpha is now blocked' });
    expect(blocked.log[1]).toMatchObject({ kind: 'allowed', text: 'Beta is now quiet' });
  });

  it('coalesces a burst of refusals into one line per minute', () => {
    const state = fresh();
    let log = step(state, [], [appOf({}, 0)], T0).log;
    log = step(state, log, [appOf({}, 5)], T0 + 1000).log;
    expect(log).toEqual([
      { t: timeText(T0 + 1000), kind: 'blocked', text: 'Alpha refused 5', meta: 'blocked · retrying', at: T0 + 1000 },
    ]);
    log = step(state, log, [appOf({}, 12)], T0 + 21000).log;
    expect(log).toHaveLength(1);
    expect(log[0]).toMatchObject({ text: 'Alpha refused 12', meta: 'blocked · 1/s', at: T0 + 1000 });
    log = step(state, log, [appOf({}, 13)], T0 + 71000).log;
    expect(log).toHaveLength(2);
    expect(log[0]).toMatchObject({ text: 'Alpha refused 1', meta: 'blocked · retrying' });
  });

  it('writes a run total with en-US grouping and the first line of a run without', () => {
    const state = fresh();
    let log = step(state, [], [appOf({}, 0)], T0).log;
    log = step(state, log, [appOf({}, 1200)], T0 + 1000).log;
    expect(log[0]!.text).toBe('Alpha refused 1200');
    log = step(state, log, [appOf({}, 1234)], T0 + 3500).log;
    expect(log[0]).toMatchObject({ text: 'Alpha refused 1,234', meta: 'blocked · 617/s' });
  });

  it('rewrites a copy: the log that was passed in stays as it was', () => {
    const state = fresh();
    let log = step(state, [], [appOf({}, 0)], T0).log;
    log = step(state, log, [appOf({}, 2)], T0 + 1000).log;
    const before = log;
    const first = log[0];
    const after = step(state, log, [appOf({}, 4)], T0 + 2000);
    expect(after.added).toBe(false);
    expect(after.log).not.toBe(before);
    expect(before[0]).toBe(first);
    expect(first!.text).toBe('Alpha refused 2');
  });

  it('adds nothing when the run line has left the log', () => {
    const state = fresh();
    let log = step(state, [], [appOf({}, 0)], T0).log;
    step(state, log, [appOf({}, 2)], T0 + 1000);
    log = step(state, [], [appOf({}, 5)], T0 + 2000).log;
    expect(log).toEqual([]);
  });

  it('keeps the newest 2000 lines', () => {
    const state = fresh();
    step(state, [], [appOf({ path: 'x' })], T0);
    const old: ActivityEvent[] = Array.from({ length: 2000 }, (_, i) => ({
      t: '',
      kind: 'new',
      text: `old ${i}`,
      meta: '',
      at: T0,
    }));
    const r = step(state, old, [appOf({ path: 'x' }), appOf({ path: 'y', name: 'Y' })], T0 + 1);
    expect(r.log).toHaveLength(2000);
    expect(r.log[0]!.text).toBe('Y started talking');
    expect(r.log[1999]!.text).toBe('old 1998');
  });
});

describe('retention', () => {
  const now = T0;
  const stored: ActivityEvent[] = [
    { t: '', kind: 'new', text: 'recent', meta: '', at: now - 3600_000 },
    { t: '', kind: 'new', text: '30 hours ago', meta: '', at: now - 30 * 3600_000 },
    { t: '', kind: 'session', text: 'notice', meta: '' },
  ];
  it.each([
    ['24h', ['recent', 'notice']],
    ['7d', ['recent', '30 hours ago', 'notice']],
    ['30d', ['recent', '30 hours ago', 'notice']],
    [undefined, ['recent', '30 hours ago', 'notice']],
  ])('with %s keeps %j', (key, texts) => {
    expect(pruneEvents(stored, now, retentionMs(key)).map((e) => e.text)).toEqual(texts);
  });
  it('gives back the same log when nothing is dropped', () => {
    expect(pruneEvents(stored, now, retentionMs('90d'))).toBe(stored);
  });
});

describe('notices', () => {
  it.each([
    [
      { kind: 3, path: 's1', name: 'Signed in', detail: 'from lab' },
      { kind: 'session', text: 'Signed in', meta: 'from lab' },
      'Ovra · Signed in',
      'from lab',
    ],
    [{ kind: 3, path: 's1', name: 'Note' }, { kind: 'session', text: 'Note', meta: '' }, 'Ovra · Note', ''],
    [
      { kind: 2, path: 'C:\\a.exe', name: 'Alpha', detail: 'signer changed\r\nsecond line' },
      { kind: 'new', text: 'Alpha changed · signer changed', meta: 'C:\\a.exe' },
      'Ovra · application changed',
      'Alpha: signer changed',
    ],
    [
      { kind: 2, path: 'C:\\a.exe', name: 'Alpha' },
      { kind: 'new', text: 'Alpha changed · application info changed', meta: 'C:\\a.exe' },
      'Ovra · application changed',
      'Alpha: application info changed',
    ],
  ])('%j', (prompt, event, title, body) => {
    const n = noticeEvent(prompt, T0)!;
    expect(n.event).toEqual({ t: timeText(T0), ...event });
    expect('at' in n.event).toBe(false);
    expect([n.title, n.body]).toEqual([title, body]);
  });
  it('reads no other kind', () => expect(noticeEvent({ kind: 0, path: 'x' }, T0)).toBeNull());
});

describe('session log', () => {
  const entry = { at: T0, user: 'lab\\ann', remote: true, logon: true, session_id: 3 };
  it.each([
    [{ client_name: 'LAPTOP', client_ip: '10.0.0.9' }, 'from LAPTOP 10.0.0.9'],
    [{ client_ip: '10.0.0.9' }, 'from 10.0.0.9'],
    [{ client_name: 'LAPTOP' }, 'from LAPTOP'],
    [{}, 'session 3'],
  ])('client %j gives meta %j', (client, meta) => {
    expect(sessionLogEvent({ ...entry, ...client }).meta).toBe(meta);
  });
  it('names the kind of session and sign-in or sign-out', () => {
    expect(sessionLogEvent(entry)).toEqual({
      at: T0,
      t: timeText(T0),
      kind: 'session',
      text: 'RDP sign-in: lab\\ann',
      meta: 'session 3',
    });
    expect(sessionLogEvent({ ...entry, remote: false, logon: false }).text).toBe('Local sign-out: lab\\ann');
  });
  it('adds only lines the log lacks and orders the log newest first, lines without a time last', () => {
    const log: ActivityEvent[] = [
      { t: 'n', kind: 'session', text: 'notice', meta: '' },
      { t: timeText(T0 + 5000), kind: 'new', text: 'x started talking', meta: '', at: T0 + 5000 },
      sessionLogEvent(entry),
    ];
    const merged = mergeSessionLog(log, [entry, { ...entry, at: T0 + 9000, logon: false }, { ...entry, at: T0 - 1 }]);
    expect(merged.map((e) => e.text)).toEqual([
      'RDP sign-out: lab\\ann',
      'x started talking',
      'RDP sign-in: lab\\ann',
      'RDP sign-in: lab\\ann',
      'notice',
    ]);
    expect(mergeSessionLog(log, [entry])).toBe(log);
  });
});

describe('stored log', () => {
  it('keeps well-formed lines only', () => {
    expect(storedEvents([{ t: 'a', kind: 'new', text: 'x', meta: '' }, null, 5, { text: 1 }])).toHaveLength(1);
    expect(storedEvents({})).toEqual([]);
  });
});
