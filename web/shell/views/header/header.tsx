// The top of the main window: the header bar (product, which PC, version,
// Remote Desktop badge, connection warning, posture, window buttons; the bar
// is the window's drag region) and the live band under it (the ribbon with the
// current rates and the figure tiles).
import { useEffect, useState } from 'react';
import type { CSSProperties, ReactNode } from 'react';
import { formatBytes, formatCount, formatKbps, monoFont } from '../../ui/format';
import { loopAnimation, resetButton } from '../../ui/theme';
import { windowControl } from '../../host/native';
import type { Pulse, Samples, Session } from '../../live/records';
import { Ribbon } from '../ribbon/ribbon';
import { leaveRemoteMode, remoteMachine, remoteName, remoteStatusEvent } from '../../service/remote';

/** The shell's drag-region marking: a press on such an element itself moves the window. */
const dragRegion = { 'data-drag-region': '' };

/** How long the service may stay silent before the header says so. */
export const connectionWarningMs = 6000;

export interface HeaderBarProps {
  readonly appCount: number;
  readonly version: string;
  readonly modeLabel: string;
  readonly live: boolean;
  readonly lastSuccess?: number | null;
  readonly remote?: Session | null;
  readonly onSettings: () => void;
}

export const remoteTooltip = 'You are looking at another PC in your fleet. Every change here is made on that PC.';

const pill: CSSProperties = {
  display: 'inline-flex',
  alignItems: 'center',
  gap: 6,
  borderRadius: 999,
  whiteSpace: 'nowrap',
  flexShrink: 0,
};

const plainButton: CSSProperties = { ...resetButton, color: 'inherit' };

/** The connection warning: its text and tooltip, or null while none is due. */
export function connectionWarning(due: boolean, live: boolean, lastSuccess?: number | null) {
  if (!due || live) return null;
  return lastSuccess
    ? { text: 'disconnected', title: `Last service response: ${new Date(lastSuccess).toLocaleString()}` }
    : { text: 'connecting', title: 'Waiting for FirewallService. Reconnecting automatically.' };
}

function ScreenIcon() {
  return (
    <svg
      width="12"
      height="12"
      viewBox="0 0 18 18"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M2.5 3.5h13v8.5h-13zM6.5 15h5M9 12v3" />
    </svg>
  );
}

function WindowButton({ title, hover, action }: { title: string; hover: string; action: string }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      className={hover}
      onClick={() => {
        windowControl(action).catch(() => undefined);
      }}
      style={{
        ...plainButton,
        width: 11,
        height: 11,
        borderRadius: '50%',
        background: 'var(--line2)',
        cursor: 'pointer',
        flexShrink: 0,
      }}
    />
  );
}

