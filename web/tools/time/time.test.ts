import { describe, expect, it, vi } from 'vitest';
import { AlarmDesk, readAlarms, type Alarm } from './alarms';
import { elapsedMs, formatElapsed, formatLap } from './stopwatch';
import { resolveZoneInput, zoneHourMinute, zoneOffsetLabel, zoneTimeParts } from './zones';

const supported = [
  'Africa/Abidjan',
  'America/New_York',
  'Asia/Calcutta',
  'Asia/Tokyo',
  'Europe/Amsterdam',
  'Pacific/Tokyo_Test',
];

describe('resolveZoneInput', () => {
  it.each([
    ['japan', 'Asia/Tokyo'],
    ['Japan', 'Asia/Tokyo'],
    [' Asia/Tokyo ', 'Asia/Tokyo'],
    ['Japan · Asia/Tokyo', 'Asia/Tokyo'],
    ['tokyo', 'Asia/Tokyo'],
    ['new york', 'America/New_York'],
    ['TOKYO_TEST', null],
    ['okyo', 'Asia/Tokyo'],
    ['india', 'Asia/Kolkata'],
    // A country suggestion whose zone the engine lists under an older name.
    ['India · Asia/Kolkata', 'Asia/Kolkata'],
    ['Something · Europe/Amsterdam', 'Europe/Amsterdam'],
    ['Something · Mars/Olympus', null],
    ['', null],
    ['   ', null],
    ['atlantis', null],
  ])('%j resolves to %j', (text, zone) => {
    expect(resolveZoneInput(text, supported)).toBe(zone);
  });

  it('resolves only the country names without a list of zones', () => {
    expect(resolveZoneInput('Germany', [])).toBe('Europe/Berlin');
    expect(resolveZoneInput('Asia/Tokyo', [])).toBeNull();
  });
});

describe('clock texts', () => {
  const afternoon = new Date(Date.UTC(2025, 11, 25, 13, 5, 9));

  it.each([
    [afternoon, false, { time: '13:05:09', suffix: '', date: 'Thu 25 Dec' }],
    [afternoon, true, { time: '01:05:09', suffix: 'PM', date: 'Thu 25 Dec' }],
    [new Date(Date.UTC(2025, 0, 1, 0, 5, 9)), true, { time: '12:05:09', suffix: 'AM', date: 'Wed 01 Jan' }],
    [new Date(Date.UTC(2025, 0, 1, 0, 5, 9)), false, { time: '00:05:09', suffix: '', date: 'Wed 01 Jan' }],
    [new Date(Date.UTC(2025, 0, 1, 12, 0, 0)), true, { time: '12:00:00', suffix: 'PM', date: 'Wed 01 Jan' }],
  ])('%s in 12-hour form %s', (date, twelve, parts) => {
    expect(zoneTimeParts(date, 'UTC', twelve)).toEqual(parts);
  });

  it('answers a dash for a zone the engine does not know', () => {
    expect(zoneTimeParts(afternoon, 'Mars/Olympus', false).time).toBe('—');
    expect(zoneHourMinute(afternoon, 'Mars/Olympus')).toBeNull();
    expect(zoneHourMinute(afternoon, 'Asia/Tokyo')).toBe('22:05');
  });

  it.each([
    ['Asia/Kathmandu', 'UTC', '+6h'], // 5 h 45 min ahead
    ['America/St_Johns', 'UTC', '-3.5h'], // 3 h 30 min behind in winter
    ['Asia/Kolkata', 'UTC', '+5.5h'],
    ['UTC', 'Asia/Tokyo', '-9h'],
    ['Europe/London', 'UTC', 'same as here'],
    ['Australia/Eucla', 'UTC', '+9h'], // 8 h 45 min: the half rounds towards positive infinity
    ['Mars/Olympus', 'UTC', ''],
  ])('%s seen from %s reads %j', (zone, local, label) => {
    expect(zoneOffsetLabel(new Date(Date.UTC(2025, 0, 15, 12)), zone, local)).toBe(label);
  });
});

describe('stopwatch', () => {
  it.each([
    [3723456, '01:02:03', '.45'],
    [100 * 3600_000, '100:00:00', '.00'],
    [999, '00:00:00', '.99'],
    [0, '00:00:00', '.00'],
  ])('%i ms reads %s%s', (ms, main, hundredths) => {
    expect(formatElapsed(ms)).toEqual({ main, hundredths });
  });

  it('writes laps in unwrapped minutes and never runs below the time accumulated', () => {
    expect(formatLap(75_500)).toBe('01:15.50');
    expect(formatLap(3 * 3600_000 + 5_000)).toBe('180:05.00');
    expect(elapsedMs({ start: 1000, accumulated: 500, laps: [] }, 900)).toBe(500);
    expect(elapsedMs({ start: 1000, accumulated: 500, laps: [] }, 1600)).toBe(1100);
    expect(elapsedMs({ start: null, accumulated: 500, laps: [] }, 99999)).toBe(500);
  });
});

