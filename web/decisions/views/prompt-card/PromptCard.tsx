// The card in which the user answers one connection request. It shows who the
// application is, where it wants to go, what is known about it and the advice,
// and hands every answer to its host through `onDecide`; it decides nothing
// by itself. After 30 s without an answer the request goes back to the
// waiting list ("dismiss").
//
// Nothing meant for another window may answer: the buttons and keys of a card
// act only once it has been seen for a moment (armed), the countdown runs only
// while it can be seen, and its letter keys act only where the user can be
// typing at it (the prompt window has the focus; no text field has it).
import { KERNEL_UDP_PREFIX } from '@ovra/protocol';
import { useEffect, useRef, useState, useSyncExternalStore, type CSSProperties, type ReactNode } from 'react';
import { AppIcon } from '../../../shell/ui/AppIcon';
import { flagStyle } from '../../../shell/ui/flags';
import { formatCount, monoFont, textFont } from '../../../shell/ui/format';
import { DRAG_SURFACE_ATTRIBUTE } from '../../../shell/host';
import { pageCompositing } from '../../../shell/host/lifecycle';
import { revealInExplorer } from '../../../shell/host/native';
import type { PendingItem } from '../../../shell/live/records';
import { Button } from '../../../shell/ui/theme';
import { portServiceName, type AppConnectionsView, type AppDestination } from '../../../tools/lookups';
import { isTextEntryTarget, useReputation, type AdviceLevel, type PromptAction } from '../../advice';

export const promptCountdownSeconds = 30;
/** How long a card must have been shown before its buttons and keys act. */
export const promptArmMs = 600;

export const adviceLevelStyles: Readonly<Record<AdviceLevel, { color: string; background: string; mark: string }>> = {
  safe: { color: 'var(--accText)', background: 'rgba(80,200,140,.10)', mark: '✓' },
  caution: { color: 'var(--warnDeep)', background: 'rgba(255,180,60,.10)', mark: '!' },
  danger: { color: 'var(--badDeep)', background: 'rgba(255,111,97,.12)', mark: '✕' },
  unknown: { color: 'var(--tx2)', background: 'var(--bg)', mark: '?' },
};

const folderTip = 'Open the containing folder with this file selected';
const noAnswerNote = 'No answer · still waiting on you';

export interface PromptCardProps {
  item: PendingItem;
  theme: 'dark' | 'light';
  detail: AppConnectionsView | null;
  onDecide: (action: PromptAction, note: string) => void;
  onClose: () => void;
  standalone?: boolean;
  busy?: boolean;
  error?: string;
}

/** Size in decimal units as the card writes it: "2.3 MB", "2 KB", "512 B". */
export function movedSize(bytes: number): string {
  if (bytes >= 1e6) return `${(bytes / 1e6).toFixed(1)} MB`;
  if (bytes >= 1e3) return `${Math.round(bytes / 1e3)} KB`;
  return `${bytes} B`;
}

/** Destinations by bytes in plus out, largest first; equal totals keep the service's order. */
export function sortedDestinations(dests: readonly AppDestination[]): AppDestination[] {
  return [...dests].sort((a, b) => b.bytesIn + b.bytesOut - (a.bytesIn + a.bytesOut));
}

const plural = (n: number) => (n === 1 ? '' : 's');

/** The note of each answer, as the host's status line shows it. */
export function answerNote(action: PromptAction, name: string): string {
  switch (action) {
    case 'allow-always':
      return `${name} allowed`;
    case 'allow-session':
      return `${name} allowed until Ovra service restarts`;
    case 'allow-hour':
      return `${name} allowed for 1 hour`;
    case 'block':
      return `${name} blocked`;
    case 'dismiss':
      return 'Still waiting on you';
  }
}

const keyActions: Readonly<Record<string, PromptAction>> = { a: 'allow-always', o: 'allow-session', b: 'block' };

/**
 * The countdown fill eases over each second. Where the page is drawn without a compositor
 * each frame of a smooth transition repaints the page in software, sixty times a second for
 * as long as a card is shown; there the fill moves in sixteen steps a second instead, about
 * a pixel each on a card up to 480 px wide, which reads as the same glide.
 */
const countdownTransition = pageCompositing ? 'width 1s linear' : 'width 1s steps(16, end)';

