import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// Browser road: no host bridge in the page, so the page takes POST /rpc.
type Gate = typeof import('./WebSignInGate');
type Transport = typeof import('../../service/client') & typeof import('../../service/token');

interface Sent {
  auth: string;
  body: string;
}
let sent: Sent[];
let reply: (req: Sent) => Promise<Response>;

function json(body: unknown, status = 200) {
  return Promise.resolve(new Response(JSON.stringify(body), { status }));
}
const accepted = () => json({ jsonrpc: '2.0', id: 'web-signin', result: { apps: [] } });

async function load(): Promise<{ gate: Gate; transport: Transport }> {
  vi.resetModules();
  const transport = { ...(await import('../../service/client')), ...(await import('../../service/token')) };
  const gate = await import('./WebSignInGate');
  return { gate, transport };
}

async function mount(gate: Gate) {
  const view = render(
    <gate.WebSignInGate>
      <div>main window</div>
    </gate.WebSignInGate>,
  );
  await act(async () => {});
  return view;
}

function field() {
  return screen.getByLabelText('Access token or copied link') as HTMLInputElement;
}
async function submitText(text: string) {
  fireEvent.change(field(), { target: { value: text } });
  await act(async () => {
    fireEvent.submit(field().form!);
  });
}

beforeEach(() => {
  sessionStorage.clear();
  history.replaceState(null, '', '/');
  sent = [];
  reply = accepted;
  vi.stubGlobal(
    'fetch',
    vi.fn((url: string, init: RequestInit) => {
      expect(url).toBe('/rpc');
      const req = { auth: (init.headers as Record<string, string>).Authorization!, body: String(init.body) };
      sent.push(req);
      return new Promise<Response>((resolve, reject) => {
        init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        reply(req).then(resolve, reject);
      });
    }),
  );
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('sign-in gate', () => {
  it('signs in with a token link: fragment gone, bearer sent, main window shown', async () => {
    history.replaceState(null, '', '/#token=abc123');
    const { gate } = await load();
    await mount(gate);
    expect(location.hash).toBe('');
    expect(screen.getByText('main window')).toBeTruthy();
    expect(sent.at(-1)).toEqual({
      auth: 'Bearer abc123',
      body: '{"jsonrpc":"2.0","id":"web-signin","method":"get_firewall_apps","params":{}}',
    });
    expect(sessionStorage.getItem('ovra.token')).toBe('abc123');
  });

  it('no token: shows the sign-in card with a disabled Connect button', async () => {
    const { gate } = await load();
    await mount(gate);
    expect(screen.getByRole('heading', { name: 'Web access' })).toBeTruthy();
    const button = screen.getByRole('button', { name: 'Connect' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(field().type).toBe('password');
    expect(field().maxLength).toBe(4096);
    expect(sent).toHaveLength(0);
  });

  const failures: Array<[string, () => Promise<Response>, string, string | null]> = [
    [
      '401 clears the token',
      () => json({}, 401),
      'Invalid or expired token. Copy a fresh link or token from the Ovra desktop app.',
      null,
    ],
    ['429 keeps the token', () => json({}, 429), 'Too many access attempts. Wait one minute, then try again.', 'tok'],
    ['other status', () => json({}, 502), 'Could not connect to web access (HTTP 502).', 'tok'],
    [
      'no apps list',
      () => json({ result: { mode: 1 } }),
      'The firewall service returned an unexpected response.',
      'tok',
    ],
    [
      'not JSON',
      () => Promise.resolve(new Response('<html>')),
      'The firewall service returned an unexpected response.',
      'tok',
    ],
    [
      'network failure',
      () => Promise.reject(new TypeError('Failed to fetch')),
      'Could not reach the local firewall service. Check that web access is running, then try again.',
      'tok',
    ],
  ];
  it.each(failures)('stored token check fails: %s', async (_l, answer, text, left) => {
    sessionStorage.setItem('ovra.token', 'tok');
    reply = answer;
    const { gate } = await load();
    await mount(gate);
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(sessionStorage.getItem('ovra.token')).toBe(left);
    expect(screen.queryByText('main window')).toBeNull();
    expect(screen.getByRole('button').textContent).toBe(left ? 'Retry connection' : 'Connect');
  });

  it('a check with no answer in 10 s shows the time-out text', async () => {
    vi.useFakeTimers();
    sessionStorage.setItem('ovra.token', 'tok');
    reply = () => new Promise(() => {});
    const { gate } = await load();
    await mount(gate);
    expect(screen.getByText('Connecting to the firewall…')).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(9999);
    });
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(screen.getByRole('alert').textContent).toBe('The firewall service did not respond in time. Try again.');
    expect(screen.getByRole('button').textContent).toBe('Retry connection');
  });

  it('retries the stored token from a blank field, shows Connecting… while busy', async () => {
    sessionStorage.setItem('ovra.token', 'tok');
    reply = () => json({}, 429);
    const { gate } = await load();
    await mount(gate);
    let release!: () => void;
    reply = () => new Promise((r) => (release = () => r(new Response(JSON.stringify({ result: { apps: [] } })))));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Retry connection' }));
    });
    expect(screen.getByRole('button').textContent).toBe('Connecting…');
    expect(field().disabled).toBe(true);
    await act(async () => release());
    expect(sent.map((s) => s.auth)).toEqual(['Bearer tok', 'Bearer tok']);
    expect(screen.getByText('main window')).toBeTruthy();
  });

  it('pasted links: other origin refused, own origin checked, no token asked for', async () => {
    const { gate } = await load();
    await mount(gate);
    await submitText(`http://${location.hostname}:1${location.port || '80'}/#token=zzz`);
    expect(screen.getByRole('alert').textContent).toBe(
      'This link uses a different address or port. Open the copied link directly.',
    );
    await submitText(location.origin + '/#view=apps');
    expect(screen.getByRole('alert').textContent).toBe(
      'Paste the access token or the complete link from the desktop app.',
    );
    expect(sent).toHaveLength(0);
    await submitText('  ' + location.origin.replace('http', 'HTTP') + '/#token=pasted  ');
    expect(sent.at(-1)!.auth).toBe('Bearer pasted');
    expect(screen.getByText('main window')).toBeTruthy();
  });

  it('a plain pasted token is checked as it is', async () => {
    const { gate } = await load();
    await mount(gate);
    await submitText('  raw-token ');
    expect(sent.at(-1)!.auth).toBe('Bearer raw-token');
    expect(sessionStorage.getItem('ovra.token')).toBe('raw-token');
  });

  it('a 401 on a service call signs a ready tab out; a new fragment token signs in again', async () => {
    sessionStorage.setItem('ovra.token', 'first');
    const { gate, transport } = await load();
    await mount(gate);
    expect(screen.getByText('main window')).toBeTruthy();
    reply = () => json({}, 401);
    await act(async () => {
      await expect(transport.serviceCall('get_prompts', {})).rejects.toThrow(
        'Your web session expired. Sign in again.',
      );
    });
    expect(screen.queryByText('main window')).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe(
      'Your web session expired. Copy a fresh link or token from the Ovra desktop app.',
    );
    reply = accepted;
    await act(async () => {
      history.replaceState(null, '', '/#token=second&x=1');
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(location.hash).toBe('#x=1');
    expect(sent.at(-1)!.auth).toBe('Bearer second');
    expect(screen.getByText('main window')).toBeTruthy();
    expect(transport.getWebToken()).toBe('second');
  });

  it('a fragment token replaces the check in flight; the cancelled check reports nothing', async () => {
    sessionStorage.setItem('ovra.token', 'slow');
    reply = (req) => (req.auth === 'Bearer slow' ? new Promise(() => {}) : json({}, 401));
    const { gate } = await load();
    await mount(gate);
    await act(async () => {
      history.replaceState(null, '', '/#token=');
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(sessionStorage.getItem('ovra.token')).toBeNull();
    expect((screen.getByRole('button') as HTMLButtonElement).disabled).toBe(true);
  });
});
