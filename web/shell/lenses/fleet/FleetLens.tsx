// The Fleet lens: this PC's place in a fleet of the user's PCs. One PC creates the fleet and
// hands out one-time join codes, others join with a code; the master sees every member and
// opens the console of any online member that allows it. Display names given here stay on
// this PC. Everything here talks to this PC's own service: fleet methods are never tunnelled.
import {
  memo,
  useCallback,
  useEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import type { FleetMembership } from '@ovra/protocol';
import { copyWithAutoClear } from '../../../tools/password';
import { getSetting, setSetting } from '../../host/store';
import { serviceCall, type ServiceClient } from '../../service/client';
import { enterRemoteMode } from '../../service/remote';
import { formatCount, monoFont } from '../../ui/format';
import { Button } from '../../ui/theme';
import { everyWhileShown } from '../../ui/shown';
import {
  addressesText,
  canOpen,
  closedNote,
  countdownText,
  fleetNameMax,
  fleetNamesKey,
  fleetPeersEveryMs,
  isValidJoinCode,
  latency,
  localName,
  memberDisplayName,
  readFleetNames,
  readPeers,
  secondsLeft,
  statusText,
  withFleetName,
  type FleetNames,
  type Member,
  type PeersView,
} from './rules';

export interface FleetLensProps {
  /** The road to this PC's service (tests hand in a fake). */
  call?: ServiceClient;
  /** Opens a member's console: stores the remote-mode marker and reloads. */
  enter?: (machine: string, name: string) => void;
  copy?: (text: string) => Promise<void>;
}

interface Membership {
  fleetName: string;
  machine: string;
  fleetId: string;
  enabled: boolean;
}

function readMembership(v: FleetMembership): Membership {
  return { fleetName: v.fleet_name ?? '', machine: v.machine, fleetId: v.fleet_id ?? '', enabled: v.enabled === true };
}

/** A failure as the status line shows it: an error as "Error: " and its message, a text as itself. */
const failureText = (e: unknown) => String(e);

const cardStyle: CSSProperties = {
  border: '1px solid var(--line)',
  borderRadius: 14,
  background: 'var(--bg2)',
  padding: '16px 18px',
};
const titleStyle: CSSProperties = { fontSize: 14, fontWeight: 500 };
const dimText: CSSProperties = { fontSize: 12, color: 'var(--tx3)', lineHeight: 1.5 };

/** The lens as the main window mounts it: a scrolling page around the lens. */
export const FleetPage = memo(function FleetPage(props: FleetLensProps) {
  return (
    <section data-lens="fleet" aria-label="Fleet" style={{ height: '100%', overflowY: 'auto', padding: '26px 30px' }}>
      <FleetLens {...props} />
    </section>
  );
});

const openConsole = (machine: string, name: string) => enterRemoteMode(machine, name);

export function FleetLens({ call = serviceCall, enter = openConsole, copy = copyWithAutoClear }: FleetLensProps) {
  const [membership, setMembership] = useState<Membership | null>(null);
  const [joinCode, setJoinCode] = useState('');
  const [invite, setInvite] = useState<{ code: string; expires: number } | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const [isMaster, setIsMaster] = useState(true);
  const live = useRef(true);

  const readFleet = useCallback(async () => {
    const m = readMembership(await call('get_fleet', {}));
    if (live.current) setMembership(m);
  }, [call]);

  useEffect(() => {
    live.current = true;
    readFleet().catch((e: unknown) => live.current && setMessage(failureText(e)));
    return () => {
      live.current = false;
    };
  }, [readFleet]);

  // The countdown's clock runs only while there is an invite to count down.
  useEffect(() => {
    if (!invite) return;
    setNow(Date.now());
    return everyWhileShown(() => setNow(Date.now()), 1000);
  }, [invite]);

  const inFleet = !!membership?.fleetId;
  const fleetId = membership?.fleetId ?? '';
  // Each fleet starts out with this PC as its master, until its member list says otherwise.
  useEffect(() => setIsMaster(true), [fleetId]);
  const left = invite ? secondsLeft(invite.expires, now) : 0;
  const codeValid = isValidJoinCode(joinCode);

  const pair = async (action: 'create' | 'join') => {
    setBusy(true);
    setMessage('');
    try {
      const a = await call('fleet_pair', action === 'create' ? { action } : { action, code: joinCode });
      if (!a.success) throw new Error(a.error || 'Could not join fleet');
      if (action === 'create' && a.code && a.expires !== undefined) {
        setInvite({ code: a.code, expires: a.expires });
        setMessage('Fleet ready. Enter this one-time code on the other PC.');
      } else {
        setJoinCode('');
        setInvite(null);
        setMessage('Joined fleet. This PC will check in automatically.');
      }
      await readFleet();
    } catch (e) {
      if (live.current) setMessage(failureText(e));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const leave = async () => {
    const wasMaster = isMaster;
    setBusy(true);
    setMessage('');
    try {
      const a = await call('fleet_leave', {});
      if (!a.success) throw new Error(a.error || 'Could not leave the fleet');
      setInvite(null);
      await readFleet();
      setMessage(
        wasMaster
          ? 'Fleet closed. The other PCs are no longer in it.'
          : 'This PC left the fleet. The master can no longer see or control it.',
      );
    } catch (e) {
      if (live.current) setMessage(failureText(e));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const copyCode = () => {
    if (!invite) return;
    copy(invite.code).then(
      () => live.current && setMessage('Join code copied.'),
      () => live.current && setMessage('Could not copy the code.'),
    );
  };

  const onJoinKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' && !busy && codeValid) void pair('join');
  };

  return (
    <div style={{ maxWidth: 960, display: 'flex', flexDirection: 'column', gap: 16 }}>
      <div>
        <div style={{ fontSize: 18, fontWeight: 500, marginBottom: 6 }}>Fleet</div>
        <div style={{ ...dimText, fontSize: 12.5 }}>
          Create a fleet here, then enter its join code on another PC. The PC that creates the fleet manages the others;
          members cannot change anything on it or on each other.
        </div>
      </div>

      <div style={{ ...cardStyle, display: 'flex', alignItems: 'center', gap: 16 }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={titleStyle}>{membership?.fleetName || 'This PC'}</div>
          <div style={{ ...dimText, marginTop: 4, display: 'flex', gap: 8, alignItems: 'baseline', flexWrap: 'wrap' }}>
            {membership?.machine ? (
              <>
                <span>Machine ID</span>
                <span
                  data-testid="machine-id"
                  style={{ fontFamily: monoFont, color: 'var(--tx2)', userSelect: 'text', wordBreak: 'break-all' }}
                >
                  {membership.machine}
                </span>
              </>
            ) : (
              <span>Loading…</span>
            )}
          </div>
        </div>
        <span
          style={{ fontSize: 12, color: membership?.enabled ? 'var(--accText)' : 'var(--tx3)', whiteSpace: 'nowrap' }}
        >
          {inFleet ? 'In a fleet' : 'Not in a fleet'}
        </span>
      </div>

      {inFleet ? (
        <FleetMemberList fleetId={membership!.fleetId} onMaster={setIsMaster} call={call} enter={enter} />
      ) : null}

      {!inFleet || isMaster ? (
        <div style={cardStyle}>
          <div style={titleStyle}>{inFleet ? 'Invite another PC' : 'Create a fleet'}</div>
          <div style={{ ...dimText, margin: '4px 0 12px' }}>
            Generate a one-time code for another PC. Codes expire after ten minutes.
          </div>
          <Button tone="accent" disabled={busy} onClick={() => void pair('create')}>
            {inFleet ? 'Create join code' : 'Create fleet'}
          </Button>
          {invite ? (
            <div style={{ marginTop: 14, display: 'flex', flexDirection: 'column', gap: 8 }}>
              <div
                data-testid="join-code"
                style={{
                  fontFamily: monoFont,
                  fontSize: 22,
                  letterSpacing: '.06em',
                  userSelect: 'text',
                  overflowWrap: 'anywhere',
                  wordBreak: 'break-all',
                }}
              >
                {invite.code}
              </div>
              <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
                <Button small disabled={left <= 0} onClick={copyCode}>
                  Copy code
                </Button>
                <span data-testid="countdown" style={{ ...dimText, fontFamily: monoFont }}>
                  {countdownText(left)}
                </span>
              </div>
            </div>
          ) : null}
        </div>
      ) : null}

      <div style={cardStyle}>
        <div style={titleStyle}>Join a fleet</div>
        <div style={{ ...dimText, margin: '4px 0 12px' }}>Enter the code shown on another PC.</div>
        <div style={{ display: 'flex', gap: 10, alignItems: 'center', flexWrap: 'wrap' }}>
          <input
            aria-label="Fleet join code"
            placeholder="OVRA-XXXX-XXXX-XXXX-XXXX"
            maxLength={40}
            spellCheck={false}
            autoComplete="off"
            disabled={busy}
            value={joinCode}
            onChange={(e) => setJoinCode(e.target.value.toUpperCase())}
            onKeyDown={onJoinKey}
            style={{
              flex: '1 1 260px',
              maxWidth: 380,
              fontFamily: monoFont,
              fontSize: 13,
              padding: '9px 12px',
              borderRadius: 9,
              border: '1px solid var(--line2)',
              background: 'var(--bg)',
              color: 'var(--tx)',
            }}
          />
          <Button tone="accent" disabled={busy || !codeValid} onClick={() => void pair('join')}>
            Join fleet
          </Button>
        </div>
      </div>

      {inFleet ? (
        <div>
          <Button tone="danger" disabled={busy} onClick={() => void leave()}>
            {isMaster ? 'Leave and close fleet' : 'Leave fleet'}
          </Button>
        </div>
      ) : null}

      <div role="status" style={{ minHeight: 18, fontSize: 12, color: 'var(--tx2)', fontFamily: monoFont }}>
        {busy ? 'Contacting fleet…' : message}
      </div>
    </div>
  );
}

export interface FleetMemberListProps {
  fleetId: string;
  onMaster: (master: boolean) => void;
  call: ServiceClient;
  enter: (machine: string, name: string) => void;
}

export function FleetMemberList({ fleetId, onMaster, call, enter }: FleetMemberListProps) {
  const [peers, setPeers] = useState<PeersView | null>(null);
  const [error, setError] = useState('');
  const onMasterRef = useRef(onMaster);
  onMasterRef.current = onMaster;

  useEffect(() => {
    let live = true;
    let inFlight = false;
    setPeers(null);
    setError('');
    const read = async () => {
      // A read that has not answered yet is not doubled by the next period.
      if (inFlight) return;
      inFlight = true;
      try {
        const r = readPeers(await call('fleet_peers', {}));
        if (!live) return;
        if (r.ok) {
          setPeers(r.view);
          setError('');
          onMasterRef.current(r.view.fleet?.isMaster === true);
        } else {
          setError(r.error);
        }
      } catch (e) {
        if (live) setError(failureText(e));
      } finally {
        inFlight = false;
      }
    };
    void read();
    const stop = everyWhileShown(() => void read(), fleetPeersEveryMs);
    return () => {
      live = false;
      stop();
    };
  }, [fleetId, call]);

  const warn = error ? <div style={{ fontSize: 12, color: 'var(--warnDeep)' }}>{error}</div> : null;
  if (!peers?.fleet) return warn;
  const { fleet, members } = peers;
  const selfRtt = members.find((m) => m.self)?.rtt ?? null;
  return (
    <div
      role="group"
      aria-label="Fleet members"
      style={{ ...cardStyle, display: 'flex', flexDirection: 'column', gap: 4 }}
    >
      <div style={{ display: 'flex', alignItems: 'baseline', gap: 10, marginBottom: 6 }}>
        <span style={titleStyle}>{fleet.name}</span>
        <span style={dimText}>{formatCount(members.length)} PCs</span>
      </div>
      {members.map((m, i) => (
        <FleetMemberRow
          key={`${m.machine}-${i}`}
          m={m}
          selfRtt={selfRtt}
          manage={fleet.isMaster && !m.self}
          enter={enter}
        />
      ))}
      {!fleet.isMaster ? (
        <div style={{ ...dimText, marginTop: 6 }}>Only the fleet master can manage PCs in this fleet.</div>
      ) : null}
      {warn}
    </div>
  );
}

export interface FleetMemberRowProps {
  m: Member;
  selfRtt: number | null;
  manage: boolean;
  enter: (machine: string, name: string) => void;
}

export function FleetMemberRow({ m, selfRtt, manage, enter }: FleetMemberRowProps) {
  const [names, setNames] = useState<FleetNames>(() => readFleetNames(getSetting<unknown>(fleetNamesKey, {})));
  const [editing, setEditing] = useState<string | null>(null);
  const open = canOpen(m, manage);
  const display = memberDisplayName(m, names);
  const local = localName(names, m.machine);
  const status = statusText(m);
  const note = closedNote(m, manage);

  const onRow = (e: MouseEvent<HTMLDivElement>) => {
    if (!open) return;
    if (e.target instanceof Element && e.target.closest('button, input, form')) return;
    enter(m.machine, display);
  };

  const save = () => {
    if (editing === null) return;
    const next = withFleetName(readFleetNames(getSetting<unknown>(fleetNamesKey, {})), m.machine, editing);
    setSetting(fleetNamesKey, next);
    setNames(next);
    setEditing(null);
  };

  return (
    <div
      data-machine={m.machine}
      title={open ? 'Open its Ovra' : undefined}
      className={open ? 'hov-bg2' : undefined}
      onClick={onRow}
      style={{
        padding: '9px 10px',
        borderRadius: 9,
        cursor: open ? 'pointer' : 'default',
        display: 'flex',
        flexDirection: 'column',
        gap: 4,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 14, fontSize: 12 }}>
        <div style={{ flex: 1, minWidth: 0, display: 'flex', alignItems: 'center', gap: 10, flexWrap: 'wrap' }}>
          <span
            aria-hidden
            style={{
              width: 7,
              height: 7,
              borderRadius: 99,
              flexShrink: 0,
              background: m.online ? 'var(--acc)' : 'var(--tx3)',
            }}
          />
          {editing === null ? (
            <button
              type="button"
              title="Rename (only on this PC)"
              onClick={() => setEditing(local)}
              className="hov-tx"
              style={{
                font: 'inherit',
                fontSize: 13,
                fontWeight: 500,
                color: 'var(--tx)',
                background: 'transparent',
                border: 'none',
                padding: 0,
                cursor: 'text',
              }}
            >
              {display}
            </button>
          ) : (
            <form
              onSubmit={(e) => {
                e.preventDefault();
                save();
              }}
              style={{ display: 'inline-flex', gap: 6, alignItems: 'center' }}
            >
              <input
                aria-label="Display name"
                autoFocus
                maxLength={fleetNameMax}
                placeholder={m.hostname}
                value={editing}
                onChange={(e) => setEditing(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Escape') {
                    e.stopPropagation();
                    setEditing(null);
                  }
                }}
                style={{
                  font: 'inherit',
                  fontSize: 12.5,
                  padding: '4px 8px',
                  borderRadius: 6,
                  border: '1px solid var(--line2)',
                  background: 'var(--bg)',
                  color: 'var(--tx)',
                  width: 180,
                }}
              />
              <button
                type="submit"
                className="hov-tx-bg3"
                style={{
                  font: 'inherit',
                  fontSize: 11.5,
                  padding: '4px 9px',
                  borderRadius: 6,
                  border: '1px solid var(--line2)',
                  background: 'transparent',
                  color: 'var(--tx2)',
                  cursor: 'pointer',
                }}
              >
                Save
              </button>
            </form>
          )}
          {local && m.hostname ? <span style={{ color: 'var(--tx3)' }}>{m.hostname}</span> : null}
          {addressesText(m) ? (
            <span style={{ fontFamily: monoFont, color: 'var(--tx2)', fontSize: 11.5 }}>{addressesText(m)}</span>
          ) : null}
          {m.master ? <span style={{ color: 'var(--accText)' }}>master</span> : null}
          {m.self ? <span style={{ color: 'var(--tx2)' }}>this PC</span> : null}
          <span style={{ color: 'var(--tx3)' }}>
            {(m.online ? 'online' : 'offline') + (m.version ? ` · ${m.version}` : '')}
          </span>
          {!m.self && m.online ? <LatencyBadge selfRtt={selfRtt} rtt={m.rtt} /> : null}
        </div>
        {status ? (
          <span
            data-testid="member-status"
            style={{ flexShrink: 0, fontFamily: monoFont, fontSize: 11, color: 'var(--tx2)', whiteSpace: 'nowrap' }}
          >
            {status}
          </span>
        ) : null}
      </div>
      {note ? <div style={{ fontSize: 11.5, color: 'var(--tx3)', paddingLeft: 17 }}>{note}</div> : null}
    </div>
  );
}

export function LatencyBadge({ selfRtt, rtt }: { selfRtt: number | null; rtt: number | null }) {
  const l = latency(selfRtt, rtt);
  if (!l) return <span style={{ color: 'var(--tx3)', fontFamily: monoFont, fontSize: 11 }}>latency …</span>;
  return (
    <span
      title="Network round trip this PC → fleet server → that PC (TCP connect time of each leg)"
      style={{ color: l.color, fontFamily: monoFont, fontSize: 11 }}
    >
      {l.text}
    </span>
  );
}
