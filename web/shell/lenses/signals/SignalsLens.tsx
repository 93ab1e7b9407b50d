// The Signals lens: how much this machine moved over a chosen range, with the trend, the
// traffic chart, the week's rhythm by hour, the busiest ports, the traffic per account, the
// top applications or hosts, and the saved event stream. It only reads; the range goes to
// the live source, the retention button opens the Posture sheet.
import { memo, useMemo, useState, type CSSProperties, type ReactNode } from 'react';
import { retentionOption } from '../../../decisions/posture';
import type { AnalyticsRange } from '@ovra/protocol';
import type { ActivityEvent } from '../../live/activity';
import type { App, Pulse } from '../../live/records';
import { flagStyle } from '../../ui/flags';
import { formatBytes, formatCount, monoFont } from '../../ui/format';
import { pseudoCountryCodes } from '../../ui/places';
import { loopAnimation } from '../../ui/theme';
import {
  accountBars,
  busiestNote,
  changeColumn,
  chartHeight,
  chartModel,
  chartWidth,
  eventFilters,
  eventKindColors,
  filterEvents,
  halfTrend,
  heatCellColor,
  heatCellTitle,
  heatMax,
  portBars,
  topRows,
  totals,
  trendBadge,
  warnPorts,
  weekdayLabels,
  type EventFilter,
  type TopMode,
} from './compute';
import { signalsRanges, type SignalsBucket, type SignalsData } from '../../live/signals';

export interface SignalsLensProps {
  apps: readonly App[];
  pulse: Pulse;
  events: readonly ActivityEvent[];
  data: SignalsData;
  accent: string;
  retention: string;
  onRange: (range: AnalyticsRange) => void;
  onSettings: () => void;
}

const card: CSSProperties = {
  border: '1px solid var(--line)',
  borderRadius: 13,
  background: 'var(--bg2)',
  padding: '14px 16px',
  minWidth: 0,
};

const dim: CSSProperties = { color: 'var(--tx3)', fontSize: 11.5 };

export function SignalsLens({ apps, pulse, events, data, accent, retention, onRange, onSettings }: SignalsLensProps) {
  const [mode, setMode] = useState<TopMode>('apps');
  const [filter, setFilter] = useState<EventFilter>('all');
  const { down, up } = useMemo(() => totals(data.buckets), [data.buckets]);
  const trend = useMemo(() => halfTrend(data.buckets), [data.buckets]);
  const rangeLabel = signalsRanges.find(([k]) => k === data.range)?.[1] ?? '';

  return (
    <section
      data-lens="signals"
      aria-label="Signals"
      style={{ height: '100%', overflowY: 'auto', animation: 'lensIn .44s cubic-bezier(.2,.8,.2,1)' }}
    >
      <div style={{ padding: '22px 26px 30px', display: 'flex', flexDirection: 'column', gap: 16 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 14, flexWrap: 'wrap' }}>
          <Segmented label="Range" options={signalsRanges} value={data.range} onChange={onRange} />
          <span data-testid="signals-moved" style={{ fontSize: 12.5, color: 'var(--tx2)' }}>
            {formatBytes(down + up)} moved · <TrendBadge pct={trend} /> vs earlier in this window
          </span>
          <span style={{ flex: 1 }} />
          <span style={{ display: 'flex', alignItems: 'center', gap: 12, ...dim }}>
            <Legend color="var(--acc)">down</Legend>
            <Legend color="var(--tx2)">up</Legend>
          </span>
        </div>

        <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(150px, 1fr))', gap: 12 }}>
          <Tile caption="Downloaded" figure={formatBytes(down)} color="var(--accText)" edge="var(--acc)">
            <TrendBadge pct={trend} />
          </Tile>
          <Tile caption="Uploaded" figure={formatBytes(up)} color="var(--tx)" edge="var(--tx2)">
            <TrendBadge pct={trend} />
          </Tile>
          <Tile caption="Blocked" figure={formatCount(pulse.blockedCount)} color="var(--badDeep)" edge="var(--bad)">
            apps refused a rule
          </Tile>
          <Tile caption="Refused" figure={formatCount(data.refused)} color="var(--warnDeep)" edge="var(--warn)">
            attempts since start-up
          </Tile>
        </div>

        <div style={{ ...card, height: 216, padding: 0, position: 'relative', overflow: 'hidden' }}>
          <TrafficChart buckets={data.buckets} accent={accent} />
        </div>

        <div>
          <SectionHeader note={busiestNote(data.heat)}>Rhythm · by hour, over the last week</SectionHeader>
          <HeatMap heat={data.heat} accent={accent} />
        </div>

        <div style={{ display: 'grid', gridTemplateColumns: 'minmax(0,1.55fr) minmax(0,0.8fr)', gap: 16 }}>
          <div style={card}>
            <SectionHeader note={data.ports.length ? `${data.ports.length} destination ports` : 'nothing seen yet'}>
              Ports in use
            </SectionHeader>
            <PortList ports={data.ports} />
          </div>
          <div style={card}>
            <SectionHeader>By account</SectionHeader>
            <AccountList users={data.users} />
          </div>
        </div>

        <div style={card}>
          <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginBottom: 10, flexWrap: 'wrap' }}>
            <Segmented
              label="Top list"
              options={[
                ['apps', 'Applications'],
                ['hosts', 'Hosts'],
              ]}
              value={mode}
              onChange={setMode}
            />
            <span style={dim}>
              {mode === 'apps'
                ? `over the ${rangeLabel} · click a row in Apps for the full trail`
                : `busiest remote addresses · ${formatCount(apps.length)} apps seen in total`}
            </span>
          </div>
          <TopList data={data} mode={mode} />
        </div>

        <EventStream
          events={events}
          filter={filter}
          onFilter={setFilter}
          retention={retention}
          onSettings={onSettings}
        />
      </div>
    </section>
  );
}

