// The random port and random MAC panels, and the card that shows drawn values with
// one copy button for all of them.
import { useEffect, useState, type CSSProperties, type ReactNode } from 'react';
import { monoFont } from '../../shell/ui/format';
import { Button } from '../../shell/ui/theme';
import { copyText, toolCardStyle, toolFieldStyle, toolLabelStyle, useCopiedMark } from '../password';
import {
  clampCount,
  distinctRandomPorts,
  macNotations,
  portRanges,
  randomMac,
  vendorPrefixInvalid,
  type PortRangeKey,
} from './random';

export function ValuesCard({ values, label }: { values: readonly string[]; label: string }) {
  const [copied, showCopied] = useCopiedMark(1200);
  const copy = () => {
    copyText(values.join('\n')).then(
      () => showCopied('values'),
      () => {},
    );
  };
  return (
    <div style={toolCardStyle}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <div style={{ ...toolLabelStyle, flex: 1 }}>{label}</div>
        <Button small onClick={copy}>
          {copied ? 'Copied' : 'Copy'}
        </Button>
      </div>
      <div
        data-testid="values"
        style={{
          marginTop: 8,
          fontFamily: monoFont,
          fontSize: 16,
          color: 'var(--tx)',
          userSelect: 'text',
          wordBreak: 'break-all',
          whiteSpace: 'pre-line',
        }}
      >
        {values.length === 0 ? '—' : values.join('\n')}
      </div>
    </div>
  );
}

/** The drawn values and the button that draws them again. */
function Drawn({
  values,
  label,
  onRegenerate,
}: {
  values: readonly string[];
  label: string;
  onRegenerate: () => void;
}) {
  return (
    <>
      <ValuesCard values={values} label={label} />
      <div>
        <Button tone="accent" onClick={onRegenerate}>
          Regenerate
        </Button>
      </div>
    </>
  );
}

const panelStyle: CSSProperties = { maxWidth: 720, display: 'flex', flexDirection: 'column', gap: 16 };
const optionRow: CSSProperties = { display: 'flex', alignItems: 'center', gap: 10, fontSize: 12.5, cursor: 'pointer' };
const group: CSSProperties = { display: 'flex', flexDirection: 'column', gap: 8 };

function HowMany({ value, onChange }: { value: string; onChange: (text: string) => void }) {
  return (
    <div style={group}>
      <div style={toolLabelStyle}>How many</div>
      <input
        type="number"
        aria-label="How many"
        min={1}
        max={100}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onBlur={() => onChange(String(clampCount(value)))}
        style={{ ...toolFieldStyle, width: 110 }}
      />
    </div>
  );
}

function Radio({ checked, onChange, children }: { checked: boolean; onChange: () => void; children: ReactNode }) {
  return (
    <label style={optionRow}>
      <input type="radio" checked={checked} onChange={onChange} />
      {children}
    </label>
  );
}

/** The range in use: a row of the table, or the custom numbers from the smaller to the larger. */
export function effectiveRange(key: PortRangeKey, fromText: string, toText: string): { from: number; to: number } {
  const row = portRanges.find((r) => r.key === key);
  if (row) return { from: row.from, to: row.to };
  const a = Number(fromText);
  const b = Number(toText);
  return { from: Math.min(a, b), to: Math.max(a, b) };
}

export function rangeValid({ from, to }: { from: number; to: number }): boolean {
  return Number.isInteger(from) && Number.isInteger(to) && from >= 1 && to <= 65535;
}

export function RandomPort() {
  const [rangeKey, setRangeKey] = useState<PortRangeKey>('dynamic');
  const [fromText, setFromText] = useState('49152');
  const [toText, setToText] = useState('65535');
  const [countText, setCountText] = useState('1');
  const [values, setValues] = useState<string[]>([]);
  const count = clampCount(countText);
  const range = effectiveRange(rangeKey, fromText, toText);
  const valid = rangeValid(range);

  const draw = () => setValues(valid ? distinctRandomPorts(range.from, range.to, count).map(String) : []);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(draw, [rangeKey, fromText, toText, count]);

  const custom = (set: (t: string) => void) => (e: { target: { value: string } }) => {
    set(e.target.value);
    setRangeKey('custom');
  };
  const portField = { min: 1, max: 65535, style: { ...toolFieldStyle, width: 110 } };

  return (
    <div style={panelStyle}>
      <Drawn values={values} label={count === 1 ? 'Port' : 'Ports'} onRegenerate={draw} />
      <div style={group}>
        <div style={toolLabelStyle}>Range</div>
        {portRanges.map((r) => (
          <Radio key={r.key} checked={rangeKey === r.key} onChange={() => setRangeKey(r.key)}>
            {r.label}
          </Radio>
        ))}
        <Radio checked={rangeKey === 'custom'} onChange={() => setRangeKey('custom')}>
          Custom
          <input type="number" aria-label="First port" value={fromText} onChange={custom(setFromText)} {...portField} />
          to
          <input type="number" aria-label="Last port" value={toText} onChange={custom(setToText)} {...portField} />
        </Radio>
        {valid ? null : <div style={{ color: 'var(--badDeep)', fontSize: 12 }}>Ports run from 1 to 65535.</div>}
      </div>
      <HowMany value={countText} onChange={setCountText} />
    </div>
  );
}

export function RandomMac() {
  const [separator, setSeparator] = useState<string>(':');
  const [upper, setUpper] = useState(true);
  const [prefix, setPrefix] = useState('');
  const [countText, setCountText] = useState('1');
  const [values, setValues] = useState<string[]>([]);
  const count = clampCount(countText);
  const invalid = vendorPrefixInvalid(prefix);

  const draw = () => setValues(Array.from({ length: count }, () => randomMac(separator, upper, invalid ? '' : prefix)));
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(draw, [separator, upper, prefix, count]);

  return (
    <div style={panelStyle}>
      <Drawn values={values} label={count === 1 ? 'MAC address' : 'MAC addresses'} onRegenerate={draw} />
      <div style={group}>
        <div style={toolLabelStyle}>Format</div>
        {macNotations.map(([sep, label]) => (
          <Radio key={label} checked={separator === sep} onChange={() => setSeparator(sep)}>
            <span style={{ fontFamily: monoFont }}>{label}</span>
          </Radio>
        ))}
        <label style={optionRow}>
          <input type="checkbox" checked={upper} onChange={() => setUpper((u) => !u)} />
          Upper case
        </label>
      </div>
      <div style={group}>
        <div style={toolLabelStyle}>Vendor prefix (optional)</div>
        <input
          aria-label="Vendor prefix"
          placeholder="00:1A:2B"
          spellCheck={false}
          value={prefix}
          onChange={(e) => setPrefix(e.target.value)}
          style={{ ...toolFieldStyle, width: 120 }}
        />
        {invalid ? (
          <div style={{ color: 'var(--badDeep)', fontSize: 12 }}>A prefix is 3 bytes, e.g. 00:1A:2B.</div>
        ) : (
          <div style={{ color: 'var(--tx3)', fontSize: 12 }}>
            Empty = locally administered unicast address, which never clashes with a real network card.
          </div>
        )}
      </div>
      <HowMany value={countText} onChange={setCountText} />
    </div>
  );
}
