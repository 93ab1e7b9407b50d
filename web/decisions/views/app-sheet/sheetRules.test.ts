import { describe, expect, it } from 'vitest';
import type { ListeningPort, PortRule } from '@ovra/protocol';
import type { AppDestination } from '../../../tools/lookups';
import { appDestination, pageApp as app } from '../../../shell/test-support/records';
import { componentNoteDefault, windowsComponentNote, windowsComponentNotes } from './componentNotes';
import { addressSentence, appPortsOf, appRestricted, sheetDestinations, sheetStatus, sheetTiles } from './sheetRules';

const dest = (ip: string, bytesIn: number, bytesOut = 0, blocked = 0): AppDestination =>
  appDestination({ ip, bytesIn, bytesOut, blocked });

describe('Windows component notes', () => {
  it.each([
    ['System', 'The kernel itself.'],
    ['SVCHOST.EXE', 'Hosts dozens of services at once'],
    ['svchost.exe', 'Hosts dozens of services at once'],
    ['Explorer.exe', 'The desktop, taskbar and file browser.'],
    ['system', componentNoteDefault],
    ['SYSTEM', componentNoteDefault],
    ['notepad.exe', componentNoteDefault],
  ])('%s', (name, start) => {
    expect(windowsComponentNote(name).startsWith(start)).toBe(true);
  });

  it('holds 36 entries, all keys lower case but "System"', () => {
    expect(windowsComponentNotes.size).toBe(36);
    expect([...windowsComponentNotes.keys()].filter((k) => k !== k.toLowerCase())).toEqual(['System']);
  });
});

describe("the sheet's figures", () => {
  it('orders destinations by bytes, largest first, equal totals by address', () => {
    const out = sheetDestinations([
      dest('10.0.0.9', 5),
      dest('10.0.0.10', 5),
      dest('8.8.8.8', 1, 9),
      dest('1.1.1.1', 0),
    ]);
    expect(out.map((d) => d.ip)).toEqual(['8.8.8.8', '10.0.0.10', '10.0.0.9', '1.1.1.1']);
  });

  it.each([
    ['blocked', { verdict: 'blocked', down: 0 }, 'Blocked · every attempt refused', 'var(--bad)'],
    ['talking', { verdict: 'allowed', down: 4 }, 'Talking now', 'var(--acc)'],
    ['allowed, idle', { verdict: 'allowed', down: 0 }, 'Allowed · idle', 'var(--acc)'],
    ['quiet', { verdict: 'quiet', down: 0 }, 'Allowed · idle', 'var(--tx3)'],
  ])('status line: %s', (_n, over, text, dot) => {
    expect(sheetStatus(app('x', over))).toEqual({ text, dot });
  });

  it('tiles: "—" for nothing moved; Refused instead of Hosts as soon as a destination was refused', () => {
    expect(sheetTiles(app('x', { total: 0, hosts: 3, since: '2h' }), 0)).toEqual([
      ['Moved', '—'],
      ['Hosts', '3'],
      ['Since', '2h'],
    ]);
    expect(sheetTiles(app('x', { total: 2_500_000, hosts: 3 }), 1234)[0]).toEqual(['Moved', '3 MB']);
    expect(sheetTiles(app('x', { total: 1 }), 1234)[1]).toEqual(['Refused', '1,234']);
  });

  it.each([
    [true, 'confirmed', '203.0.113.9 blocked for all apps on this PC.'],
    [false, 'confirmed', '203.0.113.9 IP restriction removed; app permissions still apply.'],
    [true, 'refused', 'Could not block 203.0.113.9. No change confirmed.'],
    [false, 'refused', 'Could not unblock 203.0.113.9. No change confirmed.'],
    [true, 'failed', 'Could not update 203.0.113.9. Reconnect and try again.'],
  ] as const)('address sentence, block %s, %s', (block, outcome, text) => {
    expect(addressSentence('203.0.113.9', block, outcome)).toBe(text);
  });

  it("the app's restricted list: PC blocks among its restricted addresses or its destinations", () => {
    expect(appRestricted(['1.1.1.1', '2.2.2.2', '3.3.3.3'], ['3.3.3.3'], [dest('1.1.1.1', 0)])).toEqual([
      '1.1.1.1',
      '3.3.3.3',
    ]);
  });
});

const sock = (proto: 'tcp' | 'udp', port: number, path: string, address = '0.0.0.0'): ListeningPort => ({
  proto,
  port,
  family: 4,
  address,
  process: 'p',
  pid: 1,
  path,
  system: false,
});
const rule = (protocol: 'tcp' | 'udp', port: number, allow: boolean, enabled = true): PortRule => ({
  name: 'r',
  label: '',
  protocol,
  port,
  ports: String(port),
  inbound: true,
  allow,
  enabled,
  ours: true,
  automatic: false,
});

describe('listening ports of the open app', () => {
  const app = 'C:\\Apps\\Srv.exe';
  it("keeps the app's sockets (any case), one per protocol and port, sorted by port", () => {
    const ports = appPortsOf(
      [
        sock('tcp', 8080, 'c:\\apps\\srv.exe'),
        sock('udp', 53, app),
        sock('tcp', 8080, app, '::'),
        sock('tcp', 22, 'C:\\other.exe'),
        sock('tcp', 443, app),
      ],
      [],
      app,
    );
    expect(ports).toEqual([
      { port: 53, protocol: 'udp', blocked: false },
      { port: 443, protocol: 'tcp', blocked: false },
      { port: 8080, protocol: 'tcp', blocked: false },
    ]);
    expect(appPortsOf([sock('tcp', 443, '')], [], '')).toEqual([]);
  });

  it.each([
    ['a refusing rule blocks', [rule('tcp', 443, false)], true],
    ['an allowing rule does not', [rule('tcp', 443, true)], false],
    [
      'the first enabled rule decides',
      [rule('tcp', 443, true, false), rule('tcp', 443, false), rule('tcp', 443, true)],
      true,
    ],
    ['a disabled refusing rule does not count', [rule('tcp', 443, false, false)], false],
    ['a rule of the other protocol does not count', [rule('udp', 443, false)], false],
  ])('%s', (_n, rules, blocked) => {
    expect(appPortsOf([sock('tcp', 443, app)], rules, app)[0]?.blocked).toBe(blocked);
  });
});