describe('alarms', () => {
  function desk(stored: unknown, local = 'UTC') {
    const notify = vi.fn<(title: string, body: string) => void>();
    const store = vi.fn<(a: readonly Alarm[]) => void>();
    let now = new Date(Date.UTC(2025, 5, 1, 0, 0));
    const d = new AlarmDesk({ now: () => now, localZone: () => local, notify, load: () => stored, store });
    return { d, notify, store, at: (iso: string) => (now = new Date(iso)) };
  }

  it('reads the machine zone only when there are alarms to check', () => {
    const localZone = vi.fn(() => 'UTC');
    const notify = vi.fn<(title: string, body: string) => void>();
    const now = () => new Date(Date.UTC(2025, 5, 1, 7, 30));
    const empty = new AlarmDesk({ now, localZone, notify, load: () => [], store: vi.fn() });
    empty.check();
    expect(localZone).not.toHaveBeenCalled();
    const one = new AlarmDesk({ now, localZone, notify, load: () => [{ at: '07:30', note: '' }], store: vi.fn() });
    one.check();
    expect(localZone).toHaveBeenCalled();
    expect(notify).toHaveBeenCalledWith('Ovra alarm · 07:30', 'No note');
  });

  it('reads only alarms with a two-digit time', () => {
    expect(
      readAlarms([
        { at: '07:30', note: 'a', zone: 'Asia/Tokyo', fired: true },
        { at: '7:30', note: 'b' },
        { at: '08:00', note: 5, zone: '' },
        'nonsense',
        null,
      ]),
    ).toEqual([
      { at: '07:30', note: 'a', zone: 'Asia/Tokyo', fired: true },
      { at: '08:00', note: '' },
    ]);
    expect(readAlarms({ at: '07:30' })).toEqual([]);
  });

  it('rings an alarm of another zone at that zone’s minute, with the zone in the title', () => {
    const { d, notify, at } = desk([{ at: '07:30', note: '', zone: 'Europe/Helsinki' }]);
    at('2025-06-01T04:29:59Z'); // Helsinki is UTC+3 in summer
    d.check();
    expect(notify).not.toHaveBeenCalled();
    at('2025-06-01T04:30:00Z');
    d.check();
    expect(notify).toHaveBeenCalledWith('Ovra alarm · 07:30 Europe/Helsinki', 'No note');
  });

  it('rings once per day and time, marks every alarm of that time and zone, and stores the mark later', () => {
    const { d, notify, store, at } = desk([
      { at: '07:30', note: 'stand-up' },
      { at: '07:30', note: 'same minute', zone: 'UTC' },
      { at: '07:31', note: 'later' },
    ]);
    at('2025-06-01T07:30:05Z');
    d.check();
    at('2025-06-01T07:30:50Z');
    d.check();
    expect(notify.mock.calls).toEqual([['Ovra alarm · 07:30', 'stand-up']]);
    expect(d.getAlarms().map((a) => a.fired === true)).toEqual([true, true, false]);
    expect(store).not.toHaveBeenCalled();

    at('2025-06-02T07:30:00Z');
    d.check();
    expect(notify).toHaveBeenCalledTimes(2);

    expect(d.add('7:45', 'refused', 'UTC')).toBe(false);
    expect(d.add('09:00', '', 'Asia/Tokyo')).toBe(true);
    expect(store).toHaveBeenCalledTimes(1);
    expect(store.mock.calls[0]?.[0]).toEqual([
      { at: '07:30', note: 'stand-up', fired: true },
      { at: '07:30', note: 'same minute', zone: 'UTC', fired: true },
      { at: '07:31', note: 'later' },
      { at: '09:00', note: '', zone: 'Asia/Tokyo' },
    ]);
    d.remove(0);
    expect(d.getAlarms()).toHaveLength(3);
    expect(store).toHaveBeenCalledTimes(2);
  });

  it('checks at once when an alarm for the current minute is added, and tells its listeners', () => {
    const { d, notify, at } = desk([]);
    const listener = vi.fn();
    d.subscribe(listener);
    at('2025-06-01T12:00:30Z');
    d.add('12:00', 'now', 'UTC');
    expect(notify).toHaveBeenCalledWith('Ovra alarm · 12:00', 'now');
    expect(d.getAlarms()[0]?.fired).toBe(true);
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it('runs its own check every second until stopped', () => {
    vi.useFakeTimers();
    try {
      const { d, notify, at } = desk([{ at: '12:01', note: '' }]);
      at('2025-06-01T12:00:59Z');
      const stop = d.start();
      expect(notify).not.toHaveBeenCalled();
      at('2025-06-01T12:01:00Z');
      vi.advanceTimersByTime(1000);
      expect(notify).toHaveBeenCalledTimes(1);
      stop();
      at('2025-06-02T12:01:00Z');
      vi.advanceTimersByTime(5000);
      expect(notify).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});
