// The Reach view: ribbons from the busiest applications ("on this machine") to the places
// they talk to ("reaching"). A ribbon's thickness follows the app's bytes; blocked apps
// are red. Hovering an app or a place lights its ribbons and dims the rest.
import { useMemo, useState, type CSSProperties } from 'react';
import { AppIcon } from '../../../shell/ui/AppIcon';
import { flagStyle } from '../../../shell/ui/flags';
import { formatBytes, monoFont } from '../../../shell/ui/format';
import type { Theme } from '../../../shell/ui/theme';
import type { FamilyEntry, SortMode } from './lensRules';
import { placeName, pseudoCodeBox, pseudoCountryCodes } from '../../../shell/ui/places';
import { bandPath, reachLayout, reachRowHeight, reachSummary } from './reachRules';
import { sectionTitle } from './TrafficScore';

export interface ReachViewProps {
  apps: readonly FamilyEntry[];
  theme: Theme;
  sort: SortMode;
  onOpen: (id: string) => void;
}

const dimmed = 0.35;
const caption: CSSProperties = { fontFamily: monoFont, fontSize: 9.5, color: 'var(--tx3)', letterSpacing: '.06em' };

/** The 4 x 16 px stripe at the inner edge of an app row and of a place row. */
function Stripe({ colour }: { colour: string }) {
  return <span style={{ width: 4, height: 16, borderRadius: 2, flexShrink: 0, background: colour }} />;
}

function PlaceMark({ code }: { code: string }) {
  if (pseudoCountryCodes.has(code)) {
    return (
      <span
        style={{
          width: 18,
          height: 12,
          flexShrink: 0,
          border: '1px solid var(--line2)',
          borderRadius: 2,
          fontFamily: monoFont,
          fontSize: 7,
          lineHeight: '10px',
          textAlign: 'center',
          color: 'var(--tx2)',
        }}
      >
        {pseudoCodeBox(code)}
      </span>
    );
  }
  return <span style={flagStyle(code, 18, 12)} />;
}

