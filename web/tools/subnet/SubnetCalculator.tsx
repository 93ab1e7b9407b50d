// The IP subnet calculator: one address and prefix in, the block's figures, the
// sibling networks of the enclosing block and the prefix reference table out.
import { useState, type CSSProperties } from 'react';
import { monoFont } from '../../shell/ui/format';
import { Button } from '../../shell/ui/theme';
import {
  enclosingPrefix,
  familyBits,
  formatBigCount,
  formatIp,
  formatIpv4,
  parseIp,
  prefixMask,
  prefixTable,
  siblingSubnets,
  subnetInfo,
  type Family,
} from '../address';
import { copyText, toolChoiceSelected, toolFieldStyle, toolLabelStyle, useCopiedMark } from '../password';
import { cardText, subnetCard } from './subnetCard';

const siblingPage = 100;

export function InfoRow({ label, value, wide }: { label: string; value: string; wide?: boolean }) {
  return (
    <div style={{ display: 'flex', gap: 14, padding: '5px 0', alignItems: 'baseline' }}>
      <div style={{ width: 150, flexShrink: 0, fontSize: 12, color: 'var(--tx2)' }}>{label}</div>
      <div
        style={{
          flex: 1,
          minWidth: 0,
          fontFamily: monoFont,
          fontSize: wide ? 11.5 : 13,
          wordBreak: wide ? 'break-all' : 'normal',
          color: 'var(--tx)',
        }}
      >
        {value}
      </div>
    </div>
  );
}

const sectionTitle: CSSProperties = { ...toolLabelStyle, marginBottom: 4 };
const cell: CSSProperties = { padding: '5px 10px', fontFamily: monoFont, fontSize: 12, textAlign: 'left' };
const headCell: CSSProperties = {
  ...cell,
  fontFamily: 'inherit',
  fontSize: 11,
  fontWeight: 500,
  color: 'var(--tx3)',
  position: 'sticky',
  top: 0,
  background: 'var(--bg2)',
};