export function HeaderBar({ appCount, version, modeLabel, live, lastSuccess, remote, onSettings }: HeaderBarProps) {
  const [warningDue, setWarningDue] = useState(false);
  const [remoteStatus, setRemoteStatus] = useState('');

  useEffect(() => {
    if (live) {
      setWarningDue(false);
      return;
    }
    const timer = setTimeout(() => setWarningDue(true), connectionWarningMs);
    return () => clearTimeout(timer);
  }, [live]);

  useEffect(() => {
    if (!remoteMachine) return;
    const onStatus = (e: Event) => {
      const detail = (e as CustomEvent<unknown>).detail;
      setRemoteStatus(typeof detail === 'string' ? detail : detail == null ? '' : String(detail));
    };
    window.addEventListener(remoteStatusEvent, onStatus);
    return () => window.removeEventListener(remoteStatusEvent, onStatus);
  }, []);

  const warning = connectionWarning(warningDue, live, lastSuccess);
  const versionText = version || 'unknown';

  let where: ReactNode;
  if (remoteMachine) {
    where = (
      <>
        <span
          title={remoteTooltip}
          style={{ fontSize: 11.5, color: 'var(--accText)', fontWeight: 500, whiteSpace: 'nowrap' }}
        >
          {`${remoteName} · remote · ${appCount} apps watched`}
        </span>
        {remoteStatus ? (
          <span
            title={remoteStatus}
            style={{
              fontSize: 11.5,
              color: 'var(--badDeep)',
              fontWeight: 400,
              maxWidth: 420,
              overflow: 'hidden',
              textOverflow: 'ellipsis',
              whiteSpace: 'nowrap',
            }}
          >
            {remoteStatus}
          </span>
        ) : null}
        <button
          type="button"
          onClick={() => leaveRemoteMode()}
          style={{
            ...plainButton,
            fontSize: 11,
            padding: '3px 9px',
            background: 'var(--bg2)',
            border: '1px solid var(--line2)',
            borderRadius: 6,
            color: 'var(--tx)',
            cursor: 'pointer',
            whiteSpace: 'nowrap',
            flexShrink: 0,
          }}
        >
          ← Back to this PC
        </button>
      </>
    );
  } else {
    where = (
      <span
        style={{ fontSize: 11.5, color: 'var(--tx3)', whiteSpace: 'nowrap' }}
      >{`this machine · ${appCount} apps watched`}</span>
    );
  }

  return (
    <header
      {...dragRegion}
      style={{
        height: 42,
        flexShrink: 0,
        display: 'flex',
        alignItems: 'center',
        gap: 11,
        padding: '0 14px',
        borderBottom: '1px solid var(--line)',
        userSelect: 'none',
        boxSizing: 'border-box',
      }}
    >
      <span
        aria-hidden="true"
        style={{
          width: 9,
          height: 9,
          borderRadius: '50%',
          background: 'var(--acc)',
          boxShadow: '0 0 14px var(--acc)',
          animation: loopAnimation('breathe', 3.4),
          flexShrink: 0,
        }}
      />
      <span
        {...dragRegion}
        style={{ fontSize: 12, fontWeight: 600, letterSpacing: '0.22em', textTransform: 'uppercase' }}
      >
        Ovra
      </span>
      <span aria-hidden="true" style={{ width: 1, height: 13, background: 'var(--line2)', flexShrink: 0 }} />
      {where}
      <span
        title="Installed Ovra firewall version"
        aria-label={`Ovra firewall version ${versionText}`}
        style={{
          fontFamily: monoFont,
          fontSize: 10.5,
          color: 'var(--tx2)',
          border: '1px solid var(--line2)',
          borderRadius: 5,
          padding: '1px 6px',
          whiteSpace: 'nowrap',
          flexShrink: 0,
        }}
      >
        {`v${versionText}`}
      </span>
      {remote ? (
        <span
          title={`${remote.user} signed in over RDP${remote.clientIp ? ` from ${remote.clientIp}` : ''}`}
          style={{
            ...pill,
            fontFamily: monoFont,
            fontSize: 11,
            color: 'var(--accText)',
            border: '1px solid var(--line2)',
            padding: '2px 9px',
          }}
        >
          <ScreenIcon />
          <span>{`RDP · ${remote.user}`}</span>
          {remote.clientIp ? <span style={{ color: 'var(--tx3)' }}>{remote.clientIp}</span> : null}
        </span>
      ) : null}
      {warning ? (
        <span
          role="status"
          title={warning.title}
          style={{
            ...pill,
            fontFamily: monoFont,
            fontSize: 10,
            textTransform: 'uppercase',
            letterSpacing: '0.12em',
            color: 'var(--warnDeep)',
            border: '1px solid rgba(240,180,92,.35)',
            padding: '2px 8px',
          }}
        >
          {warning.text}
        </span>
      ) : null}
      <span {...dragRegion} style={{ flex: 1, alignSelf: 'stretch' }} />
      <button
        type="button"
        className="hov-accBorder"
        onClick={() => onSettings()}
        style={{
          ...plainButton,
          ...pill,
          fontSize: 11.5,
          color: 'var(--tx2)',
          border: '1px solid var(--line2)',
          padding: '4px 11px',
          cursor: 'pointer',
        }}
      >
        <span aria-hidden="true" style={{ width: 5, height: 5, borderRadius: '50%', background: 'var(--acc)' }} />
        {modeLabel}
      </button>
      <span style={{ display: 'flex', alignItems: 'center', gap: 7, flexShrink: 0 }}>
        <WindowButton title="Minimise" hover="hov-dotWarn" action="minimize" />
        <WindowButton title="Maximise" hover="hov-dotAcc" action="toggleMaximize" />
        <WindowButton title="Close" hover="hov-dotBad" action="close" />
      </span>
    </header>
  );
}

export type JumpTarget = 'conns' | 'blocked' | 'waiting';

export interface LiveBandProps {
  readonly pulse: Pulse;
  readonly samples: Samples;
  readonly accent: string;
  readonly theme: string;
  readonly pendingCount: number;
  readonly onJump?: (target: JumpTarget) => void;
}

