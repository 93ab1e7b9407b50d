// The Traffic score: one row an application, with its name, a strip of activity bars, its
// live rates and its total bytes. The bars move on by one bar per poll. Rows are drawn
// only near the visible part of the lens, and a glyph recomputes its path only while it
// lies within 160 px of the visible area, so a long list costs no more than the rows on
// screen.
import {
  createContext,
  memo,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent as ReactMouseEvent,
  type RefObject,
} from 'react';
import { AppIcon } from '../../../shell/ui/AppIcon';
import { formatBytes, formatCount, formatKbps, monoFont } from '../../../shell/ui/format';
import { IpBlockList } from '../../../shell/ui/IpBlockList';
import { hexToRgba, type Theme } from '../../../shell/ui/theme';
import { viewOrder, type FamilyEntry, type SortMode } from './lensRules';
import {
  activityClass,
  activityClasses,
  activityGlyph,
  axisFraction,
  axisLabel,
  clampNameWidth,
  classLabel,
  nameWidthKey,
  peakRate,
  storedNameWidth,
  stripLead,
  stripTrail,
} from './scoreRules';

export const scoreRowHeight = 40;
/** Rows drawn beyond the visible area, above and below (in px). */
const overscanPx = 320;
const glyphMarginPx = 160;

// ------------------------------------------------------------------------ glyphs

/** Which glyphs lie near the visible area, as an intersection observer reports them. */
export class GlyphWatch {
  private readonly io: IntersectionObserver | null;
  private readonly near_ = new WeakMap<Element, boolean>();

  constructor(root: Element | null, observe = true) {
    this.io =
      observe && typeof IntersectionObserver !== 'undefined'
        ? new IntersectionObserver(
            (entries) => {
              for (const e of entries) this.near_.set(e.target, e.isIntersecting);
            },
            { root, rootMargin: `${glyphMarginPx}px 0px` },
          )
        : null;
  }

  watch(el: Element): () => void {
    this.io?.observe(el);
    return () => {
      this.io?.unobserve(el);
      this.near_.delete(el);
    };
  }

  /** Without an observer, or before it reported, a glyph counts as near. */
  near(el: Element | null): boolean {
    if (!this.io || !el) return true;
    return this.near_.get(el) ?? true;
  }

  disconnect(): void {
    this.io?.disconnect();
  }
}

const GlyphWatchContext = createContext(new GlyphWatch(null, false));
/**
 * The poll counter, handed to the glyphs alone: a new poll draws the glyphs again while a
 * row whose app did not change is not drawn again.
 */
const TickContext = createContext(0);

export interface ActivityGlyphProps {
  app: FamilyEntry;
  /** The poll counter; by default the one the Traffic score hands down. */
  tick?: number;
  grate: number;
  fill: string;
  style?: CSSProperties;
}

/** The glyph's path, recomputed on a draw only while the glyph is near the visible area. */
export function ActivityGlyph({ app, tick: given, grate, fill, style }: ActivityGlyphProps) {
  const watch = useContext(GlyphWatchContext);
  const handed = useContext(TickContext);
  const tick = given ?? handed;
  const ref = useRef<SVGSVGElement>(null);
  const path = useRef<string | null>(null);
  // A row's element may show another app after the order moved: that app's bars are drawn.
  const drawn = useRef<string | null>(null);
  if (path.current === null || drawn.current !== app.id || watch.near(ref.current)) {
    path.current = activityGlyph(app, tick, grate);
    drawn.current = app.id;
  }
  useEffect(() => (ref.current ? watch.watch(ref.current) : undefined), [watch]);
  return (
    <svg ref={ref} viewBox="0 0 100 10" preserveAspectRatio="none" aria-hidden="true" style={style}>
      <path d={path.current} fill={fill} />
    </svg>
  );
}

// ------------------------------------------------------------------------ rows

const stripMask = 'linear-gradient(to right, transparent 0, #000 46px)';

