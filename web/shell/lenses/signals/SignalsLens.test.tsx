import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ActivityEvent } from '../../live/activity';
import { emptySignals, type SignalsData } from '../../live/signals';
import { SignalsLens, type SignalsLensProps } from './SignalsLens';

afterEach(cleanup);

const pulse = { down: 0, up: 0, conns: 0, blockedCount: 1234, today: 0, peak: 0 };
const ev = (kind: ActivityEvent['kind'], text: string): ActivityEvent => ({ t: '10:00:00', kind, text, meta: 'm' });

function show(over: Partial<SignalsLensProps> = {}, data: Partial<SignalsData> = {}) {
  const props: SignalsLensProps = {
    apps: [],
    pulse,
    events: [],
    data: { ...emptySignals, ...data },
    accent: '#7cc4ff',
    retention: '30d',
    onRange: vi.fn(),
    onSettings: vi.fn(),
    ...over,
  };
  return { props, ...render(<SignalsLens {...props} />) };
}

const tile = (caption: string) => screen.getByRole('group', { name: caption });

describe('Signals lens', () => {
  it('before any history: no trend, no chart, an empty rhythm and empty lists', () => {
    show({}, { refused: 17 });
    expect(screen.getByTestId('signals-moved').textContent).toBe(
      '0 B moved · no earlier data vs earlier in this window',
    );
    expect(tile('Downloaded').textContent).toContain('no earlier data');
    expect(tile('Uploaded').textContent).toContain('no earlier data');
    expect(tile('Blocked').textContent).toBe('Blocked1,234apps refused a rule');
    expect(tile('Refused').textContent).toBe('Refused17attempts since start-up');
    expect(screen.getByText('No stored history for this window yet.')).toBeTruthy();
    expect(screen.getByText('no history yet')).toBeTruthy();
    expect(screen.getByText('nothing seen yet')).toBeTruthy();
    expect(
      screen.getByText('Nothing yet. Events appear as apps start talking, get a verdict, or are refused.'),
    ).toBeTruthy();
  });

  it('totals and trend over the buckets; the chart draws from two buckets', () => {
    const buckets = [
      { t: 0, down: 1000, up: 0 },
      { t: 3600, down: 1000, up: 0 },
      { t: 7200, down: 2000, up: 1000 },
      { t: 10800, down: 1000, up: 1000 },
    ];
    show({}, { buckets });
    expect(screen.getByTestId('signals-moved').textContent).toBe('7 KB moved · ▲ 150% vs earlier in this window');
    expect(tile('Downloaded').textContent).toBe('Downloaded5 KB▲ 150%');
    expect(tile('Uploaded').textContent).toBe('Uploaded2 KB▲ 150%');
    expect(screen.getByRole('img', { name: 'Traffic over the range' })).toBeTruthy();
    expect(screen.getByText('peak 2 KB per bucket')).toBeTruthy();
  });

  it('highlights the range of the data on screen and hands every click to the source', () => {
    const { props } = show({}, { range: '7d' });
    const range = screen.getByRole('group', { name: 'Range' });
    expect(within(range).getByRole('button', { pressed: true }).textContent).toBe('7 days');
    fireEvent.click(within(range).getByText('30 days'));
    fireEvent.click(within(range).getByText('7 days'));
    expect(props.onRange).toHaveBeenNthCalledWith(1, '30d');
    expect(props.onRange).toHaveBeenNthCalledWith(2, '7d');
  });

  it('lists the top applications with their change, then the hosts with flags except for pseudo places', () => {
    show(
      { apps: new Array(42).fill(null) as never[] },
      {
        range: '30d',
        topApps: [
          { name: 'Browser', bytes: 100, prior: 10 },
          { name: 'Mail', bytes: 100, prior: 0 },
        ],
        hosts: [
          { ip: '192.168.1.4', code: 'LAN', bytes: 50 },
          { ip: '1.1.1.1', code: 'AU', bytes: 25 },
        ],
      },
    );
    const apps = screen.getByRole('list', { name: 'Top applications' });
    expect(
      within(apps)
        .getAllByRole('listitem')
        .map((r) => r.textContent),
    ).toEqual(['01Browser▲ 800%100 B', '02Mailnew100 B']);
    expect(screen.getByText('over the 30 days · click a row in Apps for the full trail')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Hosts' }));
    expect(screen.getByText('busiest remote addresses · 42 apps seen in total')).toBeTruthy();
    const hosts = within(screen.getByRole('list', { name: 'Top hosts' })).getAllByRole('listitem');
    expect(hosts.map((r) => r.textContent)).toEqual(['01192.168.1.450 B', '021.1.1.125 B']);
    const flags = hosts.map((r) => r.querySelector('[data-flag-cell]')!.childElementCount);
    expect(flags).toEqual([0, 1]);
  });

  it('filters the event stream by kind and opens the retention setting', () => {
    const events = [
      ev('new', 'A started talking'),
      ev('blocked', 'B refused 3'),
      ev('session', 'Local sign-in: demo'),
      ev('allowed', 'C is now allowed'),
    ];
    const { props } = show({ events, retention: '1y' });
    expect(screen.getByTestId('event-count').textContent).toBe('4 events · showing 4');
    fireEvent.click(screen.getByRole('button', { name: 'Sign-ins' }));
    expect(screen.getByTestId('event-count').textContent).toBe('4 events · showing 1');
    const rows = within(screen.getByRole('list', { name: 'Events' })).getAllByRole('listitem');
    expect(rows.map((r) => r.textContent)).toEqual(['10:00:00SESSIONLocal sign-in: demom']);
    // a retention key outside the four choices reads as 30 days
    fireEvent.click(screen.getByRole('button', { name: 'Retention: 30 days' }));
    expect(props.onSettings).toHaveBeenCalledTimes(1);
  });

  it('names the ports and draws plain web and device discovery in the warning colour', () => {
    show(
      {},
      {
        ports: [
          { port: 443, svc: 'https', bytes: 100 },
          { port: 80, svc: 'http', bytes: 50 },
          { port: 1900, svc: 'ssdp', bytes: 1 },
        ],
        users: [{ name: 'alice', initial: 'A', bytes: 9 }],
      },
    );
    expect(screen.getByText('3 destination ports')).toBeTruthy();
    const colour = (port: number) => (document.querySelector(`[data-port="${port}"] span`) as HTMLElement).style.color;
    expect([colour(443), colour(80), colour(1900)]).toEqual(['var(--acc)', 'var(--warn)', 'var(--warn)']);
    expect(screen.getByText('alice')).toBeTruthy();
  });
});
