// The Apps lens: the applications waiting for a first decision, with one-click answers,
// then every known application merged by family, filtered by a scope and a search text
// and drawn as the Traffic score or the Reach view. It calls no service method itself:
// every action goes through a callback of the main window.
import { memo, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { AppIcon } from '../../../shell/ui/AppIcon';
import type { App, PendingItem } from '../../../shell/live/records';
import { Button, loopAnimation, type Theme } from '../../../shell/ui/theme';
import {
  FamilyCache,
  appScopes,
  forgetLabel,
  forgetTitle,
  lensFigures,
  nextSort,
  scopeOf,
  sortLabels,
  type LensView,
  type SortMode,
} from './lensRules';
import { ReachView } from './ReachView';
import { TrafficScore } from './TrafficScore';

export interface AppsLensProps {
  apps: readonly App[];
  pending: readonly PendingItem[];
  tick: number;
  theme: Theme;
  accent: string;
  open: string | null;
  startView: LensView;
  scope: string;
  onScope: (scope: string) => void;
  onOpen: (id: string) => void;
  /** "allowed" allows always, null allows once, "blocked" blocks. */
  onDecide: (id: string, verdict: 'allowed' | 'blocked' | null) => unknown;
  onPrompt: (item: PendingItem) => unknown;
  onForget?: (id: string) => unknown;
  onForgetMany?: (ids: string[]) => unknown;
  onUnblockIp: (ip: string) => unknown;
}

const shownPending = 2;

export function AppsLens(p: AppsLensProps) {
  const { apps, pending, tick, theme, accent, open, startView, scope, onScope, onOpen, onUnblockIp } = p;
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<SortMode>('volume');
  const [view, setView] = useState<LensView>(startView);
  const [expanded, setExpanded] = useState(false);
  const [armed, setArmed] = useState(false);
  const scroller = useRef<HTMLElement>(null);
  const [cache] = useState(() => new FamilyCache());

  const figures = useMemo(() => lensFigures(apps, search, sort, scope, cache), [apps, search, sort, scope, cache]);
  const scopeKey = scopeOf(scope).key;

  useEffect(() => setArmed(false), [scopeKey]);

  const forget = () => {
    if (!armed) {
      setArmed(true);
      return;
    }
    setArmed(false);
    p.onForgetMany?.(figures.forgetIds);
  };

  return (
    <section
      ref={scroller}
      data-lens="apps"
      aria-label="Apps"
      style={{
        position: 'relative',
        height: '100%',
        overflowY: 'auto',
        overflowX: 'hidden',
        animation: 'lensIn .44s cubic-bezier(.2,.8,.2,1)',
      }}
    >
      <Waiting
        pending={pending}
        theme={theme}
        expanded={expanded}
        onExpand={() => setExpanded((x) => !x)}
        onDecide={p.onDecide}
        onPrompt={p.onPrompt}
        onForget={p.onForget}
      />

      <div
        role="toolbar"
        aria-label="Apps tools"
        style={{
          position: 'sticky',
          top: 0,
          zIndex: 5,
          display: 'flex',
          flexWrap: 'wrap',
          alignItems: 'center',
          gap: 8,
          padding: '10px 18px',
          background: 'var(--bg)',
          borderBottom: '1px solid var(--line)',
        }}
      >
        <label
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 6,
            height: 30,
            padding: '0 10px',
            border: '1px solid var(--line)',
            borderRadius: 9,
            background: 'var(--bg2)',
            color: 'var(--tx3)',
          }}
        >
          <Icon d="M7 12.5a5.5 5.5 0 1 0 0-11 5.5 5.5 0 0 0 0 11zM11 11l3.5 3.5" />
          <input
            type="search"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder="Filter apps, vendors, IPs"
            aria-label="Filter apps, vendors, IPs"
            style={{ width: 170, border: 'none', background: 'transparent', color: 'var(--tx)', fontSize: 12 }}
          />
        </label>
        <div role="group" aria-label="Scope" style={{ display: 'flex', gap: 2 }}>
          {appScopes.map((s) => {
            const chosen = s.key === scopeKey;
            return (
              <button
                key={s.key}
                type="button"
                aria-pressed={chosen}
                onClick={() => onScope(s.key)}
                className={chosen ? undefined : 'hov-tx-bg3'}
                style={{
                  ...chip,
                  background: chosen ? 'var(--accSoft)' : 'transparent',
                  color: chosen ? 'var(--accText)' : 'var(--tx2)',
                }}
              >
                {s.label}{' '}
                <span style={{ opacity: 0.7, fontVariantNumeric: 'tabular-nums' }}>{figures.counts[s.key]}</span>
              </button>
            );
          })}
        </div>
        <span data-testid="apps-summary" style={{ fontSize: 11.5, color: 'var(--tx3)', whiteSpace: 'nowrap' }}>
          {figures.summary}
        </span>
        <span style={{ flex: 1 }} />
        {p.onForgetMany && figures.forgetIds.length > 0 ? (
          <button
            type="button"
            title={forgetTitle(figures.heldBack)}
            onClick={forget}
            onMouseLeave={() => setArmed(false)}
            className="hov-tx-bg3"
            style={{
              ...chip,
              color: armed ? 'var(--badDeep)' : 'var(--tx3)',
              border: `1px solid ${armed ? 'var(--badDeep)' : 'var(--line)'}`,
            }}
          >
            {forgetLabel(scopeKey, figures.forgetIds.length, armed)}
          </button>
        ) : null}
        <div
          role="group"
          aria-label="View"
          style={{ display: 'flex', border: '1px solid var(--line)', borderRadius: 9, padding: 2 }}
        >
          {(
            [
              ['score', 'Score', 'M2 13V9M5.5 13V4M9 13V7M12.5 13V2'],
              ['reach', 'Reach', 'M2 4c6 0 6 8 12 8M2 12c6 0 6-8 12-8'],
            ] as const
          ).map(([key, label, d]) => (
            <button
              key={key}
              type="button"
              aria-pressed={view === key}
              onClick={() => setView(key)}
              style={{
                ...chip,
                height: 24,
                display: 'inline-flex',
                alignItems: 'center',
                gap: 5,
                background: view === key ? 'var(--bg3)' : 'transparent',
                color: view === key ? 'var(--tx)' : 'var(--tx3)',
              }}
            >
              <Icon d={d} />
              {label}
            </button>
          ))}
        </div>
        <button
          type="button"
          onClick={() => setSort(nextSort(sort))}
          className="hov-tx"
          style={{ ...chip, color: 'var(--tx2)' }}
        >
          sorted by {sortLabels[sort]}
        </button>
      </div>

      {view === 'score' ? (
        <TrafficScore
          apps={figures.entries}
          tick={tick}
          accent={accent}
          theme={theme}
          open={open}
          sort={sort}
          onOpen={onOpen}
          onUnblockIp={onUnblockIp}
          scrollRoot={scroller}
        />
      ) : (
        <ReachView apps={figures.entries} theme={theme} sort={sort} onOpen={onOpen} />
      )}
    </section>
  );
}

