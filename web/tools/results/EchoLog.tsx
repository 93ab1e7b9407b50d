// The echo log of one pinged host: its statistics, the raw log to copy, and every echo.
import type { CSSProperties } from 'react';
import { monoFont } from '../../shell/ui/format';
import { Button } from '../../shell/ui/theme';
import type { EchoRecord } from '../runner/types';
import { copyText, useCopiedMark } from '../password';
import { CloseButton, Sheet, sectionHead } from './overlay';
import { dateTime, echoLogText, pingStatistics, type PingStatistics } from './text';

/** The box of a ping statistics summary. */
export const summaryBox: CSSProperties = {
  margin: 0,
  padding: 10,
  background: 'var(--bg2)',
  borderRadius: 8,
  fontFamily: monoFont,
  fontSize: 11.5,
  whiteSpace: 'pre-wrap',
};

export const ttlChangeText = 'The TTL changed during this run — replies came back over more than one path.';

export function EchoStatTile({ label, value, tone }: { label: string; value: string; tone?: string }) {
  return (
    <div
      style={{
        flex: 1,
        padding: '10px 12px',
        border: '1px solid var(--line)',
        borderRadius: 9,
        background: 'var(--bg2)',
      }}
    >
      <div style={{ fontSize: 9.5, letterSpacing: '.08em', textTransform: 'uppercase', color: 'var(--tx3)' }}>
        {label}
      </div>
      <div style={{ marginTop: 4, fontFamily: monoFont, fontSize: 17, color: tone ?? 'var(--tx)' }}>{value}</div>
    </div>
  );
}

/** The records of one host, newest first, as a list. */
export function EchoList({
  host,
  log,
  stats,
  emptyText,
  maxHeight,
}: {
  host: string;
  log: readonly EchoRecord[];
  stats: PingStatistics;
  emptyText: string;
  maxHeight?: number;
}) {
  const cols = stats.resolved ? '1.6fr 1.2fr .7fr .5fr 1fr' : '1.6fr .7fr .5fr 1fr';
  const head = stats.resolved
    ? ['Sent on', 'Reply from', 'Time', 'TTL', 'Status']
    : ['Sent on', 'Time', 'TTL', 'Status'];
  return (
    <div
      role="table"
      aria-label="Echo log"
      style={{ overflow: 'auto', maxHeight, minHeight: 0, flex: maxHeight ? undefined : 1 }}
    >
      <div
        role="row"
        style={{
          display: 'grid',
          gridTemplateColumns: cols,
          gap: 8,
          padding: '6px 0',
          position: 'sticky',
          top: 0,
          background: 'var(--bg)',
        }}
      >
        {head.map((h) => (
          <div
            key={h}
            role="columnheader"
            style={{ fontSize: 9.5, letterSpacing: '.07em', textTransform: 'uppercase', color: 'var(--tx3)' }}
          >
            {h}
          </div>
        ))}
      </div>
      {log.length === 0 ? <div style={{ color: 'var(--tx3)', padding: '10px 0' }}>{emptyText}</div> : null}
      {log.map((r, i) => (
        <div
          key={i}
          role="row"
          style={{
            display: 'grid',
            gridTemplateColumns: cols,
            gap: 8,
            padding: '5px 0',
            borderTop: '1px solid var(--line)',
            fontFamily: monoFont,
            fontSize: 11.5,
          }}
        >
          <div role="cell" style={{ color: 'var(--tx2)' }}>
            {dateTime(r.at)}
          </div>
          {stats.resolved ? <div role="cell">{r.ip || host}</div> : null}
          <div role="cell">{r.ok === true && typeof r.rtt === 'number' ? `${r.rtt} ms` : '—'}</div>
          <div role="cell">{r.ttl ? String(r.ttl) : '—'}</div>
          <div role="cell" style={{ color: r.ok === true ? 'var(--accText)' : 'var(--badDeep)' }}>
            {String(r.status ?? '')}
          </div>
        </div>
      ))}
    </div>
  );
}

export function ttlText(ttls: readonly number[]): string {
  if (ttls.length === 0) return '—';
  return ttls.join(' / ');
}

export function EchoLog({ host, log, onClose }: { host: string; log: readonly EchoRecord[]; onClose: () => void }) {
  const [copied, markCopied] = useCopiedMark(1600);
  const stats = pingStatistics(host, log);
  const newest = log[0];
  const copy = () => {
    copyText(echoLogText(host, log, stats)).then(
      () => markCopied('log'),
      () => {},
    );
  };
  return (
    <Sheet label={`Echo log of ${host}`} width={486} z={30} onClose={onClose}>
      <div style={{ display: 'flex', alignItems: 'flex-start', gap: 10, padding: '18px 20px 0' }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontFamily: monoFont, fontSize: 15, overflow: 'hidden', textOverflow: 'ellipsis' }}>{host}</div>
          <div style={{ color: 'var(--tx3)', fontSize: 11.5, marginTop: 3 }}>
            {`${log.length} ${log.length === 1 ? 'echo' : 'echoes'} recorded`}
            {newest?.ip && newest.ip !== host ? ` · ${newest.ip}` : ''}
          </div>
        </div>
        <CloseButton onClose={onClose} />
      </div>
      <div style={{ padding: '14px 20px 18px', display: 'flex', flexDirection: 'column', minHeight: 0, flex: 1 }}>
        <div style={{ display: 'flex', gap: 8 }}>
          <EchoStatTile label="Replies" value={`${stats.received}/${stats.sent}`} />
          <EchoStatTile
            label="Loss"
            value={`${Math.round(stats.loss)}%`}
            tone={stats.loss > 0 ? 'var(--badDeep)' : 'var(--accText)'}
          />
          <EchoStatTile label="Avg" value={stats.received > 0 ? `${Math.round(stats.avg)} ms` : '—'} />
          <EchoStatTile
            label="TTL"
            value={ttlText(stats.ttls)}
            tone={stats.ttls.length > 1 ? 'var(--warnDeep)' : undefined}
          />
        </div>
        {stats.ttls.length > 1 ? (
          <div style={{ color: 'var(--warnDeep)', fontSize: 12, marginTop: 10 }}>{ttlChangeText}</div>
        ) : null}
        <div style={sectionHead}>Statistics</div>
        <pre data-summary="" style={summaryBox}>
          {stats.summary}
        </pre>
        <div style={{ ...sectionHead, display: 'flex', alignItems: 'center' }}>
          <span style={{ flex: 1 }}>Raw log</span>
          <Button small tone="ghost" disabled={log.length === 0} onClick={copy}>
            {copied === 'log' ? 'Copied' : 'Copy log'}
          </Button>
        </div>
        <EchoList host={host} log={log} stats={stats} emptyText="Nothing recorded yet." />
      </div>
    </Sheet>
  );
}
