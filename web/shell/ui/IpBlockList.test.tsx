import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { IpBlockList } from './IpBlockList';

afterEach(cleanup);

const nine = [
  '10.0.0.9',
  '10.0.0.1',
  '10.0.0.3',
  '10.0.0.2',
  '10.0.0.5',
  '10.0.0.4',
  '10.0.0.7',
  '10.0.0.6',
  '10.0.0.8',
];

describe('IpBlockList', () => {
  it('lists each address once, sorted, and counts it once', () => {
    render(<IpBlockList title="Blocked addresses" ips={['2.2.2.2', '1.1.1.1', '2.2.2.2']} onUnblock={vi.fn()} />);
    expect(screen.getByRole('region', { name: 'Blocked addresses' })).toBeTruthy();
    expect(screen.getByText('2 addresses')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: /^Unblock / }).map((b) => b.getAttribute('aria-label'))).toEqual([
      'Unblock 1.1.1.1',
      'Unblock 2.2.2.2',
    ]);
    expect(screen.getByText('Blocked for all apps on this PC.')).toBeTruthy();
  });

  it('says so when empty, and counts one address in the singular', () => {
    const { rerender } = render(<IpBlockList title="T" ips={[]} onUnblock={vi.fn()} />);
    expect(screen.getByText('No restricted IPs.')).toBeTruthy();
    rerender(<IpBlockList title="T" ips={['1.1.1.1']} onUnblock={vi.fn()} />);
    expect(screen.getByText('1 address')).toBeTruthy();
  });

  it('shows eight of nine until expanded', () => {
    render(<IpBlockList title="T" ips={nine} onUnblock={vi.fn()} />);
    expect(screen.getAllByRole('button', { name: /^Unblock / })).toHaveLength(8);
    fireEvent.click(screen.getByRole('button', { name: 'Show all 9 addresses' }));
    expect(screen.getAllByRole('button', { name: /^Unblock / })).toHaveLength(9);
    fireEvent.click(screen.getByRole('button', { name: 'Show fewer' }));
    expect(screen.getAllByRole('button', { name: /^Unblock / })).toHaveLength(8);
  });

  it('disables every Unblock button while one runs and reports each outcome', async () => {
    let settle: (v: unknown) => void = () => {};
    let fail: (e: unknown) => void = () => {};
    const onUnblock = vi.fn(
      () =>
        new Promise((res, rej) => {
          settle = res;
          fail = rej;
        }),
    );
    render(<IpBlockList title="T" ips={['1.1.1.1', '2.2.2.2']} onUnblock={onUnblock} />);
    fireEvent.click(screen.getByRole('button', { name: 'Unblock 1.1.1.1' }));
    expect(screen.getByRole('button', { name: 'Unblock 1.1.1.1' }).textContent).toBe('Applying…');
    const other = screen.getByRole('button', { name: 'Unblock 2.2.2.2' }) as HTMLButtonElement;
    expect(other.disabled).toBe(true);
    fireEvent.click(other);
    expect(onUnblock).toHaveBeenCalledTimes(1);
    await act(async () => settle(true));
    expect(screen.getByRole('status').textContent).toBe('1.1.1.1 unblocked. App permissions still apply.');
    expect(other.disabled).toBe(false);

    fireEvent.click(other);
    await act(async () => settle(false));
    expect(screen.getByRole('status').textContent).toBe('Could not unblock 2.2.2.2. Try again.');

    fireEvent.click(other);
    await act(async () => fail(new Error('down')));
    expect(screen.getByRole('status').textContent).toBe('Could not unblock 2.2.2.2. Check the service connection.');
    expect(screen.getAllByRole('button', { name: /^Unblock / })).toHaveLength(2);
  });
});
