// The Ports lens: what listens on this PC, which rule already covers each port,
// the user's own port rules (added, flipped and removed here) and the rules of
// Windows and installers (shown, never changed). It reads and writes through the
// live data source, so in remote mode it shows and changes the viewed peer's ports.

import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent,
  type ReactNode,
} from 'react';
import { AppIcon } from '../../../shell/ui/AppIcon';
import type { ListeningPort, PortProtocol, PortRule, PortRuleAction } from '@ovra/protocol';
import { monoFont } from '../../../shell/ui/format';
import { openWindowsFirewall } from '../../../shell/host/native';
import type { App } from '../../../shell/live/records';
import type { FirewallSource } from '../../../shell/live/source';
import { getSetting, setSetting } from '../../../shell/host/store';
import { Button, type Theme } from '../../../shell/ui/theme';
import { everyWhileShown } from '../../../shell/ui/shown';
import { PortSheet, openPortTip, sheetSocketOf } from './PortSheet';
import {
  buildPortRows,
  coveringRule,
  formPort,
  isWildcard,
  linkedApp,
  noteKeyOf,
  portNames,
  portNotesKey,
  portScopes,
  randomDynamicPort,
  readPortNotes,
  ruleMessage,
  ruleTabs,
  rulesPageSize,
  scopeCounts,
  shownRows,
  withNote,
  type PortNotes,
  type PortRow,
  type PortScope,
  type PortTab,
  type ShownRow,
} from './portRows';

export const refreshEveryMs = 5000;

export type PortsSource = Pick<FirewallSource, 'listeningPorts' | 'portRules' | 'setPortRule'>;

export interface PortsLensProps {
  source: PortsSource;
  apps: readonly App[];
  theme: Theme;
  onOpenApp: (id: string) => void;
}

const isScope = (tab: PortTab): tab is PortScope => portScopes.some(([key]) => key === tab);

/** A native failure arrives as its text; anything else as its message. */
const failureText = (e: unknown): string => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));

const inputStyle: CSSProperties = {
  minHeight: 30,
  padding: '0 10px',
  borderRadius: 8,
  border: '1px solid var(--line2)',
  background: 'var(--bg)',
  color: 'var(--tx)',
  fontSize: 12.5,
};

const smallStyle: CSSProperties = { minHeight: 26, padding: '0 10px', fontSize: 11 };