export function SubnetCalculator() {
  const [family, setFamily] = useState<Family>(4);
  const [texts, setTexts] = useState<Record<Family, string>>({ 4: '192.168.1.68', 6: '2001:db8:85a3::8a2e:370:7334' });
  const [prefixes, setPrefixes] = useState<Record<Family, number>>({ 4: 28, 6: 64 });
  const [shown, setShown] = useState(siblingPage);
  const [copied, showCopied] = useCopiedMark(1600);

  const text = texts[family];
  const prefix = prefixes[family];
  const bits = familyBits(family);
  const parsed = parseIp(text);
  const address = parsed && parsed.family === family ? parsed.value : null;
  const invalid = text !== '' && address === null;

  const setText = (t: string) => {
    setTexts((x) => ({ ...x, [family]: t }));
    setShown(siblingPage);
  };
  const setPrefix = (p: number) => {
    setPrefixes((x) => ({ ...x, [family]: p }));
    setShown(siblingPage);
  };
  const chooseFamily = (f: Family) => {
    setFamily(f);
    setShown(siblingPage);
  };

  const sections = address === null ? null : subnetCard(address, prefix, family);
  const block = address === null ? null : subnetInfo(address, prefix, family);
  const siblings = address === null ? null : siblingSubnets(address, prefix, family);
  const u = enclosingPrefix(prefix, family);
  const reference = prefixTable(family);
  const lastLabel = family === 4 ? 'Broadcast address' : 'Last address';

  const copyAll = () => {
    if (!sections) return;
    copyText(cardText(sections)).catch(() => {});
    showCopied('all');
  };

  return (
    <div style={{ maxWidth: 900, display: 'flex', flexDirection: 'column', gap: 14 }}>
      <div style={{ display: 'flex', gap: 8 }}>
        {([4, 6] as const).map((f) => (
          <Button key={f} small onClick={() => chooseFamily(f)} style={family === f ? toolChoiceSelected : undefined}>
            {'IPv' + f}
          </Button>
        ))}
      </div>

      <div style={{ display: 'flex', gap: 12, flexWrap: 'wrap', alignItems: 'flex-end' }}>
        <label style={{ display: 'flex', flexDirection: 'column', gap: 6, flex: '1 1 260px' }}>
          <span style={toolLabelStyle}>IP address</span>
          <input
            aria-label="IP address"
            spellCheck={false}
            value={text}
            onChange={(e) => setText(e.target.value)}
            style={{ ...toolFieldStyle, fontSize: 13, borderColor: invalid ? 'var(--badDeep)' : 'var(--line2)' }}
          />
        </label>
        <label style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
          <span style={toolLabelStyle}>Prefix</span>
          <select
            aria-label="Prefix"
            value={prefix}
            onChange={(e) => setPrefix(Number(e.target.value))}
            style={{ ...toolFieldStyle, fontSize: 13 }}
          >
            {Array.from({ length: bits + 1 }, (_, i) => bits - i).map((p) => (
              <option key={p} value={p}>
                {family === 4 ? formatIpv4(prefixMask(p, 4)) + ' /' + p : '/' + p}
              </option>
            ))}
          </select>
        </label>
      </div>

      {invalid ? (
        <div role="alert" style={{ color: 'var(--badDeep)', fontSize: 12.5 }}>
          {'Not a valid IPv' + family + ' address.'}
        </div>
      ) : null}

      {sections ? (
        <div
          data-testid="subnet-card"
          style={{ border: '1px solid var(--line)', borderRadius: 12, padding: 16, background: 'var(--bg2)' }}
        >
          {sections.map((s, i) => (
            <div key={s.title} data-section={s.title} style={{ marginTop: i === 0 ? 0 : 14 }}>
              <div style={{ display: 'flex', alignItems: 'center' }}>
                <div style={{ ...sectionTitle, flex: 1 }}>{s.title}</div>
                {i === 0 ? (
                  <Button small onClick={copyAll} style={copied ? { color: 'var(--accText)' } : undefined}>
                    {copied ? 'Copied' : 'Copy all'}
                  </Button>
                ) : null}
              </div>
              {s.rows.map((r) => (
                <InfoRow key={r.label} label={r.label} value={r.value} wide={r.wide} />
              ))}
            </div>
          ))}
        </div>
      ) : null}

      {sections && family === 4 && prefix === 31 ? (
        <div style={{ fontSize: 12, color: 'var(--tx2)' }}>
          A /31 is a point-to-point link (RFC 3021): both addresses are usable, there is no network or broadcast address
          to reserve.
        </div>
      ) : null}

      {siblings && block && siblings.total > 1 ? (
        <div data-testid="siblings">
          <div style={sectionTitle}>
            {'All ' +
              formatBigCount(BigInt(siblings.total)) +
              ' of the possible /' +
              prefix +
              ' networks in ' +
              formatIp(siblings.rows[0]?.network ?? 0n, family) +
              '/' +
              u}
          </div>
          <div style={{ position: 'relative', border: '1px solid var(--line)', borderRadius: 10, overflow: 'hidden' }}>
            <table style={{ width: '100%', borderCollapse: 'collapse' }}>
              <thead>
                <tr>
                  <th style={headCell}>Network address</th>
                  <th style={headCell}>Usable host range</th>
                  <th style={headCell}>{lastLabel}</th>
                </tr>
              </thead>
              <tbody>
                {siblings.rows.slice(0, shown).map((r) => {
                  const current = r.network === block.network;
                  return (
                    <tr
                      key={r.network.toString()}
                      data-current={current || undefined}
                      style={current ? { color: 'var(--accText)', background: 'var(--rowHover)' } : undefined}
                    >
                      <td style={cell}>{formatIp(r.network, family)}</td>
                      <td style={cell}>{formatIp(r.firstHost, family) + ' – ' + formatIp(r.lastHost, family)}</td>
                      <td style={cell}>{formatIp(r.broadcast, family)}</td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
            {siblings.total > shown ? (
              <>
                <div
                  style={{
                    position: 'absolute',
                    left: 0,
                    right: 0,
                    bottom: 40,
                    height: 48,
                    pointerEvents: 'none',
                    background: 'linear-gradient(to bottom, transparent, var(--bg))',
                  }}
                />
                <div style={{ display: 'flex', justifyContent: 'center', padding: 6 }}>
                  <Button small onClick={() => setShown((n) => n + siblingPage)}>
                    {'Show ' +
                      Math.min(siblingPage, siblings.total - shown) +
                      ' more · ' +
                      (siblings.total - shown) +
                      ' left'}
                  </Button>
                </div>
              </>
            ) : null}
          </div>
        </div>
      ) : null}

      <div data-testid="reference">
        <div style={sectionTitle}>{'Typical IPv' + family + ' subnets'}</div>
        <div style={{ maxHeight: 320, overflowY: 'auto', border: '1px solid var(--line)', borderRadius: 10 }}>
          <table style={{ width: '100%', borderCollapse: 'collapse' }}>
            <thead>
              <tr>
                <th style={headCell}>Prefix</th>
                <th style={headCell}>{family === 4 ? 'Network mask' : 'Block'}</th>
                <th style={headCell}>Addresses</th>
                <th style={headCell}>Usable hosts</th>
              </tr>
            </thead>
            <tbody>
              {reference.map((r) => (
                <tr
                  key={r.prefix}
                  className="hov-bg3"
                  data-current={r.prefix === prefix || undefined}
                  onClick={() => setPrefix(r.prefix)}
                  style={{
                    cursor: 'pointer',
                    ...(r.prefix === prefix ? { color: 'var(--accText)', background: 'var(--rowHover)' } : {}),
                  }}
                >
                  <td style={cell}>{'/' + r.prefix}</td>
                  <td style={cell}>{r.mask}</td>
                  <td style={cell}>{formatBigCount(r.total)}</td>
                  <td style={cell}>{formatBigCount(r.usable)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </div>
    </div>
  );
}
