import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Pulse, Samples, Session } from '../../live/records';

const mode = vi.hoisted(() => ({ machine: '', name: '' }));
const leaveRemoteMode = vi.hoisted(() => vi.fn());
const windowControl = vi.hoisted(() => vi.fn((_action: string) => Promise.resolve()));

vi.mock('../../service/remote', () => ({
  get remoteMachine() {
    return mode.machine;
  },
  get remoteName() {
    return mode.name;
  },
  remoteStatusEvent: 'ovra-remote-status',
  leaveRemoteMode,
}));
vi.mock('../../host/native', () => ({ windowControl }));

const { HeaderBar, LiveBand, splitRate } = await import('./header');

const base = {
  appCount: 12,
  version: '2.4.1',
  modeLabel: 'Ask to connect',
  live: true,
  lastSuccess: 0,
  remote: null as Session | null,
  onSettings: () => {},
};

beforeEach(() => {
  vi.useFakeTimers();
  mode.machine = '';
  mode.name = '';
  leaveRemoteMode.mockClear();
  windowControl.mockClear();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const chip = () => screen.queryByRole('status');

describe('HeaderBar connection warning', () => {
  it('says "connecting" 6 s after opening when the service never answered', () => {
    render(<HeaderBar {...base} live={false} lastSuccess={0} />);
    act(() => vi.advanceTimersByTime(5999));
    expect(chip()).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(chip()?.textContent).toBe('connecting');
    expect(chip()?.title).toBe('Waiting for FirewallService. Reconnecting automatically.');
  });

  it('says "disconnected" 6 s after a service that answered stops, with the last response time', () => {
    const last = new Date(2026, 11, 31, 1, 2, 3).getTime();
    const { rerender } = render(<HeaderBar {...base} live lastSuccess={last} />);
    act(() => vi.advanceTimersByTime(60_000));
    expect(chip()).toBeNull();
    rerender(<HeaderBar {...base} live={false} lastSuccess={last} />);
    act(() => vi.advanceTimersByTime(5999));
    expect(chip()).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(chip()?.textContent).toBe('disconnected');
    expect(chip()?.title).toBe(`Last service response: ${new Date(last).toLocaleString()}`);
  });

  it('shows nothing for a poll gap shorter than 6 s, and hides at once when the service answers again', () => {
    const { rerender } = render(<HeaderBar {...base} live lastSuccess={1000} />);
    rerender(<HeaderBar {...base} live={false} lastSuccess={1000} />);
    act(() => vi.advanceTimersByTime(5000));
    rerender(<HeaderBar {...base} live lastSuccess={2000} />);
    act(() => vi.advanceTimersByTime(10_000));
    expect(chip()).toBeNull();
    rerender(<HeaderBar {...base} live={false} lastSuccess={2000} />);
    act(() => vi.advanceTimersByTime(6000));
    expect(chip()?.textContent).toBe('disconnected');
    rerender(<HeaderBar {...base} live lastSuccess={3000} />);
    expect(chip()).toBeNull();
    // a new outage starts a new 6 s wait
    rerender(<HeaderBar {...base} live={false} lastSuccess={3000} />);
    expect(chip()).toBeNull();
    act(() => vi.advanceTimersByTime(6000));
    expect(chip()?.textContent).toBe('disconnected');
  });
});

describe('HeaderBar texts', () => {
  it.each([
    ['2.4.1', 'v2.4.1', 'Ovra firewall version 2.4.1'],
    ['', 'vunknown', 'Ovra firewall version unknown'],
  ])('version %j shows %j', (version, text, label) => {
    render(<HeaderBar {...base} version={version} />);
    const el = screen.getByLabelText(label);
    expect(el.textContent).toBe(text);
    expect(el.title).toBe('Installed Ovra firewall version');
  });

  it('names this machine and the app count outside remote mode, without a Back button or status listener', () => {
    const add = vi.spyOn(window, 'addEventListener');
    const { container } = render(<HeaderBar {...base} appCount={200} />);
    expect(container.textContent).toContain('Ovra');
    expect(screen.getByText('this machine · 200 apps watched')).toBeTruthy();
    expect(screen.queryByText('← Back to this PC')).toBeNull();
    expect(add.mock.calls.filter(([type]) => type === 'ovra-remote-status')).toHaveLength(0);
    act(() => {
      window.dispatchEvent(new CustomEvent('ovra-remote-status', { detail: 'peer unreachable' }));
    });
    expect(screen.queryByText('peer unreachable')).toBeNull();
    add.mockRestore();
  });

  it('in remote mode names the peer, shows the last tunnel status and offers the way back', () => {
    mode.machine = '0123456789abcdef0123456789abcdef';
    mode.name = 'Office PC';
    const { unmount } = render(<HeaderBar {...base} appCount={7} />);
    const where = screen.getByText('Office PC · remote · 7 apps watched');
    expect(where.title).toBe('You are looking at another PC in your fleet. Every change here is made on that PC.');
    expect(screen.queryByText('this machine', { exact: false })).toBeNull();
    act(() => {
      window.dispatchEvent(new CustomEvent('ovra-remote-status', { detail: 'get_firewall_apps failed on Office PC' }));
    });
    const status = screen.getByText('get_firewall_apps failed on Office PC');
    expect(status.title).toBe('get_firewall_apps failed on Office PC');
    act(() => {
      window.dispatchEvent(new CustomEvent('ovra-remote-status', { detail: '' }));
    });
    expect(screen.queryByText('get_firewall_apps failed on Office PC')).toBeNull();
    fireEvent.click(screen.getByText('← Back to this PC'));
    expect(leaveRemoteMode).toHaveBeenCalledTimes(1);
    unmount();
    // the listener goes with the header
    window.dispatchEvent(new CustomEvent('ovra-remote-status', { detail: 'late' }));
  });

  it.each([
    [
      { user: 'ana', remote: true, clientIp: '10.0.0.5', clientName: 'LAPTOP', sessionId: 2 },
      'ana signed in over RDP from 10.0.0.5',
      '10.0.0.5',
    ],
    [{ user: 'ana', remote: true, clientIp: '', clientName: '', sessionId: 2 }, 'ana signed in over RDP', null],
  ])('shows the RDP badge for a remote session (%#)', (session, title, address) => {
    render(<HeaderBar {...base} remote={session} />);
    const badge = screen.getByText('RDP · ana').parentElement!;
    expect(badge.title).toBe(title);
    if (address) expect(within(badge).getByText(address).style.color).toBe('var(--tx3)');
    else expect(badge.children).toHaveLength(2); // the icon and the user, no address
  });

  it('shows no RDP badge without a remote session', () => {
    render(<HeaderBar {...base} remote={null} />);
    expect(screen.queryByText(/RDP/)).toBeNull();
  });

  it('opens the Posture sheet from the posture pill', () => {
    const onSettings = vi.fn();
    render(<HeaderBar {...base} modeLabel="Block new apps" onSettings={onSettings} />);
    const pill = screen.getByRole('button', { name: 'Block new apps' });
    expect(pill.className).toBe('hov-accBorder');
    fireEvent.click(pill);
    expect(onSettings).toHaveBeenCalledTimes(1);
  });

  it('sends the window commands from the three window buttons and swallows their failures', async () => {
    windowControl.mockImplementation((action: string) =>
      action === 'close' ? Promise.reject('Command plugin:window|close not allowed by ACL') : Promise.resolve(),
    );
    render(<HeaderBar {...base} />);
    for (const [name, hover] of [
      ['Minimise', 'hov-dotWarn'],
      ['Maximise', 'hov-dotAcc'],
      ['Close', 'hov-dotBad'],
    ]) {
      const b = screen.getByRole('button', { name });
      expect(b.title).toBe(name);
      expect(b.className).toBe(hover);
      fireEvent.click(b);
    }
    await act(async () => {});
    expect(windowControl.mock.calls.map((c) => c[0])).toEqual(['minimize', 'toggleMaximize', 'close']);
  });

  it('marks the 42 px bar as the window drag region', () => {
    const { container } = render(<HeaderBar {...base} />);
    const bar = container.querySelector('header')!;
    expect(bar.hasAttribute('data-drag-region')).toBe(true);
    expect(bar.style.height).toBe('42px');
    // the controls are not drag regions: a press on them is a click
    for (const b of within(bar).getAllByRole('button')) expect(b.hasAttribute('data-drag-region')).toBe(false);
  });
});

const pulse = (p: Partial<Pulse> = {}): Pulse => ({
  down: 0,
  up: 0,
  conns: 0,
  blockedCount: 0,
  today: 0,
  peak: 0,
  ...p,
});
const samples: Samples = { down: [], up: [], times: [], lastPush: 0, intervalMs: 250 };

describe('LiveBand', () => {
  it.each([
    [1234, ['1.23', 'Mbps']],
    [999, ['999', 'Kbps']],
    [0, ['0', 'Kbps']],
    [1000, ['1.00', 'Mbps']],
  ])('splits a rate of %d kbps into %j', (kbps, parts) => {
    expect(splitRate(kbps)).toEqual(parts);
  });

  it('shows the current rates and the peak over the ribbon', () => {
    const { container } = render(
      <LiveBand
        pulse={pulse({ down: 1234, up: 999, peak: 52_000 })}
        samples={samples}
        accent="#7cc4ff"
        theme="dark"
        pendingCount={0}
      />,
    );
    const down = container.querySelector('[data-figure="down"]')!;
    expect(down.textContent).toBe('1.23');
    expect(down.nextElementSibling?.textContent).toBe('Mbps');
    const up = container.querySelector('[data-figure="up"]')!;
    expect(up.textContent).toBe('999');
    expect(up.nextElementSibling?.textContent).toBe('Kbps');
    expect(container.querySelector('[data-figure="peak"]')!.textContent).toBe('peak 52.00 Mbps');
    expect(container.querySelector('canvas')).not.toBeNull();
  });

  it('shows the four tiles and jumps from the three that have a target', () => {
    const onJump = vi.fn();
    const { container } = render(
      <LiveBand
        pulse={pulse({ today: 2_500_000_000, conns: 1234, blockedCount: 3 })}
        samples={samples}
        accent="#7cc4ff"
        theme="dark"
        pendingCount={2}
        onJump={onJump}
      />,
    );
    const tiles = screen.getAllByRole('button', { name: /./ });
    expect(tiles.map((t) => t.textContent)).toEqual(['Live conns1,234', 'Blocked3', 'Waiting2']);
    for (const t of tiles) {
      expect(t.title).toBe('Show these');
      expect(t.className).toBe('hov-tx-bg');
      fireEvent.click(t);
    }
    expect(onJump.mock.calls.map((c) => c[0])).toEqual(['conns', 'blocked', 'waiting']);
    expect(screen.getByText('2.50 GB').parentElement!.style.pointerEvents).toBe('none');
    expect(screen.getByText('2').style.color).toBe('var(--warnDeep)');
    expect(screen.getByText('3').style.color).toBe('var(--badDeep)');
    expect(container.textContent).toContain('Today');
  });

  it('reads "none" in a dim Waiting tile that ignores clicks when nothing waits', () => {
    const onJump = vi.fn();
    render(
      <LiveBand pulse={pulse()} samples={samples} accent="#7cc4ff" theme="dark" pendingCount={0} onJump={onJump} />,
    );
    const none = screen.getByText('none');
    expect(none.style.color).toBe('var(--tx3)');
    expect(none.closest('button')).toBeNull();
    expect(none.parentElement!.style.pointerEvents).toBe('none');
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Live conns0', 'Blocked0']);
  });

  it('has no clickable tiles without onJump', () => {
    render(<LiveBand pulse={pulse()} samples={samples} accent="#7cc4ff" theme="dark" pendingCount={4} />);
    expect(screen.queryAllByRole('button')).toHaveLength(0);
    expect(screen.getByText('4')).toBeTruthy();
  });
});
