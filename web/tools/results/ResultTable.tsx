// The result table of a network tool, with its plain-text copy.
import { memo, useCallback, useEffect, useState, type CSSProperties } from 'react';
import { flagStyle } from '../../shell/ui/flags';
import { monoFont } from '../../shell/ui/format';
import type { ToolCell, ToolRow } from '../runner/types';
import { copyText, useCopiedMark } from '../password';
import { isCountryCode, tableText, toneColors } from './text';

export interface ResultTableProps {
  cols: readonly string[];
  grid: string;
  rows: readonly ToolRow[];
  note: string;
  onRowClick?: (index: number) => void;
}

/** Lines a table adds per task while it grows, so a long table never holds the page up. */
export const linesPerTask = 40;

/** How many of `count` lines to draw: all that were drawn before, growing by a chunk per task. */
function useGrowing(count: number): number {
  const [drawn, setDrawn] = useState(() => Math.min(count, linesPerTask));
  useEffect(() => {
    if (drawn >= count) return;
    const t = setTimeout(() => setDrawn((d) => Math.min(count, d + linesPerTask)), 0);
    return () => clearTimeout(t);
  }, [drawn, count]);
  return Math.min(count, Math.max(drawn, linesPerTask));
}

const smallCaps: CSSProperties = {
  fontFamily: monoFont,
  fontSize: 10,
  letterSpacing: '.06em',
  textTransform: 'uppercase',
  color: 'var(--tx3)',
};

/** The flag box in front of a cell: a flag for a country, a framed box with a word otherwise. */
export function FlagBox({ cc, width, height }: { cc: string; width: number; height: number }) {
  if (isCountryCode(cc))
    return (
      <span aria-hidden="true" data-flag={cc} style={{ ...flagStyle(cc, width, height), display: 'inline-block' }} />
    );
  const word = cc === 'LO' ? 'PC' : cc === 'LAN' ? 'LAN' : '?';
  return (
    <span
      aria-hidden="true"
      data-flag={cc}
      style={{
        width,
        height,
        flexShrink: 0,
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        border: '1px solid var(--line2)',
        borderRadius: 2,
        fontFamily: monoFont,
        fontSize: 7.5,
        color: 'var(--tx3)',
      }}
    >
      {word}
    </span>
  );
}

export function ResultTable({ cols, grid, rows, note, onRowClick }: ResultTableProps) {
  const [copied, markCopied] = useCopiedMark(1500);
  const drawn = useGrowing(rows.length);
  // A mark says the text is on the clipboard; a failed write leaves the view as it was.
  const copyAll = () => {
    copyText(tableText(cols, rows)).then(
      () => markCopied('all'),
      () => {},
    );
  };
  const onCopy = useCallback(
    (r: number, c: number, textIn: string) => {
      copyText(textIn).then(
        () => markCopied(`${r}:${c}`),
        () => {},
      );
    },
    [markCopied],
  );
  return (
    <div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginBottom: 8 }}>
        <div data-note="" style={{ flex: 1, minWidth: 0, fontFamily: monoFont, fontSize: 11, color: 'var(--tx3)' }}>
          {note}
        </div>
        <button
          type="button"
          onClick={copyAll}
          className="hov-tx"
          style={{
            border: 'none',
            background: 'transparent',
            cursor: 'pointer',
            fontSize: 11.5,
            color: copied === 'all' ? 'var(--accText)' : 'var(--tx2)',
          }}
        >
          {copied === 'all' ? 'Copied' : 'Copy results'}
        </button>
      </div>
      <div
        role="table"
        aria-label="Results"
        style={{ border: '1px solid var(--line)', borderRadius: 10, overflow: 'hidden' }}
      >
        <div
          role="row"
          style={{ display: 'grid', gridTemplateColumns: grid, gap: 10, padding: '9px 14px', background: 'var(--bg2)' }}
        >
          {cols.map((c, i) => (
            <div key={i} role="columnheader" style={{ ...smallCaps, textAlign: i === 0 ? 'left' : 'right' }}>
              {c}
            </div>
          ))}
        </div>
        {(drawn < rows.length ? rows.slice(0, drawn) : rows).map((row, r) => (
          <Row
            key={r}
            row={row}
            index={r}
            grid={grid}
            onRowClick={onRowClick}
            copied={row.cells.map((_, c) => (copied === `${r}:${c}` ? '1' : '0')).join('')}
            onCopy={onCopy}
          />
        ))}
      </div>
    </div>
  );
}

interface RowProps {
  row: ToolRow;
  index: number;
  grid: string;
  onRowClick: ((index: number) => void) | undefined;
  /** One "1" or "0" per cell: whether its "copied" mark shows. */
  copied: string;
  onCopy: (row: number, cell: number, text: string) => void;
}

const Row = memo(function Row({ row, index, grid, onRowClick, copied, onCopy }: RowProps) {
  const single = row.cells.length === 1;
  return (
    <div
      role="row"
      className={onRowClick ? 'hov-row' : undefined}
      onClick={onRowClick ? () => onRowClick(index) : undefined}
      style={{
        display: 'grid',
        gridTemplateColumns: grid,
        gap: 10,
        padding: '8px 14px',
        borderTop: '1px solid var(--line)',
        cursor: onRowClick ? 'pointer' : 'default',
        // Lines scrolled out of view are neither laid out nor painted again as their figures change.
        contentVisibility: 'auto',
        containIntrinsicSize: 'auto 33px',
      }}
    >
      {row.cells.map((cell, i) => (
        <Cell
          key={i}
          cell={cell}
          first={i === 0}
          span={single}
          copied={copied[i] === '1'}
          onCopy={(t) => onCopy(index, i, t)}
        />
      ))}
    </div>
  );
});

function Cell({
  cell,
  first,
  span,
  copied,
  onCopy,
}: {
  cell: ToolCell;
  first: boolean;
  span: boolean;
  copied: boolean;
  onCopy: (t: string) => void;
}) {
  const color = cell.tone ? toneColors[cell.tone] : first ? 'var(--tx)' : 'var(--tx2)';
  const copy = cell.copy;
  return (
    <div
      role="cell"
      title={copy !== undefined ? 'Copy' : undefined}
      onClick={copy !== undefined ? () => onCopy(copy) : undefined}
      style={{
        gridColumn: span ? '1 / -1' : undefined,
        display: 'flex',
        alignItems: 'center',
        justifyContent: first ? 'flex-start' : 'flex-end',
        gap: 7,
        minWidth: 0,
        fontFamily: monoFont,
        fontSize: 12,
        color,
        cursor: copy !== undefined ? 'copy' : undefined,
      }}
    >
      {'cc' in cell ? <FlagBox cc={cell.cc ?? ''} width={22} height={15} /> : null}
      {copied ? <span style={{ color: 'var(--accText)', fontSize: 10.5 }}>copied</span> : null}
      <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{String(cell.v)}</span>
    </div>
  );
}