const subscribeVisibility = (fn: () => void) => {
  document.addEventListener('visibilitychange', fn);
  return () => document.removeEventListener('visibilitychange', fn);
};
const pageVisible = () => document.visibilityState !== 'hidden';

/** Whether the page can be seen: its tab is the shown one and its window is shown. */
export function usePageVisible(): boolean {
  return useSyncExternalStore(subscribeVisibility, pageVisible, () => true);
}

/**
 * True once the card for `id` has been shown for `promptArmMs` without a break: a
 * new card, or one shown again after its page was hidden, starts unarmed. Presses
 * and clicks before that are dropped, not kept for later.
 */
function useArmed(id: string, visible: boolean): boolean {
  const [armed, setArmed] = useState<string | null>(null);
  useEffect(() => {
    setArmed(null);
    if (!visible) return;
    const timer = setTimeout(() => setArmed(id), promptArmMs);
    return () => clearTimeout(timer);
  }, [id, visible]);
  return armed === id && visible;
}

type Tone = 'acc' | 'warn' | 'dim';
const toneColors: Record<Tone, string> = { acc: 'var(--acc)', warn: 'var(--warnDeep)', dim: 'var(--tx3)' };

export function PromptCard({
  item,
  theme,
  detail,
  onDecide,
  onClose,
  standalone = false,
  busy = false,
  error = '',
}: PromptCardProps) {
  const endpoint = item.path.startsWith(KERNEL_UDP_PREFIX);
  const advice = useReputation(item);
  const recommend = endpoint ? null : advice.recommend;

  // The countdown belongs to the item: a new item starts again at 30.
  const [count, setCount] = useState({ id: item.id, left: promptCountdownSeconds });
  const left = count.id === item.id ? count.left : promptCountdownSeconds;

  const visible = usePageVisible();
  const armed = useArmed(item.id, visible);

  // Handlers read the latest props without restarting timers or listeners.
  const latest = useRef({ item, onDecide, onClose, busy, armed });
  latest.current = { item, onDecide, onClose, busy, armed };

  const answer = (action: PromptAction) => {
    const now = latest.current;
    if (now.busy || !now.armed) return;
    now.onDecide(action, answerNote(action, now.item.name));
  };

  // One interval per idle stretch; the count is read through a ref so that a
  // stretch goes on from where the last one stopped.
  const countRef = useRef(count);
  countRef.current = { id: item.id, left };
  const done = left <= 0;
  // The count starts once the card is armed and stands still while it cannot be seen.
  useEffect(() => {
    if (busy || error || done || !armed) return;
    const id = item.id;
    const timer = setInterval(() => {
      const now = countRef.current.left;
      const next = { id, left: Math.max(0, now - 1) };
      countRef.current = next;
      setCount(next);
      if (next.left === 0) {
        clearInterval(timer);
        latest.current.onDecide('dismiss', noAnswerNote);
      }
    }, 1000);
    return () => clearInterval(timer);
  }, [busy, error, done, armed, item.id]);

  useEffect(() => {
    if (busy) return;
    const onKey = (e: KeyboardEvent) => {
      // Shortcuts are bare letters only: a chord (Ctrl+A, Alt+B), a held key or a
      // key that is part of text composition must never decide for the user.
      if (e.ctrlKey || e.altKey || e.metaKey || e.repeat || e.isComposing || e.keyCode === 229) return;
      // Escape closes the card floating in the main window, like its cross: only once
      // armed, so an Escape meant for something else does not put the request aside.
      if (e.key === 'Escape') {
        if (standalone || isTextEntryTarget(e.target as Element | null)) return;
        const now = latest.current;
        if (!now.busy && now.armed) now.onClose();
        return;
      }
      if (typeof e.key !== 'string' || e.key.length !== 1) return;
      const action = keyActions[e.key.toLowerCase()];
      if (!action) return;
      // Letters typed into a field are text, wherever the event was sent.
      if (isTextEntryTarget(e.target as Element | null) || isTextEntryTarget(document.activeElement)) return;
      // The prompt window answers only keys the user typed at it.
      if (standalone && !document.hasFocus()) return;
      answer(action);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
    // `answer` reads everything through `latest`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [busy, standalone]);

  const reveal = (path: string) => {
    if (!latest.current.armed) return;
    void revealInExplorer(path).catch(() => {});
  };

  const dests = detail ? sortedDestinations(detail.dests) : [];
  const top = dests[0];
  const flagCode = top?.code || item.cc;
  const refused = dests.reduce((n, d) => n + d.blocked, 0);
  const moved = dests.reduce((n, d) => n + d.bytesIn + d.bytesOut, 0);

  const facts: Array<[Tone, string]> = [];
  if (item.outbound !== undefined) facts.push(['acc', item.dest]);
  if (endpoint)
    facts.push(['warn', 'Kernel-owned UDP, including VPN drivers. This permission applies only to this IP and port.']);
  else if (item.sig === 'signed') facts.push(['acc', `Signed by ${item.vendor}, chain verified`]);
  else if (item.sig === 'unverified')
    facts.push(['warn', `Signed by ${item.vendor}, but the certificate chain could not be verified`]);
  else facts.push(['warn', 'No signature on this binary — anything could be inside it']);
  if (refused > 0) facts.push(['warn', `${formatCount(refused)} connection attempts already refused while it waits`]);
  else if (moved > 0)
    facts.push(['dim', `${movedSize(moved)} moved so far across ${dests.length} destination${plural(dests.length)}`]);
  if (detail && detail.procs.length > 0)
    facts.push(['dim', `Running as PID ${detail.procs.map((p) => p.pid).join(', ')}`]);
  if (!detail && !endpoint) facts.push(['dim', 'No connection detail available from the service']);

  const level = adviceLevelStyles[advice.level];
  const allowLabel = recommend === 'allow' ? 'Allow (recommended)' : 'Allow always';
  const blockRecommended = recommend === 'block';

  const surface: CSSProperties = standalone
    ? { width: '100%', boxSizing: 'border-box' }
    : {
        position: 'fixed',
        right: 22,
        bottom: 22,
        width: 436,
        zIndex: 60,
        boxShadow: '0 24px 70px rgba(0,0,0,.45), 0 4px 18px rgba(0,0,0,.25)',
      };

  // Standalone, the whole card outside its controls moves the frameless window.
  const dragSurface = standalone ? { [DRAG_SURFACE_ATTRIBUTE]: '' } : {};

  return (
    <div
      role="dialog"
      aria-label={`Connection request: ${item.name}`}
      aria-busy={busy}
      data-armed={armed}
      {...dragSurface}
      style={{
        ...surface,
        background: 'var(--bg2)',
        border: '1px solid var(--line2)',
        borderRadius: 16,
        overflow: 'hidden',
        color: 'var(--tx)',
        fontFamily: textFont,
        fontSize: 12.5,
        animation: 'promptIn .34s cubic-bezier(.2,.8,.2,1)',
        pointerEvents: busy ? 'none' : undefined,
      }}
    >
      <div style={{ height: 2, background: 'var(--line)' }}>
        <div
          data-testid="countdown-fill"
          style={{
            height: '100%',
            width: `${(left / promptCountdownSeconds) * 100}%`,
            background: 'var(--warn)',
            transition: countdownTransition,
          }}
        />
      </div>

      <div style={{ padding: '16px 18px 14px', display: 'flex', flexDirection: 'column', gap: 12 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
          <AppIcon name={item.name} path={item.path} theme={theme} size={38} radius={11} fontSize={15} />
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ display: 'flex', alignItems: 'center', gap: 6, minWidth: 0 }}>
              <span
                style={{
                  fontSize: 14,
                  fontWeight: 600,
                  whiteSpace: 'nowrap',
                  overflow: 'hidden',
                  textOverflow: 'ellipsis',
                }}
              >
                {item.name}
              </span>
              {!endpoint && (
                <button
                  type="button"
                  aria-label="Open the containing folder"
                  title={`${folderTip}\n${item.path}`}
                  onClick={() => reveal(item.path)}
                  className="hov-tx"
                  style={iconButton}
                >
                  <FolderGlyph />
                </button>
              )}
            </div>
            <div
              style={{
                color: 'var(--tx2)',
                fontSize: 11.5,
                marginTop: 2,
                whiteSpace: 'nowrap',
                overflow: 'hidden',
                textOverflow: 'ellipsis',
              }}
            >
              {endpoint ? 'Windows kernel · UDP destination' : item.vendor}{' '}
              <span
                style={{
                  fontFamily: monoFont,
                  color: !endpoint && item.sig === 'signed' ? 'var(--accText)' : 'var(--warnDeep)',
                }}
              >
                · {endpoint ? 'endpoint rule' : item.sig}
              </span>
            </div>
          </div>
          <button
            type="button"
            aria-label="Close"
            onClick={() => !busy && armed && onClose()}
            className="hov-tx"
            style={{ ...iconButton, fontSize: 18 }}
          >
            ×
          </button>
        </div>

        {item.triggerPath && item.triggerName ? (
          <div style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 11.5, color: 'var(--tx3)' }}>
            <span>Triggered by</span>
            <button
              type="button"
              title={`${folderTip}\n${item.triggerPath}`}
              onClick={() => reveal(item.triggerPath!)}
              className="hov-tx"
              style={{ ...iconButton, fontFamily: monoFont, color: 'var(--tx2)', fontSize: 11.5 }}
            >
              {item.triggerName}
            </button>
          </div>
        ) : null}

        {!endpoint && (
          <div
            data-testid="advice"
            data-level={advice.level}
            style={{
              background: level.background,
              border: `1px solid ${level.color}`,
              borderRadius: 11,
              padding: '10px 12px',
            }}
          >
            <div style={{ display: 'flex', alignItems: 'center', gap: 8, color: level.color, fontWeight: 600 }}>
              <span
                aria-hidden="true"
                style={{
                  width: 18,
                  height: 18,
                  borderRadius: '50%',
                  border: `1px solid ${level.color}`,
                  display: 'inline-flex',
                  alignItems: 'center',
                  justifyContent: 'center',
                  fontSize: 10.5,
                  flexShrink: 0,
                }}
              >
                {level.mark}
              </span>
              <span>{advice.headline}</span>
            </div>
            {advice.reasons.map((r, i) => (
              <div key={i} style={{ color: 'var(--tx2)', fontSize: 11.5, marginTop: 4, paddingLeft: 26 }}>
                • {r}
              </div>
            ))}
          </div>
        )}

        <div data-testid="reach" style={{ border: '1px solid var(--line)', borderRadius: 11, padding: '10px 12px' }}>
          <div
            style={{
              fontSize: 10.5,
              color: 'var(--tx3)',
              textTransform: 'uppercase',
              letterSpacing: '.06em',
              marginBottom: 6,
            }}
          >
            wants to reach
          </div>
          <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
            {flagCode ? <span data-testid="flag" data-code={flagCode} style={flagStyle(flagCode, 18, 12)} /> : null}
            <span
              style={{
                flex: 1,
                minWidth: 0,
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                whiteSpace: 'nowrap',
                color: top || endpoint ? 'var(--tx)' : 'var(--tx3)',
              }}
            >
              {top
                ? top.host || top.ip
                : endpoint
                  ? item.dest.replace(/^Outgoing /, '')
                  : 'no destination recorded yet'}
            </span>
            {top?.country ? <span style={{ color: 'var(--tx2)', fontSize: 11.5 }}>{top.country}</span> : null}
          </div>
          <div
            style={{ display: 'flex', gap: 8, marginTop: 3, fontFamily: monoFont, fontSize: 11, color: 'var(--tx2)' }}
          >
            <span style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
              {top ? `${top.ip}:${top.port}` : endpoint ? 'UDP · destination-specific permission' : item.path}
            </span>
            {top ? <span style={{ color: 'var(--tx3)' }}>{portServiceName(top.port)}</span> : null}
          </div>
          {dests.length > 1 ? (
            <div style={{ marginTop: 4, fontSize: 11, color: 'var(--tx3)' }}>
              +{dests.length - 1} more destination{plural(dests.length - 1)}
            </div>
          ) : null}
        </div>

        <div data-testid="facts" style={{ display: 'flex', flexDirection: 'column', gap: 5 }}>
          {facts.map(([tone, text], i) => (
            <div
              key={i}
              data-tone={tone}
              style={{ display: 'flex', alignItems: 'baseline', gap: 8, fontSize: 11.5, color: 'var(--tx2)' }}
            >
              <span
                aria-hidden="true"
                style={{
                  width: 5,
                  height: 5,
                  borderRadius: '50%',
                  background: toneColors[tone],
                  flexShrink: 0,
                  transform: 'translateY(-1px)',
                }}
              />
              <span>{text}</span>
            </div>
          ))}
        </div>

        {error ? (
          <div role="alert" style={{ color: 'var(--bad)', fontSize: 11.5 }}>
            {error}
          </div>
        ) : null}
        {busy ? (
          <div role="status" style={{ color: 'var(--tx2)', fontSize: 11.5 }}>
            Applying firewall permission…
          </div>
        ) : null}

        <div data-testid="answers" style={{ display: 'flex', flexDirection: 'column', gap: 12, ...armedLook(armed) }}>
          <div style={{ display: 'flex', gap: 8 }}>
            <Button
              tone={blockRecommended ? 'quiet' : 'accent'}
              onClick={() => answer('allow-always')}
              style={{
                flex: 1.3,
                ...(blockRecommended
                  ? { background: 'transparent', color: 'var(--tx)', border: '1px solid var(--line2)', fontWeight: 400 }
                  : { background: 'var(--acc)', color: 'var(--onAcc)', border: 'none', fontWeight: 600 }),
              }}
            >
              {allowLabel}
            </Button>
            <Button
              tone="quiet"
              title="Allowed until the Ovra service restarts, which includes a reboot"
              onClick={() => answer('allow-session')}
              style={{ flex: 1 }}
            >
              Until restart
            </Button>
            <Button
              tone={blockRecommended ? 'danger' : 'quiet'}
              onClick={() => answer('block')}
              style={
                blockRecommended
                  ? { flex: 1.2, background: 'var(--badDeep)', color: '#fff', fontWeight: 700, border: 'none' }
                  : { flex: 1, color: 'var(--bad)', border: '1px solid rgba(255,111,97,.28)' }
              }
            >
              {blockRecommended ? 'Block (recommended)' : 'Block'}
            </Button>
          </div>

          <div style={{ display: 'flex', gap: 6 }}>
            <Chip onClick={() => answer('allow-hour')}>Allow for 1 hour</Chip>
            <Chip onClick={() => answer('dismiss')}>Decide later</Chip>
          </div>
        </div>

        <div style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 11, color: 'var(--tx3)' }}>
          <span data-testid="countdown-text" style={{ flex: 1 }}>
            Stays in your waiting list in {left}s if you say nothing
          </span>
          {['A', 'O', 'B'].map((k) => (
            <kbd
              key={k}
              style={{
                fontFamily: monoFont,
                fontSize: 10,
                padding: '1px 5px',
                borderRadius: 4,
                border: '1px solid var(--line2)',
                color: 'var(--tx2)',
              }}
            >
              {k}
            </kbd>
          ))}
        </div>
      </div>
    </div>
  );
}

