import { describe, expect, it } from 'vitest';
import type { ListeningPort } from '@ovra/protocol';
import type { App } from '../../../shell/live/records';
import { ruleOf, socketOf } from './portFixtures';
import {
  buildPortRows,
  coveringRule,
  formPort,
  isSystemSocket,
  linkedApp,
  noteKeyOf,
  portsTextCovers,
  randomDynamicPort,
  readPortNotes,
  ruleMessage,
  scopeCounts,
  shownRows,
  withNote,
  type PortRow,
  type PortScope,
  type ShownRow,
} from './portRows';

const sock = socketOf;
const rule = ruleOf;

describe('portsTextCovers', () => {
  it.each<[string, number, boolean]>([
    ['8000-8100,9000', 8050, true],
    ['8000-8100,9000', 9000, true],
    ['8000-8100,9000', 8101, false],
    ['8000-8100,9000', 8000, true],
    ['8000-8100,9000', 8100, true],
    [' 80 , 443 ', 443, true],
    ['8000 - 8100', 8001, true],
    ['443', 4430, false],
    ['-5', 5, false],
    ['-5', -5, false],
    ['80-', 80, false],
    ['-', 0, false],
    [' ', 0, false],
    ['', 0, false],
    ['', 443, false],
    ['+443', 443, false],
    ['4e2', 400, false],
    ['0x1bb', 443, false],
    ['443.0', 443, false],
    ['100-90', 95, false],
    ['1-65535', 65535, true],
  ])('%j covers %d: %s', (text, port, covers) => {
    expect(portsTextCovers(text, port)).toBe(covers);
  });
});

describe('isSystemSocket', () => {
  it.each<[string, string, boolean]>([
    ['PID 4', '', true],
    ['pid 812', '', true],
    ['System', '', true],
    ['Idle', '', true],
    ['', '', true],
    ['svchost.exe', '', false],
    ['pidgin', '', false],
    ['PID 4', 'C:\\Windows\\pid.exe', false],
    ['System', 'C:\\Windows\\System32\\ntoskrnl.exe', false],
  ])('process %j, path %j: %s', (process, path, system) => {
    expect(isSystemSocket({ process, path })).toBe(system);
  });
});

it('randomDynamicPort stays in 49152-65535 and varies', () => {
  const seen = new Set<number>();
  for (let i = 0; i < 400; i++) {
    const p = randomDynamicPort();
    expect(Number.isInteger(p) && p >= 49152 && p <= 65535).toBe(true);
    seen.add(p);
  }
  expect(seen.size).toBeGreaterThan(300);
});

describe('buildPortRows', () => {
  it('groups sockets by protocol, port and image path in lower case; the last wildcard bind represents the group', () => {
    const rows = buildPortRows(
      [
        sock({ proto: 'udp', port: 5353, family: 4, address: '192.168.1.5', path: 'C:\\Apps\\Mdns.exe' }),
        sock({ proto: 'udp', port: 5353, family: 6, address: '::', path: 'c:\\apps\\mdns.exe' }),
        sock({ proto: 'udp', port: 5353, family: 4, address: '0.0.0.0', path: 'C:\\APPS\\MDNS.EXE', pid: 7 }),
        sock({ proto: 'udp', port: 5353, family: 6, address: 'fe80::1', path: 'C:\\Apps\\mdns.exe' }),
        sock({ proto: 'tcp', port: 5353, path: 'C:\\Apps\\mdns.exe' }),
        // no path: grouped by process name
        sock({ port: 135, path: '', process: 'svchost.exe', pid: 1 }),
        sock({ port: 135, path: '', process: 'SVCHOST.EXE', pid: 2, family: 6 }),
        sock({ port: 135, path: '', process: '', pid: 4 }),
      ],
      [],
    );
    expect(rows.map((r) => [r.proto, r.port, r.binds, r.families, r.address, r.family, r.process, r.system])).toEqual([
      ['udp', 5353, 4, [4, 6], '0.0.0.0', 4, 'app.exe', false],
      ['tcp', 5353, 1, [4], '127.0.0.1', 4, 'app.exe', false],
      ['tcp', 135, 2, [4, 6], '127.0.0.1', 4, 'svchost.exe', false],
      ['tcp', 135, 1, [4], '127.0.0.1', 4, 'pid 4', true],
    ]);
    expect(rows[0]!.socket?.pid).toBe(7);
    expect(rows.every((r) => r.kind === 'socket' && r.inbound && r.rule === null && r.extra.length === 0)).toBe(true);
  });

  it('a first socket bound to every interface stays the representative unless a later one is too', () => {
    const [only] = buildPortRows([sock({ address: '::', family: 6 }), sock({ address: '10.0.0.2' })], []);
    expect([only!.address, only!.family, only!.families]).toEqual(['::', 6, [4, 6]]);
  });

  it('folds rules into groups by protocol, ports text and direction; a later block wins; names once each', () => {
    const rows = buildPortRows(
      [],
      [
        rule({ port: 5000, ports: '5000-5010', name: ' Game (TCP-In) ', label: '' }),
        rule({ port: 5000, ports: '5000-5010', name: 'Block game', label: 'kids', allow: false }),
        rule({ port: 5000, ports: '5000-5010', name: 'Allow game again', label: 'kids' }),
        rule({ port: 5000, ports: '5000-5010', name: 'x', allow: false, label: 'late block' }),
        rule({ port: 5000, ports: '5000-5010', inbound: false, name: 'Game out', ours: true }),
        rule({ protocol: 'udp', port: 5000, ports: '5000-5010', name: '  ', label: '' }),
      ],
    );
    expect(
      rows.map((r) => [r.kind, r.proto, r.portLabel, r.address, r.process, r.extra, r.rule?.name, r.system, r.inbound]),
    ).toEqual([
      ['rule', 'tcp', '5000-5010', 'any local', 'Game (TCP-In)', ['kids', 'late block'], 'Block game', true, true],
      ['rule', 'tcp', '5000-5010', 'any remote', 'Game out', [], 'Game out', false, false],
      // a group without names falls back to the rule's own name
      ['rule', 'udp', '5000-5010', 'any local', '  ', [], '  ', true, true],
    ]);
    expect(
      rows.every(
        (r) => r.family === 4 && r.families.join() === '4' && r.binds === 1 && r.path === '' && r.socket === null,
      ),
    ).toBe(true);
  });

  it('an inbound rule on a port with a listening socket of its protocol has no row; an outbound one keeps its row', () => {
    const rows = buildPortRows(
      [sock({ port: 8080 })],
      [
        rule({ port: 8080, ports: '8080', ours: true, name: 'dev server' }),
        rule({ port: 8080, ports: '8080', inbound: false, name: 'dev out' }),
        rule({ protocol: 'udp', port: 8080, ports: '8080', name: 'udp 8080' }),
        rule({ port: 0, ports: '', name: 'no port' }),
      ],
    );
    expect(rows.map((r) => `${r.kind} ${r.proto}/${r.portLabel} ${r.address}`)).toEqual([
      'socket tcp/8080 127.0.0.1',
      'rule tcp/8080 any remote',
      'rule udp/8080 any local',
      'rule tcp/0 any local',
    ]);
  });
});