function Legend({ color, children }: { color: string; children: ReactNode }) {
  return (
    <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6 }}>
      <span style={{ width: 14, height: 2, borderRadius: 2, background: color }} />
      {children}
    </span>
  );
}

/** A row of choices of which one is on. */
export function Segmented<K extends string>({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: ReadonlyArray<readonly [K, string]>;
  value: K;
  onChange: (key: K) => void;
}) {
  return (
    <div
      role="group"
      aria-label={label}
      style={{
        display: 'inline-flex',
        padding: 2,
        gap: 2,
        border: '1px solid var(--line)',
        borderRadius: 9,
        background: 'var(--bg2)',
      }}
    >
      {options.map(([key, text]) => {
        const on = key === value;
        return (
          <button
            key={key}
            type="button"
            aria-pressed={on}
            className={on ? undefined : 'hov-tx'}
            onClick={() => onChange(key)}
            style={{
              font: 'inherit',
              fontSize: 11.5,
              border: 'none',
              borderRadius: 7,
              padding: '5px 11px',
              cursor: 'pointer',
              background: on ? 'var(--bg3)' : 'transparent',
              color: on ? 'var(--tx)' : 'var(--tx3)',
              fontWeight: on ? 500 : 400,
            }}
          >
            {text}
          </button>
        );
      })}
    </div>
  );
}

export function TrendBadge({ pct }: { pct: number | null }) {
  const b = trendBadge(pct);
  return <span style={{ color: b.color, fontFamily: monoFont, fontSize: 11.5 }}>{b.text}</span>;
}

/** The small capitals of a section's title. */
const sectionTitle: CSSProperties = {
  fontSize: 10,
  letterSpacing: '.14em',
  textTransform: 'uppercase',
  color: 'var(--tx2)',
  fontFamily: monoFont,
  whiteSpace: 'nowrap',
};

export function SectionHeader({ children, note }: { children: ReactNode; note?: string }) {
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 10, marginBottom: 10 }}>
      <span style={sectionTitle}>{children}</span>
      {note !== undefined ? (
        <>
          <span style={{ flex: 1, height: 1, background: 'var(--line)' }} />
          <span style={{ ...dim, fontFamily: monoFont, whiteSpace: 'nowrap' }}>{note}</span>
        </>
      ) : null}
    </div>
  );
}

function Tile({
  caption,
  figure,
  color,
  edge,
  children,
}: {
  caption: string;
  figure: string;
  color: string;
  edge: string;
  children: ReactNode;
}) {
  return (
    <div role="group" aria-label={caption} style={{ ...card, borderTop: `2px solid ${edge}`, padding: '12px 14px' }}>
      <div style={{ ...dim, textTransform: 'uppercase', letterSpacing: '.12em', fontSize: 10 }}>{caption}</div>
      <div style={{ fontFamily: monoFont, fontSize: 22, color, margin: '6px 0 4px', whiteSpace: 'nowrap' }}>
        {figure}
      </div>
      <div style={dim}>{children}</div>
    </div>
  );
}

