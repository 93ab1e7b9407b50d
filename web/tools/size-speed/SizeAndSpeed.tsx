// The size and speed converter: one amount in every unit of its kind at once.
import { useState } from 'react';
import { monoFont } from '../../shell/ui/format';
import { Button } from '../../shell/ui/theme';
import { copyText, toolChoiceSelected, toolFieldStyle, toolLabelStyle, useCopiedMark } from '../password';
import {
  amountChars,
  formatConverted,
  modeTables,
  modeUnits,
  readAmount,
  unitFactor,
  type ConvertMode,
  type UnitTable,
} from './sizeSpeed';

const panelTexts: Record<ConvertMode, readonly [readonly [string, string], readonly [string, string]]> = {
  size: [
    ['Decimal', 'how drives are sold — 1 kB = 1,000 B'],
    ['Binary', 'how Windows reports — 1 KiB = 1,024 B'],
  ],
  rate: [
    ['Bits per second', 'how links are sold'],
    ['Bytes per second', 'what a download shows — 8× smaller'],
  ],
};

const closingNotes: Record<ConvertMode, string> = {
  size: 'A 2 TB drive shows as about 1.81 TB in Windows. Nothing is missing — the manufacturer counted in powers of ten and Windows counts in powers of two but prints the decimal label.',
  rate: 'A 100 Mbps line tops out near 12.5 MB/s. The factor of 8 is bits to bytes; the rest is protocol overhead.',
};

export function SizeAndSpeed() {
  const [mode, setMode] = useState<ConvertMode>('size');
  const [amountText, setAmountText] = useState('2');
  const [unitChoice, setUnit] = useState('TB');
  const [copied, showCopied, clearCopied] = useCopiedMark(1400);

  const units = modeUnits(mode);
  const unit = units.includes(unitChoice) ? unitChoice : (units[0] ?? '');
  const amount = readAmount(amountText);
  const base = Number.isFinite(amount) ? amount * unitFactor(mode, unit) : NaN;
  const tables = modeTables(mode);

  const switchMode = (m: ConvertMode) => {
    setMode(m);
    setUnit(m === 'size' ? 'TB' : 'Mbps');
  };

  const panel = (title: string, note: string, rows: UnitTable) => (
    <div
      key={title}
      data-panel={title}
      style={{ flex: '1 1 240px', minWidth: 240, border: '1px solid var(--line)', borderRadius: 12, padding: 14 }}
    >
      <div style={{ fontSize: 13, fontWeight: 500 }}>{title}</div>
      <div style={{ fontSize: 11, color: 'var(--tx3)', marginTop: 2, marginBottom: 8 }}>{note}</div>
      {rows.map(([u, factor]) => {
        const value = formatConverted(base / factor);
        const key = title + u;
        return (
          <div key={u} data-unit={u} style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '4px 0' }}>
            <span style={{ width: 44, fontFamily: monoFont, fontSize: 11.5, color: 'var(--tx3)' }}>{u}</span>
            <span
              data-testid="value"
              style={{
                flex: 1,
                minWidth: 0,
                fontFamily: monoFont,
                fontSize: 13,
                wordBreak: 'break-all',
                color: u === unit ? 'var(--accText)' : 'var(--tx)',
              }}
            >
              {value}
            </span>
            <Button
              small
              onClick={() => {
                copyText(value).then(() => showCopied(key), clearCopied);
              }}
            >
              {copied === key ? '✓' : 'Copy'}
            </Button>
          </div>
        );
      })}
    </div>
  );

  return (
    <div style={{ maxWidth: 900, display: 'flex', flexDirection: 'column', gap: 14 }}>
      <div style={{ display: 'flex', gap: 8 }}>
        <Button small onClick={() => switchMode('size')} style={mode === 'size' ? toolChoiceSelected : undefined}>
          Disk &amp; file size
        </Button>
        <Button small onClick={() => switchMode('rate')} style={mode === 'rate' ? toolChoiceSelected : undefined}>
          Speed
        </Button>
      </div>
      <div style={{ display: 'flex', gap: 12, flexWrap: 'wrap', alignItems: 'flex-end' }}>
        <label style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
          <span style={toolLabelStyle}>Amount</span>
          <input
            aria-label="Amount"
            spellCheck={false}
            value={amountText}
            onChange={(e) => setAmountText(amountChars(e.target.value))}
            style={{
              ...toolFieldStyle,
              width: 200,
              fontSize: 13,
              borderColor: Number.isFinite(amount) ? 'var(--line2)' : 'var(--badDeep)',
            }}
          />
        </label>
        <label style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
          <span style={toolLabelStyle}>Unit</span>
          <select
            aria-label="Unit"
            value={unit}
            onChange={(e) => setUnit(e.target.value)}
            style={{ ...toolFieldStyle, fontSize: 13 }}
          >
            {units.map((u) => (
              <option key={u} value={u}>
                {u}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div style={{ display: 'flex', gap: 12, flexWrap: 'wrap' }}>
        {tables.map((rows, i) => {
          const [title, note] = panelTexts[mode][i] ?? ['', ''];
          return panel(title, note, rows);
        })}
      </div>
      <div style={{ fontSize: 12, color: 'var(--tx3)' }}>{closingNotes[mode]}</div>
    </div>
  );
}
