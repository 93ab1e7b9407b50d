// The browser's sign-in gate: a tab served by the service's loopback web
// server shows the main window only once a web-access token is accepted.

import { isRecord } from '@ovra/protocol';
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import {
  getWebToken,
  setWebToken,
  splitFragmentToken,
  takeFragmentToken,
  webAuthRequiredEvent,
} from '../../service/token';
import { postRpc } from '../../service/transports';
import { monoFont, textFont } from '../../ui/format';

export type GatePhase = 'checking' | 'signin' | 'ready';

export const signInTimeoutMs = 10000;

export const gateTexts = {
  invalid: 'Invalid or expired token. Copy a fresh link or token from the Ovra desktop app.',
  tooMany: 'Too many access attempts. Wait one minute, then try again.',
  unexpected: 'The firewall service returned an unexpected response.',
  timeout: 'The firewall service did not respond in time. Try again.',
  unreachable: 'Could not reach the local firewall service. Check that web access is running, then try again.',
  otherOrigin: 'This link uses a different address or port. Open the copied link directly.',
  paste: 'Paste the access token or the complete link from the desktop app.',
  expired: 'Your web session expired. Copy a fresh link or token from the Ovra desktop app.',
};

/**
 * One token check against the service's web server, on the browser road of every service
 * call with a request of its own. Resolves when the token is accepted; rejects with the
 * text to show, or with the signal's reason when cancelled. A 401 clears the stored token
 * when it is this token.
 */
export async function checkAccessToken(token: string, signal: AbortSignal): Promise<void> {
  const body = JSON.stringify({ jsonrpc: '2.0', id: 'web-signin', method: 'get_firewall_apps', params: {} });
  const res = await postRpc(token, body, signal);
  if (res.status === 401) {
    if (getWebToken() === token) setWebToken('');
    throw new Error(gateTexts.invalid);
  }
  if (res.status === 429) throw new Error(gateTexts.tooMany);
  if (res.status < 200 || res.status > 299) throw new Error(`Could not connect to web access (HTTP ${res.status}).`);
  let answer: unknown;
  try {
    answer = await res.json();
  } catch (e) {
    if (signal.aborted) throw e;
    throw new Error(gateTexts.unexpected);
  }
  const result = isRecord(answer) && answer.result != null ? answer.result : answer;
  if (!isRecord(result) || !Array.isArray(result.apps)) throw new Error(gateTexts.unexpected);
  if (signal.aborted) throw signal.reason;
}