// The rows' styles are shared objects: a row drawn again with another app or another tick
// leaves every unchanged style alone (nothing to compare, nothing to set).
const rowBase: CSSProperties = {
  position: 'relative',
  height: scoreRowHeight,
  display: 'flex',
  alignItems: 'center',
  gap: 12,
  paddingRight: 12,
  cursor: 'pointer',
  borderRadius: 8,
};
const rowStyles = { plain: rowBase, open: { ...rowBase, background: 'var(--bg2)' } };
const stripeBase: CSSProperties = { width: 3, height: 24, borderRadius: 2, flexShrink: 0 };
const stripes = {
  blocked: { ...stripeBase, background: 'var(--badDeep)' },
  silent: { ...stripeBase, background: 'var(--line2)' },
  live: { ...stripeBase, background: 'var(--acc)' },
};
const firstLine: CSSProperties = { display: 'flex', alignItems: 'center', gap: 6, minWidth: 0 };
const nameBase: CSSProperties = {
  fontSize: 12.5,
  fontWeight: 500,
  whiteSpace: 'nowrap',
  overflow: 'hidden',
  textOverflow: 'ellipsis',
  minWidth: 0,
};
const names = { dim: { ...nameBase, color: 'var(--tx2)' }, bright: { ...nameBase, color: 'var(--tx)' } };
const restrictedChip: CSSProperties = {
  flexShrink: 0,
  border: '1px solid rgba(255,111,97,.35)',
  borderRadius: 5,
  background: 'rgba(255,111,97,.08)',
  color: 'var(--badDeep)',
  fontFamily: monoFont,
  fontSize: 9.5,
  padding: '1px 5px',
  cursor: 'pointer',
  whiteSpace: 'nowrap',
};
const secondLine = new Map(
  activityClasses.map(([, , colour]) => [
    colour,
    {
      fontSize: 10.5,
      color: colour,
      marginTop: 2,
      whiteSpace: 'nowrap',
      overflow: 'hidden',
      textOverflow: 'ellipsis',
    } as CSSProperties,
  ]),
);
const spacer: CSSProperties = { flex: 1 };
const rateLine = {
  bad: { color: 'var(--badDeep)' },
  dim: { color: 'var(--tx3)' },
  small: { color: 'var(--tx3)', fontSize: 9.5 },
  down: { color: 'var(--tx)' },
  up: { color: 'var(--tx2)' },
};
const totalColumn: CSSProperties = {
  width: 58,
  flexShrink: 0,
  textAlign: 'right',
  fontFamily: monoFont,
  fontSize: 11.5,
  color: 'var(--tx2)',
};

/** The styles that follow the name column's width. */
function columnStyles(nameW: number): { glyph: CSSProperties; name: CSSProperties } {
  return {
    glyph: {
      position: 'absolute',
      left: stripLead + nameW,
      top: 8,
      height: 24,
      width: `calc(100% - ${stripLead + nameW + stripTrail}px)`,
      maskImage: stripMask,
      WebkitMaskImage: stripMask,
      pointerEvents: 'none',
    },
    name: { width: nameW, flexShrink: 0, minWidth: 0 },
  };
}

interface RowProps {
  entry: FamilyEntry;
  grate: number;
  columns: ReturnType<typeof columnStyles>;
  accent: string;
  theme: Theme;
  isOpen: boolean;
  unfolded: boolean;
  onOpen: (id: string) => void;
  onFold: (id: string) => void;
}