/** A rate as its number and its unit ("1.23 Mbps" -> ["1.23", "Mbps"]). */
export function splitRate(kbps: number): [string, string] {
  const text = formatKbps(kbps);
  const at = text.indexOf(' ');
  return at < 0 ? [text, ''] : [text.slice(0, at), text.slice(at + 1)];
}

const caption = (spacing: string): CSSProperties => ({
  fontFamily: monoFont,
  fontSize: 9.5,
  textTransform: 'uppercase',
  letterSpacing: spacing,
  color: 'var(--tx3)',
});

export interface FigureTile {
  readonly caption: string;
  readonly value: string;
  readonly colour: string;
  readonly target: JumpTarget | null;
}

/** The four figure tiles at the right of the band. */
export function figureTiles(pulse: Pulse, pendingCount: number): FigureTile[] {
  return [
    { caption: 'Today', value: formatBytes(pulse.today), colour: 'var(--tx)', target: null },
    { caption: 'Live conns', value: formatCount(pulse.conns), colour: 'var(--tx)', target: 'conns' },
    { caption: 'Blocked', value: formatCount(pulse.blockedCount), colour: 'var(--badDeep)', target: 'blocked' },
    {
      caption: 'Waiting',
      value: pendingCount > 0 ? String(pendingCount) : 'none',
      colour: pendingCount > 0 ? 'var(--warnDeep)' : 'var(--tx3)',
      target: pendingCount > 0 ? 'waiting' : null,
    },
  ];
}

export function LiveBand({ pulse, samples, accent, theme, pendingCount, onJump }: LiveBandProps) {
  const [downNum, downUnit] = splitRate(pulse.down);
  const [upNum, upUnit] = splitRate(pulse.up);
  return (
    <section aria-label="Live traffic" style={{ position: 'relative', height: 106, flexShrink: 0, overflow: 'hidden' }}>
      <Ribbon samples={samples} accent={accent} theme={theme} />
      <div
        style={{
          position: 'absolute',
          left: 24,
          top: 16,
          display: 'flex',
          alignItems: 'flex-end',
          gap: 26,
          pointerEvents: 'none',
        }}
      >
        <div>
          <div style={caption('0.18em')}>Down</div>
          <div style={{ display: 'flex', alignItems: 'baseline', gap: 5, marginTop: 6 }}>
            <span
              data-figure="down"
              style={{ fontFamily: monoFont, fontSize: 36, fontWeight: 300, letterSpacing: '-0.03em', lineHeight: 1 }}
            >
              {downNum}
            </span>
            <span style={{ fontSize: 11.5, color: 'var(--tx2)' }}>{downUnit}</span>
          </div>
        </div>
        <div>
          <div style={caption('0.18em')}>Up</div>
          <div style={{ display: 'flex', alignItems: 'baseline', gap: 4, marginTop: 6 }}>
            <span
              data-figure="up"
              style={{
                fontFamily: monoFont,
                fontSize: 22,
                fontWeight: 300,
                letterSpacing: '-0.02em',
                lineHeight: 1,
                color: 'var(--tx2)',
              }}
            >
              {upNum}
            </span>
            <span style={{ fontSize: 11, color: 'var(--tx3)' }}>{upUnit}</span>
          </div>
        </div>
        <div data-figure="peak" style={{ fontFamily: monoFont, fontSize: 10.5, color: 'var(--tx3)' }}>
          {`peak ${formatKbps(pulse.peak)}`}
        </div>
      </div>
      <div style={{ position: 'absolute', right: 24, top: 18, display: 'flex' }}>
        {figureTiles(pulse, pendingCount).map((tile) => {
          const jump = tile.target && onJump ? tile.target : null;
          const body = (
            <>
              <div style={caption('0.14em')}>{tile.caption}</div>
              <div style={{ fontFamily: monoFont, fontSize: 15, color: tile.colour, marginTop: 5 }}>{tile.value}</div>
            </>
          );
          const frame: CSSProperties = {
            textAlign: 'right',
            borderLeft: '1px solid var(--line)',
            padding: '0 16px',
          };
          return jump ? (
            <button
              key={tile.caption}
              type="button"
              className="hov-tx-bg"
              title="Show these"
              onClick={() => onJump?.(jump)}
              style={{ ...plainButton, ...frame, cursor: 'pointer', display: 'block' }}
            >
              {body}
            </button>
          ) : (
            <div key={tile.caption} style={{ ...frame, pointerEvents: 'none' }}>
              {body}
            </div>
          );
        })}
      </div>
    </section>
  );
}
