import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { RandomMac, RandomPort } from './RandomTools';

afterEach(cleanup);

const values = () => (screen.getByTestId('values').textContent ?? '').split('\n');

describe('RandomPort', () => {
  it('draws one dynamic port, then ports of a custom range in either order', () => {
    render(<RandomPort />);
    const [port] = values().map(Number);
    expect(port).toBeGreaterThanOrEqual(49152);
    expect(screen.getByText('Port')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('First port'), { target: { value: '3000' } });
    fireEvent.change(screen.getByLabelText('Last port'), { target: { value: '2000' } });
    fireEvent.change(screen.getByLabelText('How many'), { target: { value: '100' } });
    const ports = values().map(Number);
    expect(new Set(ports).size).toBe(100);
    expect(ports.every((p) => p >= 2000 && p <= 3000)).toBe(true);
    expect(screen.getByText('Ports')).toBeTruthy();
  });

  it('refuses a custom range with an empty field', () => {
    render(<RandomPort />);
    fireEvent.change(screen.getByLabelText('First port'), { target: { value: '' } });
    expect(screen.getByText('Ports run from 1 to 65535.')).toBeTruthy();
    expect(screen.getByTestId('values').textContent).toBe('—');
  });
});

describe('RandomMac', () => {
  it('writes the chosen notation and takes a valid prefix only', () => {
    render(<RandomMac />);
    expect(values()[0]).toMatch(/^[0-9A-F][26AE](:[0-9A-F]{2}){5}$/);
    fireEvent.click(screen.getByText('aabb.ccdd.eeff (Cisco)'));
    expect(values()[0]).toMatch(/^[0-9A-F]{4}\.[0-9A-F]{4}\.[0-9A-F]{4}$/);
    fireEvent.change(screen.getByLabelText('Vendor prefix'), { target: { value: '00-1a-2b' } });
    expect(values()[0]).toMatch(/^001A\.2B/);
    fireEvent.change(screen.getByLabelText('Vendor prefix'), { target: { value: '00:1A' } });
    expect(screen.getByText('A prefix is 3 bytes, e.g. 00:1A:2B.')).toBeTruthy();
    expect(values()[0]).toMatch(/^[0-9A-F][26AE]/);
    fireEvent.change(screen.getByLabelText('How many'), { target: { value: '5' } });
    expect(values()).toHaveLength(5);
    expect(screen.getByText('MAC addresses')).toBeTruthy();
  });
});
