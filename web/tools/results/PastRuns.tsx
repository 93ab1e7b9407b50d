// The list of a tool's past runs, and one past run read back.
import { useState } from 'react';
import { monoFont } from '../../shell/ui/format';
import { Button } from '../../shell/ui/theme';
import type { HistoryEntry } from '../runner/stored';
import type { EchoMap, ToolRow } from '../runner/types';
import { copyText, useCopiedMark } from '../password';
import { EchoList, summaryBox, ttlChangeText } from './EchoLog';
import { CloseButton, Dialog } from './overlay';
import { ResultTable } from './ResultTable';
import { RowDetail } from './RowDetail';
import { cellText, dateTime, echoLogText, pingStatistics, rowCount } from './text';

export interface PastRunsProps {
  title: string;
  days: number;
  runs: readonly HistoryEntry[];
  onOpen: (index: number) => void;
  onRemove: (index: number) => void;
  onClearTool: () => void;
  onClose: () => void;
}

export function PastRuns({ title, days, runs, onOpen, onRemove, onClearTool, onClose }: PastRunsProps) {
  return (
    <Dialog label={title} maxWidth={760} onClose={onClose}>
      <div style={{ display: 'flex', alignItems: 'flex-start', padding: '18px 20px 12px' }}>
        <div style={{ flex: 1 }}>
          <div style={{ fontSize: 15, fontWeight: 500 }}>{title}</div>
          <div style={{ color: 'var(--tx3)', fontSize: 11.5, marginTop: 3 }}>
            {`${runs.length} saved · kept ${days} days, then dropped automatically`}
          </div>
        </div>
        <CloseButton onClose={onClose} />
      </div>
      <div style={{ overflow: 'auto', padding: '0 20px', minHeight: 0 }}>
        {runs.length === 0 ? (
          <div style={{ color: 'var(--tx3)', padding: '18px 0 22px' }}>
            Nothing yet — a run is recorded when it ends, whether you stop it or it finishes.
          </div>
        ) : (
          runs.map((run, i) => (
            <div
              key={`${run.at}-${i}`}
              role="button"
              title="Open this run"
              className="hov-row"
              onClick={() => onOpen(i)}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 12,
                padding: '10px 8px',
                borderTop: '1px solid var(--line)',
                cursor: 'pointer',
              }}
            >
              <div style={{ width: 170, flexShrink: 0, fontFamily: monoFont, fontSize: 11.5, color: 'var(--tx2)' }}>
                {dateTime(run.at)}
              </div>
              <div style={{ flex: 1, minWidth: 0, display: 'flex', alignItems: 'center', gap: 8 }}>
                <span
                  style={{
                    overflow: 'hidden',
                    textOverflow: 'ellipsis',
                    whiteSpace: 'nowrap',
                    fontFamily: monoFont,
                    fontSize: 12,
                  }}
                >
                  {run.target || 'no target recorded'}
                </span>
                {run.mode ? (
                  <span
                    style={{
                      flexShrink: 0,
                      fontSize: 9.5,
                      letterSpacing: '.06em',
                      textTransform: 'uppercase',
                      padding: '2px 6px',
                      borderRadius: 5,
                      background: 'var(--bg3)',
                      color: 'var(--tx2)',
                    }}
                  >
                    {run.mode}
                  </span>
                ) : null}
              </div>
              <div style={{ color: 'var(--tx3)', fontSize: 11.5 }}>{rowCount(run.rows.length)}</div>
              <Button
                small
                tone="ghost"
                onClick={(e) => {
                  e.stopPropagation();
                  onRemove(i);
                }}
              >
                Remove
              </Button>
            </div>
          ))
        )}
      </div>
      {runs.length > 0 ? (
        <div
          style={{
            display: 'flex',
            justifyContent: 'flex-end',
            padding: '12px 20px 16px',
            borderTop: '1px solid var(--line)',
          }}
        >
          <Button small tone="danger" onClick={onClearTool}>
            {`Clear these ${runs.length} runs`}
          </Button>
        </div>
      ) : null}
    </Dialog>
  );
}

