// The detail sheet of one result row: every column on its own line, each value to copy.
import { flagStyle } from '../../shell/ui/flags';
import { monoFont } from '../../shell/ui/format';
import { Button } from '../../shell/ui/theme';
import type { ToolRow } from '../runner/types';
import { copyText, useCopiedMark } from '../password';
import { CloseButton, Sheet, sectionHead } from './overlay';
import { cellText, isCountryCode, rowDetailText, toneColors } from './text';

export function RowDetail({
  title,
  cols,
  row,
  onClose,
}: {
  title: string;
  cols: readonly string[];
  row: ToolRow;
  onClose: () => void;
}) {
  const [copied, markCopied] = useCopiedMark(1400);
  // The mark says the text is on the clipboard; a refused write leaves the view as it was.
  const copy = (key: string, textIn: string) => {
    copyText(textIn).then(
      () => markCopied(key),
      () => {},
    );
  };
  const head = cellText(row.cells[0]) || '—';
  return (
    <Sheet label={`Detail of ${head}`} width={452} z={35} onClose={onClose}>
      <div style={{ display: 'flex', alignItems: 'flex-start', gap: 10, padding: '18px 20px 0' }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div
            style={{
              fontFamily: monoFont,
              fontSize: 15,
              overflow: 'hidden',
              textOverflow: 'ellipsis',
              whiteSpace: 'nowrap',
            }}
          >
            {head}
          </div>
          <div style={{ color: 'var(--tx3)', fontSize: 11.5, marginTop: 3 }}>{title}</div>
        </div>
        <Button small tone="ghost" onClick={() => copy('all', rowDetailText(cols, row))}>
          {copied === 'all' ? 'Copied' : 'Copy'}
        </Button>
        <CloseButton onClose={onClose} />
      </div>
      <div style={{ padding: '0 20px 18px', overflow: 'auto' }}>
        <div style={sectionHead}>Detail</div>
        {cols.map((col, i) => {
          const cell = row.cells[i];
          if (!cell) return null;
          const value = cellText(cell);
          const key = `v${i}`;
          return (
            <div
              key={i}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 12,
                padding: '8px 0',
                borderTop: '1px solid var(--line)',
              }}
            >
              <div style={{ width: 120, flexShrink: 0, color: 'var(--tx3)', fontSize: 11.5 }}>{col || '—'}</div>
              <div
                title={value ? 'Copy this value' : undefined}
                onClick={value ? () => copy(key, value) : undefined}
                style={{
                  flex: 1,
                  minWidth: 0,
                  display: 'flex',
                  alignItems: 'center',
                  gap: 7,
                  fontFamily: monoFont,
                  fontSize: 12,
                  color: cell.tone ? toneColors[cell.tone] : 'var(--tx)',
                  cursor: value ? 'copy' : undefined,
                  overflowWrap: 'anywhere',
                }}
              >
                {isCountryCode(cell.cc) ? (
                  <span aria-hidden="true" style={{ ...flagStyle(cell.cc, 18, 12), display: 'inline-block' }} />
                ) : null}
                <span>{value || '—'}</span>
                {copied === key ? <span style={{ color: 'var(--accText)', fontSize: 10.5 }}>copied</span> : null}
              </div>
            </div>
          );
        })}
      </div>
    </Sheet>
  );
}
