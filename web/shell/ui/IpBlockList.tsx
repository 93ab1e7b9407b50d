// The PC-wide blocked addresses with an Unblock button per address.
import { useMemo, useState } from 'react';
import { monoFont } from './format';

export interface IpBlockListProps {
  title: string;
  ips: readonly string[];
  onUnblock: (ip: string) => unknown;
}

const collapsedRows = 8;
const dim = 'var(--tx3)';

export function IpBlockList({ title, ips, onUnblock }: IpBlockListProps) {
  const list = useMemo(() => [...new Set(ips)].sort(), [ips]);
  const [busy, setBusy] = useState<string | null>(null);
  const [message, setMessage] = useState('');
  const [expanded, setExpanded] = useState(false);
  const shown = expanded ? list : list.slice(0, collapsedRows);

  const unblock = async (ip: string) => {
    if (busy !== null) return;
    setBusy(ip);
    try {
      const ok = await onUnblock(ip);
      setMessage(ok ? `${ip} unblocked. App permissions still apply.` : `Could not unblock ${ip}. Try again.`);
    } catch {
      setMessage(`Could not unblock ${ip}. Check the service connection.`);
    } finally {
      setBusy(null);
    }
  };

  return (
    <section className="ip-block-list" aria-label={title}>
      <div style={{ display: 'flex', alignItems: 'baseline', justifyContent: 'space-between', gap: 8 }}>
        <span style={{ fontSize: 12, fontWeight: 500 }}>{title}</span>
        <span style={{ fontSize: 10, color: dim }}>
          {list.length} {list.length === 1 ? 'address' : 'addresses'}
        </span>
      </div>
      <div style={{ fontSize: 10.5, color: dim, marginTop: 2 }}>Blocked for all apps on this PC.</div>
      {list.length === 0 ? (
        <div style={{ fontSize: 11, color: dim, marginTop: 8 }}>No restricted IPs.</div>
      ) : (
        <div style={{ marginTop: 4 }}>
          {shown.map((ip) => (
            <div className="ip-block-row" key={ip}>
              <div style={{ flex: 1, minWidth: 0 }}>
                <div style={{ fontFamily: monoFont, fontSize: 11, wordBreak: 'break-all' }}>{ip}</div>
                <div style={{ fontSize: 9.5, color: 'var(--badDeep)' }}>Blocked</div>
              </div>
              <button
                type="button"
                className="ip-unblock"
                aria-label={`Unblock ${ip}`}
                disabled={busy !== null}
                onClick={() => void unblock(ip)}
              >
                {busy === ip ? 'Applying…' : 'Unblock'}
              </button>
            </div>
          ))}
        </div>
      )}
      {list.length > collapsedRows && (
        <button type="button" className="ip-unblock" style={{ marginTop: 8 }} onClick={() => setExpanded((x) => !x)}>
          {expanded ? 'Show fewer' : `Show all ${list.length} addresses`}
        </button>
      )}
      <div role="status" style={{ fontSize: 11, color: 'var(--tx2)', marginTop: message ? 8 : 0 }}>
        {message}
      </div>
    </section>
  );
}