/** Answers not yet armed are drawn faded, so a press that does nothing does not look like a fault. */
const armedLook = (armed: boolean): CSSProperties => ({ opacity: armed ? 1 : 0.55, transition: 'opacity .2s' });

const iconButton: CSSProperties = {
  background: 'transparent',
  border: 'none',
  padding: 2,
  margin: 0,
  color: 'var(--tx3)',
  cursor: 'pointer',
  display: 'inline-flex',
  alignItems: 'center',
  lineHeight: 1,
  flexShrink: 0,
};

function Chip({ children, onClick }: { children: ReactNode; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="hov-tx-bg3"
      style={{
        background: 'transparent',
        border: '1px solid var(--line)',
        borderRadius: 99,
        padding: '5px 11px',
        fontSize: 11.5,
        color: 'var(--tx2)',
        cursor: 'pointer',
        fontFamily: textFont,
      }}
    >
      {children}
    </button>
  );
}

export function FolderGlyph() {
  return (
    <svg
      width="13"
      height="13"
      viewBox="0 0 16 16"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.4"
    >
      <path d="M1.5 4.5v8a1 1 0 0 0 1 1h11a1 1 0 0 0 1-1v-6a1 1 0 0 0-1-1H8L6.5 3.5h-4a1 1 0 0 0-1 1z" />
    </svg>
  );
}
