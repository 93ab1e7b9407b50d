// The page of one tool session: for a network tool its targets and options, the run button,
// the results live from this PC and from fleet peers, past runs and the overlays; for a
// utility tool its own component. The panel stays mounted while its tab exists, so a run
// goes on while it is hidden.
import {
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import { monoFont } from '../../shell/ui/format';
import { notifyDesktop, playAlertSound } from '../../shell/host/native';
import { Button, loopAnimation } from '../../shell/ui/theme';
import { Toggle } from '../../shell/ui/Toggle';
import { remoteServiceCall } from '../../shell/service/client';
import { expandHostList } from '../address';
import { EchoLog } from '../results/EchoLog';
import { OverlayHost } from '../results/overlayHost';
import { PastRun, PastRuns } from '../results/PastRuns';
import { ResultTable } from '../results/ResultTable';
import { RowDetail } from '../results/RowDetail';
import { cellText } from '../results/text';
import { WhoisCard } from '../results/WhoisCard';
import { defaultTargetOf, isToolKey, toolCatalogue, type ToolEntry } from '../runner/catalogue';
import { effectiveOrigins, localOrigin, originLabel, useFleetPeers } from '../runner/origins';
import {
  clearToolHistory,
  historyDays,
  loadHistory,
  removeRun,
  saveOrigins,
  saveTargets,
  storedOrigins,
  storedResult,
  storedTargets,
  type HistoryEntry,
} from '../runner/stored';
import type { CallFn, EchoMap, EchoRecord, StartRun } from '../runner/types';
import { ChoiceButton, ChoiceRow } from './ChoiceRow';
import { RunFromPicker } from './RunFromPicker';
import { ToolSession } from './session';
import { utilityComponents } from './utilityTools';
import {
  clampField,
  combinedNote,
  combinedRows,
  numberFields,
  peerNote,
  runOptions,
  scanPortText,
  scanTotal,
  singleNote,
  type NumberField,
  type ScanWhat,
} from './views';

/** What the panel needs of the live source: running a tool from this PC. */
export interface ToolSource {
  runTool: StartRun;
}

export interface ToolPanelProps {
  source: ToolSource;
  tool: string;
  sessionKey: string;
  active: boolean;
  onStatus: (sessionKey: string, running: boolean) => void;
  registerStop: (sessionKey: string, stop: () => void) => () => void;
  /** This PC's service road; the transport unless a test hands in another. */
  call?: CallFn;
}

export const hostDownTitle = 'Ovra · host unreachable';
const peerTools: ReadonlySet<string> = new Set(['ping', 'trace', 'mtr', 'port']);

const heading: CSSProperties = {
  fontSize: 10,
  letterSpacing: '.08em',
  textTransform: 'uppercase',
  color: 'var(--tx3)',
  marginBottom: 6,
};

function entryOf(tool: string): ToolEntry {
  return isToolKey(tool) ? toolCatalogue[tool] : toolCatalogue.self;
}

export function ToolPanel(props: ToolPanelProps) {
  const entry = entryOf(props.tool);
  const Utility = utilityComponents[props.tool];
  return (
    <div style={{ position: 'relative', minHeight: '100%', padding: '22px 30px 40px' }}>
      <h2 style={{ margin: 0, fontSize: 19, fontWeight: 500 }}>{entry.title}</h2>
      <p style={{ margin: '6px 0 18px', maxWidth: 760, color: 'var(--tx2)', fontSize: 12.5, lineHeight: 1.55 }}>
        {entry.desc}
      </p>
      {Utility ? <Utility /> : <NetworkTool {...props} entry={entry} />}
    </div>
  );
}

type Overlay =
  | { kind: 'echo'; host: string; origin: string }
  | { kind: 'detail'; origin: string; index: number }
  | { kind: 'runs' }
  | { kind: 'run'; index: number }
  | null;

const noSubscribe = () => () => {};

/** A host's echoes newest first, as the views read them. */
const newestFirst = (echoes: EchoMap, host: string): EchoRecord[] => (echoes[host] ?? []).slice().reverse();

function NetworkTool({
  source,
  tool,
  sessionKey,
  active,
  onStatus,
  registerStop,
  call = remoteServiceCall,
  entry,
}: ToolPanelProps & { entry: ToolEntry }) {
  const hasTargets = tool !== 'arp' && tool !== 'self';
  const overlayHost = useContext(OverlayHost);
  const [targets, setTargets] = useState(() => storedTargets(sessionKey) ?? defaultTargetOf(tool));
  const [origins, setOrigins] = useState(() => storedOrigins(sessionKey));
  const [history, setHistory] = useState<HistoryEntry[]>(() => loadHistory(tool));

  const [portMode, setPortMode] = useState<'test' | 'scan'>('test');
  const [portsToTest, setPortsToTest] = useState('443, 80, 22, u53');
  const [scanWhat, setScanWhat] = useState<ScanWhat>('common');
  const [rangeFrom, setRangeFrom] = useState('1');
  const [rangeTo, setRangeTo] = useState('1024');
  const [scanSpeed, setScanSpeed] = useState<'fast' | 'thorough'>('fast');
  const [resolveDns, setResolveDns] = useState(true);
  const [keepPinging, setKeepPinging] = useState(true);
  const [alertOn, setAlertOn] = useState(false);
  const [count, setCount] = useState('1');
  const [timeout, setTimeoutText] = useState('1500');
  const [size, setSize] = useState('32');
  const [every, setEvery] = useState('1000');
  const [view, setView] = useState<'combined' | 'perPc'>('combined');
  const [overlay, setOverlay] = useState<Overlay>(null);
  const [lastScan, setLastScan] = useState<{ total: number } | null>(null);

  const alertRef = useRef(alertOn);
  alertRef.current = alertOn;
  const statusRef = useRef(onStatus);
  statusRef.current = onStatus;

  const [session] = useState(
    () =>
      new ToolSession(
        {
          tool,
          sessionKey,
          runLocal: (...a) => source.runTool(...a),
          call,
          onHostDown: (host) => {
            // The switch is read when the host goes down, so a change during a run counts at once.
            if (!alertRef.current) return;
            void playAlertSound();
            void notifyDesktop(hostDownTitle, `${host} stopped answering`);
          },
          onRunning: (flag) => statusRef.current(sessionKey, flag),
        },
        storedResult(sessionKey),
      ),
  );
  // A hidden panel does not draw its run's progress; it catches up when shown.
  useSyncExternalStore(active ? session.subscribe : noSubscribe, session.getVersion);
  useEffect(() => () => session.dispose(), [session]);

  const running = session.running;

  const stop = useCallback(() => session.stop(), [session]);
  useEffect(() => registerStop(sessionKey, stop), [registerStop, sessionKey, stop]);

  useEffect(() => {
    if (active) setHistory(loadHistory(tool));
    else setOverlay(null);
  }, [active, tool]);
  // A run that ended has just been recorded: the count of past runs follows.
  useEffect(() => {
    if (!running) setHistory(loadHistory(tool));
  }, [running, tool]);

  const offersPeers = tool === 'ping' || tool === 'trace' || tool === 'mtr' || (tool === 'port' && portMode === 'test');
  const peers = useFleetPeers(active && peerTools.has(tool), call);
  const effective = effectiveOrigins(origins, peers, offersPeers);

  const expansion = useMemo(() => expandHostList(targets), [targets]);
  const lines = targets.split('\n').filter((l) => l.trim() !== '');
  const scanText = scanPortText(scanWhat, rangeFrom, rangeTo);

  const changeTargets = (t: string) => {
    setTargets(t);
    saveTargets(sessionKey, t);
  };
  const changeOrigins = (next: string[]) => {
    setOrigins(next);
    saveOrigins(sessionKey, next);
  };

  const startRun = () => {
    const mode = tool === 'port' ? (portMode === 'test' ? 'test' : `scan · ${scanSpeed}`) : undefined;
    const now = Date.now();
    setOverlay(null);
    setLastScan(tool === 'port' && portMode === 'scan' ? { total: scanTotal(scanText) } : null);
    session.start(
      runOptions(
        {
          tool,
          hosts: expansion.hosts,
          portMode,
          portsToTest,
          scanText,
          scanSpeed,
          resolveDns,
          keepPinging,
          count: clampField(count, numberFields.count),
          timeoutMs: clampField(timeout, numberFields.timeout),
          sizeBytes: clampField(size, numberFields.size),
          intervalMs: clampField(every, numberFields.every),
          toPeers: effective.some((o) => o !== localOrigin),
        },
        now,
      ),
      effective,
      { target: lines.join(', '), ...(mode ? { mode } : {}) },
    );
  };

  // ---- results

  const runOrigins = session.origins;
  const multi = runOrigins.length > 1;
  const mainOrigin = runOrigins[0] ?? localOrigin;
  const tableOf = (origin: string) => (origin === mainOrigin ? session.rows : (session.peerRun(origin)?.rows ?? []));
  const echoesOf = (origin: string) => (origin === mainOrigin ? session.echoes : (session.peerRun(origin)?.raw ?? {}));
  const tables = runOrigins.map((o) => ({ origin: o, label: originLabel(o, peers), rows: tableOf(o) }));
  const combined = multi ? combinedRows(tool, portMode, tables) : [];

  const openRow = (origin: string, index: number) => {
    const row = tableOf(origin)[index];
    if (!row) return;
    if (tool === 'ping') setOverlay({ kind: 'echo', host: cellText(row.cells[0]), origin });
    else setOverlay({ kind: 'detail', origin, index });
  };
  // Stable row handlers keep unchanged table lines from drawing again.
  const openRowRef = useRef(openRow);
  openRowRef.current = openRow;
  const onMainRow = useCallback((i: number) => openRowRef.current(session.origins[0] ?? localOrigin, i), [session]);
  const peerRowHandlers = useRef(new Map<string, (i: number) => void>());
  const peerRowHandler = (origin: string) => {
    let h = peerRowHandlers.current.get(origin);
    if (!h) {
      h = (i: number) => openRowRef.current(origin, i);
      peerRowHandlers.current.set(origin, h);
    }
    return h;
  };
  const combinedRef = useRef(combined);
  combinedRef.current = combined;
  const onCombinedRow = useCallback((i: number) => {
    const c = combinedRef.current[i];
    if (c) openRowRef.current(c.origin, c.index);
  }, []);

  const scanNote = lastScan ?? (tool === 'port' && portMode === 'scan' ? { total: scanTotal(scanText) } : null);
  const mainNote = singleNote({ rows: session.rows.length, cycle: session.cycle, running, scan: scanNote });
  const fromTitle = (origin: string) => (multi ? `${entry.title} · from ${originLabel(origin, peers)}` : entry.title);

  const results: ReactNode = multi ? (
    <>
      {combined.length > 0 ? (
        <div role="group" aria-label="Result view" style={{ display: 'flex', gap: 6, margin: '6px 0 12px' }}>
          <ChoiceButton on={view === 'combined'} onClick={() => setView('combined')}>
            Combined
          </ChoiceButton>
          <ChoiceButton on={view === 'perPc'} onClick={() => setView('perPc')}>
            Per PC
          </ChoiceButton>
        </div>
      ) : null}
      {view === 'combined' ? (
        <ResultTable
          cols={['From', ...entry.cols]}
          grid={`1.1fr ${entry.grid}`}
          rows={combined.map((c) => c.row)}
          note={combinedNote({
            origins: runOrigins.length,
            lastHop: tool === 'trace' || tool === 'mtr',
            cycle: session.cycle,
            running,
          })}
          onRowClick={onCombinedRow}
        />
      ) : (
        <>
          <FromHeading label={originLabel(mainOrigin, peers)} />
          <ResultTable cols={entry.cols} grid={entry.grid} rows={session.rows} note={mainNote} onRowClick={onMainRow} />
          {runOrigins.slice(1).map((o) => {
            const p = session.peerRun(o);
            return (
              <div key={o}>
                <FromHeading label={originLabel(o, peers)} />
                {p && p.rows.length > 0 ? (
                  <ResultTable
                    cols={entry.cols}
                    grid={entry.grid}
                    rows={p.rows}
                    note={peerNote(p.rows.length, p.cycle)}
                    onRowClick={peerRowHandler(o)}
                  />
                ) : (
                  <div style={{ color: 'var(--tx3)', fontSize: 12, padding: '6px 0 10px' }}>
                    {running && !p?.done ? 'Waiting for that PC…' : 'No answer.'}
                  </div>
                )}
              </div>
            );
          })}
        </>
      )}
    </>
  ) : (
    <>
      {mainOrigin !== localOrigin && session.rows.length > 0 ? (
        <FromHeading label={originLabel(mainOrigin, peers)} />
      ) : null}
      <ResultTable cols={entry.cols} grid={entry.grid} rows={session.rows} note={mainNote} onRowClick={onMainRow} />
    </>
  );

  // ---- overlays

  let overlayView: ReactNode = null;
  if (active && overlay?.kind === 'echo') {
    overlayView = (
      <EchoLog
        host={overlay.host}
        log={newestFirst(echoesOf(overlay.origin), overlay.host)}
        onClose={() => setOverlay(null)}
      />
    );
  } else if (active && overlay?.kind === 'detail') {
    const row = tableOf(overlay.origin)[overlay.index];
    if (row)
      overlayView = (
        <RowDetail title={fromTitle(overlay.origin)} cols={entry.cols} row={row} onClose={() => setOverlay(null)} />
      );
  } else if (active && overlay?.kind === 'runs') {
    overlayView = (
      <PastRuns
        title={`${entry.label} · past runs`}
        days={historyDays}
        runs={history}
        onOpen={(i) => setOverlay({ kind: 'run', index: i })}
        onRemove={(i) => {
          const e = history[i];
          if (!e) return;
          removeRun(tool, e);
          setHistory(loadHistory(tool));
        }}
        onClearTool={() => {
          clearToolHistory(tool);
          setHistory(loadHistory(tool));
        }}
        onClose={() => setOverlay(null)}
      />
    );
  } else if (active && overlay?.kind === 'run') {
    const e = history[overlay.index];
    if (e) {
      overlayView = (
        <PastRun
          title={`${entry.label} · past run`}
          at={e.at}
          target={e.target}
          cols={entry.cols}
          grid={entry.grid}
          rows={e.rows}
          raw={e.raw}
          onClose={() => setOverlay(null)}
        />
      );
    }
  }

  return (
    <>
      <div style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'flex-start', gap: 22 }}>
        {hasTargets ? (
          <textarea
            aria-label="Targets"
            spellCheck={false}
            value={targets}
            onChange={(e) => changeTargets(e.target.value)}
            rows={4}
            style={{
              width: 300,
              resize: 'vertical',
              padding: '9px 11px',
              borderRadius: 9,
              border: '1px solid var(--line2)',
              background: 'var(--bg2)',
              color: 'var(--tx)',
              fontFamily: monoFont,
              fontSize: 12.5,
              lineHeight: 1.5,
            }}
          />
        ) : null}
        {tool === 'port' ? (
          <PortOptions
            mode={portMode}
            setMode={setPortMode}
            portsToTest={portsToTest}
            setPortsToTest={setPortsToTest}
            scanWhat={scanWhat}
            setScanWhat={setScanWhat}
            rangeFrom={rangeFrom}
            setRangeFrom={setRangeFrom}
            rangeTo={rangeTo}
            setRangeTo={setRangeTo}
            speed={scanSpeed}
            setSpeed={setScanSpeed}
          />
        ) : null}
        {tool === 'ping' ? (
          <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
            <Switch label="Keep pinging" on={keepPinging} onClick={() => setKeepPinging((v) => !v)}>
              {keepPinging
                ? 'runs until you stop it'
                : `one pass of ${clampField(count, numberFields.count)} ${clampField(count, numberFields.count) === 1 ? 'echo' : 'echoes'}`}
            </Switch>
            <Switch
              label="Alert on failure"
              on={alertOn}
              onClick={() => {
                if (!alertOn) void playAlertSound();
                setAlertOn((v) => !v);
              }}
            >
              sound and a desktop notice when a host stops answering
            </Switch>
          </div>
        ) : null}
        {tool === 'trace' || tool === 'mtr' ? (
          <Switch label="Resolve hostnames" on={resolveDns} onClick={() => setResolveDns((v) => !v)}>
            reverse-DNS every hop
          </Switch>
        ) : null}
        <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'stretch', gap: 8, minWidth: 110 }}>
          <Button tone="accent" onClick={running ? stop : startRun}>
            {running ? 'Stop' : entry.run}
          </Button>
          <Button small tone="ghost" onClick={() => session.clear()}>
            Clear
          </Button>
          {running ? (
            <div
              role="status"
              style={{ display: 'flex', alignItems: 'center', gap: 7, color: 'var(--tx2)', fontSize: 11.5 }}
            >
              <span
                style={{
                  width: 7,
                  height: 7,
                  borderRadius: '50%',
                  background: 'var(--acc)',
                  animation: loopAnimation('breathe', 1.1),
                }}
              />
              probing…
            </div>
          ) : null}
        </div>
      </div>

      {tool === 'ping' || tool === 'trace' || tool === 'mtr' ? (
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 14, marginTop: 16 }}>
          {tool === 'ping' ? (
            <NumberBox label="Echoes per pass" field={numberFields.count} value={count} onChange={setCount} />
          ) : null}
          <NumberBox label="Timeout (ms)" field={numberFields.timeout} value={timeout} onChange={setTimeoutText} />
          <NumberBox label="Size (bytes)" field={numberFields.size} value={size} onChange={setSize} />
          {tool !== 'ping' || keepPinging ? (
            <NumberBox label="Every (ms)" field={numberFields.every} value={every} onChange={setEvery} />
          ) : null}
        </div>
      ) : null}

      {hasTargets && (expansion.error !== undefined || expansion.hosts.length > lines.length) ? (
        <div
          role="note"
          style={{
            marginTop: 10,
            fontSize: 12,
            color: expansion.error !== undefined ? 'var(--badDeep)' : 'var(--tx3)',
          }}
        >
          {expansion.error ?? `${expansion.hosts.length} hosts after expanding ranges`}
        </div>
      ) : null}

      <div style={{ display: 'flex', alignItems: 'center', gap: 8, margin: '18px 0 6px' }}>
        {session.rows.length > 0 ? (
          <Button small tone="ghost" onClick={() => session.clearResult()}>
            Clear this result
          </Button>
        ) : null}
        <Button
          small
          tone="quiet"
          onClick={() => {
            setHistory(loadHistory(tool));
            setOverlay({ kind: 'runs' });
          }}
        >
          {`Past runs (${history.length})`}
        </Button>
      </div>

      {offersPeers ? <RunFromPicker peers={peers} selected={effective} onChange={changeOrigins} /> : null}
      {session.whois ? <WhoisCard s={session.whois} /> : null}
      <div style={{ marginTop: 10 }}>{results}</div>
      {overlayView && overlayHost ? createPortal(overlayView, overlayHost) : overlayView}
    </>
  );
}

