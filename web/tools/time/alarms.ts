// Daily alarms. The check runs with the main window's page (not only while the Time
// lens is drawn), so an alarm rings whichever lens is shown and while the window is
// hidden; the lens only draws the list and edits it through the desk here.
import { getSetting, setSetting } from '../../shell/host/store';
import { localZone, zoneHourMinute } from './zones';

export const alarmsKey = 'ovra.alarms';
export const alarmCheckMs = 1000;

export interface Alarm {
  /** Time of day, "HH:MM", 24-hour. */
  at: string;
  note: string;
  /** The zone the time is meant in; an alarm without one is local. */
  zone?: string;
  fired?: boolean;
}

export const alarmTimePattern = /^\d\d:\d\d$/;

/** The stored list as alarms: entries without a readable time are left out. */
export function readAlarms(value: unknown): Alarm[] {
  if (!Array.isArray(value)) return [];
  const out: Alarm[] = [];
  for (const v of value) {
    if (!v || typeof v !== 'object') continue;
    const r = v as Record<string, unknown>;
    if (typeof r.at !== 'string' || !alarmTimePattern.test(r.at)) continue;
    const alarm: Alarm = { at: r.at, note: typeof r.note === 'string' ? r.note : '' };
    if (typeof r.zone === 'string' && r.zone !== '') alarm.zone = r.zone;
    if (r.fired === true) alarm.fired = true;
    out.push(alarm);
  }
  return out;
}

function localDateKey(d: Date): string {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

export interface AlarmDeskDeps {
  now: () => Date;
  localZone: () => string;
  notify: (title: string, body: string) => void;
  load: () => unknown;
  store: (alarms: readonly Alarm[]) => void;
}

/** A desktop notification through the page's notification constructor; failures are dropped. */
export function showNotification(title: string, body: string): void {
  try {
    if (typeof Notification === 'undefined') return;
    new Notification(title, { body });
  } catch {
    // No notifications here.
  }
}

/**
 * Asks for notification permission where the page has not been asked yet (a browser
 * tab); called from the user's click that adds an alarm, which browsers require.
 */
export function askNotificationPermission(): void {
  try {
    if (typeof Notification !== 'undefined' && Notification.permission === 'default') {
      void Notification.requestPermission().catch(() => undefined);
    }
  } catch {
    // No notifications here.
  }
}

export class AlarmDesk {
  private alarms: readonly Alarm[];
  /** at|zone|local date of every alarm that has rung in this page. */
  private readonly rung = new Set<string>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: AlarmDeskDeps) {
    this.alarms = readAlarms(deps.load());
  }

  readonly getAlarms = (): readonly Alarm[] => this.alarms;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private publish(list: readonly Alarm[], persist: boolean): void {
    this.alarms = list;
    if (persist) this.deps.store(list);
    for (const l of [...this.listeners]) l();
  }

  /** Appends an alarm ("HH:MM" only) and stores the list; false when the time is not two digits, ":" and two digits. */
  add(at: string, note: string, zone: string): boolean {
    if (!alarmTimePattern.test(at)) return false;
    this.publish([...this.alarms, { at, note, zone }], true);
    this.check();
    return true;
  }

  remove(index: number): void {
    if (index < 0 || index >= this.alarms.length) return;
    this.publish(
      this.alarms.filter((_, i) => i !== index),
      true,
    );
  }

  /**
   * Rings every alarm whose minute has come in its zone and that has not rung for its
   * key today; alarms with the same time and zone are marked as rung on screen (the
   * mark is stored with the next add or remove).
   */
  check(now: Date = this.deps.now()): void {
    // Without alarms there is nothing to ring: the machine's zone is not even read (its
    // first reading loads the date and time data, milliseconds the window's start would wait for).
    if (this.alarms.length === 0) return;
    const local = this.deps.localZone();
    const day = localDateKey(now);
    let list = this.alarms;
    for (const alarm of this.alarms) {
      const zone = alarm.zone || local;
      if (zoneHourMinute(now, zone) !== alarm.at) continue;
      const key = alarm.at + '|' + zone + '|' + day;
      if (this.rung.has(key)) continue;
      this.rung.add(key);
      this.deps.notify('Ovra alarm · ' + alarm.at + (zone !== local ? ' ' + zone : ''), alarm.note || 'No note');
      list = list.map((a) => (a.at === alarm.at && (a.zone || local) === zone && !a.fired ? { ...a, fired: true } : a));
    }
    if (list !== this.alarms) this.publish(list, false);
  }

  /** Checks now and then every second until the returned function is called. */
  start(): () => void {
    this.check();
    const timer = setInterval(() => this.check(), alarmCheckMs);
    return () => clearInterval(timer);
  }
}

let desk: AlarmDesk | null = null;

/** The page's one alarm desk. */
export function alarmDesk(): AlarmDesk {
  desk ??= new AlarmDesk({
    now: () => new Date(),
    localZone,
    notify: showNotification,
    load: () => getSetting<unknown>(alarmsKey, []),
    store: (alarms) => setSetting(alarmsKey, alarms),
  });
  return desk;
}

/** Starts the page's alarm check; returns the function that stops it. The main window runs it. */
export function startAlarmCheck(): () => void {
  return alarmDesk().start();
}
