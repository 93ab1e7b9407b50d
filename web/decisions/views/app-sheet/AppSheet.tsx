// The app sheet: one application's detail panel, sliding in from the right edge of the
// main window. It shows what the app moved, where it connects, which processes run it,
// which ports it listens on, which programs launched it, its signature and identity
// history, and holds its actions: allow or block, forget, block single addresses for the
// whole PC, block or unblock its listening ports, and reveal the file.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import type { AppParent, IdentityChange } from '@ovra/protocol';
import { AppIcon } from '../../../shell/ui/AppIcon';
import { flagStyle } from '../../../shell/ui/flags';
import { formatBytes, formatCount, monoFont } from '../../../shell/ui/format';
import { inDesktopShell } from '../../../shell/host';
import { IpBlockList } from '../../../shell/ui/IpBlockList';
import { isPseudoPath } from '@ovra/protocol';
import { revealInExplorer } from '../../../shell/host/native';
import type { App } from '../../../shell/live/records';
import { Button, type Theme } from '../../../shell/ui/theme';
import { everyWhileShown } from '../../../shell/ui/shown';
import { remoteMachine } from '../../../shell/service/remote';
import { portServiceName, type AppConnectionsView } from '../../../tools/lookups';
import { FolderGlyph } from '../prompt-card/PromptCard';
import { systemTag } from '../apps-lens/TrafficScore';
import { windowsComponentNote } from './componentNotes';
import {
  addressSentence,
  appRestricted,
  changeTime,
  destinationsPreview,
  refusedTotal,
  sheetDestinations,
  sheetStatus,
  sheetTiles,
  type AppPort,
} from './sheetRules';

export interface AppSheetProps {
  app: App;
  theme: Theme;
  detail: AppConnectionsView | null;
  blockedIps?: readonly string[];
  ports?: readonly AppPort[];
  onClose: () => void;
  onVerdict: (id: string, verdict: 'allowed' | 'blocked') => unknown;
  onForget: (id: string) => unknown;
  /** Answers true when the service confirmed the change. */
  onBlockIp: (ip: string, on: boolean) => Promise<boolean> | boolean;
  onAllowPort?: (port: number, protocol: string) => unknown;
  onBlockPort?: (port: number, protocol: string) => unknown;
  onIdentityHistory?: (path: string) => Promise<IdentityChange[]>;
  onAppParents?: (path: string) => Promise<AppParent[]>;
}

export const parentsEveryMs = 5000;
const folderTip = 'Open the containing folder with this file selected';
const forgetTip =
  "Drop this app's verdict, its rules and its publisher's standing permission, and stop listing it. It is asked about again if it connects.";
const noIps: readonly string[] = [];
const noPorts: readonly AppPort[] = [];

/** Whether the file can be shown in this PC's file manager: in the desktop shell, not for a peer's file. */
function revealable(path: string): boolean {
  return inDesktopShell && !remoteMachine && !isPseudoPath(path);
}

