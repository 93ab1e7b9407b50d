// The web access lens: the service's loopback web server that serves this interface to a
// browser on this machine. Switch it on or off, choose its port, reveal, copy or replace the
// access token, read its counters, and decide whether browser sessions may change anything.
// Every setting lives in the service; the card reads them every 3 s while it is shown.
// The token is only ever drawn on screen (masked unless asked) and put on the clipboard;
// it is never logged.
import { memo, useCallback, useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import type { SetWebConfigParams } from '@ovra/protocol';
import { copyWithAutoClear } from '../../../tools/password';
import type { WebAccessActions, WebConfigView } from '../../live/actions/webAccess';
import { errorText } from '../../service/transports';
import { monoFont } from '../../ui/format';
import { Button } from '../../ui/theme';
import { everyWhileShown } from '../../ui/shown';
import { maskToken, portField, statusLine, webConfigRefreshMs, webLink } from './rules';

export type WebAccessSource = Pick<WebAccessActions, 'webConfig' | 'setWebConfig'>;

export interface WebAccessLensProps {
  source: WebAccessSource;
  copy?: (text: string) => Promise<void>;
}

const dim: CSSProperties = { color: 'var(--tx3)' };

export const WebAccessLens = memo(function WebAccessLens({ source, copy = copyWithAutoClear }: WebAccessLensProps) {
  const [config, setConfig] = useState<WebConfigView | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const [showToken, setShowToken] = useState(false);
  const [portDraft, setPortDraft] = useState<string | null>(null);
  const live = useRef(true);
  // Only the newest read may set the card: an older answer that arrives late is dropped.
  const readSeq = useRef(0);
  const reading = useRef(0);

  const read = useCallback(async () => {
    const seq = ++readSeq.current;
    reading.current++;
    let next: WebConfigView | null;
    try {
      next = await source.webConfig();
    } catch {
      next = null;
    } finally {
      reading.current--;
    }
    if (live.current && seq === readSeq.current) setConfig(next);
  }, [source]);

  useEffect(() => {
    live.current = true;
    void read();
    const stop = everyWhileShown(() => {
      // A read still waiting for the service is not doubled by the next period.
      if (reading.current === 0) void read();
    }, webConfigRefreshMs);
    return () => {
      live.current = false;
      stop();
    };
  }, [read]);

  const port = portField(portDraft, config);
  const enabled = config?.enabled === true;
  const running = config?.running === true;

  const apply = async (params: SetWebConfigParams, success: string) => {
    setBusy(true);
    setMessage('');
    let ok = false;
    try {
      const r = await source.setWebConfig(params);
      ok = r.ok;
      if (live.current) setMessage(r.ok ? success : r.error || 'failed');
    } catch (e) {
      if (live.current) setMessage(errorText(e));
    }
    await read();
    if (!live.current) return;
    if (ok && 'port' in params) setPortDraft(null);
    setBusy(false);
  };

  const copyLink = () => {
    if (!config) return;
    const link = webLink(config);
    copy(link).then(
      () => live.current && setMessage('link copied — paste it into a browser on this machine'),
      // The clipboard refused: the link is shown so that it can be copied by hand.
      () => live.current && setMessage(link),
    );
  };

  const status = config ? statusLine(config) : null;

  return (
    <section
      data-lens="web"
      aria-label="Web access"
      style={{ height: '100%', overflowY: 'auto', padding: '26px 30px' }}
    >
      <div style={{ fontSize: 12.5, ...dim, marginBottom: 16 }}>
        Features that are off until you switch them on. Each one changes what this machine exposes.
      </div>
      <div
        style={{
          border: '1px solid var(--line)',
          borderRadius: 15,
          padding: '20px 22px',
          maxWidth: 720,
          background: 'var(--bg2)',
        }}
      >
        <div style={{ display: 'flex', gap: 18, alignItems: 'flex-start' }}>
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ fontSize: 14, fontWeight: 500 }}>Web access</div>
            <div style={{ fontSize: 12, ...dim, marginTop: 5, lineHeight: 1.5 }}>
              Serve this same interface in a browser, so the firewall can be administered without the desktop app. Bound
              to <b>127.0.0.1 only</b> — this machine, not your network.
            </div>
          </div>
          <Button
            tone={enabled ? 'quiet' : 'accent'}
            disabled={busy || !config || (!enabled && !port.valid)}
            onClick={() =>
              void (enabled
                ? apply({ enabled: false }, 'web access off')
                : apply({ enabled: true, port: port.number }, 'web access on'))
            }
          >
            {enabled ? 'Turn off' : 'Turn on'}
          </Button>
        </div>

        {config && status ? (
          <div
            style={{
              borderTop: '1px solid var(--line)',
              marginTop: 16,
              paddingTop: 14,
              display: 'flex',
              flexDirection: 'column',
              gap: 7,
            }}
          >
            <SettingRow label="Status">
              <span
                data-testid="web-status"
                style={{ fontFamily: monoFont, fontSize: 12, color: status.dim ? 'var(--tx3)' : 'var(--tx)' }}
              >
                {status.text}
              </span>
            </SettingRow>
            <SettingRow label="Address">
              <span data-testid="web-url" style={{ fontFamily: monoFont, fontSize: 12 }}>
                {config.url}
              </span>
            </SettingRow>
            <SettingRow label="Port">
              <input
                type="number"
                aria-label="Web access port"
                min={1024}
                max={65535}
                step={1}
                disabled={busy}
                value={port.text}
                onChange={(e) => setPortDraft(e.target.value)}
                style={{
                  width: 110,
                  fontFamily: monoFont,
                  fontSize: 12,
                  padding: '6px 9px',
                  borderRadius: 8,
                  border: '1px solid var(--line2)',
                  background: 'var(--bg)',
                  color: 'var(--tx)',
                }}
              />
              <Button
                small
                disabled={busy || !port.valid || port.number === config.port}
                onClick={() => void apply({ port: port.number }, 'web access port saved')}
              >
                Apply port
              </Button>
              <span
                data-testid="port-hint"
                style={{ fontSize: 11.5, color: port.valid ? 'var(--tx3)' : 'var(--warnDeep)' }}
              >
                {port.valid
                  ? '1024–65535 · token authentication remains required'
                  : 'Enter a whole number from 1024 to 65535'}
              </span>
            </SettingRow>
            <SettingRow label="Token">
              <span
                data-testid="web-token"
                style={{ fontFamily: monoFont, fontSize: 11.5, wordBreak: 'break-all', minWidth: 0, flex: '1 1 200px' }}
              >
                {showToken ? config.token : maskToken(config.token)}
              </span>
              <Button small onClick={() => setShowToken((s) => !s)}>
                {showToken ? 'Hide' : 'Show'}
              </Button>
              <Button
                small
                disabled={busy}
                onClick={() => void apply({ regenerate_token: true }, 'token replaced — open sessions are now invalid')}
              >
                Replace
              </Button>
            </SettingRow>
            <SettingRow label="Open">
              <Button small disabled={!running} onClick={copyLink}>
                Copy link
              </Button>
              <span style={{ fontSize: 11.5, ...dim }}>includes the token; treat it like a password</span>
            </SettingRow>
            <SettingRow label="Requests">
              <span data-testid="web-requests" style={{ fontFamily: monoFont, fontSize: 12, ...dim }}>
                {config.requests} served · {config.rejected} rejected
              </span>
            </SettingRow>
            <div
              style={{
                border: '1px solid var(--line2)',
                borderRadius: 11,
                padding: '12px 14px',
                marginTop: 8,
                display: 'flex',
                gap: 14,
                alignItems: 'center',
              }}
            >
              <div style={{ flex: 1, minWidth: 0 }}>
                <div style={{ fontSize: 12.5 }}>Allow changes from the browser</div>
                <div style={{ fontSize: 11.5, ...dim, marginTop: 4, lineHeight: 1.5 }}>
                  Off by default, and a separate decision on purpose: reading traffic and arming lockdown are not the
                  same risk. While off, a browser session can look at everything and change nothing.
                </div>
              </div>
              <Button
                small
                tone={config.allowChanges ? 'quiet' : 'accent'}
                disabled={busy}
                onClick={() =>
                  void apply(
                    { allow_changes: !config.allowChanges },
                    config.allowChanges
                      ? 'browser sessions are read-only again'
                      : 'browser sessions may now change policy',
                  )
                }
              >
                {config.allowChanges ? 'Make read-only' : 'Allow changes'}
              </Button>
            </div>
            <div style={{ fontSize: 11.5, ...dim, marginTop: 8, lineHeight: 1.5 }}>
              The ask-to-connect prompt stays with the desktop app. A browser tab cannot raise a window when it is
              closed, so if this app is not running, nothing will ask you — under lockdown an app then waits, blocked,
              until you answer here.
            </div>
          </div>
        ) : null}
      </div>
      {message ? (
        <div
          role="status"
          style={{
            marginTop: 12,
            maxWidth: 720,
            color: 'var(--accText)',
            fontSize: 11.5,
            fontFamily: monoFont,
            overflowWrap: 'anywhere',
          }}
        >
          {message}
        </div>
      ) : null}
    </section>
  );
});

function SettingRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 10, minHeight: 30 }}>
      <span
        style={{
          width: 92,
          flexShrink: 0,
          fontFamily: monoFont,
          fontSize: 11,
          letterSpacing: '0.08em',
          textTransform: 'uppercase',
          color: 'var(--tx3)',
        }}
      >
        {label}
      </span>
      <div style={{ flex: 1, minWidth: 0, display: 'flex', alignItems: 'center', gap: 10, flexWrap: 'wrap' }}>
        {children}
      </div>
    </div>
  );
}
