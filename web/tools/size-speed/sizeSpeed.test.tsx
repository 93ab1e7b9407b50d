import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { formatConverted } from './sizeSpeed';
import { SizeAndSpeed } from './SizeAndSpeed';

afterEach(cleanup);

it.each([
  [2e12, '2000000000000'],
  [0.002, '0.002'],
  [1862.645149230957, '1862.65'],
  [1.8189894035458565, '1.819'],
  [0.0017763568394002505, '0.001776'],
  [5e15, '5.0000e+15'],
  [-2e12, '-2.0000e+12'],
  [0.00009, '9.0000e-5'],
  [0, '0'],
  [100, '100'],
  [99.99999, '100'],
  [12.5, '12.5'],
  [NaN, '—'],
  [Infinity, '—'],
])('formatConverted(%d) is %j', (x, text) => {
  expect(formatConverted(x)).toBe(text);
});

/** The values of one panel, unit by unit. */
function panel(title: string): Record<string, string> {
  const box = document.querySelector(`[data-panel="${title}"]`);
  const out: Record<string, string> = {};
  for (const row of box?.querySelectorAll('[data-unit]') ?? []) {
    out[row.getAttribute('data-unit') ?? ''] = row.querySelector('[data-testid="value"]')?.textContent ?? '';
  }
  return out;
}

describe('SizeAndSpeed', () => {
  it('shows 2 TB in decimal and binary units', () => {
    render(<SizeAndSpeed />);
    expect(panel('Decimal')).toEqual({
      B: '2000000000000',
      kB: '2000000000',
      MB: '2000000',
      GB: '2000',
      TB: '2',
      PB: '0.002',
    });
    expect(panel('Binary')).toEqual({
      B: '2000000000000',
      KiB: formatConverted(2e12 / 1024),
      MiB: formatConverted(2e12 / 1024 / 1024),
      GiB: '1862.65',
      TiB: '1.819',
      PiB: '0.001776',
    });
  });

  it('switches to speed with Mbps and converts bits to bytes', () => {
    render(<SizeAndSpeed />);
    fireEvent.click(screen.getByText('Speed'));
    fireEvent.change(screen.getByLabelText('Amount'), { target: { value: '100' } });
    expect((screen.getByLabelText('Unit') as HTMLSelectElement).value).toBe('Mbps');
    expect(panel('Bits per second')).toEqual({ bps: '100000000', kbps: '100000', Mbps: '100', Gbps: '0.1' });
    expect(panel('Bytes per second')).toEqual({ 'B/s': '12500000', 'kB/s': '12500', 'MB/s': '12.5', 'GB/s': '0.0125' });
    // The mode buttons reset the unit, also when pressed again.
    fireEvent.change(screen.getByLabelText('Unit'), { target: { value: 'kB/s' } });
    fireEvent.click(screen.getByText('Speed'));
    expect((screen.getByLabelText('Unit') as HTMLSelectElement).value).toBe('Mbps');
  });

  it('drops characters an amount cannot hold and marks an amount that is no number', () => {
    render(<SizeAndSpeed />);
    const amount = screen.getByLabelText('Amount') as HTMLInputElement;
    fireEvent.change(amount, { target: { value: '1x2k' } });
    expect(amount.value).toBe('12');
    fireEvent.change(amount, { target: { value: '' } });
    expect(Object.values(panel('Decimal'))).toEqual(Array(6).fill('0'));
    fireEvent.change(amount, { target: { value: '1e' } });
    expect(Object.values(panel('Binary'))).toEqual(Array(6).fill('—'));
    expect(amount.style.borderColor).toBe('var(--badDeep)');
  });
});