export interface PastRunProps {
  title: string;
  at: number;
  target: string;
  cols: readonly string[];
  grid: string;
  rows: readonly ToolRow[];
  raw?: EchoMap | undefined;
  onClose: () => void;
}

export function PastRun({ title, at, target, cols, grid, rows, raw, onClose }: PastRunProps) {
  const [openHost, setOpenHost] = useState<string | null>(null);
  const [detail, setDetail] = useState<number | null>(null);
  const hasEchoes = !!raw && Object.keys(raw).length > 0;
  const onRow = (i: number) => {
    if (hasEchoes) {
      const host = cellText(rows[i]?.cells[0]);
      setOpenHost((h) => (h === host ? null : host));
    } else setDetail(i);
  };
  const detailRow = detail === null ? undefined : rows[detail];
  return (
    <Dialog label={title} maxWidth={940} onClose={onClose}>
      <div style={{ display: 'flex', alignItems: 'flex-start', padding: '18px 20px 10px' }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontSize: 15, fontWeight: 500 }}>{title}</div>
          <div style={{ color: 'var(--tx3)', fontSize: 11.5, marginTop: 3 }}>
            {`${target || 'no target recorded'} · ${dateTime(at)} · ${rowCount(rows.length)}`}
          </div>
        </div>
        <CloseButton onClose={onClose} />
      </div>
      <div
        style={{
          margin: '0 20px',
          padding: '8px 12px',
          borderRadius: 8,
          background: 'rgba(240,180,92,.1)',
          color: 'var(--warnDeep)',
          display: 'flex',
          alignItems: 'center',
          gap: 10,
          fontSize: 12,
        }}
      >
        <span style={{ flex: 1 }}>{`Reading a past run from ${dateTime(at)}`}</span>
        <Button small tone="ghost" onClick={onClose}>
          Back to live
        </Button>
      </div>
      <div style={{ overflow: 'auto', padding: '14px 20px 18px', minHeight: 0 }}>
        <ResultTable cols={cols} grid={grid} rows={rows} note={`recorded ${dateTime(at)}`} onRowClick={onRow} />
        {hasEchoes && openHost === null ? (
          <div style={{ color: 'var(--tx3)', fontSize: 12, marginTop: 12 }}>
            Click a row to read that host’s echo log from this run.
          </div>
        ) : null}
        {hasEchoes && openHost !== null ? (
          <PastEchoLog host={openHost} log={raw?.[openHost] ?? []} onClose={() => setOpenHost(null)} />
        ) : null}
      </div>
      {detailRow ? <RowDetail title={title} cols={cols} row={detailRow} onClose={() => setDetail(null)} /> : null}
    </Dialog>
  );
}

function PastEchoLog({ host, log, onClose }: { host: string; log: EchoMap[string]; onClose: () => void }) {
  const [copied, markCopied] = useCopiedMark(1500);
  const stats = pingStatistics(host, log);
  const copy = () => {
    copyText(echoLogText(host, log, stats)).then(
      () => markCopied('log'),
      () => {},
    );
  };
  return (
    <section
      aria-label={`${host} · echo log`}
      style={{ marginTop: 16, border: '1px solid var(--line)', borderRadius: 10, padding: 14 }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <div style={{ flex: 1, fontFamily: monoFont, fontSize: 13 }}>{`${host} · echo log`}</div>
        <Button small tone="ghost" disabled={log.length === 0} onClick={copy}>
          {copied === 'log' ? 'Copied' : 'Copy log'}
        </Button>
        <Button small tone="ghost" onClick={onClose}>
          Close
        </Button>
      </div>
      <pre data-summary="" style={{ ...summaryBox, margin: '10px 0' }}>
        {stats.summary}
      </pre>
      {stats.ttls.length > 1 ? (
        <div style={{ color: 'var(--warnDeep)', fontSize: 12, marginBottom: 8 }}>{ttlChangeText}</div>
      ) : null}
      <EchoList
        host={host}
        log={log}
        stats={stats}
        emptyText="No echo log was recorded for this host."
        maxHeight={260}
      />
    </section>
  );
}
