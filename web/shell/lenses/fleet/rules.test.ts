import { readFleetMember, readResult } from '@ovra/protocol';
import { describe, expect, it } from 'vitest';
import {
  addressesText,
  closedNote,
  countdownText,
  isValidJoinCode,
  latency,
  localName,
  memberDisplayName,
  modeLabelsByNumber,
  normaliseJoinCode,
  readFleetNames,
  readMember as pageMember,
  readPeers as pagePeers,
  secondsLeft,
  statusText,
  withFleetName,
} from './rules';

describe('join codes', () => {
  it.each([
    ['the display form in lower case', 'ovra-0123-4567-89ab-cdef', '0123456789ABCDEF', true],
    ['bare digits with blanks', ' 0123 4567 89AB CDEF ', '0123456789ABCDEF', true],
    ['only one leading OVRA goes', 'OVRAOVRA01234567', 'OVRA01234567', false],
    ['fifteen digits', 'OVRA-0123-4567-89AB-CDE', '0123456789ABCDE', false],
    ['a G among them', 'OVRA-0123-4567-89AB-CDEG', '0123456789ABCDEG', false],
    ['seventeen digits', '0123456789ABCDEF0', '0123456789ABCDEF0', false],
    ['empty', '', '', false],
  ])('%s', (_name, typed, bare, valid) => {
    expect(normaliseJoinCode(typed)).toBe(bare);
    expect(isValidJoinCode(typed)).toBe(valid);
  });
});

describe('invite countdown', () => {
  it.each([
    [600_000, 600, 'Expires in 10:00'],
    [545_001, 546, 'Expires in 9:06'],
    [59_000, 59, 'Expires in 0:59'],
    [1, 1, 'Expires in 0:01'],
    [0, 0, 'Expired — create a new code'],
    [-5000, 0, 'Expired — create a new code'],
  ])('%s ms before expiry: %s s, "%s"', (ahead, seconds, text) => {
    const now = 1_700_000_000_000;
    expect(secondsLeft(now + ahead, now)).toBe(seconds);
    expect(countdownText(seconds)).toBe(text);
  });
});

describe('local display names', () => {
  it.each([
    ['a map of names', { a: 'Desk', b: 'Lab' }, { a: 'Desk', b: 'Lab' }],
    ['a list', ['Desk'], {}],
    ['null', null, {}],
    ['a text', 'Desk', {}],
    ['a map with a number among the names', { a: 'Desk', b: 7 }, {}],
    ['a map with a nested object', { a: { name: 'x' } }, {}],
  ])('%s', (_name, stored, want) => {
    expect(readFleetNames(stored)).toEqual(want);
  });

  it('looks names up only among the map’s own entries', () => {
    const names = readFleetNames(JSON.parse('{"__proto__":"Evil","m1":"Desk"}'));
    expect(Object.getPrototypeOf(names)).toBe(Object.prototype);
    expect(localName(names, 'constructor')).toBe('');
    expect(localName(names, 'toString')).toBe('');
    expect(localName(names, 'm1')).toBe('Desk');
    expect(memberDisplayName({ machine: 'constructor', hostname: '' }, names)).toBe('construc');
  });

  it('saves the trimmed text cut to 40 characters, and removes the entry for a blank one', () => {
    const names = { a: 'Old', b: 'Keep' };
    expect(withFleetName(names, 'a', '  Studio  ')).toEqual({ a: 'Studio', b: 'Keep' });
    expect(withFleetName(names, 'c', 'x'.repeat(50))).toEqual({ a: 'Old', b: 'Keep', c: 'x'.repeat(40) });
    expect(withFleetName(names, 'a', '   ')).toEqual({ b: 'Keep' });
    expect(names).toEqual({ a: 'Old', b: 'Keep' });
  });

  it('shows the local name, else the host name, else the start of the machine id', () => {
    const m = { machine: '0123456789abcdef0123456789abcdef', hostname: 'LAB-NUC' };
    expect(memberDisplayName(m, { [m.machine]: 'Lab' })).toBe('Lab');
    expect(memberDisplayName(m, {})).toBe('LAB-NUC');
    expect(memberDisplayName({ ...m, hostname: '' }, {})).toBe('01234567');
  });
});

// What the client hands the rules: another PC's record read against the contract.
const readMember = (raw: unknown) => pageMember(readFleetMember.read(raw));
const readPeers = (raw: unknown) => pagePeers(readResult('fleet_peers', raw));

