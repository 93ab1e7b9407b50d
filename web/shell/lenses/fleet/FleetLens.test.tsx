import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';

import { getSetting, setSetting } from '../../host/store';
import { serviceClient } from '../../service/client';
import { answer, callsOf as callsOfMethod, fakeTransport, resetFake } from '../../test-support/fakeService';
import { fleetNamesKey } from './rules';
import { FleetLens } from './FleetLens';

const call = serviceClient(fakeTransport);
const callsOf = (m: string) => callsOfMethod(m).map((c) => [c.method, c.params]);

const SELF = 'a'.repeat(32);
const LAB = 'b'.repeat(32);
const STUDIO = 'c'.repeat(32);
const ATTIC = 'd'.repeat(32);
const members = [
  {
    machine: SELF,
    hostname: 'THIS-PC',
    self: true,
    online: true,
    master: true,
    ip: '192.168.1.23',
    rtt_ms: 150,
    version: '0.1.20',
  },
  {
    machine: LAB,
    hostname: 'LAB-NUC',
    online: true,
    ip: '192.168.1.60',
    public_ip: '198.51.100.7',
    rtt_ms: 180,
    status: { mode: 1, apps: 18, blocked: 2 },
  },
  { machine: STUDIO, hostname: 'STUDIO-PC', online: true, remote_disabled: true, ip: '192.168.1.61' },
  { machine: ATTIC, hostname: 'ATTIC', online: false, ip: '192.168.1.62' },
];
const inFleet = { fleet_name: 'Home lab', machine: SELF, fleet_id: 'f1', enabled: true };
const notInFleet = { machine: SELF, fleet_id: '', enabled: false };

let enter: Mock<(machine: string, name: string) => void>;
let copy: Mock<(text: string) => Promise<void>>;