export function StatTile({ label, value }: { label: string; value: string }) {
  return (
    <div
      style={{
        flex: 1,
        minWidth: 0,
        border: '1px solid var(--line)',
        borderRadius: 11,
        padding: '9px 11px',
        background: 'var(--bg2)',
      }}
    >
      <div
        style={{
          fontFamily: monoFont,
          fontSize: 9.5,
          letterSpacing: '.1em',
          textTransform: 'uppercase',
          color: 'var(--tx3)',
        }}
      >
        {label}
      </div>
      <div style={{ fontSize: 17, marginTop: 3, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
        {value}
      </div>
    </div>
  );
}

export function SheetSection({ title, top = 22, children }: { title: string; top?: number; children?: ReactNode }) {
  return (
    <section aria-label={title} style={{ marginTop: top }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 10, marginBottom: 8 }}>
        <span
          style={{
            fontFamily: monoFont,
            fontSize: 10,
            letterSpacing: '.12em',
            textTransform: 'uppercase',
            color: 'var(--tx3)',
            whiteSpace: 'nowrap',
          }}
        >
          {title}
        </span>
        <span style={{ flex: 1, height: 1, background: 'var(--line)' }} />
      </div>
      {children}
    </section>
  );
}

/** Loads a list for the shown path; an answer for a path no longer shown is dropped. */
function usePathList<T>(path: string, load: ((path: string) => Promise<T[]>) | undefined, everyMs = 0): T[] | null {
  const [state, setState] = useState<{ path: string; list: T[] } | null>(null);
  const loader = useRef(load);
  loader.current = load;
  const given = load !== undefined;
  useEffect(() => {
    if (!given) return;
    let live = true;
    const read = () => {
      const l = loader.current;
      if (!l) return;
      Promise.resolve()
        .then(() => l(path))
        .then(
          (list) => live && setState({ path, list: Array.isArray(list) ? list : [] }),
          () => live && setState({ path, list: [] }),
        );
    };
    read();
    const stop = everyMs > 0 ? everyWhileShown(read, everyMs) : undefined;
    return () => {
      live = false;
      stop?.();
    };
  }, [path, given, everyMs]);
  return state && state.path === path ? state.list : null;
}

export function AppSheet(props: AppSheetProps) {
  const { app, theme, detail, onClose, onVerdict, onForget, onBlockIp, onAllowPort, onBlockPort } = props;
  const blockedIps = props.blockedIps ?? noIps;
  const ports = props.ports ?? noPorts;
  const [changing, setChanging] = useState<string | null>(null);
  const busy = useRef(false);
  const [sentence, setSentence] = useState({ id: app.id, text: '' });
  const [showAll, setShowAll] = useState(false);
  const history = usePathList(app.path, props.onIdentityHistory);
  const parents = usePathList(app.path, props.onAppParents, parentsEveryMs);

  const blocked = app.verdict === 'blocked';
  const status = sheetStatus(app);
  const dests = detail ? sheetDestinations(detail.dests) : [];
  const refused = refusedTotal(dests);
  const folding = dests.length > destinationsPreview;
  const shown = folding && !showAll ? dests.slice(0, destinationsPreview) : dests;
  const blockedSet = new Set(blockedIps);
  const restricted = appRestricted(blockedIps, app.restrictedIpAddresses, dests);
  const procs = detail?.procs ?? [];
  const anyPortBlocked = ports.some((p) => p.blocked);
  const running = parents?.filter((x) => x.running === true).length ?? 0;
  const result = sentence.id === app.id ? sentence.text : '';

  const toggleAddressBlock = async (ip: string) => {
    if (busy.current) return;
    busy.current = true;
    const block = !blockedSet.has(ip);
    const id = app.id;
    setChanging(ip);
    let text: string;
    try {
      text = addressSentence(ip, block, (await onBlockIp(ip, block)) ? 'confirmed' : 'refused');
    } catch {
      text = addressSentence(ip, block, 'failed');
    }
    busy.current = false;
    setSentence({ id, text });
    setChanging(null);
  };

  const reveal = () => {
    void revealInExplorer(app.path).catch(() => {});
  };

  return (
    <div style={{ position: 'fixed', inset: 0, zIndex: 60 }}>
      <div
        data-testid="sheet-backdrop"
        onClick={onClose}
        style={{
          position: 'absolute',
          inset: 0,
          background: 'rgba(0,0,0,.38)',
          backdropFilter: 'blur(3px)',
          WebkitBackdropFilter: 'blur(3px)',
          animation: 'fadeIn .25s',
        }}
      />
      <aside
        role="dialog"
        aria-label={`App: ${app.name}`}
        className="app-sheet"
        style={{
          position: 'absolute',
          top: 0,
          right: 0,
          bottom: 0,
          width: 452,
          maxWidth: '100%',
          overflowY: 'auto',
          background: 'var(--bg)',
          borderLeft: '1px solid var(--line2)',
          boxShadow: '-24px 0 60px rgba(0,0,0,.35)',
          padding: '20px 22px 28px',
          color: 'var(--tx)',
          fontSize: 12.5,
          animation: 'sheetIn .34s cubic-bezier(.2,.8,.2,1)',
        }}
      >
        {/* 1. header */}
        <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
          <AppIcon
            name={app.name}
            path={app.path}
            theme={theme}
            size={42}
            radius={12}
            fontSize={17}
            blocked={blocked}
          />
          <div style={{ flex: 1, minWidth: 0 }}>
            <div
              style={{
                fontSize: 16,
                fontWeight: 600,
                whiteSpace: 'nowrap',
                overflow: 'hidden',
                textOverflow: 'ellipsis',
              }}
            >
              {app.name}
            </div>
            <div
              style={{ display: 'flex', alignItems: 'center', gap: 7, marginTop: 3, fontSize: 12, color: 'var(--tx2)' }}
            >
              <span
                data-testid="status-dot"
                style={{ width: 7, height: 7, borderRadius: '50%', background: status.dot, flexShrink: 0 }}
              />
              <span>{status.text}</span>
            </div>
          </div>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className="hov-tx"
            style={{ ...plainButton, fontSize: 20, color: 'var(--tx3)' }}
          >
            ×
          </button>
        </div>

        {/* 2. tiles */}
        <div style={{ display: 'flex', gap: 8, marginTop: 16 }}>
          {sheetTiles(app, refused).map(([label, value]) => (
            <StatTile key={label} label={label} value={value} />
          ))}
        </div>

        {/* 3. live destinations */}
        <SheetSection title="Live destinations">
          <div style={{ fontSize: 11, color: 'var(--tx3)' }}>
            IP blocks apply to all apps on this PC. App permissions stay separate.
          </div>
          {result ? (
            <div
              role="status"
              data-testid="address-result"
              style={{ fontSize: 11.5, color: 'var(--tx2)', marginTop: 6 }}
            >
              {result}
            </div>
          ) : null}
          {blockedIps.length > 0 ? (
            <div style={{ marginTop: 10, display: 'flex', flexDirection: 'column', gap: 8 }}>
              <IpBlockList
                title="This app’s restricted IPs"
                ips={restricted}
                onUnblock={(ip) => onBlockIp(ip, false)}
              />
              <details>
                <summary style={{ cursor: 'pointer', fontSize: 11.5, color: 'var(--tx2)' }}>
                  All PC IP blocks ({blockedIps.length})
                </summary>
                <div style={{ marginTop: 8 }}>
                  <IpBlockList title="PC IP blocks" ips={blockedIps} onUnblock={(ip) => onBlockIp(ip, false)} />
                </div>
              </details>
            </div>
          ) : null}
          {dests.length === 0 ? (
            <div style={{ marginTop: 10, color: 'var(--tx3)' }}>
              {detail === null ? 'Loading from the service…' : 'Nothing recorded yet.'}
            </div>
          ) : (
            <div
              data-testid="destinations"
              tabIndex={folding && showAll ? 0 : undefined}
              aria-label={folding && showAll ? 'All destinations' : undefined}
              role={folding && showAll ? 'region' : undefined}
              style={{
                marginTop: 10,
                ...(folding && showAll ? { maxHeight: 232, overflowY: 'auto' } : {}),
                ...(folding && !showAll ? { maskImage: fade, WebkitMaskImage: fade } : {}),
              }}
            >
              {shown.map((d) => {
                const isBlocked = blockedSet.has(d.ip);
                return (
                  <div
                    key={`${d.ip}:${d.port}`}
                    data-dest={d.ip}
                    style={{
                      display: 'flex',
                      alignItems: 'center',
                      gap: 10,
                      padding: '7px 0',
                      borderBottom: '1px solid var(--line)',
                    }}
                  >
                    <span style={{ width: 36, flexShrink: 0, display: 'flex', alignItems: 'center', gap: 4 }}>
                      {d.code ? (
                        <>
                          <span style={flagStyle(d.code)} />
                          <span style={{ fontFamily: monoFont, fontSize: 9, color: 'var(--tx3)' }}>{d.code}</span>
                        </>
                      ) : null}
                    </span>
                    <div style={{ flex: 1, minWidth: 0 }}>
                      <div
                        style={{
                          fontFamily: monoFont,
                          fontSize: 11.5,
                          whiteSpace: 'nowrap',
                          overflow: 'hidden',
                          textOverflow: 'ellipsis',
                        }}
                      >
                        {d.host || d.ip}:{d.port}
                      </div>
                      <div style={{ fontSize: 10.5, color: 'var(--tx3)', marginTop: 2 }}>
                        {portServiceName(d.port)}
                        {isBlocked ? <span style={{ color: 'var(--badDeep)' }}> · IP BLOCKED (all apps)</span> : null}
                        {d.blocked > 0 ? (
                          <span style={{ color: 'var(--badDeep)' }}> · {formatCount(d.blocked)} refused</span>
                        ) : (
                          <span>
                            {' · ↓ '}
                            {formatBytes(d.bytesIn)}
                            {'  ↑ '}
                            {formatBytes(d.bytesOut)}
                          </span>
                        )}
                      </div>
                    </div>
                    <Button
                      small
                      tone={isBlocked ? 'quiet' : 'danger'}
                      disabled={changing !== null}
                      onClick={() => void toggleAddressBlock(d.ip)}
                      style={{ minHeight: 26, padding: '0 9px', fontSize: 10.5 }}
                    >
                      {changing === d.ip ? 'Applying…' : isBlocked ? 'Unblock IP' : 'Block IP'}
                    </Button>
                  </div>
                );
              })}
            </div>
          )}
          {folding ? (
            <div style={{ marginTop: 8 }}>
              <Button wide small onClick={() => setShowAll((x) => !x)}>
                {showAll ? 'Show fewer' : `Show all ${dests.length} destinations`}
              </Button>
            </div>
          ) : null}
        </SheetSection>

        {/* 4. processes */}
        <SheetSection title="Processes">
          {procs.length === 0 ? (
            <div style={{ color: 'var(--tx3)' }}>Not running right now.</div>
          ) : (
            <div style={procs.length > 4 ? { maxHeight: 108, overflowY: 'auto' } : undefined}>
              {procs.map((p) => (
                <div
                  key={p.pid}
                  style={{
                    display: 'flex',
                    justifyContent: 'space-between',
                    gap: 10,
                    padding: '4px 0',
                    fontFamily: monoFont,
                    fontSize: 11.5,
                  }}
                >
                  <span>PID {p.pid}</span>
                  <span style={{ color: 'var(--tx2)' }}>
                    ↓ {formatBytes(p.bytesIn)} ↑ {formatBytes(p.bytesOut)}
                  </span>
                </div>
              ))}
            </div>
          )}
        </SheetSection>

        {/* 5. listening ports */}
        {ports.length > 0 ? (
          <SheetSection title="Ports it listens on">
            {anyPortBlocked ? (
              <div style={{ fontSize: 11.5, color: 'var(--warnDeep)', marginBottom: 6 }}>
                A port rule is blocking traffic to this app even though the app itself is allowed.
              </div>
            ) : null}
            <div style={ports.length > 4 ? { maxHeight: 132, overflowY: 'auto' } : undefined}>
              {ports.map((p) => (
                <div
                  key={`${p.protocol}/${p.port}`}
                  data-port={`${p.protocol}/${p.port}`}
                  style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '5px 0' }}
                >
                  <span
                    style={{
                      flex: 1,
                      fontFamily: monoFont,
                      fontSize: 11.5,
                      color: p.blocked ? 'var(--badDeep)' : 'var(--tx)',
                    }}
                  >
                    {p.protocol.toUpperCase()} {p.port}
                    {p.blocked ? ' · blocked' : ''}
                  </span>
                  {p.blocked && onAllowPort ? (
                    <Button
                      small
                      onClick={() => onAllowPort(p.port, p.protocol)}
                      style={{ minHeight: 26, fontSize: 10.5 }}
                    >
                      Unblock
                    </Button>
                  ) : null}
                  {!p.blocked && onBlockPort ? (
                    <Button
                      small
                      tone="danger"
                      onClick={() => onBlockPort(p.port, p.protocol)}
                      style={{ minHeight: 26, fontSize: 10.5 }}
                    >
                      Block
                    </Button>
                  ) : null}
                </div>
              ))}
            </div>
          </SheetSection>
        ) : null}

        {/* 6. launching programs */}
        {parents && parents.length > 0 ? (
          <div data-testid="parents" style={{ ...box, marginTop: 18 }}>
            <div style={{ fontSize: 11.5, color: 'var(--tx2)', marginBottom: 6 }}>
              <span style={{ color: 'var(--tx)' }}>Triggered by</span> {parents.length}
              {running > 0 ? ` · ${running} using it now` : ''}
            </div>
            <div style={{ maxHeight: 168, overflowY: 'auto' }}>
              {parents.map((x, i) => (
                <div
                  key={`${x.path} ${i}`}
                  title={x.path}
                  style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '4px 0', fontSize: 12 }}
                >
                  <span
                    style={{
                      width: 7,
                      height: 7,
                      borderRadius: '50%',
                      flexShrink: 0,
                      background: x.running === true ? 'var(--acc)' : 'transparent',
                      border: '1px solid var(--acc)',
                    }}
                  />
                  <span
                    style={{ flex: 1, minWidth: 0, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}
                  >
                    {x.name || x.path}
                  </span>
                  <span
                    style={{
                      fontFamily: monoFont,
                      fontSize: 10.5,
                      color: x.running === true ? 'var(--accText)' : 'var(--tx3)',
                    }}
                  >
                    {x.running === true ? 'using now' : `${typeof x.launches === 'number' ? x.launches : 0}×`}
                  </span>
                </div>
              ))}
            </div>
          </div>
        ) : null}

        {/* 7. signature */}
        <div data-testid="signature" style={{ ...box, marginTop: 18 }}>
          <div style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 11.5, color: 'var(--tx2)' }}>
            <span>Signature</span>
            {app.system ? <span style={systemTag}>system</span> : null}
          </div>
          <div style={{ marginTop: 5, fontSize: 12.5 }}>
            {app.sig === 'signed' ? (
              <>
                Signed · <span style={{ color: 'var(--accText)' }}>{app.vendor}</span>
              </>
            ) : (
              <span style={{ color: 'var(--warnDeep)' }}>
                {app.sig === 'unverified' ? 'Certificate could not be verified' : 'No signature on this binary'}
              </span>
            )}
          </div>
          {history && history.length > 0 ? (
            <div style={{ marginTop: 10 }}>
              <div style={{ fontSize: 11, color: 'var(--tx3)', marginBottom: 4 }}>Changes · {history.length}</div>
              <div style={{ maxHeight: 150, overflowY: 'auto' }}>
                {history.map((c, i) => (
                  <div key={i} data-change style={{ display: 'flex', gap: 10, padding: '4px 0', fontSize: 11.5 }}>
                    <span style={{ fontFamily: monoFont, fontSize: 10.5, color: 'var(--tx3)', whiteSpace: 'nowrap' }}>
                      {changeTime(c.at)}
                    </span>
                    <span
                      style={{ whiteSpace: 'pre-wrap', color: 'var(--tx2)', minWidth: 0, overflowWrap: 'anywhere' }}
                    >
                      {typeof c.detail === 'string' ? c.detail : ''}
                    </span>
                  </div>
                ))}
              </div>
            </div>
          ) : null}
          <div style={{ display: 'flex', alignItems: 'flex-start', gap: 8, marginTop: 10 }}>
            <span
              style={{
                flex: 1,
                minWidth: 0,
                fontFamily: monoFont,
                fontSize: 11,
                color: 'var(--tx2)',
                wordBreak: 'break-all',
              }}
            >
              {app.path}
            </span>
            {revealable(app.path) ? (
              <button
                type="button"
                aria-label="Open the containing folder"
                title={folderTip}
                onClick={reveal}
                className="hov-tx"
                style={{ ...plainButton, color: 'var(--tx3)' }}
              >
                <FolderGlyph />
              </button>
            ) : null}
          </div>
        </div>

        {/* 8. forget */}
        <div style={{ marginTop: 18 }}>
          <Button wide small tone="ghost" title={forgetTip} onClick={() => onForget(app.id)}>
            Forget this app
          </Button>
        </div>

        {/* 9. Windows component note */}
        {app.system && !blocked ? (
          <div
            data-testid="component-note"
            style={{ marginTop: 14, fontSize: 11.5, lineHeight: 1.5, color: 'var(--warnDeep)' }}
          >
            {windowsComponentNote(app.name)}
          </div>
        ) : null}

        {/* 10. verdict */}
        <div style={{ marginTop: 14 }}>
          {blocked ? (
            <Button wide tone="accent" onClick={() => onVerdict(app.id, 'allowed')}>
              Allow this app
            </Button>
          ) : (
            <Button
              wide
              onClick={() => onVerdict(app.id, 'blocked')}
              style={{ color: 'var(--bad)', border: '1px solid rgba(255,111,97,.3)' }}
            >
              Block {app.name}
            </Button>
          )}
        </div>
      </aside>
    </div>
  );
}

const fade = 'linear-gradient(to bottom, #000 calc(100% - 76px), transparent)';
const plainButton: CSSProperties = {
  background: 'transparent',
  border: 'none',
  padding: 2,
  cursor: 'pointer',
  lineHeight: 1,
  flexShrink: 0,
};
const box: CSSProperties = {
  border: '1px solid var(--line)',
  borderRadius: 11,
  padding: '10px 12px',
  background: 'var(--bg2)',
};
