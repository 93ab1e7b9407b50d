// The side sheet of one port: its socket, the rule that covers it, the app that
// holds it, a free-text note, and the actions that open, block or remove the
// port's rule. The covering rule and the linked app are handed in fresh on
// every draw; the note box starts from the note the row had when it opened.

import { useState, type CSSProperties, type ReactNode } from 'react';
import { AppIcon } from '../../../shell/ui/AppIcon';
import type { ListeningPort, PortProtocol, PortRule, PortRuleAction } from '@ovra/protocol';
import { monoFont } from '../../../shell/ui/format';
import type { App } from '../../../shell/live/records';
import { Button, type Theme } from '../../../shell/ui/theme';
import { SideSheet, sheetCaption } from '../posture-sheet/SideSheet';
import { isWildcard, type PortRow } from './portRows';

export const openPortTip = 'Open this port to the network (private and domain networks)';

export interface PortSheetProps {
  row: PortRow;
  /** The row's socket, or for a rule row a socket-like record of the row. */
  socket: ListeningPort;
  cover: PortRule | null;
  app: App | null;
  note: string;
  theme: Theme;
  busy: boolean;
  onApply: (port: number, protocol: PortProtocol, inbound: boolean, action: PortRuleAction, label: string) => void;
  onNote: (note: string) => void;
  onOpenApp: (id: string) => void;
  onClose: () => void;
}

/** The socket-like record that the sheet shows for a row. */
export function sheetSocketOf(row: PortRow): ListeningPort {
  return (
    row.socket ?? {
      proto: row.proto,
      family: row.family,
      address: row.address,
      port: row.port,
      pid: 0,
      process: row.process,
      path: row.path,
      system: row.system,
    }
  );
}

/** Who made the covering rule, as the sheet names it. */
export function ruleSource(rule: PortRule): string {
  if (rule.ours && rule.automatic) return 'kept open by Ovra';
  return rule.ours ? 'a rule you added' : 'Windows';
}

const captionStyle: CSSProperties = { ...sheetCaption, margin: '18px 0 8px' };

const textStyle: CSSProperties = { fontSize: 12, lineHeight: 1.5, color: 'var(--tx2)' };

/** One label and value line of the sheet. */
export function PortSheetField({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div style={{ display: 'flex', gap: 10, padding: '4px 0', fontSize: 12 }}>
      <div style={{ width: 116, flexShrink: 0, color: 'var(--tx3)' }}>{label}</div>
      <div style={{ flex: 1, minWidth: 0, fontFamily: monoFont, color: 'var(--tx)', wordBreak: 'break-all' }}>
        {children}
      </div>
    </div>
  );
}