beforeEach(() => {
  resetFake();
  setSetting(fleetNamesKey, {});
  answer('get_fleet', () => inFleet);
  answer('fleet_peers', () => ({ success: true, fleet: { name: 'Home lab', is_master: true }, members }));
  enter = vi.fn();
  copy = vi.fn(async () => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function show() {
  const r = render(<FleetLens call={call} enter={enter} copy={copy} />);
  await act(async () => {});
  return r;
}

const status = () => screen.getByRole('status').textContent;
const row = (machine: string) => document.querySelector(`[data-machine="${machine}"]`) as HTMLElement;
const button = (name: string) => screen.getByRole('button', { name });
const disabled = (name: string) => button(name).getAttribute('aria-disabled') === 'true';
const joinInput = () => screen.getByRole('textbox', { name: 'Fleet join code' }) as HTMLInputElement;

describe('Fleet lens: membership and members', () => {
  it('reads the membership once and lists the members in the service order', async () => {
    await show();
    expect(callsOf('get_fleet')).toHaveLength(1);
    expect(screen.getByTestId('machine-id').textContent).toBe(SELF);
    expect(screen.getByText('In a fleet').style.color).toBe('var(--accText)');
    const list = screen.getByRole('group', { name: 'Fleet members' });
    expect(within(list).getByText('4 PCs')).toBeTruthy();
    expect([...list.querySelectorAll('[data-machine]')].map((r) => r.getAttribute('data-machine'))).toEqual([
      SELF,
      LAB,
      STUDIO,
      ATTIC,
    ]);
    expect(row(LAB).textContent).toContain('192.168.1.60 · 198.51.100.7');
    expect(row(LAB).textContent).toContain('~330 ms');
    expect(row(LAB).textContent).toContain('Ask to connect · 18 apps · 2 blocked');
    expect(row(SELF).textContent).toContain('masterthis PConline · 0.1.20');
    expect(row(STUDIO).textContent).toContain('Remote control is turned off for this PC.');
    expect(row(ATTIC).textContent).toContain('Offline — it opens again when it reconnects.');
    expect(button('Leave and close fleet')).toBeTruthy();
  });

  it('opens an online member that allows it from a click on its row, but not from its name button', async () => {
    await show();
    expect(row(LAB).title).toBe('Open its Ovra');
    fireEvent.click(row(LAB));
    expect(enter).toHaveBeenCalledWith(LAB, 'LAB-NUC');
    fireEvent.click(within(row(LAB)).getByTitle('Rename (only on this PC)'));
    expect(enter).toHaveBeenCalledTimes(1);
    for (const m of [SELF, STUDIO, ATTIC]) fireEvent.click(row(m));
    expect(enter).toHaveBeenCalledTimes(1);
  });

  it('as a member that is not the master: nothing opens, no closed-row notes, no invite card', async () => {
    answer('fleet_peers', () => ({
      success: true,
      fleet: { name: 'Office', is_master: false },
      members: members.map((m) => ({ ...m, master: m.machine === LAB, self: m.machine === SELF })),
    }));
    await show();
    expect(screen.getByText('Only the fleet master can manage PCs in this fleet.')).toBeTruthy();
    fireEvent.click(row(LAB));
    expect(enter).not.toHaveBeenCalled();
    expect(row(ATTIC).textContent).not.toContain('Offline —');
    expect(screen.queryByText('Invite another PC')).toBeNull();
    expect(button('Leave fleet')).toBeTruthy();
  });

  it('asks for the members every 15 s; a refused answer shows its error under the last good list', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date'] });
    await show();
    expect(callsOf('fleet_peers')).toHaveLength(1);
    answer('fleet_peers', () => ({ success: false, error: '' }));
    await act(async () => vi.advanceTimersByTimeAsync(15_000));
    expect(callsOf('fleet_peers')).toHaveLength(2);
    expect(screen.getByText('Could not load the fleet').style.color).toBe('var(--warnDeep)');
    expect(row(LAB)).toBeTruthy();
    answer('fleet_peers', () => {
      throw 'cannot open /run/ovra/FirewallService: Connection refused (errno 111)';
    });
    await act(async () => vi.advanceTimersByTimeAsync(15_000));
    expect(screen.getByText('cannot open /run/ovra/FirewallService: Connection refused (errno 111)')).toBeTruthy();
  });

  it('a failed first read shows its text as the status line', async () => {
    answer('get_fleet', () => {
      throw new Error('rpc get_fleet failed: 500');
    });
    await show();
    expect(status()).toBe('Error: rpc get_fleet failed: 500');
    expect(screen.getByText('Loading…')).toBeTruthy();
  });

  it('shows what other PCs send as text', async () => {
    answer('fleet_peers', () => ({
      success: true,
      fleet: { name: '<i>lab</i>', is_master: true },
      members: [{ ...members[1], hostname: '<img src=x onerror=alert(1)>', version: '<b>1</b>' }],
    }));
    await show();
    expect(screen.getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
    expect(screen.getByText('<i>lab</i>')).toBeTruthy();
    expect(document.querySelector('img, i, b')).toBeNull();
  });
});

describe('Fleet lens: display names', () => {
  it('renames on this PC only: Enter saves the trimmed name, a blank name brings the host name back, Escape keeps it', async () => {
    setSetting(fleetNamesKey, { [STUDIO]: 'Studio' });
    await show();
    fireEvent.click(within(row(LAB)).getByText('LAB-NUC'));
    const input = within(row(LAB)).getByRole('textbox', { name: 'Display name' }) as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    expect(input.placeholder).toBe('LAB-NUC');
    expect(input.maxLength).toBe(40);
    fireEvent.change(input, { target: { value: '  Lab box  ' } });
    fireEvent.submit(input.closest('form')!);
    expect(getSetting(fleetNamesKey, null)).toEqual({ [STUDIO]: 'Studio', [LAB]: 'Lab box' });
    // the local name first, the host name after it
    expect(row(LAB).textContent).toContain('Lab boxLAB-NUC');

    fireEvent.click(within(row(LAB)).getByText('Lab box'));
    fireEvent.keyDown(within(row(LAB)).getByRole('textbox'), { key: 'Escape' });
    expect(within(row(LAB)).queryByRole('textbox')).toBeNull();
    expect(getSetting(fleetNamesKey, null)).toEqual({ [STUDIO]: 'Studio', [LAB]: 'Lab box' });

    fireEvent.click(within(row(LAB)).getByText('Lab box'));
    const again = within(row(LAB)).getByRole('textbox') as HTMLInputElement;
    expect(again.value).toBe('Lab box');
    fireEvent.change(again, { target: { value: '   ' } });
    fireEvent.click(within(row(LAB)).getByRole('button', { name: 'Save' }));
    expect(getSetting(fleetNamesKey, null)).toEqual({ [STUDIO]: 'Studio' });
    expect(within(row(LAB)).getByText('LAB-NUC')).toBeTruthy();
    // the console opens under the display name
    fireEvent.click(row(LAB));
    expect(enter).toHaveBeenCalledWith(LAB, 'LAB-NUC');
  });

  it('a stored names map that is not a map of texts shows the host names', async () => {
    setSetting(fleetNamesKey, { [LAB]: 42 });
    await show();
    expect(within(row(LAB)).getByTitle('Rename (only on this PC)').textContent).toBe('LAB-NUC');
  });
});

describe('Fleet lens: pairing and leaving', () => {
  it('joins with a code typed in lower case, sent as typed in upper case; the form empties', async () => {
    answer('get_fleet', () => notInFleet);
    answer('fleet_pair', () => {
      answer('get_fleet', () => ({ fleet_name: 'Office fleet', machine: SELF, fleet_id: 'f2', enabled: true }));
      return { success: true, error: '' };
    });
    await show();
    expect(screen.getByText('Not in a fleet').style.color).toBe('var(--tx3)');
    expect(screen.getByText('Create a fleet')).toBeTruthy();
    fireEvent.change(joinInput(), { target: { value: 'ovra-0123-4567-89ab-cde' } });
    expect(joinInput().value).toBe('OVRA-0123-4567-89AB-CDE');
    expect(disabled('Join fleet')).toBe(true);
    fireEvent.keyDown(joinInput(), { key: 'Enter' });
    fireEvent.change(joinInput(), { target: { value: 'ovra-0123-4567-89ab-cdeg' } });
    expect(disabled('Join fleet')).toBe(true);
    fireEvent.change(joinInput(), { target: { value: 'ovra-0123-4567-89ab-cdef' } });
    expect(disabled('Join fleet')).toBe(false);
    expect(callsOf('fleet_pair')).toHaveLength(0);
    fireEvent.keyDown(joinInput(), { key: 'Enter' });
    await act(async () => {});
    expect(callsOf('fleet_pair')).toEqual([['fleet_pair', { action: 'join', code: 'OVRA-0123-4567-89AB-CDEF' }]]);
    expect(status()).toBe('Joined fleet. This PC will check in automatically.');
    expect(joinInput().value).toBe('');
    expect(callsOf('get_fleet')).toHaveLength(2);
    expect(screen.getByText('Office fleet')).toBeTruthy();
  });

  it.each([
    [
      'a refusal with the service’s error',
      () => ({ success: false, error: 'That join code is not valid.' }),
      'Error: That join code is not valid.',
    ],
    ['a refusal without one', () => ({ success: false }), 'Error: Could not join fleet'],
    [
      'a failure of the road',
      () => Promise.reject('cannot open /run/ovra/FirewallService: No such file or directory (errno 2)'),
      'cannot open /run/ovra/FirewallService: No such file or directory (errno 2)',
    ],
  ])('a failed join shows %s', async (_name, refusal, text) => {
    answer('get_fleet', () => notInFleet);
    answer('fleet_pair', refusal);
    await show();
    fireEvent.change(joinInput(), { target: { value: '0123456789abcdef' } });
    fireEvent.click(button('Join fleet'));
    expect(status()).toBe('Contacting fleet…');
    expect(joinInput().disabled).toBe(true);
    await act(async () => {});
    expect(status()).toBe(text);
    expect(joinInput().value).toBe('0123456789ABCDEF');
    expect(joinInput().disabled).toBe(false);
  });

  it('creates a join code that counts down, copies it, and expires with Copy code disabled', async () => {
    vi.useFakeTimers({
      toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date'],
      now: 1_800_000_000_000,
    });
    answer('fleet_pair', () => ({ success: true, code: 'OVRA-1A2B-3C4D-5E6F-7A8B', expires: Date.now() + 65_000 }));
    await show();
    fireEvent.click(button('Create join code'));
    await act(async () => {});
    expect(callsOf('fleet_pair')).toEqual([['fleet_pair', { action: 'create' }]]);
    expect(screen.getByTestId('join-code').textContent).toBe('OVRA-1A2B-3C4D-5E6F-7A8B');
    expect(status()).toBe('Fleet ready. Enter this one-time code on the other PC.');
    expect(screen.getByTestId('countdown').textContent).toBe('Expires in 1:05');
    await act(async () => vi.advanceTimersByTimeAsync(6_000));
    expect(screen.getByTestId('countdown').textContent).toBe('Expires in 0:59');

    fireEvent.click(button('Copy code'));
    await act(async () => {});
    expect(copy).toHaveBeenCalledWith('OVRA-1A2B-3C4D-5E6F-7A8B');
    expect(status()).toBe('Join code copied.');
    copy.mockRejectedValueOnce(new DOMException('denied', 'NotAllowedError'));
    fireEvent.click(button('Copy code'));
    await act(async () => {});
    expect(status()).toBe('Could not copy the code.');

    await act(async () => vi.advanceTimersByTimeAsync(60_000));
    expect(screen.getByTestId('countdown').textContent).toBe('Expired — create a new code');
    expect(disabled('Copy code')).toBe(true);
  });

  it.each([
    ['the master', true, 'Fleet closed. The other PCs are no longer in it.'],
    ['a member', false, 'This PC left the fleet. The master can no longer see or control it.'],
  ])('leaving as %s acts at once and says so', async (_name, master, text) => {
    answer('fleet_peers', () => ({ success: true, fleet: { name: 'Home lab', is_master: master }, members }));
    answer('fleet_leave', () => {
      answer('get_fleet', () => notInFleet);
      return { success: true };
    });
    await show();
    fireEvent.click(button(master ? 'Leave and close fleet' : 'Leave fleet'));
    await act(async () => {});
    expect(callsOf('fleet_leave')).toHaveLength(1);
    expect(status()).toBe(text);
    expect(screen.getByText('Not in a fleet')).toBeTruthy();
    expect(screen.queryByRole('group', { name: 'Fleet members' })).toBeNull();
  });

  it('a fleet created after leaving one as a member starts with this PC as its master', async () => {
    answer('fleet_peers', () => ({ success: true, fleet: { name: 'Office', is_master: false }, members }));
    answer('fleet_leave', () => {
      answer('get_fleet', () => notInFleet);
      return { success: true };
    });
    await show();
    fireEvent.click(button('Leave fleet'));
    await act(async () => {});
    let reply: (v: unknown) => void = () => {};
    answer('fleet_peers', () => new Promise((r) => (reply = r)));
    answer('fleet_pair', () => {
      answer('get_fleet', () => ({ ...inFleet, fleet_id: 'f9' }));
      return { success: true, code: 'OVRA-0000-1111-2222-3333', expires: Date.now() + 600_000 };
    });
    fireEvent.click(button('Create fleet'));
    await act(async () => {});
    // before the new fleet's member list answers
    expect(screen.getByTestId('join-code').textContent).toBe('OVRA-0000-1111-2222-3333');
    expect(button('Leave and close fleet')).toBeTruthy();
    await act(async () =>
      reply({ success: true, fleet: { name: 'My fleet', is_master: true }, members: [members[0]] }),
    );
    expect(button('Leave and close fleet')).toBeTruthy();
  });

  it('a refused leave keeps the fleet on screen', async () => {
    answer('fleet_leave', () => ({ success: false, error: '' }));
    await show();
    fireEvent.click(button('Leave and close fleet'));
    await act(async () => {});
    expect(status()).toBe('Error: Could not leave the fleet');
    expect(screen.getByText('In a fleet')).toBeTruthy();
  });
});
