// The Orbit lens: where this machine's traffic goes, as a polar plot around the home point
// (distance on a log scale outwards, compass bearing as the direction, north up), with a
// side panel listing every country by volume and a card for the one selected.
import { memo, useMemo, useState, type CSSProperties } from 'react';
import type { GeoData } from '../../live/source';
import { flagStyle } from '../../ui/flags';
import { formatBytes, monoFont } from '../../ui/format';
import { hexToRgba } from '../../ui/theme';
import {
  centre,
  formatDistance,
  listBar,
  orbitModel,
  orbitRadius,
  orbitRings,
  placeCountries,
  viewSize,
  type OrbitRow,
} from './geometry';

export interface OrbitLensProps {
  data: GeoData;
  accent: string;
}

const caps: CSSProperties = { fontSize: 10, letterSpacing: '.16em', textTransform: 'uppercase', fontFamily: monoFont };

/** Drawn again only when the countries or the accent change. */
export const OrbitLens = memo(function OrbitLens({ data, accent }: OrbitLensProps) {
  const [selected, setSelected] = useState<string | null>(null);
  const model = useMemo(() => orbitModel(data), [data]);
  const placed = useMemo(() => placeCountries(model.abroad, model.scale, selected, accent), [model, selected, accent]);
  const toggle = (code: string) => setSelected((s) => (s === code ? null : code));
  const card = selected === null ? undefined : model.rows.find((r) => r.code === selected);

  return (
    <section
      data-lens="orbit"
      aria-label="Orbit"
      style={{ height: '100%', display: 'flex', minHeight: 0, animation: 'lensIn .44s cubic-bezier(.2,.8,.2,1)' }}
    >
      <div style={{ flex: 1, minWidth: 0, position: 'relative' }}>
        <div style={{ position: 'absolute', top: 18, left: 22, zIndex: 1 }}>
          <div style={{ ...caps, color: 'var(--tx2)' }}>Orbit · live</div>
          <div data-testid="orbit-summary" style={{ marginTop: 6, fontSize: 12, color: 'var(--tx3)' }}>
            {model.rows.length === 0
              ? 'No destinations seen yet'
              : `${model.abroad.length} abroad` +
                (model.homeVolume > 0 ? ` · ${formatBytes(model.homeVolume)} at home` : '') +
                ' · ring = distance, size = volume'}
          </div>
        </div>
        <svg
          role="img"
          aria-label="Where traffic goes from this machine"
          viewBox={`0 0 ${viewSize} ${viewSize}`}
          preserveAspectRatio="xMidYMid meet"
          style={{ position: 'absolute', inset: 0, width: '100%', height: '100%' }}
        >
          {orbitRings.map((km) => (
            <circle key={km} cx={centre} cy={centre} r={orbitRadius(km)} fill="none" stroke="var(--line)" />
          ))}
          {placed.map((p, i) => (
            <path
              key={`arc-${i}`}
              d={p.arcPath}
              fill="none"
              stroke={p.arcStroke}
              strokeWidth={p.arcWidth}
              opacity={p.arcOpacity}
              strokeDasharray="7 9"
              style={{ animation: 'dashdrift 2.4s linear infinite' }}
            />
          ))}
          {placed.map((p, i) => (
            <circle
              key={`dot-${i}`}
              data-code={p.code}
              role="button"
              aria-label={p.code}
              cx={p.x}
              cy={p.y}
              r={p.dotR}
              fill={p.dotFill}
              opacity={0.92}
              style={{ cursor: 'pointer' }}
              onClick={() => toggle(p.code)}
            />
          ))}
          {placed.map((p, i) =>
            p.label ? (
              <text
                key={`label-${i}`}
                data-label={p.code}
                x={p.label.x}
                y={p.label.y}
                textAnchor={p.label.anchor}
                fill={p.label.color}
                fontFamily={monoFont}
                fontSize={10}
                style={{ pointerEvents: 'none' }}
              >
                {p.code}
              </text>
            ) : null,
          )}
          <circle cx={centre} cy={centre} r={26} fill="var(--accSoft)" />
          <circle cx={centre} cy={centre} r={7} fill="var(--acc)" />
          <text
            x={centre}
            y={352}
            textAnchor="middle"
            fill="var(--tx2)"
            fontFamily={monoFont}
            fontSize={11}
            letterSpacing="0.2em"
          >
            {model.homeCode ?? 'YOU'}
          </text>
        </svg>
        <div
          style={{
            position: 'absolute',
            left: 22,
            bottom: 16,
            display: 'flex',
            gap: 14,
            color: 'var(--tx3)',
            fontFamily: monoFont,
            fontSize: 10.5,
          }}
        >
          {orbitRings.map((km) => (
            <span key={km}>{formatDistance(km)}</span>
          ))}
        </div>
      </div>

      <aside
        aria-label="Destinations"
        style={{
          width: 318,
          flexShrink: 0,
          borderLeft: '1px solid var(--line)',
          display: 'flex',
          flexDirection: 'column',
          minHeight: 0,
          padding: '18px 16px 12px',
        }}
      >
        {card ? <DetailCard row={card} onClose={() => setSelected(null)} /> : null}
        <div style={{ ...caps, color: 'var(--tx2)', margin: '4px 0 10px' }}>Where traffic goes</div>
        <div
          role="list"
          style={{ flex: 1, minHeight: 0, overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 2 }}
        >
          {model.rows.map((r, i) => {
            const isSel = r.code === selected;
            return (
              <div
                key={`${r.code}-${i}`}
                role="listitem"
                data-code={r.code}
                aria-current={isSel || undefined}
                className="hov-row"
                onClick={() => toggle(r.code)}
                style={{
                  display: 'flex',
                  alignItems: 'center',
                  gap: 9,
                  padding: '7px 8px',
                  borderRadius: 8,
                  cursor: 'pointer',
                  opacity: selected !== null && !isSel ? 0.42 : 1,
                  background: isSel ? 'var(--bg2)' : undefined,
                }}
              >
                <span style={flagStyle(r.code)} />
                <span style={{ fontFamily: monoFont, fontSize: 11, color: 'var(--tx2)', width: 22 }}>{r.code}</span>
                <span style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 4 }}>
                  <span style={{ fontSize: 12.5, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
                    {r.name}
                  </span>
                  <span style={{ height: 3, borderRadius: 2, background: 'var(--line)', overflow: 'hidden' }}>
                    <span
                      data-bar
                      style={{
                        display: 'block',
                        height: '100%',
                        width: `${listBar(r.bytes, model.scale)}%`,
                        background: isSel ? 'var(--acc)' : hexToRgba(accent, 0.55),
                      }}
                    />
                  </span>
                </span>
                <span style={{ fontFamily: monoFont, fontSize: 11.5, color: 'var(--tx2)' }}>
                  {formatBytes(r.bytes)}
                </span>
              </div>
            );
          })}
        </div>
      </aside>
    </section>
  );
});

