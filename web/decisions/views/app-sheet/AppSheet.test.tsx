import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppDestination, AppConnectionsView } from '../../../tools/lookups';
import { appDestination, pageApp as app } from '../../../shell/test-support/records';
import type { AppSheetProps } from './AppSheet';

const env = vi.hoisted(() => ({ shell: true, remote: '', reveal: vi.fn(async (_p: string) => {}) }));
vi.mock('../../../shell/host', () => ({
  get inDesktopShell() {
    return env.shell;
  },
}));
vi.mock('../../../shell/service/remote', () => ({
  get remoteMachine() {
    return env.remote;
  },
}));
vi.mock('../../../shell/host/native', () => ({
  cachedIcon: () => undefined,
  fetchAppIcon: async () => null,
  revealInExplorer: (p: string) => env.reveal(p),
}));

const { AppSheet } = await import('./AppSheet');

beforeEach(() => {
  env.shell = true;
  env.remote = '';
  env.reveal.mockReset().mockResolvedValue(undefined);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const dest = (ip: string, over: Partial<AppDestination> = {}): AppDestination => appDestination({ ip, ...over });
const detailOf = (dests: AppDestination[], procs: AppConnectionsView['procs'] = []): AppConnectionsView => ({
  path: 'p',
  dests,
  procs,
});

function sheet(over: Partial<AppSheetProps> = {}) {
  const props: AppSheetProps = {
    app: app('Courier', { total: 2_000_000, since: '1h' }),
    theme: 'dark',
    detail: detailOf([]),
    onClose: vi.fn(),
    onVerdict: vi.fn(),
    onForget: vi.fn(),
    onBlockIp: vi.fn(async () => true),
    ...over,
  };
  const view = render(<AppSheet {...props} />);
  return { props, rerender: (more: Partial<AppSheetProps>) => view.rerender(<AppSheet {...props} {...more} />) };
}

const destButtons = () => within(screen.getByTestId('destinations')).getAllByRole('button');

describe('App sheet: blocking an address', () => {
  it('shows "Applying…" with every address button disabled, then the sentence of the outcome', async () => {
    let answer: (ok: boolean) => void = () => {};
    const onBlockIp = vi.fn(() => new Promise<boolean>((r) => (answer = r)));
    sheet({ detail: detailOf([dest('198.51.100.7', { bytesIn: 9 }), dest('203.0.113.9')]), onBlockIp });
    fireEvent.click(destButtons()[0]!);
    expect(onBlockIp).toHaveBeenCalledWith('198.51.100.7', true);
    expect(destButtons().map((b) => [b.textContent, b.getAttribute('aria-disabled')])).toEqual([
      ['Applying…', 'true'],
      ['Block IP', 'true'],
    ]);
    fireEvent.click(destButtons()[1]!);
    expect(onBlockIp).toHaveBeenCalledTimes(1);
    await act(async () => answer(true));
    expect(screen.getByTestId('address-result').textContent).toBe('198.51.100.7 blocked for all apps on this PC.');
    expect(destButtons().map((b) => b.getAttribute('aria-disabled'))).toEqual([null, null]);
  });

  it.each([
    ['refused', async () => false, [], 'Could not block 203.0.113.9. No change confirmed.'],
    [
      'failed',
      async () => Promise.reject(new Error('pipe')),
      [],
      'Could not update 203.0.113.9. Reconnect and try again.',
    ],
    [
      'an unblock',
      async () => true,
      ['203.0.113.9'],
      '203.0.113.9 IP restriction removed; app permissions still apply.',
    ],
  ])('%s', async (_n, onBlockIp, blockedIps, text) => {
    sheet({ detail: detailOf([dest('203.0.113.9')]), onBlockIp: vi.fn(onBlockIp), blockedIps });
    await act(async () => fireEvent.click(destButtons().at(-1)!));
    expect(screen.getByTestId('address-result').textContent).toBe(text);
  });

  it('clears the sentence when another app is shown', async () => {
    const { rerender } = sheet({ detail: detailOf([dest('203.0.113.9')]) });
    await act(async () => fireEvent.click(destButtons()[0]!));
    expect(screen.queryByTestId('address-result')).not.toBeNull();
    rerender({ app: app('Other') });
    expect(screen.queryByTestId('address-result')).toBeNull();
  });

  it("lists the app's own blocked addresses and all PC blocks, whose Unblock lifts the block directly", async () => {
    const onBlockIp = vi.fn(async () => true);
    sheet({
      app: app('Courier', { restrictedIpAddresses: ['192.0.2.1'] }),
      detail: detailOf([dest('203.0.113.9', { host: 'cdn.example' })]),
      blockedIps: ['192.0.2.1', '203.0.113.9', '198.51.100.200'],
      onBlockIp,
    });
    const mine = screen.getByRole('region', { name: 'This app’s restricted IPs' });
    expect(within(mine).getByText('2 addresses')).toBeTruthy();
    expect(screen.getByText('All PC IP blocks (3)')).toBeTruthy();
    expect(screen.getByText(/IP BLOCKED \(all apps\)/)).toBeTruthy();
    expect(destButtons()[0]!.textContent).toBe('Unblock IP');
    await act(async () => fireEvent.click(within(mine).getByRole('button', { name: 'Unblock 192.0.2.1' })));
    expect(onBlockIp).toHaveBeenCalledWith('192.0.2.1', false);
    expect(
      within(screen.getByRole('region', { name: 'Live destinations' })).queryByText(/IP restriction removed/),
    ).toBeNull();
  });
});

describe('App sheet: destinations', () => {
  it('seven destinations show six, the fade and "Show all 7 destinations"; then all seven in a scrolling list and "Show fewer"', () => {
    const dests = Array.from({ length: 7 }, (_, i) => dest(`198.51.100.${i + 1}`, { bytesIn: 1000 * (7 - i) }));
    sheet({ detail: detailOf(dests) });
    const list = () => screen.getByTestId('destinations');
    expect(list().querySelectorAll('[data-dest]')).toHaveLength(6);
    expect(list().style.maskImage).toContain('76px');
    fireEvent.click(screen.getByText('Show all 7 destinations'));
    expect(list().querySelectorAll('[data-dest]')).toHaveLength(7);
    expect(list().getAttribute('aria-label')).toBe('All destinations');
    expect(list().tabIndex).toBe(0);
    expect(list().style.maxHeight).toBe('232px');
    fireEvent.click(screen.getByText('Show fewer'));
    expect(list().querySelectorAll('[data-dest]')).toHaveLength(6);
  });

  it('a refused destination shows its refused count instead of bytes, and the tile reads Refused', () => {
    sheet({
      detail: detailOf([
        dest('203.0.113.9', { host: 'cdn.example', port: 443, blocked: 1234 }),
        dest('198.51.100.7', { port: 8080, bytesIn: 1500, bytesOut: 999 }),
      ]),
    });
    expect(screen.getByText('cdn.example:443').nextElementSibling!.textContent).toBe('https · 1,234 refused');
    expect(screen.getByText('198.51.100.7:8080').nextElementSibling!.textContent).toBe('port 8080 · ↓ 2 KB  ↑ 999 B');
    expect(screen.getByText('Refused').nextElementSibling!.textContent).toBe('1,234');
  });

  it.each([
    [null, 'Loading from the service…'],
    [detailOf([]), 'Nothing recorded yet.'],
  ])('with no destinations: %#', (detail, text) => {
    sheet({ detail, app: app('Idle', { total: 0 }) });
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText('Moved').nextElementSibling!.textContent).toBe('—');
  });
});

describe('App sheet: sections', () => {
  it('processes, with a scrolling list beyond four', () => {
    const procs = Array.from({ length: 5 }, (_, i) => ({ pid: 100 + i, bytesIn: 2000, bytesOut: 10 }));
    sheet({ detail: detailOf([], procs) });
    const section = screen.getByRole('region', { name: 'Processes' });
    expect(within(section).getByText('PID 100').nextElementSibling!.textContent).toBe('↓ 2 KB ↑ 10 B');
    cleanup();
    sheet({ detail: detailOf([]) });
    expect(screen.getByText('Not running right now.')).toBeTruthy();
  });

  it('listening ports: the warning when one is blocked, Unblock and Block per row', () => {
    const onAllowPort = vi.fn();
    const onBlockPort = vi.fn();
    sheet({
      ports: [
        { port: 53, protocol: 'udp', blocked: true },
        { port: 8080, protocol: 'tcp', blocked: false },
      ],
      onAllowPort,
      onBlockPort,
    });
    expect(
      screen.getByText('A port rule is blocking traffic to this app even though the app itself is allowed.'),
    ).toBeTruthy();
    expect(screen.getByText('UDP 53 · blocked')).toBeTruthy();
    fireEvent.click(screen.getByText('Unblock'));
    fireEvent.click(screen.getByText('Block'));
    expect(onAllowPort).toHaveBeenCalledWith(53, 'udp');
    expect(onBlockPort).toHaveBeenCalledWith(8080, 'tcp');
  });

  it('launching programs are read at once and every 5 s; an answer for an app no longer shown is dropped', async () => {
    vi.useFakeTimers();
    const answers: Record<string, (list: unknown[]) => void> = {};
    const onAppParents = vi.fn(
      (path: string) => new Promise<never[]>((r) => (answers[path] = r as (l: unknown[]) => void)),
    );
    const a = app('Courier');
    const { rerender } = sheet({ app: a, onAppParents });
    await act(async () => {});
    expect(onAppParents).toHaveBeenCalledWith(a.path);
    await act(async () =>
      answers[a.path]!([
        { path: '/usr/bin/bash', name: 'bash', running: true, launches: 3 },
        { path: '/usr/bin/cron', launches: 12 },
      ]),
    );
    const box = screen.getByTestId('parents');
    expect(box.textContent).toContain('Triggered by 2 · 1 using it now');
    expect(within(box).getByText('bash').parentElement!.textContent).toBe('bashusing now');
    expect(within(box).getByText('/usr/bin/cron').parentElement!.textContent).toBe('/usr/bin/cron12×');
    await act(async () => vi.advanceTimersByTime(5000));
    expect(onAppParents).toHaveBeenCalledTimes(2);

    const b = app('Other');
    const late = answers[a.path]!;
    rerender({ app: b });
    await act(async () => late([{ path: '/usr/bin/stale', name: 'stale' }]));
    expect(screen.queryByText('stale')).toBeNull();
    expect(screen.queryByTestId('parents')).toBeNull();
  });

  it('identity changes keep their line breaks and service text is drawn as text', async () => {
    const detail = 'file updated\nversion 1.2 → 1.3\n<script>x()</script>';
    sheet({
      app: app('<b>Courier</b>', { sig: 'signed', vendor: '<i>Maker</i>' }),
      onIdentityHistory: async () => [{ at: Date.UTC(2026, 2, 4, 9, 5), detail }],
    });
    await act(async () => {});
    const change = document.querySelector('[data-change]')!;
    expect(change.lastElementChild!.textContent).toBe(detail);
    expect((change.lastElementChild as HTMLElement).style.whiteSpace).toBe('pre-wrap');
    expect(screen.getByText('Changes · 1')).toBeTruthy();
    expect(document.querySelector('script, b, i')).toBeNull();
    expect(screen.getByText('<i>Maker</i>')).toBeTruthy();
  });

  it.each([
    ['signed', 'Signed · Maker'],
    ['unverified', 'Certificate could not be verified'],
    ['unsigned', 'No signature on this binary'],
  ] as const)('signature: %s', (sig, text) => {
    sheet({ app: app('X', { sig, vendor: 'Maker', system: true }) });
    const box = screen.getByTestId('signature');
    expect(box.textContent).toContain(text);
    expect(within(box).getByText('system')).toBeTruthy();
  });

  it('a Windows component that is not blocked gets its note; a blocked one none', () => {
    const { rerender } = sheet({ app: app('SVCHOST.EXE', { system: true }) });
    expect(screen.getByTestId('component-note').textContent).toMatch(/^Hosts dozens of services at once/);
    rerender({ app: app('SVCHOST.EXE', { system: true, verdict: 'blocked' }) });
    expect(screen.queryByTestId('component-note')).toBeNull();
  });
});

describe('App sheet: actions', () => {
  it('the verdict button blocks an allowed app and allows a blocked one; forget forgets', () => {
    const a = app('Courier');
    const { props, rerender } = sheet({ app: a });
    fireEvent.click(screen.getByText('Block Courier'));
    expect(props.onVerdict).toHaveBeenCalledWith(a.id, 'blocked');
    rerender({ app: { ...a, verdict: 'blocked' } });
    fireEvent.click(screen.getByText('Allow this app'));
    expect(props.onVerdict).toHaveBeenLastCalledWith(a.id, 'allowed');
    fireEvent.click(screen.getByText('Forget this app'));
    expect(props.onForget).toHaveBeenCalledWith(a.id);
  });

  it('closes on the backdrop and on "×"', () => {
    const { props } = sheet();
    fireEvent.click(screen.getByTestId('sheet-backdrop'));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(props.onClose).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['in the desktop shell', true, '', 'C:\\Apps\\Courier.exe', true],
    ['in a browser', false, '', 'C:\\Apps\\Courier.exe', false],
    ['on a fleet peer', true, 'PEER-7', 'C:\\Apps\\Courier.exe', false],
    ['for a pseudo path', true, '', 'ovra:kernel-udp:10.0.0.1', false],
  ])('the folder button %s', async (_n, shell, remote, path, offered) => {
    env.shell = shell;
    env.remote = remote;
    env.reveal.mockRejectedValue('C:\\Apps\\Courier.exe is not on disk any more');
    sheet({ app: app('Courier', { path }) });
    const button = screen.queryByRole('button', { name: 'Open the containing folder' });
    expect(!!button).toBe(offered);
    if (button) {
      expect(button.getAttribute('title')).toBe('Open the containing folder with this file selected');
      await act(async () => fireEvent.click(button));
      expect(env.reveal).toHaveBeenCalledWith(path);
    }
  });
});