export function PortsLens({ source, apps, theme, onOpenApp }: PortsLensProps) {
  const [sockets, setSockets] = useState<ListeningPort[]>([]);
  const [rules, setRules] = useState<PortRule[]>([]);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const [stale, setStale] = useState(false);
  const [formOpen, setFormOpen] = useState(false);
  const [portText, setPortText] = useState('');
  const [protocol, setProtocol] = useState<PortProtocol>('tcp');
  const [inbound, setInbound] = useState(true);
  const [formNote, setFormNote] = useState('');
  const [tab, setTab] = useState<PortTab>('apps');
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<PortRow | null>(null);
  const [notes, setNotes] = useState<PortNotes>(() => readPortNotes(getSetting<unknown>(portNotesKey, {})));
  const [windowsShown, setWindowsShown] = useState(rulesPageSize);

  // One refresh at a time: a refresh asked for while one runs follows it once,
  // so a service that is slow to answer does not pile up calls.
  const live = useRef(true);
  const running = useRef(false);
  const again = useRef(false);
  const refresh = useCallback(async () => {
    if (running.current) {
      again.current = true;
      return;
    }
    running.current = true;
    try {
      do {
        again.current = false;
        const [nextSockets, nextRules] = await Promise.all([
          source.listeningPorts().catch(() => [] as ListeningPort[]),
          source.portRules(true).then(
            (list) => list,
            () => null,
          ),
        ]);
        if (!live.current) return;
        setSockets(nextSockets);
        if (nextRules) setRules(nextRules);
        setStale(nextRules === null);
      } while (again.current);
    } finally {
      running.current = false;
    }
  }, [source]);

  useEffect(() => {
    live.current = true;
    void refresh();
    const stop = everyWhileShown(() => void refresh(), refreshEveryMs);
    return () => {
      live.current = false;
      stop();
    };
  }, [refresh]);

  const applyPortRule = useCallback(
    async (port: number, proto: PortProtocol, isInbound: boolean, action: PortRuleAction, label = '') => {
      setBusy(true);
      const ok = await source
        .setPortRule({ port, protocol: proto, inbound: isInbound, action, label })
        .catch(() => false);
      if (!live.current) return;
      setMessage(ruleMessage(ok, action, proto, port));
      setBusy(false);
      void refresh();
    },
    [source, refresh],
  );

  const addPortRule = async (action: 'allow' | 'block') => {
    const port = formPort(portText);
    if (port === null) {
      setMessage('Port must be a number from 1 to 65535');
      return;
    }
    await applyPortRule(port, protocol, inbound, action, formNote);
    if (!live.current) return;
    setPortText('');
    setFormNote('');
    setFormOpen(false);
  };

  const setNote = (key: string, note: string) => {
    const next = withNote(notes, key, note);
    setNotes(next);
    setSetting(portNotesKey, next);
  };

  const openFirewall = () => {
    openWindowsFirewall().catch((e: unknown) => setMessage(failureText(e)));
  };

  const rows = useMemo<ShownRow[]>(
    () =>
      buildPortRows(sockets, rules).map((row) => ({
        row,
        cover: coveringRule(row, rules),
        note: notes[noteKeyOf(row)] ?? '',
      })),
    [sockets, rules, notes],
  );
  const counts = useMemo(() => scopeCounts(rows), [rows]);
  const mine = useMemo(() => rules.filter((r) => r.ours), [rules]);
  const others = useMemo(() => rules.filter((r) => !r.ours), [rules]);
  const scope = isScope(tab) ? tab : null;
  const visible = useMemo(() => (scope ? shownRows(rows, scope, search) : []), [rows, scope, search]);

  return (
    <section
      data-lens="ports"
      aria-label="Ports"
      style={{ padding: '22px 26px 30px', animation: 'lensIn .44s cubic-bezier(.2,.8,.2,1)' }}
    >
      <div style={{ display: 'flex', alignItems: 'flex-start', gap: 16 }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <h2 style={{ margin: 0, fontSize: 20, fontWeight: 500, color: 'var(--tx)' }}>Ports</h2>
          <div style={{ fontSize: 12.5, color: 'var(--tx2)', marginTop: 4 }}>
            what is listening, what already covers it, and the rules you add — Windows' own are shown, never changed
          </div>
        </div>
        <Button
          tone={formOpen ? 'ghost' : 'accent'}
          small
          title={formOpen ? undefined : 'Add a port rule'}
          onClick={() => setFormOpen((o) => !o)}
        >
          {formOpen ? 'Cancel' : 'Add a rule'}
        </Button>
      </div>

      {stale ? (
        <div role="alert" style={{ marginTop: 12, fontSize: 12, color: 'var(--warnDeep)' }}>
          Could not read the firewall rules just now — showing the last good list.
        </div>
      ) : null}
      <div
        role="status"
        data-message
        style={{ minHeight: 16, marginTop: 10, fontFamily: monoFont, fontSize: 11.5, color: 'var(--tx2)' }}
      >
        {message}
      </div>

      {formOpen ? (
        <div
          role="group"
          aria-label="Add a rule"
          style={{
            display: 'flex',
            flexWrap: 'wrap',
            alignItems: 'flex-end',
            gap: 14,
            margin: '6px 0 14px',
            padding: 14,
            border: '1px solid var(--line)',
            borderRadius: 11,
            background: 'var(--bg2)',
            animation: 'riseIn .25s ease-out',
          }}
        >
          <FormField label="Port">
            <div style={{ display: 'flex', gap: 6 }}>
              <input
                aria-label="Port"
                value={portText}
                inputMode="numeric"
                placeholder="443"
                onChange={(e) => setPortText(e.target.value.replace(/\D/g, ''))}
                style={{ ...inputStyle, width: 86, fontFamily: monoFont }}
              />
              <Button
                small
                title="From the dynamic range 49152-65535, where nothing is registered"
                onClick={() => setPortText(String(randomDynamicPort()))}
                style={smallStyle}
              >
                Random
              </Button>
            </div>
          </FormField>
          <FormField label="Protocol">
            <Choice
              label="Protocol"
              options={[
                ['tcp', 'TCP'],
                ['udp', 'UDP'],
              ]}
              value={protocol}
              onChange={(v) => setProtocol(v as PortProtocol)}
            />
          </FormField>
          <FormField label="Direction">
            <Choice
              label="Direction"
              options={[
                ['in', 'Inbound'],
                ['out', 'Outbound'],
              ]}
              value={inbound ? 'in' : 'out'}
              onChange={(v) => setInbound(v === 'in')}
            />
          </FormField>
          <FormField label="Note">
            <input
              aria-label="Note"
              value={formNote}
              placeholder="what it is for"
              onChange={(e) => setFormNote(e.target.value)}
              style={{ ...inputStyle, width: 200 }}
            />
          </FormField>
          <div style={{ display: 'flex', gap: 8 }}>
            <Button
              tone="accent"
              small
              disabled={busy}
              title={inbound ? openPortTip : undefined}
              onClick={() => void addPortRule('allow')}
            >
              {inbound ? 'Open' : 'Allow'}
            </Button>
            <Button tone="danger" small disabled={busy} onClick={() => void addPortRule('block')}>
              Block
            </Button>
          </div>
        </div>
      ) : null}

      <div
        role="tablist"
        aria-label="Ports"
        style={{ display: 'flex', flexWrap: 'wrap', gap: 4, margin: '8px 0 12px' }}
      >
        {portScopes.map(([key, label]) => (
          <Tab key={key} label={label} count={counts[key]} selected={tab === key} onSelect={() => setTab(key)} />
        ))}
        <span style={{ width: 14 }} />
        {ruleTabs.map(([key, label]) => (
          <Tab
            key={key}
            label={label}
            count={key === 'mine' ? mine.length : others.length}
            selected={tab === key}
            onSelect={() => setTab(key)}
          />
        ))}
      </div>

      {scope ? (
        <>
          <input
            type="search"
            aria-label="Filter ports"
            value={search}
            placeholder="Filter ports, processes, notes"
            onChange={(e) => setSearch(e.target.value)}
            style={{ ...inputStyle, width: '100%', maxWidth: 420, marginBottom: 10 }}
          />
          {visible.length === 0 ? (
            <div style={{ padding: '26px 0', color: 'var(--tx3)', fontSize: 12.5 }}>Nothing here.</div>
          ) : (
            <div
              role="list"
              aria-label="Ports"
              style={{ border: '1px solid var(--line)', borderRadius: 11, overflow: 'hidden' }}
            >
              {visible.map((r, i) => (
                <PortListRow
                  key={`${r.row.kind}:${r.row.proto}:${r.row.portLabel}:${r.row.path || r.row.process}:${i}`}
                  shown={r}
                  app={linkedApp(r.row, apps)}
                  theme={theme}
                  busy={busy}
                  onOpen={() => setSelected(r.row)}
                  onApply={applyPortRule}
                />
              ))}
            </div>
          )}
        </>
      ) : tab === 'mine' ? (
        mine.length === 0 ? (
          <div style={{ padding: '26px 0', color: 'var(--tx3)', fontSize: 12.5 }}>No rules of your own yet.</div>
        ) : (
          <div
            role="list"
            aria-label="Your rules"
            style={{ border: '1px solid var(--line)', borderRadius: 11, overflow: 'hidden' }}
          >
            {mine.map((rule, i) => (
              <RuleLine key={i} rule={rule}>
                <Button
                  small
                  tone={rule.allow ? 'danger' : 'accent'}
                  disabled={busy}
                  style={smallStyle}
                  onClick={() =>
                    void applyPortRule(
                      rule.port,
                      rule.protocol,
                      rule.inbound,
                      rule.allow ? 'block' : 'allow',
                      rule.label,
                    )
                  }
                >
                  {rule.allow ? 'Block' : rule.inbound ? 'Open' : 'Allow'}
                </Button>
                <Button
                  small
                  tone="ghost"
                  disabled={busy}
                  style={smallStyle}
                  onClick={() => void applyPortRule(rule.port, rule.protocol, rule.inbound, 'remove', '')}
                >
                  Remove
                </Button>
              </RuleLine>
            ))}
          </div>
        )
      ) : (
        <>
          <div style={{ fontSize: 12, lineHeight: 1.5, color: 'var(--tx2)', marginBottom: 12, maxWidth: 720 }}>
            Rules Windows and your installers created. Shown as they are — Ovra never writes Windows Firewall rules; a
            port you open or block here is Ovra's own.{' '}
            <button
              type="button"
              onClick={openFirewall}
              className="ovra-button"
              style={{
                padding: 0,
                border: 'none',
                background: 'transparent',
                color: 'var(--accText)',
                font: 'inherit',
                textDecoration: 'underline',
                cursor: 'pointer',
              }}
            >
              Open Windows Firewall
            </button>
          </div>
          <div
            role="list"
            aria-label="In Windows"
            style={{ border: '1px solid var(--line)', borderRadius: 11, overflow: 'hidden' }}
          >
            {others.slice(0, windowsShown).map((rule, i) => (
              <RuleLine key={i} rule={rule} />
            ))}
          </div>
          {others.length > windowsShown ? (
            <div style={{ marginTop: 10 }}>
              <Button small onClick={() => setWindowsShown((n) => n + rulesPageSize)}>
                {'Show 60 more · ' + (others.length - windowsShown) + ' left'}
              </Button>
            </div>
          ) : null}
        </>
      )}

      {selected ? (
        <PortSheet
          key={`${selected.kind}:${noteKeyOf(selected)}`}
          row={selected}
          socket={sheetSocketOf(selected)}
          cover={coveringRule(selected, rules)}
          app={linkedApp(selected, apps)}
          note={notes[noteKeyOf(selected)] ?? ''}
          theme={theme}
          busy={busy}
          onApply={(port, proto, isInbound, action, label) => void applyPortRule(port, proto, isInbound, action, label)}
          onNote={(note) => setNote(noteKeyOf(selected), note)}
          onOpenApp={onOpenApp}
          onClose={() => setSelected(null)}
        />
      ) : null}
    </section>
  );
}

function FormField({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div>
      <div style={{ fontSize: 10.5, color: 'var(--tx3)', marginBottom: 5 }}>{label}</div>
      {children}
    </div>
  );
}

function Choice({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: ReadonlyArray<readonly [string, string]>;
  value: string;
  onChange: (v: string) => void;
}) {
  return (
    <div
      role="radiogroup"
      aria-label={label}
      style={{
        display: 'flex',
        padding: 2,
        gap: 2,
        borderRadius: 8,
        background: 'var(--bg)',
        border: '1px solid var(--line)',
      }}
    >
      {options.map(([key, text]) => (
        <button
          key={key}
          type="button"
          role="radio"
          aria-checked={value === key}
          className="ovra-button"
          onClick={() => onChange(key)}
          style={{
            minHeight: 26,
            padding: '0 11px',
            border: 'none',
            borderRadius: 6,
            fontSize: 11.5,
            background: value === key ? 'var(--bg3)' : 'transparent',
            color: value === key ? 'var(--tx)' : 'var(--tx2)',
            cursor: 'pointer',
          }}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

function Tab({
  label,
  count,
  selected,
  onSelect,
}: {
  label: string;
  count: number;
  selected: boolean;
  onSelect: () => void;
}) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={selected}
      className={'ovra-button' + (selected ? '' : ' hov-tx-bg2')}
      onClick={onSelect}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 7,
        minHeight: 30,
        padding: '0 12px',
        borderRadius: 8,
        border: `1px solid ${selected ? 'var(--line2)' : 'transparent'}`,
        background: selected ? 'var(--bg2)' : 'transparent',
        color: selected ? 'var(--tx)' : 'var(--tx2)',
        fontSize: 12.5,
        cursor: 'pointer',
      }}
    >
      {label}
      <span style={{ fontFamily: monoFont, fontSize: 10.5, color: selected ? 'var(--accText)' : 'var(--tx3)' }}>
        {count}
      </span>
    </button>
  );
}

const rowStyle: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 12,
  padding: '9px 14px',
  borderTop: '1px solid var(--line)',
  marginTop: -1,
};

function PortListRow({
  shown,
  app,
  theme,
  busy,
  onOpen,
  onApply,
}: {
  shown: ShownRow;
  app: App | null;
  theme: Theme;
  busy: boolean;
  onOpen: () => void;
  onApply: (
    port: number,
    proto: PortProtocol,
    inbound: boolean,
    action: PortRuleAction,
    label: string,
  ) => Promise<void>;
}) {
  const { row, cover, note } = shown;
  const portText = row.proto.toUpperCase() + ' ' + row.portLabel;
  const details = [
    portNames.get(row.port),
    row.binds > 1 ? `${row.binds} binds` : '',
    row.extra.length ? `+${row.extra.length} more rule${row.extra.length === 1 ? '' : 's'}` : '',
    note,
  ].filter((t): t is string => !!t);
  const act = (action: 'allow' | 'block') => (e: MouseEvent) => {
    e.stopPropagation();
    void onApply(row.port, row.proto, true, action, row.process);
  };
  return (
    <div
      role="listitem"
      tabIndex={0}
      aria-label={portText}
      data-row={`${row.kind}:${row.proto}/${row.portLabel}`}
      className="hov-row"
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
          e.preventDefault();
          onOpen();
        }
      }}
      style={{ ...rowStyle, cursor: 'pointer' }}
    >
      <AppIcon name={row.process || '?'} path={row.path} theme={theme} size={28} radius={8} fontSize={12} />
      <div style={{ width: 150, flexShrink: 0 }}>
        <div
          title={portText}
          style={{
            fontFamily: monoFont,
            fontSize: 12.5,
            color: isWildcard(row.address) ? 'var(--warnDeep)' : 'var(--tx)',
            whiteSpace: 'nowrap',
            overflow: 'hidden',
            textOverflow: 'ellipsis',
          }}
        >
          {portText}
        </div>
        <div style={{ fontFamily: monoFont, fontSize: 10.5, color: 'var(--tx3)' }}>
          {row.families.map((f) => 'v' + f).join('/')}
        </div>
      </div>
      <div
        style={{
          flex: 1,
          minWidth: 0,
          fontSize: 12.5,
          color: 'var(--tx)',
          whiteSpace: 'nowrap',
          overflow: 'hidden',
          textOverflow: 'ellipsis',
        }}
      >
        {row.process}
        {row.system ? (
          <span
            style={{
              marginLeft: 7,
              padding: '1px 6px',
              borderRadius: 5,
              border: '1px solid var(--line2)',
              fontSize: 10,
              color: 'var(--tx3)',
            }}
          >
            system
          </span>
        ) : null}
        {details.length ? <span style={{ color: 'var(--tx3)' }}>{' · ' + details.join(' · ')}</span> : null}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, flexShrink: 0, fontSize: 12 }}>
        {cover ? (
          <span>
            <span style={{ color: cover.allow ? 'var(--accText)' : 'var(--badDeep)' }}>
              {cover.allow ? 'allowed' : 'blocked'}
            </span>
            <span style={{ color: 'var(--tx3)' }}>{' · ' + (cover.ours ? 'yours' : 'Windows')}</span>
          </span>
        ) : app && app.verdict !== 'blocked' ? (
          <>
            <span style={{ color: 'var(--tx2)' }}>{'via ' + app.name}</span>
            <Button small tone="danger" disabled={busy} style={smallStyle} onClick={act('block')}>
              Block
            </Button>
          </>
        ) : (
          <>
            <Button small disabled={busy} title={openPortTip} style={smallStyle} onClick={act('allow')}>
              Open
            </Button>
            <Button small tone="danger" disabled={busy} style={smallStyle} onClick={act('block')}>
              Block
            </Button>
          </>
        )}
      </div>
    </div>
  );
}

