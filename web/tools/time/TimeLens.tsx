// The Time lens: world clocks for the local zone and saved zones, a stopwatch with
// laps, and daily alarms. The lens draws on a 250 ms tick while it is shown; the
// alarms themselves are checked by the main window's page (see alarms.ts).
import { useEffect, useRef, useState, useSyncExternalStore, type CSSProperties, type PointerEvent } from 'react';
import { monoFont } from '../../shell/ui/format';
import { getSetting, setSetting } from '../../shell/host/store';
import { Button } from '../../shell/ui/theme';
import { everyWhileShown } from '../../shell/ui/shown';
import { toolFieldStyle, toolLabelStyle } from '../password';
import { alarmDesk, askNotificationPermission, type Alarm } from './alarms';
import { elapsedMs, formatElapsed, formatLap, stoppedWatch, type Stopwatch } from './stopwatch';
import { countryZones, localZone, resolveZoneInput, supportedZones, zoneOffsetLabel, zoneTimeParts } from './zones';

export const clocksKey = 'ovra.clocks';
export const clock12hKey = 'ovra.clock12h';
export const tickMs = 250;

/** The stored clock list: zone names, each once, never the local zone. */
export function readClocks(value: unknown, local: string): string[] {
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  for (const z of value) if (typeof z === 'string' && z !== '' && z !== local && !out.includes(z)) out.push(z);
  return out;
}

/** The clock list with the item at `from` moved to `to`. */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const next = [...list];
  const [item] = next.splice(from, 1);
  if (item !== undefined) next.splice(to, 0, item);
  return next;
}

const section: CSSProperties = { display: 'flex', flexDirection: 'column', gap: 10 };
const sectionHead: CSSProperties = { display: 'flex', alignItems: 'center', gap: 10 };
const sectionTitle: CSSProperties = { fontSize: 15, fontWeight: 600, color: 'var(--tx)' };
const rowBox: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 12,
  padding: '12px 14px',
  border: '1px solid var(--line)',
  borderRadius: 12,
  background: 'var(--bg2)',
};
const iconButton: CSSProperties = {
  width: 26,
  height: 26,
  display: 'inline-flex',
  alignItems: 'center',
  justifyContent: 'center',
  border: 'none',
  borderRadius: 7,
  background: 'transparent',
  color: 'var(--tx3)',
  cursor: 'pointer',
  fontSize: 12,
};

interface Drag {
  index: number;
  order: string[];
  moved: boolean;
}

function isHere(alarm: Alarm, local: string): boolean {
  return !alarm.zone || alarm.zone === local;
}

