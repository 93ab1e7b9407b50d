// The Posture sheet: the default answer for new apps with its timers, this
// machine's switches, start at logon, the two decision switches, the accent,
// how long history is kept, and the maintenance actions (forget stale entries,
// reset, block an address). The main window owns the posture and runs the
// service calls; the sheet owns its texts, its choices and its local switches.

import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { reputationBaseUrl, reputationLookupKey } from '../../advice';
import {
  modeDurations,
  modeOptions,
  retentionOption,
  retentionOptions,
  timedModes,
  type ModeName,
} from '../../posture';
import { monoFont } from '../../../shell/ui/format';
import type { PostureState } from '../../../shell/views/main-window/mainWiring';
import { isAutostartEnabled, setAutostartEnabled } from '../../../shell/host/native';
import { autoDecideKey } from '../../../shell/views/main-window/promptScheduling';
import { getSetting, setSetting } from '../../../shell/host/store';
import { Button, accentSwatches } from '../../../shell/ui/theme';
import {
  formatRevertsIn,
  reputationHostName,
  retentionSentence,
  shortRetentionLabel,
  staleSentence,
} from './postureRules';
import { SideSheet, sheetCaption } from './SideSheet';
import { Toggle } from '../../../shell/ui/Toggle';

export interface PostureSheetProps {
  posture: PostureState;
  setPosture: (next: PostureState) => void;
  onMode: (mode: ModeName, seconds: number) => void;
  accent: string;
  setAccent: (hex: string) => void;
  blockNote: string;
  missingCount: number;
  onForgetMissing: () => void;
  onReset: () => void;
  onBlockIp: (text: string) => void;
  onRotate: () => void;
  onClose: () => void;
}

export const sheetWidth = 392;

const captionStyle: CSSProperties = { ...sheetCaption, marginBottom: 10 };

const explainStyle: CSSProperties = { fontSize: 11.5, lineHeight: 1.45, color: 'var(--tx3)' };

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} style={{ padding: '18px 22px', borderTop: '1px solid var(--line)' }}>
      <div style={captionStyle}>{title}</div>
      {children}
    </section>
  );
}

function SwitchRow({
  label,
  explain,
  on,
  onClick,
  highlight = false,
}: {
  label: string;
  explain: string;
  on: boolean;
  onClick: () => void;
  highlight?: boolean;
}) {
  return (
    <div
      data-row={label}
      data-highlight={highlight || undefined}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 14,
        padding: '9px 10px',
        margin: '0 -10px',
        borderRadius: 10,
        background: highlight ? 'var(--accSoft)' : 'transparent',
        transition: 'background .25s',
      }}
    >
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 13, color: 'var(--tx)' }}>{label}</div>
        <div style={{ ...explainStyle, marginTop: 2 }}>{explain}</div>
      </div>
      <Toggle on={on} onClick={onClick} label={label} />
    </div>
  );
}

function ModeCard({
  mode,
  label,
  explain,
  current,
  posture,
  onMode,
}: {
  mode: ModeName;
  label: string;
  explain: string;
  current: boolean;
  posture: PostureState;
  onMode: (mode: ModeName, seconds: number) => void;
}) {
  const choose = () => onMode(mode, 0);
  return (
    <div
      role="button"
      tabIndex={0}
      aria-pressed={current}
      data-mode={mode}
      className={current ? undefined : 'hov-accBorder'}
      onClick={choose}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
        e.preventDefault();
        choose();
      }}
      style={{
        padding: '12px 14px',
        marginBottom: 8,
        borderRadius: 11,
        border: `1px solid ${current ? 'var(--acc)' : 'var(--line)'}`,
        background: current ? 'var(--accSoft)' : 'transparent',
        cursor: 'pointer',
        transition: 'border-color .18s, background .18s',
      }}
    >
      <div style={{ fontSize: 13, fontWeight: 500, color: current ? 'var(--accText)' : 'var(--tx)' }}>{label}</div>
      <div style={{ ...explainStyle, color: 'var(--tx2)', marginTop: 3 }}>{explain}</div>
      {current && timedModes.has(mode) ? (
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6, marginTop: 10 }}>
          {modeDurations.map(([seconds, text]) => (
            <Button
              key={seconds}
              small
              tone="quiet"
              onClick={(e) => {
                e.stopPropagation();
                onMode(mode, seconds);
              }}
              style={{ fontFamily: monoFont, fontSize: 10.5, minHeight: 26, padding: '0 9px' }}
            >
              {text}
            </Button>
          ))}
        </div>
      ) : null}
      {current && posture.modeExpiresMs > 0 ? (
        <div data-reverts style={{ fontFamily: monoFont, fontSize: 11, color: 'var(--tx2)', marginTop: 9 }}>
          {'reverts in ' + formatRevertsIn(posture.modeExpiresMs - Date.now())}
        </div>
      ) : null}
    </div>
  );
}