export function PortSheet({
  row,
  socket,
  cover,
  app,
  note,
  theme,
  busy,
  onApply,
  onNote,
  onOpenApp,
  onClose,
}: PortSheetProps) {
  const [text, setText] = useState(note);
  const heldBy = socket.process || `pid ${socket.pid}`;
  const inbound = row.kind === 'socket' ? true : row.inbound;
  const apply = (action: PortRuleAction) => onApply(row.port, row.proto, inbound, action, row.process);
  const appUsable = app !== null && app.verdict !== 'blocked';

  return (
    <SideSheet
      label={`${row.proto.toUpperCase()} ${row.portLabel}`}
      width={452}
      view="port-sheet"
      onClose={onClose}
      panelStyle={{ padding: '20px 22px 28px' }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <AppIcon name={row.process || '?'} path={row.path} theme={theme} size={38} radius={10} fontSize={16} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div
            style={{ fontFamily: monoFont, fontSize: 17, fontWeight: 500, color: 'var(--tx)', wordBreak: 'break-all' }}
          >
            {row.proto.toUpperCase() + ' ' + row.portLabel}
          </div>
          <div style={{ fontSize: 12, color: 'var(--tx2)', marginTop: 2 }}>
            {heldBy + (row.system ? ' · Windows component' : '')}
          </div>
        </div>
        <Button tone="ghost" small title="Close" onClick={onClose} style={{ fontSize: 17 }}>
          ×
        </Button>
      </div>

      {isWildcard(socket.address) ? (
        <div role="note" style={{ ...textStyle, color: 'var(--warnDeep)', marginTop: 14 }}>
          Bound to every interface — reachable from the network, not just from this machine.
        </div>
      ) : null}

      <div style={captionStyle}>Socket</div>
      <PortSheetField label="Address">{socket.address}</PortSheetField>
      <PortSheetField label="Family">{'IPv' + socket.family}</PortSheetField>
      <PortSheetField label="Protocol">{socket.proto.toUpperCase()}</PortSheetField>
      <PortSheetField label="Process">{socket.process || '—'}</PortSheetField>
      <PortSheetField label="PID">{String(socket.pid)}</PortSheetField>
      {socket.path ? <PortSheetField label="Image">{socket.path}</PortSheetField> : null}

      {row.extra.length > 0 ? (
        <>
          <div style={captionStyle}>Also covered by</div>
          <div
            data-also
            style={{
              maxHeight: 108,
              overflowY: 'auto',
              padding: '6px 10px',
              border: '1px solid var(--line)',
              borderRadius: 8,
            }}
          >
            {row.extra.map((name) => (
              <div key={name} style={{ fontSize: 12, color: 'var(--tx2)', padding: '3px 0' }}>
                {name}
              </div>
            ))}
          </div>
        </>
      ) : null}

      <div style={captionStyle}>Rule</div>
      {cover ? (
        <>
          <PortSheetField label="Action">
            <span style={{ color: cover.allow ? 'var(--accText)' : 'var(--badDeep)' }}>
              {cover.allow ? 'allowed' : 'blocked'}
            </span>
          </PortSheetField>
          <PortSheetField label="Source">{ruleSource(cover)}</PortSheetField>
          <PortSheetField label="Rule name">{cover.name}</PortSheetField>
        </>
      ) : (
        <div style={textStyle}>
          {appUsable
            ? 'No port rule. The program holding it is already allowed as an app, so traffic reaches it through that — a port rule here would add nothing.'
            : 'Nothing covers this port yet.'}
        </div>
      )}

      {app ? (
        <>
          <div style={captionStyle}>Linked app</div>
          <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
            <AppIcon
              name={app.name}
              path={app.path}
              theme={theme}
              size={30}
              radius={8}
              fontSize={13}
              blocked={app.verdict === 'blocked'}
            />
            <div style={{ flex: 1, minWidth: 0 }}>
              <div style={{ fontSize: 13, color: 'var(--tx)' }}>{app.name}</div>
              <div style={{ fontSize: 11.5, color: 'var(--tx3)' }}>{app.vendor}</div>
            </div>
            <div style={{ fontSize: 12, color: app.verdict === 'blocked' ? 'var(--badDeep)' : 'var(--accText)' }}>
              {app.verdict}
            </div>
          </div>
          <div style={{ marginTop: 10 }}>
            <Button wide onClick={() => onOpenApp(app.id)}>
              {'Open ' + app.name + ' in Apps'}
            </Button>
          </div>
          <div style={{ ...textStyle, fontSize: 11.5, color: 'var(--tx3)', marginTop: 8 }}>
            {"Blocking the whole program is a bigger decision than blocking one port, so it is made on the app's own card — where its signature, destinations and traffic are in front of you. This port is one of " +
              app.name +
              "'s; the card is where you can see the rest."}
          </div>
        </>
      ) : null}

      <div style={captionStyle}>Note</div>
      <textarea
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => onNote(text.trim())}
        placeholder="What is this port for?"
        aria-label="Note"
        spellCheck={false}
        rows={3}
        style={{
          width: '100%',
          resize: 'vertical',
          padding: '8px 10px',
          borderRadius: 8,
          border: '1px solid var(--line2)',
          background: 'var(--bg)',
          color: 'var(--tx)',
          fontSize: 12.5,
        }}
      />

      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8, marginTop: 16 }}>
        {cover?.allow !== true ? (
          <Button tone="accent" small title={openPortTip} disabled={busy} onClick={() => apply('allow')}>
            Open this port
          </Button>
        ) : null}
        {cover === null || cover.allow ? (
          <Button tone="danger" small disabled={busy} onClick={() => apply('block')}>
            Block this port
          </Button>
        ) : null}
        {cover?.ours && !cover.automatic ? (
          <Button tone="ghost" small disabled={busy} onClick={() => apply('remove')}>
            Remove rule
          </Button>
        ) : null}
      </div>
      {cover && !cover.ours ? (
        <div style={{ ...textStyle, fontSize: 11.5, color: 'var(--tx3)', marginTop: 12 }}>
          This port is covered by a Windows rule. Ovra does not change it; a block here is enforced by Ovra on top of
          it.
        </div>
      ) : null}
    </SideSheet>
  );
}
