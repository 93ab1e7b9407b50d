export { TimeLens, clock12hKey, clocksKey, moveItem, readClocks, tickMs } from './TimeLens';
export { AlarmDesk, alarmDesk, alarmsKey, readAlarms, showNotification, startAlarmCheck, type Alarm } from './alarms';
export { elapsedMs, formatElapsed, formatLap, stoppedWatch, type Stopwatch } from './stopwatch';
export * from './zones';