function RuleLine({ rule, children }: { rule: PortRule; children?: ReactNode }) {
  return (
    <div role="listitem" style={rowStyle}>
      <div
        style={{
          width: 190,
          flexShrink: 0,
          fontFamily: monoFont,
          fontSize: 12,
          color: 'var(--tx)',
          wordBreak: 'break-all',
        }}
      >
        {rule.protocol.toUpperCase() + ' ' + (rule.ports || String(rule.port))}
      </div>
      <div style={{ width: 70, flexShrink: 0, fontSize: 11.5, color: 'var(--tx2)' }}>
        {rule.inbound ? 'inbound' : 'outbound'}
      </div>
      <div
        style={{ width: 44, flexShrink: 0, fontSize: 11.5, color: rule.allow ? 'var(--accText)' : 'var(--badDeep)' }}
      >
        {rule.allow ? 'allow' : 'block'}
      </div>
      <div
        style={{
          flex: 1,
          minWidth: 0,
          fontSize: 12.5,
          color: 'var(--tx2)',
          overflow: 'hidden',
          textOverflow: 'ellipsis',
          whiteSpace: 'nowrap',
        }}
      >
        {rule.label || rule.name}
      </div>
      {children ? <div style={{ display: 'flex', gap: 6, flexShrink: 0 }}>{children}</div> : null}
    </div>
  );
}
