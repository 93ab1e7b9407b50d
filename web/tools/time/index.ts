export { TimeLens, clock12hKey, clocksKey, moveItem, readClocks, tickMs } from './TimeLens';
export { AlarmDesk, alarmDesk, alarmsKey, readAlarms, showNotification, type Alarm } from './alarms';
export { elapsedMs, formatElapsed, formatLap, stoppedWatch, type Stopwatch } from './stopwatch';
export * from './zones';

import { alarmDesk } from './alarms';

/** Starts the page's alarm check; returns the function that stops it. The main window runs it. */
export function startAlarmCheck(): () => void {
  return alarmDesk().start();
}
