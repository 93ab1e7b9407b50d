import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { parseIpv4 } from '../address';
import { installFakeClipboard } from '../password/fakeClipboard';
import { cardText, subnetCard } from './subnetCard';
import { SubnetCalculator } from './SubnetCalculator';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** Label to value of every row of the result card. */
function cardRows(): Record<string, string> {
  const out: Record<string, string> = {};
  const card = screen.getByTestId('subnet-card');
  for (const section of card.querySelectorAll('[data-section]')) {
    for (const row of section.querySelectorAll(':scope > div + div')) {
      const [label, value] = [...row.children].map((c) => c.textContent ?? '');
      out[label ?? ''] = value ?? '';
    }
  }
  return out;
}

const siblingButton = () => within(screen.getByTestId('siblings')).queryByRole('button');

describe('SubnetCalculator', () => {
  it('shows 192.168.1.68 /28 by default with its sixteen sibling networks', () => {
    render(<SubnetCalculator />);
    expect(cardRows()).toEqual({
      Address: '192.168.1.68 /28',
      'Network class': 'C',
      Scope: 'private',
      'Network address': '192.168.1.64',
      'Subnet mask': '255.255.255.240',
      'Wildcard mask': '0.0.0.15',
      'Broadcast address': '192.168.1.79',
      'Usable host range': '192.168.1.65  —  192.168.1.78',
      'Total addresses': '16',
      'Usable hosts': '14',
      'CIDR notation': '192.168.1.64/28',
      'Binary subnet mask': '11111111.11111111.11111111.11110000',
      'Binary ID': '11000000101010000000000101000100',
      'Integer ID': '3232235844',
      'Hex ID': '0xc0a80144',
      'Reverse DNS': '68.1.168.192.in-addr.arpa',
      'IPv4-mapped': '::ffff:192.168.1.68',
      '6to4 prefix': '2002:c0a8:144::/48',
    });
    const siblings = screen.getByTestId('siblings');
    expect(siblings.textContent).toContain('All 16 of the possible /28 networks in 192.168.1.0/24');
    const rows = siblings.querySelectorAll('tbody tr');
    expect(rows).toHaveLength(16);
    expect(rows[4]?.getAttribute('data-current')).toBe('true');
    expect(rows[4]?.textContent).toBe('192.168.1.64192.168.1.65 – 192.168.1.78192.168.1.79');
    expect(siblings.querySelectorAll('[data-current]')).toHaveLength(1);
  });

  it('pages through 256 sibling /16 networks and resets the list when the prefix changes', () => {
    render(<SubnetCalculator />);
    fireEvent.change(screen.getByLabelText('Prefix'), { target: { value: '16' } });
    const count = () => screen.getByTestId('siblings').querySelectorAll('tbody tr').length;
    expect(count()).toBe(100);
    expect(siblingButton()?.textContent).toBe('Show 100 more · 156 left');
    fireEvent.click(siblingButton()!);
    expect(siblingButton()?.textContent).toBe('Show 56 more · 56 left');
    fireEvent.click(siblingButton()!);
    expect(count()).toBe(256);
    expect(siblingButton()).toBeNull();
    // Choosing /17 in the reference table: the list starts again at 100 rows.
    fireEvent.click(within(screen.getByTestId('reference')).getByText('/17'));
    expect((screen.getByLabelText('Prefix') as HTMLSelectElement).value).toBe('17');
    expect(count()).toBe(100);
    fireEvent.click(within(screen.getByTestId('reference')).getByText('/24'));
    expect(screen.queryByTestId('siblings')).toBeNull();
  });

  it('handles /31 and /32', () => {
    render(<SubnetCalculator />);
    fireEvent.change(screen.getByLabelText('Prefix'), { target: { value: '31' } });
    expect(cardRows()['Usable hosts']).toBe('2');
    expect(screen.getByText(/A \/31 is a point-to-point link \(RFC 3021\)/)).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Prefix'), { target: { value: '32' } });
    expect(cardRows()['Usable host range']).toBe('192.168.1.68  —  192.168.1.68');
    expect(cardRows()['Total addresses']).toBe('1');
    expect(screen.queryByText(/point-to-point/)).toBeNull();
  });

  it('keeps each family its own address and prefix, and refuses the other family', () => {
    render(<SubnetCalculator />);
    fireEvent.click(screen.getByText('IPv6'));
    const rows = cardRows();
    expect(rows.Address).toBe('2001:db8:85a3::8a2e:370:7334 /64');
    expect(rows['Full form']).toBe('2001:0db8:85a3:0000:0000:8a2e:0370:7334');
    expect(rows['Total addresses']).toBe('18,446,744,073,709,551,616');
    expect(rows['Last address']).toBe('2001:db8:85a3:0:ffff:ffff:ffff:ffff');
    expect(rows['Network class']).toBeUndefined();
    expect(screen.getByTestId('siblings').textContent).toContain(
      'All 256 of the possible /64 networks in 2001:db8:85a3::/56',
    );
    fireEvent.change(screen.getByLabelText('Prefix'), { target: { value: '0' } });
    expect(cardRows()['Total addresses']).toBe('340282…×10^38');
    expect(screen.queryByTestId('siblings')).toBeNull();

    fireEvent.change(screen.getByLabelText('IP address'), { target: { value: '10.0.0.1' } });
    expect(screen.getByRole('alert').textContent).toBe('Not a valid IPv6 address.');
    expect((screen.getByLabelText('IP address') as HTMLInputElement).style.borderColor).toBe('var(--badDeep)');
    expect(screen.queryByTestId('subnet-card')).toBeNull();
    expect(screen.getByText('Typical IPv6 subnets')).toBeTruthy();

    fireEvent.click(screen.getByText('IPv4'));
    expect(cardRows().Address).toBe('192.168.1.68 /28');
    fireEvent.change(screen.getByLabelText('IP address'), { target: { value: '' } });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByTestId('subnet-card')).toBeNull();
  });

  it('copies the whole card as aligned text and reads Copied for 1600 ms', async () => {
    vi.useFakeTimers();
    const clip = installFakeClipboard();
    try {
      render(<SubnetCalculator />);
      await act(async () => {
        fireEvent.click(screen.getByText('Copy all'));
      });
      const lines = clip.text.split('\n');
      expect(lines.slice(0, 5)).toEqual([
        'This address',
        '  Address             192.168.1.68 /28',
        '  Network class       C',
        '  Scope               private',
        '',
      ]);
      expect(lines).toContain('  Binary subnet mask  11111111.11111111.11111111.11110000');
      expect(clip.text).toBe(cardText(subnetCard(parseIpv4('192.168.1.68')!, 28, 4)));
      expect(screen.getByText('Copied')).toBeTruthy();
      await act(async () => {
        vi.advanceTimersByTime(1600);
      });
      expect(screen.getByText('Copy all')).toBeTruthy();
    } finally {
      clip.restore();
    }
  });
});