const ScoreRow = memo(function ScoreRow({
  entry,
  grate,
  columns,
  accent,
  theme,
  isOpen,
  unfolded,
  onOpen,
  onFold,
}: RowProps) {
  const blocked = entry.verdict === 'blocked';
  const silent = !blocked && entry.down + entry.up === 0;
  const klass = activityClass(entry);
  const cls = classLabel(klass);
  const fill = blocked ? hexToRgba('#ff6f61', 0.62) : silent ? hexToRgba('#8b939c', 0.34) : hexToRgba(accent, 0.78);
  const restricted = entry.restrictedIpAddresses.length || entry.restrictedIps;
  return (
    <div
      data-app={entry.id}
      onClick={() => onOpen(entry.id)}
      className="hov-row"
      style={isOpen ? rowStyles.open : rowStyles.plain}
    >
      <ActivityGlyph app={entry} grate={grate} fill={fill} style={columns.glyph} />
      <span style={blocked ? stripes.blocked : silent ? stripes.silent : stripes.live} />
      <AppIcon name={entry.name} path={entry.path} theme={theme} size={24} radius={7} fontSize={11} blocked={blocked} />
      <div style={columns.name}>
        <div style={firstLine}>
          <span style={blocked || silent ? names.dim : names.bright}>{entry.name}</span>
          {restricted !== 0 ? (
            <button
              type="button"
              aria-label={`Show restricted IPs for ${entry.name}`}
              aria-expanded={unfolded}
              onClick={(e) => {
                e.stopPropagation();
                onFold(entry.id);
              }}
              className="hov-block"
              style={restrictedChip}
            >
              IP restricted · {restricted}
            </button>
          ) : null}
          {entry.system ? <span style={systemTag}>system</span> : null}
        </div>
        <div style={secondLine.get(cls.colour)}>
          {cls.label}
          {klass === 'past' ? ` ${entry.since}` : ''}
          {(entry.builds ?? 1) > 1 ? ` · ${entry.builds} builds` : ''}
        </div>
      </div>
      <span style={spacer} />
      <div style={rateColumn}>
        {blocked ? (
          <>
            <div style={rateLine.bad}>{formatCount(entry.blockedHits)}</div>
            <div style={rateLine.small}>attempts refused</div>
          </>
        ) : silent ? (
          <>
            <div style={rateLine.dim}>silent</div>
            <div style={rateLine.small}>last seen {entry.since}</div>
          </>
        ) : (
          <>
            <div style={rateLine.down}>↓ {formatKbps(entry.down)}</div>
            <div style={rateLine.up}>↑ {formatKbps(entry.up)}</div>
          </>
        )}
      </div>
      <div style={totalColumn}>{entry.total === 0 ? '—' : formatBytes(entry.total)}</div>
    </div>
  );
});

// Each line keeps to one line and, when too long, runs out to the left over the strip.
const rateColumn: CSSProperties = {
  width: 96,
  flexShrink: 0,
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'flex-end',
  whiteSpace: 'nowrap',
  fontFamily: monoFont,
  fontSize: 11,
  lineHeight: 1.35,
};

// ------------------------------------------------------------------------ the drawn window

/** The index of the row at a height within the list, given one row grown by `extra`. */
function rowAt(y: number, unfolded: number, extra: number): number {
  if (unfolded < 0 || y < (unfolded + 1) * scoreRowHeight) return Math.floor(y / scoreRowHeight);
  return unfolded + 1 + Math.floor((y - (unfolded + 1) * scoreRowHeight - extra) / scoreRowHeight);
}

function rowTop(i: number, unfolded: number, extra: number): number {
  return i * scoreRowHeight + (unfolded >= 0 && unfolded < i ? extra : 0);
}

/** The rows [first, last) near the visible part of the scrolling element. */
function useRowWindow(
  root: RefObject<HTMLElement | null> | undefined,
  list: RefObject<HTMLDivElement | null>,
  count: number,
  unfolded: number,
  extra: number,
): [number, number] {
  const [win, setWin] = useState<[number, number]>([0, Math.min(count, 40)]);
  const measure = useCallback(() => {
    const r = root?.current;
    const l = list.current;
    let next: [number, number];
    if (!r || !l) {
      next = [0, count];
    } else {
      const listTop = l.getBoundingClientRect().top - r.getBoundingClientRect().top + r.scrollTop;
      const view = r.clientHeight || window.innerHeight || 800;
      const from = r.scrollTop - listTop - overscanPx;
      const to = r.scrollTop - listTop + view + overscanPx;
      const first = Math.max(0, Math.min(count, rowAt(Math.max(0, from), unfolded, extra)));
      const last = Math.max(first, Math.min(count, rowAt(Math.max(0, to), unfolded, extra) + 1));
      next = [first, last];
    }
    setWin((w) => (w[0] === next[0] && w[1] === next[1] ? w : next));
  }, [root, list, count, unfolded, extra]);

  useLayoutEffect(measure, [measure]);
  useEffect(() => {
    const r = root?.current;
    if (!r) return;
    r.addEventListener('scroll', measure, { passive: true });
    window.addEventListener('resize', measure);
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    ro?.observe(r);
    return () => {
      r.removeEventListener('scroll', measure);
      window.removeEventListener('resize', measure);
      ro?.disconnect();
    };
  }, [root, measure]);
  return [Math.min(win[0], count), Math.min(win[1], count)];
}

function readStoredWidth(): number {
  try {
    return storedNameWidth(localStorage.getItem(nameWidthKey));
  } catch {
    return storedNameWidth(null);
  }
}

// ------------------------------------------------------------------------ the view