export function ReachView({ apps, theme, sort, onOpen }: ReachViewProps) {
  const layout = useMemo(() => reachLayout(apps, sort), [apps, sort]);
  const [hoverApp, setHoverApp] = useState<string | null>(null);
  const [hoverPlace, setHoverPlace] = useState<string | null>(null);
  const nothing = hoverApp === null && hoverPlace === null;

  return (
    <div data-view-kind="reach" style={{ padding: '6px 18px 24px' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, margin: '8px 0 10px' }}>
        <span style={sectionTitle}>Reach</span>
        <span style={{ flex: 1, height: 1, background: 'var(--line)' }} />
        <span style={{ fontSize: 11, color: 'var(--tx3)', whiteSpace: 'nowrap' }}>
          who talks where · hover a name or a place
        </span>
      </div>
      {apps.length === 0 ? (
        <div style={{ padding: '60px 0', textAlign: 'center', color: 'var(--tx3)' }}>Nothing matches that filter.</div>
      ) : (
        <>
          <div style={{ display: 'flex', justifyContent: 'space-between', marginBottom: 6 }}>
            <span style={caption}>on this machine</span>
            <span style={caption}>reaching</span>
          </div>
          <div style={{ display: 'flex', height: layout.height }}>
            <div style={{ width: 236, flexShrink: 0 }}>
              {layout.apps.map(({ entry, places }) => {
                const blocked = entry.verdict === 'blocked';
                const silent = !blocked && entry.down + entry.up === 0;
                const full = nothing || hoverApp === entry.id || (hoverPlace !== null && places.includes(hoverPlace));
                return (
                  <div
                    key={entry.id}
                    data-reach-app={entry.id}
                    onClick={() => onOpen(entry.id)}
                    onMouseEnter={() => setHoverApp(entry.id)}
                    onMouseLeave={() => setHoverApp(null)}
                    style={{
                      height: reachRowHeight,
                      display: 'flex',
                      alignItems: 'center',
                      gap: 8,
                      paddingRight: 8,
                      cursor: 'pointer',
                      opacity: full ? 1 : dimmed,
                      transition: 'opacity .18s',
                    }}
                  >
                    <AppIcon
                      name={entry.name}
                      path={entry.path}
                      theme={theme}
                      size={19}
                      radius={6}
                      fontSize={9.5}
                      blocked={blocked}
                    />
                    <span
                      style={{
                        flex: 1,
                        minWidth: 0,
                        fontSize: 12,
                        color: blocked ? 'var(--tx2)' : 'var(--tx)',
                        whiteSpace: 'nowrap',
                        overflow: 'hidden',
                        textOverflow: 'ellipsis',
                      }}
                    >
                      {entry.name}
                    </span>
                    <span style={{ fontFamily: monoFont, fontSize: 10.5, color: 'var(--tx3)' }}>
                      {formatBytes(entry.total)}
                    </span>
                    <Stripe colour={blocked ? 'var(--badDeep)' : silent ? 'var(--line2)' : 'var(--acc)'} />
                  </div>
                );
              })}
            </div>
            <svg
              viewBox={`0 0 100 ${layout.height}`}
              preserveAspectRatio="none"
              aria-hidden="true"
              style={{ flex: 1, minWidth: 200, height: layout.height, display: 'block' }}
            >
              {layout.bands.map((b) => {
                const a = layout.apps[b.app]!;
                const blocked = a.entry.verdict === 'blocked';
                const lit = nothing || hoverApp === a.entry.id || hoverPlace === b.place;
                return (
                  <path
                    key={`${a.entry.id} ${b.place}`}
                    d={bandPath(b)}
                    fill={blocked ? 'var(--badDeep)' : 'var(--acc)'}
                    opacity={lit ? (blocked ? 0.34 : 0.2) : 0.04}
                    style={{ transition: 'opacity .18s' }}
                  />
                );
              })}
            </svg>
            <div style={{ width: 246, flexShrink: 0 }}>
              {layout.places.map((p) => {
                const hovered = hoverPlace === p.code;
                return (
                  <div
                    key={p.code}
                    data-reach-place={p.code}
                    onMouseEnter={() => setHoverPlace(p.code)}
                    onMouseLeave={() => setHoverPlace(null)}
                    style={{
                      height: p.rowHeight,
                      display: 'flex',
                      alignItems: 'center',
                      gap: 8,
                      paddingLeft: 8,
                      borderRadius: 6,
                      background: hovered ? 'var(--rowHover)' : undefined,
                      opacity: hoverPlace !== null && !hovered ? dimmed : 1,
                      transition: 'opacity .18s',
                      overflow: 'hidden',
                    }}
                  >
                    <Stripe colour={hovered ? 'var(--accText)' : 'var(--line2)'} />
                    <PlaceMark code={p.code} />
                    <span
                      style={{
                        flex: 1,
                        minWidth: 0,
                        fontSize: 12,
                        whiteSpace: 'nowrap',
                        overflow: 'hidden',
                        textOverflow: 'ellipsis',
                      }}
                    >
                      {placeName(p.code)}
                    </span>
                    <span style={{ fontFamily: monoFont, fontSize: 10.5, color: 'var(--tx3)' }}>
                      {formatBytes(Math.round(p.volume))}
                    </span>
                  </div>
                );
              })}
            </div>
          </div>
        </>
      )}
      <div
        style={{
          display: 'flex',
          flexWrap: 'wrap',
          alignItems: 'center',
          gap: 14,
          marginTop: 14,
          paddingTop: 10,
          borderTop: '1px solid var(--line)',
          fontSize: 11,
          color: 'var(--tx3)',
        }}
      >
        <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6 }}>
          <span style={{ width: 12, height: 6, borderRadius: 2, background: 'var(--acc)', opacity: 0.6 }} />
          allowed · thickness is volume
        </span>
        <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6 }}>
          <span style={{ width: 12, height: 6, borderRadius: 2, background: 'var(--badDeep)', opacity: 0.7 }} />
          blocked, still attempting
        </span>
        <span style={{ flex: 1 }} />
        <span data-testid="reach-summary" style={{ fontFamily: monoFont, fontSize: 10.5 }}>
          {reachSummary(layout)}
        </span>
      </div>
    </div>
  );
}