describe('coveringRule and linkedApp', () => {
  const rules = [
    rule({ port: 8000, ports: '8000-8010,8080', name: 'disabled range', enabled: false }),
    rule({ protocol: 'udp', port: 8080, ports: '8080', name: 'udp' }),
    rule({ port: 9000, ports: '8000-8010,8080', name: 'range', inbound: false }),
    rule({ port: 8080, ports: '8080', name: 'single', ours: true }),
    rule({ port: 22, ports: 'bogus', name: 'by port number' }),
    rule({ port: 0, ports: '0', name: 'zero' }),
  ];
  it.each<[string, Partial<ListeningPort>, string | null]>([
    ['the first enabled rule of the protocol, whatever its direction', { port: 8080 }, 'range'],
    ['a range end', { port: 8010 }, 'range'],
    ['a rule whose port equals, whatever its ports text', { port: 22 }, 'by port number'],
    ['another protocol', { proto: 'udp', port: 8080 }, 'udp'],
    ['nothing', { port: 8011 }, null],
    ['never port 0', { port: 0 }, null],
  ])('%s', (_name, s, want) => {
    const [row] = buildPortRows([sock(s)], []);
    expect(coveringRule(row!, rules)?.name ?? null).toBe(want);
  });

  it('a rule row is covered by its own rule, enabled or not', () => {
    const own = rule({ enabled: false, name: 'own' });
    const [row] = buildPortRows([], [own]);
    expect(coveringRule(row!, [rule({ name: 'other' })])).toBe(own);
  });

  it('links the first app with the same path in lower case; a row without a path links none', () => {
    const app = (id: string, path: string) => ({ id, path }) as App;
    const apps = [app('a', 'D:\\Other.exe'), app('b', 'c:\\apps\\APP.exe'), app('c', 'C:\\Apps\\app.exe')];
    expect(linkedApp({ path: 'C:\\Apps\\app.exe' }, apps)?.id).toBe('b');
    expect(linkedApp({ path: '' }, [app('x', '')])).toBeNull();
    expect(linkedApp({ path: 'C:\\none.exe' }, apps)).toBeNull();
  });
});

