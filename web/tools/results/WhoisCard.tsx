// The summary card of a WHOIS record. Every text here comes from a registry's answer and is
// shown as text.
import { monoFont } from '../../shell/ui/format';
import type { WhoisSummary } from '../runner/types';
import { FlagBox } from './ResultTable';

const label = {
  fontFamily: monoFont,
  fontSize: 9.5,
  letterSpacing: '.07em',
  textTransform: 'uppercase',
  color: 'var(--tx3)',
} as const;

export function WhoisCard({ s }: { s: WhoisSummary }) {
  if (s.fields.length === 0 && !s.country) return null;
  return (
    <section
      aria-label="WHOIS summary"
      style={{
        border: '1px solid var(--line)',
        borderRadius: 12,
        background: 'var(--bg2)',
        padding: 16,
        marginBottom: 14,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        {s.cc ? <FlagBox cc={s.cc} width={26} height={18} /> : null}
        <div style={{ flex: 1, minWidth: 0 }}>
          <div
            style={{
              fontSize: 17,
              fontWeight: 500,
              overflow: 'hidden',
              textOverflow: 'ellipsis',
              whiteSpace: 'nowrap',
            }}
          >
            {s.query}
          </div>
          {s.country ? <div style={{ color: 'var(--tx2)', fontSize: 12 }}>{s.country}</div> : null}
        </div>
        {s.server ? (
          <div style={{ textAlign: 'right' }}>
            <div style={label}>via</div>
            <div style={{ fontFamily: monoFont, fontSize: 11.5, color: 'var(--tx2)' }}>{s.server}</div>
          </div>
        ) : null}
      </div>
      {s.fields.length > 0 ? (
        <div
          style={{
            display: 'grid',
            gridTemplateColumns: 'repeat(auto-fill, minmax(180px, 1fr))',
            gap: 10,
            marginTop: 14,
          }}
        >
          {s.fields.map((f) => (
            <div
              key={f.k}
              style={{ padding: '9px 11px', borderRadius: 8, background: 'var(--bg)', border: '1px solid var(--line)' }}
            >
              <div style={label}>{f.k}</div>
              <div style={{ marginTop: 4, fontSize: 12.5, overflowWrap: 'anywhere' }}>{f.v}</div>
            </div>
          ))}
        </div>
      ) : null}
    </section>
  );
}