function FromHeading({ label }: { label: string }) {
  return <div style={{ ...heading, margin: '14px 0 8px' }}>{`From ${label}`}</div>;
}

function Switch({
  label,
  on,
  onClick,
  children,
}: {
  label: string;
  on: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
      <Toggle on={on} onClick={onClick} label={label} />
      <div>
        <div style={{ fontSize: 12.5 }}>{label}</div>
        <div style={{ color: 'var(--tx3)', fontSize: 11 }}>{children}</div>
      </div>
    </div>
  );
}

function NumberBox({
  label,
  field,
  value,
  onChange,
}: {
  label: string;
  field: NumberField;
  value: string;
  onChange: (v: string) => void;
}) {
  return (
    <label style={{ display: 'flex', flexDirection: 'column' }}>
      <span style={heading}>{label}</span>
      <input
        type="number"
        aria-label={label}
        min={field.min}
        max={field.max}
        step={field.step}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onBlur={() => onChange(String(clampField(value, field)))}
        style={{
          width: 120,
          padding: '7px 9px',
          borderRadius: 7,
          border: '1px solid var(--line2)',
          background: 'var(--bg2)',
          color: 'var(--tx)',
          fontFamily: monoFont,
          fontSize: 12.5,
        }}
      />
    </label>
  );
}