describe('tabs, counts and search', () => {
  const sockets = [
    sock({ port: 443, process: 'web.exe', path: 'C:\\web.exe' }),
    sock({ port: 135, process: 'svchost.exe', path: '', system: true, address: '0.0.0.0' }),
    sock({ port: 49800, process: 'game.exe', path: 'C:\\game.exe' }),
    sock({ port: 0, process: 'raw.exe', path: 'C:\\raw.exe' }),
  ];
  const rules = [
    rule({ port: 443, ports: '443', name: 'web', ours: true }),
    rule({ port: 135, ports: '135', name: 'RPC block', allow: false }),
    rule({ port: 445, ports: '445', name: 'File and Printer Sharing (SMB-In)' }),
    rule({ protocol: 'udp', port: 3702, ports: '3702', name: 'Discovery', label: 'wsd', inbound: false }),
    rule({
      protocol: 'udp',
      port: 3702,
      ports: '3702',
      name: 'Discovery 2',
      label: 'Second name',
      inbound: false,
      allow: false,
    }),
  ];
  const notes = { 'tcp/49800': 'Steam remote play', 'udp/3702': '' };
  const shown: ShownRow[] = buildPortRows(sockets, rules).map((row) => ({
    row,
    cover: coveringRule(row, rules),
    note: notes[noteKeyOf(row) as keyof typeof notes] ?? '',
  }));
  const keys = (rows: ShownRow[]) => rows.map((r) => `${r.row.proto}/${r.row.portLabel}`);

  it('counts the rows of each filter tab', () => {
    expect(scopeCounts(shown)).toEqual({ apps: 3, system: 3, allowed: 2, blocked: 2, unruled: 2, all: 6 });
  });

  it.each<[string, string, string[]]>([
    ['apps', '', ['tcp/443', 'tcp/49800', 'tcp/0']],
    ['system', '', ['tcp/135', 'tcp/445', 'udp/3702']],
    ['allowed', '', ['tcp/443', 'tcp/445']],
    ['blocked', '', ['tcp/135', 'udp/3702']],
    ['unruled', '', ['tcp/49800', 'tcp/0']],
    ['all', '', ['tcp/135', 'tcp/443', 'tcp/445', 'udp/3702', 'tcp/49800', 'tcp/0']],
    // with a search text the tab does not count
    ['apps', ' SMB ', ['tcp/445']],
    ['blocked', 'steam', ['tcp/49800']],
    ['apps', 'second', ['udp/3702']],
    ['apps', '0.0.0', ['tcp/135']],
    ['apps', 'svchost', ['tcp/135']],
    ['apps', '498', ['tcp/49800']],
    ['apps', 'https', ['tcp/443']],
    ['apps', 'nothing at all', []],
  ])('tab %s, search %j', (scope, search, want) => {
    expect(keys(shownRows(shown, scope as PortScope, search))).toEqual(want);
  });

  it('orders by port with port 0 last, then by protocol', () => {
    const rows: PortRow[] = buildPortRows(
      [
        sock({ proto: 'udp', port: 53 }),
        sock({ port: 0 }),
        sock({ port: 53, path: 'x' }),
        sock({ port: 22, path: 'y' }),
      ],
      [],
    );
    const list = shownRows(
      rows.map((row) => ({ row, cover: null, note: '' })),
      'all',
      '',
    );
    expect(list.map((r) => `${r.row.proto}/${r.row.port}`)).toEqual(['tcp/22', 'tcp/53', 'udp/53', 'tcp/0']);
  });
});

describe('notes', () => {
  it.each<[unknown, object]>([
    [
      { 'tcp/443': 'web', 'udp/5000-5010': 'game' },
      { 'tcp/443': 'web', 'udp/5000-5010': 'game' },
    ],
    [{}, {}],
    [{ 'tcp/443': 'web', 'tcp/80': 7 }, {}],
    [{ 'tcp/443': null }, {}],
    [['web'], {}],
    ['web', {}],
    [null, {}],
    [42, {}],
    [new Map([['tcp/443', 'web']]), {}],
    [JSON.parse('{"__proto__": "x", "tcp/1": "y"}'), { ['__proto__']: 'x', 'tcp/1': 'y' }],
  ])('the stored map %j reads as %j', (stored, want) => {
    expect(readPortNotes(stored)).toStrictEqual(want);
  });

  it('a socket row and a rule row of one protocol and label share a key; an empty note removes it', () => {
    const [socketRow] = buildPortRows([sock({ port: 443 })], []);
    const [ruleRow] = buildPortRows([], [rule({ port: 443, ports: '443', inbound: false })]);
    expect([noteKeyOf(socketRow!), noteKeyOf(ruleRow!)]).toEqual(['tcp/443', 'tcp/443']);
    const before = { 'tcp/443': 'web', 'udp/53': 'dns' };
    const after = withNote(before, 'tcp/443', '');
    expect(after).toEqual({ 'udp/53': 'dns' });
    expect(before).toEqual({ 'tcp/443': 'web', 'udp/53': 'dns' });
    expect(withNote(after, 'udp/5000-5010', 'game')).toEqual({ 'udp/53': 'dns', 'udp/5000-5010': 'game' });
  });
});

describe('the add form and the message line', () => {
  it.each<[string, number | null]>([
    ['', null],
    ['0', null],
    ['1', 1],
    ['0443', 443],
    ['65535', 65535],
    ['65536', null],
    ['99999999999999999999999', null],
  ])('port %j reads as %j', (text, port) => {
    expect(formPort(text)).toBe(port);
  });

  it.each<[boolean, 'allow' | 'block' | 'remove', string]>([
    [true, 'block', 'blocked tcp/8080'],
    [true, 'allow', 'allowed tcp/8080'],
    [true, 'remove', 'removed tcp/8080'],
    [false, 'allow', 'Ovra could not apply that rule'],
  ])('ok %s, %s: %j', (ok, action, text) => {
    expect(ruleMessage(ok, action, 'tcp', 8080)).toBe(text);
  });
});