export interface TrafficScoreProps {
  apps: readonly FamilyEntry[];
  tick: number;
  accent: string;
  theme: Theme;
  open: string | null;
  sort: SortMode;
  onOpen: (id: string) => void;
  onUnblockIp: (ip: string) => unknown;
  /** The scrolling element the view lies in; without it every row is drawn. */
  scrollRoot?: RefObject<HTMLElement | null>;
}

/** The small "system" tag of a Windows component (rows here, the app sheet's signature box). */
export const systemTag: CSSProperties = {
  flexShrink: 0,
  fontFamily: monoFont,
  fontSize: 9,
  color: 'var(--tx3)',
  border: '1px solid var(--line2)',
  borderRadius: 4,
  padding: '0 4px',
};

export const sectionTitle: CSSProperties = {
  fontFamily: monoFont,
  fontSize: 10.5,
  letterSpacing: '.12em',
  textTransform: 'uppercase',
  color: 'var(--tx3)',
  whiteSpace: 'nowrap',
};

export function TrafficScore({
  apps,
  tick,
  accent,
  theme,
  open,
  sort,
  onOpen,
  onUnblockIp,
  scrollRoot,
}: TrafficScoreProps) {
  const rows = useMemo(() => viewOrder(apps, sort), [apps, sort]);
  const grate = useMemo(() => peakRate(apps), [apps]);
  const [unfoldedId, setUnfoldedId] = useState<string | null>(null);
  const [hover, setHover] = useState<{ f: number; width: number } | null>(null);
  const [nameW, setNameW] = useState(readStoredWidth);
  const [dragging, setDragging] = useState(false);
  const drag = useRef<{ x: number; w: number } | null>(null);
  const widthNow = useRef(nameW);
  widthNow.current = nameW;
  const listRef = useRef<HTMLDivElement>(null);
  const foldRef = useRef<HTMLDivElement>(null);
  const [extra, setExtra] = useState(0);

  const [watch, setWatch] = useState(() => new GlyphWatch(null, false));
  useEffect(() => {
    const w = new GlyphWatch(scrollRoot?.current ?? null);
    setWatch(w);
    return () => w.disconnect();
  }, [scrollRoot]);

  // The page-wide listeners of the resize stay registered while the view is mounted.
  useEffect(() => {
    const move = (e: MouseEvent) => {
      const d = drag.current;
      if (d) setNameW(clampNameWidth(d.w + e.clientX - d.x));
    };
    const up = () => {
      if (!drag.current) return;
      drag.current = null;
      setDragging(false);
      document.body.style.cursor = '';
      try {
        localStorage.setItem(nameWidthKey, String(widthNow.current));
      } catch {
        // the width is kept for this visit only
      }
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
  }, []);

  const unfolded = unfoldedId === null ? -1 : rows.findIndex((e) => e.id === unfoldedId);
  const unfoldedEntry = unfolded >= 0 ? rows[unfolded] : undefined;
  const grown = unfolded >= 0 ? extra : 0;
  const [first, last] = useRowWindow(scrollRoot, listRef, rows.length, unfolded, grown);

  useLayoutEffect(() => {
    const el = foldRef.current;
    if (!el) return;
    const read = () => setExtra(el.offsetHeight);
    read();
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(read);
    ro?.observe(el);
    return () => ro?.disconnect();
  }, [unfoldedEntry?.id, first <= unfolded && unfolded < last]);

  const onFold = useCallback((id: string) => setUnfoldedId((u) => (u === id ? null : id)), []);

  const onMove = (e: ReactMouseEvent<HTMLDivElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    setHover({ f: axisFraction(e.clientX, r.left, r.width, nameW), width: r.width });
  };

  const stripStyle: CSSProperties = { position: 'absolute', left: stripLead + nameW, right: stripTrail };
  const columns = useMemo(() => columnStyles(nameW), [nameW]);

  const shown = [];
  for (let i = first; i < last; i++) {
    const entry = rows[i]!;
    // Rows are keyed by their place in the drawn window, not by app: when the order moves
    // under a still window (apps overtaking others), the rows' elements are updated with
    // other apps instead of being made anew.
    shown.push(
      <ScoreRow
        key={i - first}
        entry={entry}
        grate={grate}
        columns={columns}
        accent={accent}
        theme={theme}
        isOpen={entry.id === open}
        unfolded={i === unfolded}
        onOpen={onOpen}
        onFold={onFold}
      />,
    );
    if (i === unfolded) {
      shown.push(
        <div key={`${entry.id} ips`} ref={foldRef} style={{ padding: '4px 12px 10px', paddingLeft: 51 }}>
          <IpBlockList
            title={`${entry.name} restricted IPs`}
            ips={entry.restrictedIpAddresses}
            onUnblock={onUnblockIp}
          />
        </div>,
      );
    }
  }

  return (
    <GlyphWatchContext.Provider value={watch}>
      <TickContext.Provider value={tick}>
        <div data-view-kind="score" style={{ padding: '6px 18px 24px' }}>
          <div style={{ display: 'flex', alignItems: 'center', gap: 12, margin: '8px 0 10px' }}>
            <span style={sectionTitle}>Traffic score</span>
            <span style={{ flex: 1, height: 1, background: 'var(--line)' }} />
            <span style={{ fontSize: 11, color: 'var(--tx3)', whiteSpace: 'nowrap' }}>
              last 30 minutes · bar height is throughput · hover to line up a moment
            </span>
          </div>
          {rows.length === 0 ? (
            <div style={{ padding: '60px 0', textAlign: 'center', color: 'var(--tx3)' }}>
              Nothing matches that filter.
            </div>
          ) : (
            <>
              <div
                style={{ position: 'relative', height: 16, fontFamily: monoFont, fontSize: 9.5, color: 'var(--tx3)' }}
              >
                <div style={{ ...stripStyle, top: 0, display: 'flex', justifyContent: 'space-between' }}>
                  <span>30m ago</span>
                  <span>20m</span>
                  <span>10m</span>
                  <span>now</span>
                </div>
              </div>
              <div
                ref={listRef}
                data-testid="score-rows"
                onMouseMove={onMove}
                onMouseLeave={() => setHover(null)}
                style={{ position: 'relative', height: rowTop(rows.length, unfolded, grown) }}
              >
                <div
                  aria-hidden="true"
                  style={{
                    ...stripStyle,
                    top: 0,
                    bottom: 0,
                    pointerEvents: 'none',
                    backgroundImage:
                      'linear-gradient(to right, transparent calc(25% - .5px), var(--line) calc(25% - .5px) calc(25% + .5px), transparent calc(25% + .5px) calc(50% - .5px), var(--line) calc(50% - .5px) calc(50% + .5px), transparent calc(50% + .5px) calc(75% - .5px), var(--line) calc(75% - .5px) calc(75% + .5px), transparent calc(75% + .5px))',
                    maskImage: stripMask,
                    WebkitMaskImage: stripMask,
                  }}
                />
                {hover ? (
                  <div
                    data-testid="axis-hover"
                    style={{
                      position: 'absolute',
                      top: -17,
                      left: stripLead + nameW + hover.f * Math.max(0, hover.width - stripLead - nameW - stripTrail),
                      transform: 'translateX(-50%)',
                      fontFamily: monoFont,
                      fontSize: 9.5,
                      color: 'var(--accText)',
                      background: 'var(--bg)',
                      padding: '0 4px',
                      pointerEvents: 'none',
                      whiteSpace: 'nowrap',
                    }}
                  >
                    {axisLabel(hover.f)}
                  </div>
                ) : null}
                <div style={{ position: 'absolute', left: 0, right: 0, top: rowTop(first, unfolded, grown) }}>
                  {shown}
                </div>
                <div
                  data-testid="name-resize"
                  title="Drag to resize the name column"
                  onMouseDown={(e) => {
                    e.preventDefault();
                    e.stopPropagation();
                    drag.current = { x: e.clientX, w: nameW };
                    setDragging(true);
                    document.body.style.cursor = 'col-resize';
                  }}
                  onClick={(e) => e.stopPropagation()}
                  style={{
                    position: 'absolute',
                    top: 0,
                    bottom: 0,
                    left: stripLead - 12 + nameW - 6,
                    width: 12,
                    cursor: 'col-resize',
                    display: 'flex',
                    justifyContent: 'center',
                    zIndex: 2,
                  }}
                >
                  <span style={{ width: 2, height: '100%', background: dragging ? 'var(--acc)' : 'transparent' }} />
                </div>
              </div>
            </>
          )}
        </div>
      </TickContext.Provider>
    </GlyphWatchContext.Provider>
  );
}