describe('member rows', () => {
  const member = (over: Record<string, unknown> = {}) =>
    readMember({ machine: 'f'.repeat(32), hostname: 'PC', online: true, ip: '192.168.1.5', ...over });

  it('names the modes as the posture does', () => {
    expect(modeLabelsByNumber).toEqual(['Click to block', 'Ask to connect', 'Block everything', 'Allow all']);
  });

  it.each([
    ['no status', {}, ''],
    ['mode and counts missing', { status: {} }, 'Ask to connect · – apps · 0 blocked'],
    [
      'a full status',
      { status: { mode: 2, apps: 18, blocked: 3 }, resources: { cpu: 21.5, ram_used: 4096, ram_total: 16384 } },
      'Block everything · 18 apps · 3 blocked · CPU 22% · RAM 25%',
    ],
    ['no resources', { status: { mode: 0, apps: 5 } }, 'Click to block · 5 apps · 0 blocked'],
    [
      'RAM total 0',
      { status: { mode: 3, apps: 1 }, resources: { cpu: 0.4, ram_used: 10, ram_total: 0 } },
      'Allow all · 1 apps · 0 blocked · CPU 0%',
    ],
    [
      'RAM used missing',
      { status: { apps: 1 }, resources: { ram_total: 8192 } },
      'Ask to connect · 1 apps · 0 blocked · RAM 0%',
    ],
    ['a mode outside the set', { status: { mode: 9, apps: 1 } }, 'unknown mode · 1 apps · 0 blocked'],
  ])('%s', (_name, over, text) => {
    expect(statusText(member(over))).toBe(text);
  });

  it.each([
    ['no public address', { ip: '10.0.0.2' }, '10.0.0.2'],
    ['the same public address', { ip: '10.0.0.2', public_ip: '10.0.0.2' }, '10.0.0.2'],
    ['another public address', { ip: '10.0.0.2', public_ip: '198.51.100.7' }, '10.0.0.2 · 198.51.100.7'],
  ])('addresses: %s', (_name, over, text) => {
    expect(addressesText(member(over))).toBe(text);
  });

  it.each([
    [150, 180, { text: '~330 ms', color: 'var(--warnDeep)' }],
    [100, 199, { text: '~299 ms', color: 'var(--accText)' }],
    [300, 399, { text: '~699 ms', color: 'var(--warnDeep)' }],
    [300, 400, { text: '~700 ms', color: 'var(--badDeep)' }],
    [null, 180, null],
    [150, null, null],
  ])('latency from %s ms plus %s ms', (self, rtt, want) => {
    expect(latency(self, rtt)).toEqual(want);
  });

  it.each([
    ['master, online, allowed', { online: true }, true, ''],
    ['master, offline', { online: false }, true, 'Offline — it opens again when it reconnects.'],
    [
      'master, remote control off',
      { online: true, remote_disabled: true },
      true,
      'Remote control is turned off for this PC.',
    ],
    ['not the master, offline', { online: false }, false, ''],
  ])('closed note: %s', (_name, over, manage, note) => {
    expect(closedNote(member(over), manage)).toBe(note);
  });

  it('reads fields of the wrong type as absent, never as markup or objects', () => {
    const m = readMember({
      machine: 5,
      hostname: { html: '<b>x</b>' },
      online: 'yes',
      rtt_ms: '12',
      status: 'on',
      resources: [1],
    });
    expect(m).toMatchObject({ machine: '', hostname: '', online: false, rtt: null, status: null, resources: null });
  });

  it('reads the member list answer, or its error', () => {
    expect(readPeers({ success: false, error: 'This PC is not in a fleet.' })).toEqual({
      ok: false,
      error: 'This PC is not in a fleet.',
    });
    expect(readPeers({ success: false })).toEqual({ ok: false, error: 'Could not load the fleet' });
    expect(readPeers(null)).toEqual({ ok: false, error: 'Could not load the fleet' });
    const r = readPeers({
      success: true,
      fleet: { name: 'Home lab', is_master: true },
      members: [{ machine: 'a' }, 3],
    });
    expect(r.ok && r.view.fleet).toEqual({ name: 'Home lab', isMaster: true });
    expect(r.ok && r.view.members.map((m) => m.machine)).toEqual(['a']);
    const none = readPeers({ success: true });
    expect(none.ok && none.view).toEqual({ fleet: null, members: [] });
  });
});
