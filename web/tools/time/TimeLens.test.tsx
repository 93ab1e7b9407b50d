import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getSetting, setSetting } from '../../shell/host/store';
import { TimeLens } from './TimeLens';
import { localZone } from './zones';

vi.mock('./alarms', async (importOriginal) => {
  const real = await importOriginal<typeof import('./alarms')>();
  const notify = vi.fn();
  const desk = new real.AlarmDesk({
    now: () => new Date(),
    localZone: () => 'UTC',
    notify,
    load: () => [],
    store: () => {},
  });
  return { ...real, alarmDesk: () => desk, askNotificationPermission: () => {} };
});

beforeEach(() => {
  setSetting('ovra.clocks', []);
  setSetting('ovra.clock12h', false);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const savedRows = () =>
  [...document.querySelectorAll('[data-clock]')].slice(1).map((r) => r.getAttribute('data-clock'));

function addClock(text: string) {
  const field = screen.getByLabelText('Add a clock') as HTMLInputElement;
  fireEvent.change(field, { target: { value: text } });
  fireEvent.keyDown(field, { key: 'Enter' });
  expect(field.value).toBe('');
}

describe('TimeLens clocks', () => {
  it('adds zones once, never the local one, and keeps the order stored', () => {
    render(<TimeLens />);
    addClock('japan');
    addClock('Asia/Tokyo');
    addClock(localZone());
    addClock('Germany · Europe/Berlin');
    addClock('no such place at all');
    expect(savedRows()).toEqual(['Asia/Tokyo', 'Europe/Berlin']);
    expect(getSetting('ovra.clocks', [])).toEqual(['Asia/Tokyo', 'Europe/Berlin']);

    fireEvent.click(screen.getAllByTitle('Move up')[1]!);
    expect(savedRows()).toEqual(['Europe/Berlin', 'Asia/Tokyo']);
    fireEvent.click(screen.getAllByTitle('Move up')[0]!);
    expect(getSetting('ovra.clocks', [])).toEqual(['Europe/Berlin', 'Asia/Tokyo']);
    fireEvent.click(screen.getAllByTitle('Remove')[0]!);
    expect(getSetting('ovra.clocks', [])).toEqual(['Asia/Tokyo']);
  });

  it('shows the local row without an offset and saved rows with theirs', () => {
    setSetting('ovra.clocks', [localZone(), 'Asia/Tokyo', 'Asia/Tokyo']);
    render(<TimeLens />);
    const rows = document.querySelectorAll('[data-clock]');
    expect(rows).toHaveLength(2);
    expect(rows[0]?.textContent).toContain(localZone() + ' · here');
    expect(rows[0]?.textContent).not.toMatch(/ · [+-]\d|same as here/);
    expect(rows[1]?.textContent).toMatch(/ · ([+-][\d.]+h|same as here)/);
  });

  it('flips between 24-hour and 12-hour clocks and stores the choice', () => {
    render(<TimeLens />);
    expect(screen.queryByTestId('clock-suffix')).toBeNull();
    fireEvent.click(screen.getByText('24-hour'));
    expect(screen.getByText('12-hour')).toBeTruthy();
    expect(screen.getAllByTestId('clock-suffix')[0]?.textContent).toMatch(/^(AM|PM)$/);
    expect(getSetting('ovra.clock12h', false)).toBe(true);
  });

  it('reorders by dragging a row, storing the order when the drag ends', () => {
    setSetting('ovra.clocks', ['Asia/Tokyo', 'Europe/Berlin', 'America/New_York']);
    render(<TimeLens />);
    const rows = [...document.querySelectorAll<HTMLElement>('[data-clock]')].slice(1);
    rows.forEach((r, i) => {
      r.getBoundingClientRect = () => ({ top: 100 * i, height: 80, bottom: 100 * i + 80 }) as DOMRect;
    });
    fireEvent.pointerDown(rows[0]!, { button: 0, pointerId: 1, clientY: 10 });
    fireEvent.pointerMove(rows[0]!, { pointerId: 1, clientY: 130 });
    expect(savedRows()).toEqual(['Europe/Berlin', 'Asia/Tokyo', 'America/New_York']);
    expect(getSetting('ovra.clocks', [])).toEqual(['Asia/Tokyo', 'Europe/Berlin', 'America/New_York']);
    fireEvent.pointerMove(rows[0]!, { pointerId: 1, clientY: 900 });
    fireEvent.pointerUp(rows[0]!, { pointerId: 1 });
    expect(getSetting('ovra.clocks', [])).toEqual(['Europe/Berlin', 'America/New_York', 'Asia/Tokyo']);
  });
});

describe('TimeLens stopwatch and alarms', () => {
  it('runs, laps and pauses the stopwatch on the tick', async () => {
    vi.useFakeTimers({ now: new Date('2025-06-01T10:00:00Z') });
    render(<TimeLens />);
    fireEvent.click(screen.getByText('Start'));
    await act(async () => {
      vi.advanceTimersByTime(75_500);
    });
    fireEvent.click(screen.getByText('Lap'));
    expect(screen.getByTestId('laps').textContent).toBe('#101:15.50');
    fireEvent.click(screen.getByText('Pause'));
    expect(screen.getByTestId('stopwatch').textContent).toBe('00:01:15.50');
    await act(async () => {
      vi.advanceTimersByTime(5000);
    });
    expect(screen.getByTestId('stopwatch').textContent).toBe('00:01:15.50');
    fireEvent.click(screen.getByText('Reset'));
    expect(screen.getByTestId('stopwatch').textContent).toBe('00:00:00.00');
    expect(screen.queryByTestId('laps')).toBeNull();
  });

  it('adds an alarm only with a two-digit time and lists it under its zone', () => {
    render(<TimeLens />);
    expect(screen.getByText('No alarms set.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Alarm note'), { target: { value: 'tea' } });
    fireEvent.click(screen.getAllByText('Add')[1]!);
    expect(screen.getByText('No alarms set.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Alarm time'), { target: { value: '23:59' } });
    fireEvent.click(screen.getAllByText('Add')[1]!);
    expect(document.querySelector('[data-alarm="0"]')?.textContent).toContain('23:59');
    expect(document.querySelector('[data-alarm="0"]')?.textContent).toContain('tea');
    expect((screen.getByLabelText('Alarm note') as HTMLInputElement).value).toBe('');
    fireEvent.click(document.querySelector('[data-alarm="0"] [title="Remove"]')!);
    expect(screen.getByText('No alarms set.')).toBeTruthy();
  });
});