/** The lens, drawn again only when an input changes identity. */
export const MemoAppsLens = memo(AppsLens);

const chip: CSSProperties = {
  border: 'none',
  borderRadius: 7,
  padding: '5px 9px',
  fontSize: 11.5,
  cursor: 'pointer',
  whiteSpace: 'nowrap',
  background: 'transparent',
};

function Icon({ d }: { d: string }) {
  return (
    <svg
      width="13"
      height="13"
      viewBox="0 0 16 16"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
    >
      <path d={d} />
    </svg>
  );
}

// ------------------------------------------------------------------------ waiting on you

interface WaitingProps {
  pending: readonly PendingItem[];
  theme: Theme;
  expanded: boolean;
  onExpand: () => void;
  onDecide: AppsLensProps['onDecide'];
  onPrompt: AppsLensProps['onPrompt'];
  onForget: AppsLensProps['onForget'];
}

function Waiting({ pending, theme, expanded, onExpand, onDecide, onPrompt, onForget }: WaitingProps) {
  if (pending.length === 0) {
    return (
      <div style={{ padding: '14px 18px', fontSize: 12, color: 'var(--tx3)' }}>
        Nothing waiting on you. Every app has a decision.
      </div>
    );
  }
  const rows = expanded ? pending : pending.slice(0, shownPending);
  const hidden = pending.length - shownPending;
  return (
    <div role="region" aria-label="Waiting on you" style={{ padding: '14px 18px 12px' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 10, marginBottom: 8 }}>
        <span aria-hidden="true" style={{ position: 'relative', width: 8, height: 8, flexShrink: 0 }}>
          <span style={{ position: 'absolute', inset: 0, borderRadius: '50%', background: 'var(--warn)' }} />
          <span
            style={{
              position: 'absolute',
              inset: 0,
              borderRadius: '50%',
              border: '1px solid var(--warn)',
              animation: loopAnimation('ringpulse', 2),
            }}
          />
        </span>
        <span style={{ fontSize: 13, fontWeight: 600 }}>Waiting on you</span>
        <span style={{ fontSize: 12, color: 'var(--tx2)' }}>{pending.length} first-time connections</span>
        <span style={{ flex: 1 }} />
        <TextButton onClick={() => onPrompt(pending[0]!)}>review one by one</TextButton>
        <TextButton
          onClick={() => {
            for (const item of pending) onDecide(item.id, 'allowed');
          }}
        >
          allow all
        </TextButton>
      </div>
      <div style={{ border: '1px solid var(--line)', borderRadius: 12, overflow: 'hidden', background: 'var(--bg2)' }}>
        {rows.map((item, i) => (
          <div
            key={item.id}
            data-pending={item.id}
            onClick={() => onPrompt(item)}
            className="hov-row"
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 12,
              padding: '10px 12px',
              cursor: 'pointer',
              borderTop: i === 0 ? 'none' : '1px solid var(--line)',
            }}
          >
            <AppIcon name={item.name} path={item.path} theme={theme} size={30} radius={9} fontSize={13} />
            <div style={{ flex: 1, minWidth: 0 }}>
              <div
                style={{
                  fontSize: 13,
                  fontWeight: 500,
                  whiteSpace: 'nowrap',
                  overflow: 'hidden',
                  textOverflow: 'ellipsis',
                }}
              >
                {item.name}
              </div>
              <div
                style={{
                  fontSize: 11,
                  color: 'var(--tx3)',
                  whiteSpace: 'nowrap',
                  overflow: 'hidden',
                  textOverflow: 'ellipsis',
                }}
              >
                {item.vendor} · {item.sig} <span style={{ color: 'var(--tx2)' }}>{item.dest}</span>
              </div>
            </div>
            <div style={{ display: 'flex', gap: 6 }} onClick={(e) => e.stopPropagation()}>
              <Button small tone="accent" onClick={() => onDecide(item.id, 'allowed')}>
                Allow
              </Button>
              <Button small onClick={() => onDecide(item.id, null)}>
                Once
              </Button>
              {onForget ? (
                <Button
                  small
                  tone="ghost"
                  title="Drop it from this list. It is asked about again the next time it connects."
                  onClick={() => onForget(item.id)}
                >
                  Ask later
                </Button>
              ) : null}
              <Button small tone="danger" onClick={() => onDecide(item.id, 'blocked')}>
                Block
              </Button>
            </div>
          </div>
        ))}
        {pending.length > shownPending ? (
          <button
            type="button"
            onClick={onExpand}
            className="hov-tx-bg3"
            style={{
              display: 'block',
              width: '100%',
              padding: '8px 12px',
              border: 'none',
              borderTop: '1px solid var(--line)',
              background: 'transparent',
              color: 'var(--tx2)',
              fontSize: 11.5,
              cursor: 'pointer',
            }}
          >
            {expanded ? 'Show fewer' : `${hidden} more waiting`}
          </button>
        ) : null}
      </div>
    </div>
  );
}

function TextButton({ children, onClick }: { children: ReactNode; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="hov-tx"
      style={{
        border: 'none',
        background: 'transparent',
        color: 'var(--accText)',
        fontSize: 12,
        cursor: 'pointer',
        padding: '2px 4px',
      }}
    >
      {children}
    </button>
  );
}