interface PortOptionsProps {
  mode: 'test' | 'scan';
  setMode: (m: 'test' | 'scan') => void;
  portsToTest: string;
  setPortsToTest: (t: string) => void;
  scanWhat: ScanWhat;
  setScanWhat: (w: ScanWhat) => void;
  rangeFrom: string;
  setRangeFrom: (t: string) => void;
  rangeTo: string;
  setRangeTo: (t: string) => void;
  speed: 'fast' | 'thorough';
  setSpeed: (s: 'fast' | 'thorough') => void;
}

const smallBox: CSSProperties = {
  width: 78,
  padding: '6px 8px',
  borderRadius: 7,
  border: '1px solid var(--line2)',
  background: 'var(--bg2)',
  color: 'var(--tx)',
  fontFamily: monoFont,
  fontSize: 12.5,
};

const digitsOnly = (t: string) => t.replace(/\D/g, '').slice(0, 5);

function PortOptions(p: PortOptionsProps) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12, maxWidth: 420 }}>
      <div>
        <div style={heading}>Tool</div>
        <div style={{ display: 'flex', gap: 6 }}>
          <ChoiceButton on={p.mode === 'test'} onClick={() => p.setMode('test')}>
            Test ports
          </ChoiceButton>
          <ChoiceButton on={p.mode === 'scan'} onClick={() => p.setMode('scan')}>
            Scan ports
          </ChoiceButton>
        </div>
      </div>
      {p.mode === 'test' ? (
        <div>
          <div style={heading}>Ports</div>
          <input
            aria-label="Ports"
            placeholder="443, 80, 22"
            spellCheck={false}
            value={p.portsToTest}
            onChange={(e) => p.setPortsToTest(e.target.value)}
            style={{ ...smallBox, width: 260 }}
          />
          <div style={{ color: 'var(--tx3)', fontSize: 11, marginTop: 6, lineHeight: 1.5 }}>
            comma or space separated · prefix u for udp, e.g. u53 · each port probed on its own, so this is the one that
            answers for UDP
          </div>
        </div>
      ) : (
        <>
          <div role="radiogroup" aria-label="What to scan">
            <div style={heading}>What to scan</div>
            <ChoiceRow
              on={p.scanWhat === 'common'}
              onClick={() => p.setScanWhat('common')}
              label="Common ports"
              note="the ~35 worth checking first"
            />
            <ChoiceRow
              on={p.scanWhat === 'range'}
              onClick={() => p.setScanWhat('range')}
              label="Port range"
              note={`${p.rangeFrom} to ${p.rangeTo}`}
            />
            {p.scanWhat === 'range' ? (
              <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '2px 0 6px 32px' }}>
                <input
                  aria-label="Range from"
                  inputMode="numeric"
                  value={p.rangeFrom}
                  onChange={(e) => p.setRangeFrom(digitsOnly(e.target.value))}
                  style={smallBox}
                />
                <span style={{ color: 'var(--tx3)' }}>→</span>
                <input
                  aria-label="Range to"
                  inputMode="numeric"
                  value={p.rangeTo}
                  onChange={(e) => p.setRangeTo(digitsOnly(e.target.value))}
                  style={smallBox}
                />
              </div>
            ) : null}
            <ChoiceRow
              on={p.scanWhat === 'all'}
              onClick={() => p.setScanWhat('all')}
              label="All ports"
              note="1 to 65535"
            />
          </div>
          <div>
            <div style={heading}>Speed</div>
            <div style={{ display: 'flex', gap: 6 }}>
              <ChoiceButton on={p.speed === 'fast'} onClick={() => p.setSpeed('fast')}>
                Fast
              </ChoiceButton>
              <ChoiceButton on={p.speed === 'thorough'} onClick={() => p.setSpeed('thorough')}>
                Thorough
              </ChoiceButton>
            </div>
            <div style={{ color: 'var(--tx3)', fontSize: 11, marginTop: 6, lineHeight: 1.5 }}>
              {p.speed === 'fast'
                ? '2048 in flight, one retry · all 65535 in about 70s'
                : '512 in flight, longer wait, three retries · several minutes for all 65535, and the one to trust when the answer matters'}
            </div>
          </div>
          <div style={{ color: 'var(--tx3)', fontSize: 11, lineHeight: 1.5 }}>
            TCP only. UDP silence cannot be told apart from an open port, so a sweep of it would return 65535 maybes —
            use Test ports for UDP.
          </div>
        </>
      )}
    </div>
  );
}