export function PostureSheet(props: PostureSheetProps) {
  const { posture, setPosture, onMode, accent, setAccent, blockNote, missingCount } = props;
  const [address, setAddress] = useState('');
  const [armed, setArmed] = useState(false);
  const [autostart, setAutostart] = useState(false);
  const [autoDecide, setAutoDecide] = useState(() => getSetting<unknown>(autoDecideKey, false) === true);
  const [lookup, setLookup] = useState(() => getSetting<unknown>(reputationLookupKey, false) === true);
  const [highlight, setHighlight] = useState(false);
  // A change of the switch outdates the state asked for at opening.
  const autostartSeq = useRef(0);

  useEffect(() => {
    let live = true;
    const seq = autostartSeq.current;
    void isAutostartEnabled().then((on) => {
      if (live && autostartSeq.current === seq) setAutostart(on);
    });
    return () => {
      live = false;
    };
  }, []);

  const flipAutostart = () => {
    const seq = ++autostartSeq.current;
    void setAutostartEnabled(!autostart).then((on) => {
      if (autostartSeq.current === seq) setAutostart(on);
    });
  };
  const flipAutoDecide = () => {
    const next = !autoDecide;
    setSetting(autoDecideKey, next);
    setAutoDecide(next);
    if (next && !lookup) setHighlight(true);
  };
  const flipLookup = () => {
    const next = !lookup;
    setSetting(reputationLookupKey, next);
    setLookup(next);
    setHighlight(false);
  };
  const block = () => {
    props.onBlockIp(address);
    setAddress('');
  };
  const pressReset = () => {
    if (!armed) {
      setArmed(true);
      return;
    }
    setArmed(false);
    props.onReset();
  };

  const [retentionKey, retentionLabel] = retentionOption(posture.retention);

  return (
    <SideSheet label="Posture" width={sheetWidth} view="posture-sheet" onClose={props.onClose}>
      <div style={{ display: 'flex', alignItems: 'center', padding: '18px 16px 14px 22px' }}>
        <div style={{ flex: 1, fontSize: 17, fontWeight: 600, color: 'var(--tx)' }}>Posture</div>
        <Button tone="ghost" small title="Close" onClick={props.onClose} style={{ fontSize: 17 }}>
          ×
        </Button>
      </div>

      <Section title="Default answer for new apps">
        {modeOptions.map(([mode, label, explain]) => (
          <ModeCard
            key={mode}
            mode={mode}
            label={label}
            explain={explain}
            current={posture.mode === mode}
            posture={posture}
            onMode={onMode}
          />
        ))}
      </Section>

      <Section title="This machine">
        <SwitchRow
          label="Discoverable on this network"
          explain="Answer name and service queries from your LAN"
          on={posture.discoverable}
          onClick={() => setPosture({ ...posture, discoverable: !posture.discoverable })}
        />
        <SwitchRow
          label="Respond to ping"
          explain="Reply to ICMP echo from other machines"
          on={posture.icmp}
          onClick={() => setPosture({ ...posture, icmp: !posture.icmp })}
        />
        <SwitchRow
          label="Start with Windows"
          explain="Start in the tray when this Windows user signs in. One Ovra window per session."
          on={autostart}
          onClick={flipAutostart}
        />
        <SwitchRow
          label="Decide for me"
          explain="Block files that virus scanners flag and allow widely-known clean programs without asking. Everything uncertain still asks you."
          on={autoDecide}
          onClick={flipAutoDecide}
        />
        <SwitchRow
          label="Check files online"
          explain={
            'When an app asks to connect, send its file fingerprint (SHA-256, never the file) to ' +
            reputationHostName(reputationBaseUrl) +
            ' for a virus-scanner verdict. The server also sees your IP address. Off by default.'
          }
          on={lookup}
          onClick={flipLookup}
          highlight={highlight}
        />
      </Section>

      <Section title="Accent">
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 10 }}>
          {accentSwatches.map(([hex, name]) => {
            const current = hex.toLowerCase() === accent.toLowerCase();
            return (
              <button
                key={hex}
                type="button"
                title={name}
                aria-label={name}
                aria-pressed={current}
                className="ovra-button hov-lift"
                onClick={() => setAccent(hex)}
                style={{
                  width: 31,
                  height: 31,
                  margin: 0,
                  padding: 0,
                  borderRadius: 10,
                  border: 'none',
                  background: hex,
                  cursor: 'pointer',
                  boxShadow: current ? `0 0 0 2px var(--bg2), 0 0 0 4px ${hex}` : 'none',
                  transition: 'transform .18s',
                }}
              />
            );
          })}
        </div>
        <div style={{ ...explainStyle, marginTop: 12 }}>
          Everything tinted by this — charts, live lines, allow buttons.
        </div>
      </Section>

      <Section title="Keep history for">
        <div
          role="group"
          aria-label="Keep history for"
          style={{
            display: 'flex',
            padding: 3,
            gap: 3,
            borderRadius: 10,
            background: 'var(--bg)',
            border: '1px solid var(--line)',
          }}
        >
          {retentionOptions.map(([key, label]) => {
            const current = key === retentionKey;
            return (
              <button
                key={key}
                type="button"
                aria-pressed={current}
                className={'ovra-button' + (current ? '' : ' hov-tx')}
                onClick={() => setPosture({ ...posture, retention: key })}
                style={{
                  flex: 1,
                  minHeight: 28,
                  margin: 0,
                  border: 'none',
                  borderRadius: 8,
                  fontFamily: monoFont,
                  fontSize: 11.5,
                  background: current ? 'var(--bg3)' : 'transparent',
                  color: current ? 'var(--tx)' : 'var(--tx2)',
                  cursor: 'pointer',
                }}
              >
                {shortRetentionLabel(label)}
              </button>
            );
          })}
        </div>
        <div data-retention={retentionLabel} style={{ ...explainStyle, marginTop: 10 }}>
          {retentionSentence(posture.retention)}
        </div>
        <div style={{ marginTop: 10 }}>
          <Button small onClick={props.onRotate}>
            Rotate now
          </Button>
        </div>
      </Section>

      {missingCount > 0 ? (
        <Section title="Stale entries">
          <div style={{ ...explainStyle, color: 'var(--tx2)' }}>{staleSentence(missingCount)}</div>
          <div style={{ marginTop: 10 }}>
            <Button small onClick={props.onForgetMissing}>
              Forget all
            </Button>
          </div>
        </Section>
      ) : null}

      <Section title="Reset">
        <div style={{ ...explainStyle, color: 'var(--tx2)' }}>
          Drop every verdict, every publisher ruling and every rule this app owns, and disarm lockdown. Each app is
          asked about again the next time it connects. Rules made outside this app are left alone.
        </div>
        <span onMouseLeave={() => setArmed(false)} style={{ display: 'inline-flex', marginTop: 10 }}>
          <Button
            small
            onClick={pressReset}
            style={armed ? { color: 'var(--badDeep)', border: '1px solid var(--badDeep)' } : undefined}
          >
            {armed ? 'Erase everything? Click again' : 'Reset to default'}
          </Button>
        </span>
      </Section>

      <Section title="Block an address">
        <div style={{ display: 'flex', gap: 8 }}>
          <input
            value={address}
            onChange={(e) => setAddress(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') block();
            }}
            placeholder="1.2.3.4 or 10.0.0.0/8"
            aria-label="Address to block"
            spellCheck={false}
            style={{
              flex: 1,
              minWidth: 0,
              padding: '0 11px',
              minHeight: 30,
              borderRadius: 9,
              border: '1px solid var(--line2)',
              background: 'var(--bg)',
              color: 'var(--tx)',
              fontFamily: monoFont,
              fontSize: 12,
            }}
          />
          <Button small tone="danger" onClick={block}>
            Block
          </Button>
        </div>
        <div
          role="status"
          style={{
            fontFamily: monoFont,
            fontSize: 11,
            color: 'var(--tx2)',
            marginTop: 10,
            minHeight: 15,
            wordBreak: 'break-word',
          }}
        >
          {blockNote}
        </div>
      </Section>
    </SideSheet>
  );
}