export const TrafficChart = memo(function TrafficChart({
  buckets,
  accent,
}: {
  buckets: readonly SignalsBucket[];
  accent: string;
}) {
  const model = useMemo(() => chartModel(buckets), [buckets]);
  if (!model) {
    return (
      <div
        style={{ height: '100%', display: 'flex', alignItems: 'center', justifyContent: 'center', color: 'var(--tx3)' }}
      >
        No stored history for this window yet.
      </div>
    );
  }
  return (
    <>
      <svg
        role="img"
        aria-label="Traffic over the range"
        viewBox={`0 0 ${chartWidth} ${chartHeight}`}
        preserveAspectRatio="none"
        style={{ position: 'absolute', inset: 0, width: '100%', height: '100%' }}
      >
        {model.grid.map((y) => (
          <line key={y} x1={0} x2={chartWidth} y1={y} y2={y} stroke="var(--line)" vectorEffect="non-scaling-stroke" />
        ))}
        <path d={model.areaPath} fill={accent} fillOpacity={0.14} stroke="none" />
        <path d={model.downPath} fill="none" stroke="var(--acc)" strokeWidth={1.5} vectorEffect="non-scaling-stroke" />
        <path d={model.upPath} fill="none" stroke="var(--tx2)" strokeWidth={1.2} vectorEffect="non-scaling-stroke" />
      </svg>
      <div
        style={{
          position: 'absolute',
          top: 8,
          left: 12,
          right: 12,
          display: 'flex',
          justifyContent: 'space-between',
          ...dim,
          fontFamily: monoFont,
          fontSize: 10.5,
          pointerEvents: 'none',
        }}
      >
        <span>{model.firstLabel}</span>
        <span>{model.peakText}</span>
        <span>{model.lastLabel}</span>
      </div>
    </>
  );
});

const HeatMap = memo(function HeatMap({ heat, accent }: { heat: SignalsData['heat']; accent: string }) {
  const max = heatMax(heat);
  return (
    <div
      role="table"
      aria-label="Traffic by weekday and hour"
      style={{ display: 'flex', flexDirection: 'column', gap: 3 }}
    >
      {heat.map((row, day) => (
        <div key={day} role="row" style={{ display: 'flex', alignItems: 'center', gap: 3 }}>
          <span style={{ width: 36, flexShrink: 0, ...dim, fontFamily: monoFont, fontSize: 10 }}>
            {weekdayLabels[day]!.toUpperCase()}
          </span>
          {row.map((bytes, hour) => (
            <span
              key={hour}
              role="cell"
              title={heatCellTitle(day, hour, bytes)}
              style={{ flex: 1, height: 16, borderRadius: 3, background: heatCellColor(bytes, max, accent) }}
            />
          ))}
        </div>
      ))}
      <div
        style={{
          display: 'flex',
          justifyContent: 'space-between',
          marginLeft: 39,
          ...dim,
          fontFamily: monoFont,
          fontSize: 10,
        }}
      >
        {['00', '06', '12', '18', '23'].map((h) => (
          <span key={h}>{h}</span>
        ))}
      </div>
    </div>
  );
});

function Bar({ pct, color }: { pct: number; color: string }) {
  return (
    <div style={{ height: 3, borderRadius: 2, background: 'var(--line)', overflow: 'hidden' }}>
      <div style={{ width: `${pct}%`, height: '100%', borderRadius: 2, background: color }} />
    </div>
  );
}

const PortList = memo(function PortList({ ports }: { ports: SignalsData['ports'] }) {
  const bars = portBars(ports);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      {ports.map((p, i) => {
        const color = warnPorts.has(p.port) ? 'var(--warn)' : 'var(--acc)';
        return (
          <div
            key={`${p.port}-${i}`}
            data-port={p.port}
            style={{
              display: 'grid',
              gridTemplateColumns: '56px 110px minmax(0,1fr) 72px',
              alignItems: 'center',
              gap: 10,
            }}
          >
            <span style={{ fontFamily: monoFont, color }}>{p.port}</span>
            <span
              style={{
                color: 'var(--tx2)',
                fontSize: 12,
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                whiteSpace: 'nowrap',
              }}
            >
              {p.svc}
            </span>
            <Bar pct={bars[i]!} color={color} />
            <span style={{ fontFamily: monoFont, fontSize: 11.5, color: 'var(--tx2)', textAlign: 'right' }}>
              {formatBytes(p.bytes)}
            </span>
          </div>
        );
      })}
    </div>
  );
});

const AccountList = memo(function AccountList({ users }: { users: SignalsData['users'] }) {
  const bars = accountBars(users);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      {users.map((u, i) => (
        <div key={`${u.name}-${i}`} style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
          <span
            aria-hidden
            style={{
              width: 24,
              height: 24,
              borderRadius: 7,
              background: 'var(--bg3)',
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
              fontSize: 11.5,
              color: 'var(--tx)',
              flexShrink: 0,
            }}
          >
            {u.initial}
          </span>
          <span style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 4 }}>
            <span style={{ fontSize: 12.5, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
              {u.name}
            </span>
            <Bar pct={bars[i]!} color="var(--acc)" />
          </span>
          <span style={{ fontFamily: monoFont, fontSize: 11.5, color: 'var(--tx2)' }}>{formatBytes(u.bytes)}</span>
        </div>
      ))}
    </div>
  );
});