function DetailCard({ row, onClose }: { row: OrbitRow; onClose: () => void }) {
  return (
    <div
      role="group"
      aria-label={`${row.code} details`}
      style={{
        border: '1px solid var(--line)',
        borderRadius: 12,
        background: 'var(--bg2)',
        padding: '12px 14px',
        marginBottom: 14,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <span style={flagStyle(row.code, 20, 14)} />
        <span style={{ fontFamily: monoFont, fontSize: 12, color: 'var(--tx2)' }}>{row.code}</span>
        <span
          style={{
            flex: 1,
            minWidth: 0,
            fontSize: 14,
            fontWeight: 500,
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            whiteSpace: 'nowrap',
          }}
        >
          {row.name}
        </span>
        <button
          type="button"
          aria-label="Clear selection"
          onClick={onClose}
          className="hov-tx"
          style={{
            font: 'inherit',
            fontSize: 16,
            lineHeight: 1,
            border: 'none',
            background: 'transparent',
            color: 'var(--tx3)',
            cursor: 'pointer',
          }}
        >
          ×
        </button>
      </div>
      <div style={{ display: 'flex', gap: 10, marginTop: 12 }}>
        <OrbitStat k="Volume" v={formatBytes(row.bytes)} />
        <OrbitStat k="Distance" v={formatDistance(row.km)} />
        <OrbitStat k="Hosts" v={String(row.connections)} />
      </div>
    </div>
  );
}

export function OrbitStat({ k, v }: { k: string; v: string }) {
  return (
    <div style={{ flex: 1, minWidth: 0 }}>
      <div style={{ ...caps, fontSize: 9.5, color: 'var(--tx3)' }}>{k}</div>
      <div style={{ fontFamily: monoFont, fontSize: 15, marginTop: 4 }}>{v}</div>
    </div>
  );
}