/** The token a pasted text stands for: the text itself, or the token in a link's fragment. */
function candidateFrom(text: string): { token: string } | { error: string } {
  if (!/^https?:\/\//i.test(text) && !text.startsWith('#')) return { token: text };
  let url: URL;
  try {
    url = new URL(text, location.href);
  } catch {
    return { token: '' };
  }
  if (url.origin !== location.origin) return { error: gateTexts.otherOrigin };
  const hash = url.hash.startsWith('#') ? url.hash.slice(1) : url.hash;
  return { token: splitFragmentToken(hash).token ?? '' };
}

interface Flight {
  controller: AbortController;
  timer: ReturnType<typeof setTimeout>;
  timedOut: boolean;
}

export function WebSignInGate({ children }: { children?: ReactNode }) {
  const [phase, setPhase] = useState<GatePhase>(() => (getWebToken() ? 'checking' : 'signin'));
  const [field, setField] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const flight = useRef<Flight | null>(null);

  const cancelFlight = () => {
    const f = flight.current;
    if (!f) return;
    flight.current = null;
    clearTimeout(f.timer);
    f.controller.abort();
  };

  const runCheck = async (token: string) => {
    cancelFlight();
    const controller = new AbortController();
    const f = { controller, timedOut: false } as Flight;
    f.timer = setTimeout(() => {
      f.timedOut = true;
      controller.abort();
    }, signInTimeoutMs);
    flight.current = f;
    setBusy(true);
    setError('');
    let cancelled = false;
    try {
      await checkAccessToken(token, controller.signal);
      setWebToken(token);
      setField('');
      setPhase('ready');
    } catch (e) {
      if (controller.signal.aborted && !f.timedOut) {
        cancelled = true;
        return;
      }
      if (f.timedOut) setError(gateTexts.timeout);
      else if (e instanceof TypeError) setError(gateTexts.unreachable);
      else setError(e instanceof Error ? e.message : String(e));
      setPhase('signin');
    } finally {
      clearTimeout(f.timer);
      if (flight.current === f) flight.current = null;
      if (!cancelled) setBusy(false);
    }
  };

  useEffect(() => {
    const initial = getWebToken();
    if (initial) void runCheck(initial);

    const onAuthRequired = () => {
      cancelFlight();
      setBusy(false);
      setField('');
      setPhase('signin');
      setError(gateTexts.expired);
    };
    const onHashChange = () => {
      const token = takeFragmentToken();
      if (token === null) return;
      cancelFlight();
      setWebToken('');
      setField('');
      if (!token) {
        setPhase('signin');
        setBusy(false);
        return;
      }
      setPhase('checking');
      void runCheck(token);
    };
    window.addEventListener(webAuthRequiredEvent, onAuthRequired);
    window.addEventListener('hashchange', onHashChange);
    return () => {
      cancelFlight();
      window.removeEventListener(webAuthRequiredEvent, onAuthRequired);
      window.removeEventListener('hashchange', onHashChange);
    };
    // The listeners only use refs and state setters; they are set up once.
  }, []);

  if (phase === 'ready') return <>{children}</>;

  const stored = getWebToken();
  const blank = field.trim() === '';
  const canSubmit = !busy && !(blank && !stored);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!canSubmit) return;
    const found = candidateFrom(blank ? stored : field.trim());
    if ('error' in found) {
      setError(found.error);
      return;
    }
    if (!found.token) {
      setError(gateTexts.paste);
      return;
    }
    void runCheck(found.token);
  };

  return (
    <div
      style={{
        height: '100%',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        padding: 24,
        background: 'var(--bg)',
        color: 'var(--tx)',
        fontFamily: textFont,
        fontSize: 13,
      }}
    >
      <div
        style={{
          width: 'min(420px, 100%)',
          padding: '28px 28px 24px',
          background: 'var(--bg2)',
          border: '1px solid var(--line)',
          borderRadius: 14,
          animation: 'riseIn .3s',
        }}
      >
        <div style={{ color: 'var(--acc)', fontSize: 10.5, letterSpacing: '.28em', fontWeight: 600 }}>OVRA</div>
        <h1 style={{ margin: '8px 0 14px', fontSize: 20, fontWeight: 500 }}>Web access</h1>
        {phase === 'checking' ? (
          <p style={{ margin: 0, color: 'var(--tx2)' }}>Connecting to the firewall…</p>
        ) : (
          <>
            <p style={{ margin: '0 0 18px', color: 'var(--tx2)', lineHeight: 1.5 }}>
              In the Ovra desktop app, open <b>Web access</b> and select <b>Copy link</b>. Open that link in this
              browser, or paste the access token or copied link below.
            </p>
            <form onSubmit={submit} style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
              <label htmlFor="web-access-token" style={{ color: 'var(--tx2)', fontSize: 11.5 }}>
                Access token or copied link
              </label>
              <input
                id="web-access-token"
                type="password"
                autoComplete="off"
                spellCheck={false}
                maxLength={4096}
                disabled={busy}
                value={field}
                onChange={(e) => setField(e.target.value)}
                style={{
                  padding: '10px 12px',
                  background: 'var(--bg)',
                  color: 'var(--tx)',
                  border: '1px solid var(--line2)',
                  borderRadius: 9,
                  fontFamily: monoFont,
                }}
              />
              <button
                type="submit"
                disabled={!canSubmit}
                className={canSubmit ? 'hov-bright15' : undefined}
                style={{
                  marginTop: 6,
                  minHeight: 36,
                  borderRadius: 11,
                  border: canSubmit ? 'none' : '1px solid var(--line)',
                  background: canSubmit ? 'var(--acc)' : 'transparent',
                  color: canSubmit ? 'var(--onAcc)' : 'var(--tx3)',
                  fontWeight: 600,
                  fontSize: 12.5,
                  cursor: canSubmit ? 'pointer' : 'default',
                  opacity: canSubmit ? 1 : 0.55,
                }}
              >
                {busy ? 'Connecting…' : blank && stored ? 'Retry connection' : 'Connect'}
              </button>
            </form>
          </>
        )}
        {error && (
          <div role="alert" style={{ marginTop: 14, color: 'var(--warnDeep)', lineHeight: 1.45 }}>
            {error}
          </div>
        )}
      </div>
    </div>
  );
}