const TopList = memo(function TopList({ data, mode }: { data: SignalsData; mode: TopMode }) {
  const rows = useMemo(() => topRows(data, mode), [data, mode]);
  return (
    <div
      role="list"
      aria-label={mode === 'apps' ? 'Top applications' : 'Top hosts'}
      style={{ display: 'flex', flexDirection: 'column' }}
    >
      {rows.map((r, i) => {
        const change = changeColumn(r.bytes, r.prior);
        return (
          <div
            key={`${r.label}-${i}`}
            role="listitem"
            className="hov-bg2"
            style={{
              display: 'grid',
              gridTemplateColumns:
                mode === 'hosts'
                  ? '26px 22px minmax(0,1fr) 64px minmax(60px,0.6fr) 72px'
                  : '26px minmax(0,1fr) 64px minmax(60px,0.6fr) 72px',
              alignItems: 'center',
              gap: 10,
              padding: '7px 6px',
              borderRadius: 7,
            }}
          >
            <span style={{ fontFamily: monoFont, fontSize: 11, color: 'var(--tx3)' }}>
              {String(i + 1).padStart(2, '0')}
            </span>
            {mode === 'hosts' ? (
              <span data-flag-cell>
                {r.code && !pseudoCountryCodes.has(r.code) ? (
                  <span style={{ display: 'block', ...flagStyle(r.code) }} />
                ) : null}
              </span>
            ) : null}
            <span
              style={{
                fontFamily: mode === 'hosts' ? monoFont : undefined,
                fontSize: 12.5,
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                whiteSpace: 'nowrap',
              }}
            >
              {r.label}
            </span>
            <span data-change style={{ fontFamily: monoFont, fontSize: 11, color: change.color, textAlign: 'right' }}>
              {change.text}
            </span>
            <Bar pct={r.bar} color="var(--acc)" />
            <span style={{ fontFamily: monoFont, fontSize: 11.5, color: 'var(--tx2)', textAlign: 'right' }}>
              {formatBytes(r.bytes)}
            </span>
          </div>
        );
      })}
    </div>
  );
});

const EventStream = memo(function EventStream({
  events,
  filter,
  onFilter,
  retention,
  onSettings,
}: {
  events: readonly ActivityEvent[];
  filter: EventFilter;
  onFilter: (f: EventFilter) => void;
  retention: string;
  onSettings: () => void;
}) {
  const shown = useMemo(() => filterEvents(events, filter), [events, filter]);
  return (
    <div style={card}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 10, marginBottom: 10, flexWrap: 'wrap' }}>
        <span
          aria-hidden
          style={{
            width: 7,
            height: 7,
            borderRadius: 99,
            background: 'var(--acc)',
            animation: loopAnimation('breathe', 2.4),
          }}
        />
        <span style={sectionTitle}>Event stream</span>
        <span style={{ flex: 1, minWidth: 20, height: 1, background: 'var(--line)' }} />
        <span style={dim}>saved observations · newest first</span>
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginBottom: 10, flexWrap: 'wrap' }}>
        <Segmented label="Event filter" options={eventFilters} value={filter} onChange={onFilter} />
        <span data-testid="event-count" style={{ ...dim, fontFamily: monoFont }}>
          {formatCount(events.length)} events · showing {shown.length}
        </span>
        <span style={{ flex: 1 }} />
        <button
          type="button"
          onClick={onSettings}
          className="hov-tx-bg3"
          style={{
            font: 'inherit',
            fontSize: 11.5,
            color: 'var(--tx2)',
            background: 'transparent',
            border: '1px solid var(--line)',
            borderRadius: 8,
            padding: '5px 10px',
            cursor: 'pointer',
          }}
        >
          Retention: {retentionOption(retention)[1]}
        </button>
      </div>
      {shown.length === 0 ? (
        <div style={{ ...dim, padding: '10px 0' }}>
          Nothing yet. Events appear as apps start talking, get a verdict, or are refused.
        </div>
      ) : (
        <div role="list" aria-label="Events" style={{ display: 'flex', flexDirection: 'column' }}>
          {shown.map((e, i) => (
            <div
              key={i}
              role="listitem"
              style={{
                display: 'grid',
                gridTemplateColumns: '64px 70px minmax(0,1fr) minmax(0,0.7fr)',
                gap: 10,
                alignItems: 'baseline',
                padding: '5px 0',
                borderTop: i ? '1px solid var(--line)' : undefined,
              }}
            >
              <span style={{ fontFamily: monoFont, fontSize: 11, color: 'var(--tx3)' }}>{e.t}</span>
              <span
                style={{
                  fontFamily: monoFont,
                  fontSize: 10,
                  letterSpacing: '.08em',
                  color: eventKindColors[e.kind] ?? 'var(--tx2)',
                }}
              >
                {String(e.kind).toUpperCase()}
              </span>
              <span style={{ fontSize: 12.5, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
                {e.text}
              </span>
              <span style={{ ...dim, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
                {e.meta}
              </span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
});