export function TimeLens() {
  const desk = alarmDesk();
  const alarms = useSyncExternalStore(desk.subscribe, desk.getAlarms);
  const [supported] = useState(supportedZones);
  const [tick, setTick] = useState(() => new Date());
  const local = localZone();
  const [clocks, setClocks] = useState(() => readClocks(getSetting<unknown>(clocksKey, []), local));
  const [twelve, setTwelve] = useState(() => getSetting<unknown>(clock12hKey, false) === true);
  const [watch, setWatch] = useState<Stopwatch>(stoppedWatch);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [zoneText, setZoneText] = useState('');
  const [alarmAt, setAlarmAt] = useState('');
  const [alarmNote, setAlarmNote] = useState('');
  const [alarmZone, setAlarmZone] = useState(local);
  const rowRefs = useRef<Array<HTMLDivElement | null>>([]);

  const dragging = drag !== null;
  useEffect(() => {
    if (dragging) return;
    setTick(new Date());
    return everyWhileShown(() => setTick(new Date()), tickMs);
  }, [dragging]);

  const storeClocks = (list: string[]) => {
    setClocks(list);
    setSetting(clocksKey, list);
  };

  const addClock = () => {
    const zone = resolveZoneInput(zoneText, supported);
    setZoneText('');
    if (!zone || zone === local || clocks.includes(zone)) return;
    storeClocks([...clocks, zone]);
  };

  const move = (from: number, to: number) => {
    if (to < 0 || to >= clocks.length) return;
    storeClocks(moveItem(clocks, from, to));
  };

  const remove = (zone: string) => {
    storeClocks(clocks.filter((z) => z !== zone));
    if (alarmZone === zone) setAlarmZone(local);
  };

  // ---- dragging a saved clock row

  const onRowDown = (index: number) => (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target as Element).closest('[data-control]')) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setDrag({ index, order: [...clocks], moved: false });
  };
  const onRowMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag) return;
    const rows = rowRefs.current.slice(0, drag.order.length);
    let target = rows.findIndex((r) => {
      const box = r?.getBoundingClientRect();
      return !!box && box.top + box.height / 2 > e.clientY;
    });
    if (target < 0) target = drag.order.length - 1;
    if (target !== drag.index) {
      setDrag({ index: target, order: moveItem(drag.order, drag.index, target), moved: true });
    }
  };
  const endDrag = () => {
    if (!drag) return;
    if (drag.moved) storeClocks(drag.order);
    setDrag(null);
  };

  // ---- stopwatch

  const running = watch.start !== null;
  const startPause = () => {
    const now = Date.now();
    setTick(new Date(now));
    setWatch((w) => (w.start === null ? { ...w, start: now } : { ...w, start: null, accumulated: elapsedMs(w, now) }));
  };
  const lap = () => {
    const now = Date.now();
    setWatch((w) => (w.start === null ? w : { ...w, laps: [elapsedMs(w, now), ...w.laps] }));
  };
  const elapsed = formatElapsed(elapsedMs(watch, tick.getTime()));

  // ---- alarms

  const addAlarm = () => {
    if (desk.add(alarmAt, alarmNote, alarmZone)) {
      askNotificationPermission();
      setAlarmAt('');
      setAlarmNote('');
    }
  };

  const shownClocks = drag ? drag.order : clocks;
  const zoneChoices = [local, ...clocks];

  const clockRow = (zone: string, index: number | null) => {
    const parts = zoneTimeParts(tick, zone, twelve);
    const offset = index === null ? '' : zoneOffsetLabel(tick, zone, local);
    const own = alarms.filter((a) => (index === null ? isHere(a, local) : a.zone === zone && zone !== local));
    const isDragged = drag !== null && index === drag.index;
    return (
      <div
        key={zone}
        data-clock={zone}
        ref={index === null ? undefined : (el) => void (rowRefs.current[index] = el)}
        onPointerDown={index === null ? undefined : onRowDown(index)}
        onPointerMove={index === null ? undefined : onRowMove}
        onPointerUp={index === null ? undefined : endDrag}
        onLostPointerCapture={index === null ? undefined : endDrag}
        style={{
          ...rowBox,
          opacity: isDragged ? 0.4 : 1,
          cursor: index === null ? 'default' : isDragged ? 'grabbing' : 'grab',
          userSelect: 'none',
          touchAction: index === null ? undefined : 'none',
        }}
      >
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontSize: 13, color: 'var(--tx)' }}>{index === null ? zone + ' · here' : zone}</div>
          <div style={{ fontSize: 11.5, color: 'var(--tx3)', marginTop: 2 }}>
            {parts.date + (index !== null && offset ? ' · ' + offset : '')}
          </div>
          {own.map((a, i) => (
            <div key={i} style={{ fontSize: 11, marginTop: 3, color: a.fired ? 'var(--tx3)' : 'var(--warnDeep)' }}>
              {a.at + ' ' + (a.note || 'no note') + (a.fired ? ' · rang' : '')}
            </div>
          ))}
        </div>
        <div style={{ display: 'flex', alignItems: 'baseline', gap: 5 }}>
          <span data-testid="clock-time" style={{ fontFamily: monoFont, fontSize: 24, color: 'var(--tx)' }}>
            {parts.time}
          </span>
          {parts.suffix ? (
            <span data-testid="clock-suffix" style={{ fontFamily: monoFont, fontSize: 12, color: 'var(--tx3)' }}>
              {parts.suffix}
            </span>
          ) : null}
        </div>
        {index === null ? null : (
          <div data-control style={{ display: 'flex', gap: 2 }}>
            <button
              type="button"
              className="hov-bg3"
              title="Move up"
              style={iconButton}
              onClick={() => move(index, index - 1)}
            >
              ▲
            </button>
            <button
              type="button"
              className="hov-bg3"
              title="Move down"
              style={iconButton}
              onClick={() => move(index, index + 1)}
            >
              ▼
            </button>
            <button type="button" className="hov-bg3" title="Remove" style={iconButton} onClick={() => remove(zone)}>
              ×
            </button>
          </div>
        )}
      </div>
    );
  };

  return (
    <section data-lens="clock" aria-label="Time" style={{ padding: '20px 22px 40px' }}>
      <div style={{ maxWidth: 760, display: 'flex', flexDirection: 'column', gap: 28 }}>
        <div style={section}>
          <div style={sectionHead}>
            <span style={sectionTitle}>Clocks</span>
            <span style={{ fontSize: 11.5, color: 'var(--tx3)' }}>drag to reorder</span>
            <span style={{ flex: 1 }} />
            <Button
              small
              onClick={() => {
                setTwelve(!twelve);
                setSetting(clock12hKey, !twelve);
              }}
            >
              {twelve ? '12-hour' : '24-hour'}
            </Button>
          </div>
          {clockRow(local, null)}
          {shownClocks.map((zone, i) => clockRow(zone, i))}
          <div style={{ display: 'flex', gap: 8 }}>
            <input
              aria-label="Add a clock"
              list="ovra-zones"
              placeholder="Add a country or zone — Netherlands, Germany, Asia/Tokyo"
              spellCheck={false}
              value={zoneText}
              onChange={(e) => setZoneText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') addClock();
              }}
              style={{ ...toolFieldStyle, flex: 1, fontFamily: 'inherit', fontSize: 13 }}
            />
            <datalist id="ovra-zones">
              {countryZones.map(([country, zone]) => (
                <option key={country} value={country + ' · ' + zone} />
              ))}
              {supported.map((zone) => (
                <option key={zone} value={zone} />
              ))}
            </datalist>
            <Button tone="accent" onClick={addClock}>
              Add
            </Button>
          </div>
        </div>

        <div style={section}>
          <div style={sectionHead}>
            <span style={sectionTitle}>Stopwatch</span>
          </div>
          <div data-testid="stopwatch" style={{ fontFamily: monoFont, color: 'var(--tx)' }}>
            <span style={{ fontSize: 36 }}>{elapsed.main}</span>
            <span style={{ fontSize: 18, color: 'var(--tx2)' }}>{elapsed.hundredths}</span>
          </div>
          <div style={{ display: 'flex', gap: 8 }}>
            <Button tone="accent" onClick={startPause}>
              {running ? 'Pause' : 'Start'}
            </Button>
            <Button onClick={lap}>Lap</Button>
            <Button tone="ghost" onClick={() => setWatch(stoppedWatch)}>
              Reset
            </Button>
          </div>
          {watch.laps.length > 0 ? (
            <div
              data-testid="laps"
              style={{ maxHeight: 132, overflowY: 'auto', display: 'flex', flexDirection: 'column' }}
            >
              {watch.laps.map((ms, i) => (
                <div
                  key={watch.laps.length - i}
                  style={{ display: 'flex', gap: 14, padding: '3px 0', fontFamily: monoFont, fontSize: 12.5 }}
                >
                  <span style={{ width: 40, color: 'var(--tx3)' }}>{'#' + (watch.laps.length - i)}</span>
                  <span style={{ color: 'var(--tx)' }}>{formatLap(ms)}</span>
                </div>
              ))}
            </div>
          ) : null}
        </div>

        <div style={section}>
          <div style={sectionHead}>
            <span style={sectionTitle}>Alarms</span>
          </div>
          <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
            <input
              type="time"
              aria-label="Alarm time"
              value={alarmAt}
              onChange={(e) => setAlarmAt(e.target.value)}
              style={{ ...toolFieldStyle, fontSize: 13 }}
            />
            <input
              aria-label="Alarm note"
              placeholder="Note — what to remind you about"
              value={alarmNote}
              onChange={(e) => setAlarmNote(e.target.value)}
              style={{ ...toolFieldStyle, flex: '1 1 200px', fontFamily: 'inherit', fontSize: 13 }}
            />
            <select
              aria-label="Alarm zone"
              value={zoneChoices.includes(alarmZone) ? alarmZone : local}
              onChange={(e) => setAlarmZone(e.target.value)}
              style={{ ...toolFieldStyle, fontFamily: 'inherit', fontSize: 13 }}
            >
              {zoneChoices.map((z, i) => (
                <option key={z} value={z}>
                  {i === 0 ? z + ' · here' : z}
                </option>
              ))}
            </select>
            <Button tone="accent" onClick={addAlarm}>
              Add
            </Button>
          </div>
          {alarms.length === 0 ? (
            <div style={{ fontSize: 12.5, color: 'var(--tx3)' }}>No alarms set.</div>
          ) : (
            <div
              style={{ display: 'flex', flexDirection: 'column', border: '1px solid var(--line)', borderRadius: 12 }}
            >
              {alarms.map((a, i) => (
                <div
                  key={i}
                  data-alarm={i}
                  style={{
                    display: 'flex',
                    alignItems: 'center',
                    gap: 12,
                    padding: '9px 14px',
                    borderTop: i === 0 ? 'none' : '1px solid var(--line)',
                    fontSize: 12.5,
                  }}
                >
                  <span style={{ fontFamily: monoFont, fontSize: 14, color: a.fired ? 'var(--tx3)' : 'var(--tx)' }}>
                    {a.at}
                  </span>
                  <span style={{ color: 'var(--tx2)' }}>{isHere(a, local) ? 'here' : a.zone}</span>
                  <span style={{ flex: 1, minWidth: 0, color: 'var(--tx)' }}>{a.note}</span>
                  {a.fired ? <span style={{ color: 'var(--accText)' }}>rang</span> : null}
                  <button
                    type="button"
                    className="hov-bg3"
                    title="Remove"
                    style={iconButton}
                    onClick={() => desk.remove(i)}
                  >
                    ×
                  </button>
                </div>
              ))}
            </div>
          )}
          <div style={{ fontSize: 11.5, color: 'var(--tx3)' }}>
            Alarms ring while Ovra is running — they are not scheduled with Windows, so a closed Ovra stays quiet.
          </div>
        </div>
      </div>
    </section>
  );
}
