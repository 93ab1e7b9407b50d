import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { SetWebConfigParams } from '@ovra/protocol';
import type { WebConfigView } from '../../live/actions/webAccess';
import { WebAccessLens } from './WebAccessLens';

const TOKEN = 'Zk3'.repeat(21) + 'q'; // 64 characters

/** The service's web access settings behind a fake source. */
class FakeWebSource {
  config: WebConfigView = {
    enabled: true,
    port: 48123,
    running: true,
    url: 'http://127.0.0.1:48123',
    token: TOKEN,
    allowChanges: false,
    requests: 12,
    rejected: 3,
    lastError: '',
  };
  failReads = false;
  answer: (p: SetWebConfigParams) => { ok: boolean; error?: string } = () => ({ ok: true });
  reads = 0;
  sent: SetWebConfigParams[] = [];
  webConfig = async () => {
    this.reads++;
    if (this.failReads) throw new Error('down');
    return { ...this.config };
  };
  setWebConfig = async (p: SetWebConfigParams) => {
    this.sent.push(p);
    return this.answer(p);
  };
}

let source: FakeWebSource;
let copy: Mock<(text: string) => Promise<void>>;
let logged: string[];

beforeEach(() => {
  source = new FakeWebSource();
  copy = vi.fn(async () => {});
  logged = [];
  for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
    vi.spyOn(console, level).mockImplementation((...a: unknown[]) => void logged.push(a.map(String).join(' ')));
  }
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  // the token never reaches the console, whatever happened
  expect(logged.filter((l) => l.includes(TOKEN))).toEqual([]);
});

async function show() {
  render(<WebAccessLens source={source} copy={copy} />);
  await act(async () => {});
}
const settle = () => act(async () => {});
const button = (name: string) => screen.getByRole('button', { name });
const disabled = (name: string) => button(name).getAttribute('aria-disabled') === 'true';
const portInput = () => screen.getByRole('spinbutton', { name: 'Web access port' }) as HTMLInputElement;
const message = () => screen.queryByRole('status')?.textContent ?? '';

describe('Web access lens: reading', () => {
  it('reads at once and every 3 s; a failed read hides the details and the switch until a read succeeds', async () => {
    await show();
    expect(source.reads).toBe(1);
    expect(screen.getByTestId('web-status').textContent).toBe('listening');
    expect(screen.getByTestId('web-url').textContent).toBe('http://127.0.0.1:48123');
    expect(screen.getByTestId('web-requests').textContent).toBe('12 served · 3 rejected');
    source.failReads = true;
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(source.reads).toBe(2);
    expect(screen.queryByTestId('web-status')).toBeNull();
    // without settings the switch cannot tell on from off
    expect(disabled('Turn on')).toBe(true);
    source.failReads = false;
    source.config = { ...source.config, enabled: false, running: false };
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(screen.getByTestId('web-status').textContent).toBe('off');
    expect(disabled('Turn on')).toBe(false);
  });

  it('masks a 64-character token as 48 dots until Show, and never puts it on the page while masked', async () => {
    await show();
    expect(screen.getByTestId('web-token').textContent).toBe('•'.repeat(48));
    expect(document.body.innerHTML).not.toContain(TOKEN);
    fireEvent.click(button('Show'));
    expect(screen.getByTestId('web-token').textContent).toBe(TOKEN);
    fireEvent.click(button('Hide'));
    expect(document.body.innerHTML).not.toContain(TOKEN);
  });
});

describe('Web access lens: changes', () => {
  it.each([
    ['Turn off', { enabled: false }, 'web access off'],
    ['Replace', { regenerate_token: true }, 'token replaced — open sessions are now invalid'],
    ['Allow changes', { allow_changes: true }, 'browser sessions may now change policy'],
  ])('%s sends %o, says so and reads again at once', async (name, params, text) => {
    await show();
    fireEvent.click(button(name));
    expect(disabled('Replace')).toBe(true);
    await settle();
    expect(source.sent).toEqual([params]);
    expect(message()).toBe(text);
    expect(source.reads).toBe(2);
    expect(disabled('Replace')).toBe(false);
  });

  it('turns on with the port in the field, and makes browser sessions read-only again', async () => {
    source.config = { ...source.config, enabled: false, running: false, allowChanges: true };
    await show();
    fireEvent.change(portInput(), { target: { value: '48200' } });
    fireEvent.click(button('Turn on'));
    await settle();
    fireEvent.click(button('Make read-only'));
    await settle();
    expect(source.sent).toEqual([{ enabled: true, port: 48200 }, { allow_changes: false }]);
    expect(message()).toBe('browser sessions are read-only again');
  });

  it.each(['80', '65536', '8080.5'])(
    'with web access off and the port %s, Turn on and Apply port are disabled',
    async (typed) => {
      source.config = { ...source.config, enabled: false, running: false };
      await show();
      fireEvent.change(portInput(), { target: { value: typed } });
      expect(disabled('Turn on')).toBe(true);
      expect(disabled('Apply port')).toBe(true);
      const hint = screen.getByTestId('port-hint');
      expect(hint.textContent).toBe('Enter a whole number from 1024 to 65535');
      expect(hint.style.color).toBe('var(--warnDeep)');
    },
  );

  it('cannot apply the port the service already has; a refused port stays in the field, a saved one gives way to the service’s', async () => {
    await show();
    expect(disabled('Apply port')).toBe(true);
    expect(screen.getByTestId('port-hint').textContent).toBe('1024–65535 · token authentication remains required');
    source.answer = () => ({ ok: false, error: 'cannot listen on 127.0.0.1:48200: EADDRINUSE' });
    fireEvent.change(portInput(), { target: { value: '48200' } });
    fireEvent.click(button('Apply port'));
    await settle();
    expect(message()).toBe('cannot listen on 127.0.0.1:48200: EADDRINUSE');
    expect(portInput().value).toBe('48200');
    // the typed port survives the refreshes
    await act(async () => vi.advanceTimersByTimeAsync(6000));
    expect(portInput().value).toBe('48200');

    source.answer = (p) => {
      if ('port' in p) source.config = { ...source.config, port: 48201, url: 'http://127.0.0.1:48201' };
      return { ok: true };
    };
    fireEvent.change(portInput(), { target: { value: '48201' } });
    fireEvent.click(button('Apply port'));
    await settle();
    expect(source.sent.at(-1)).toEqual({ port: 48201 });
    expect(message()).toBe('web access port saved');
    expect(portInput().value).toBe('48201');
    source.config = { ...source.config, port: 48300 };
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(portInput().value).toBe('48300');
  });

  it('shows a refusal without text as "failed" and a thrown failure by its text', async () => {
    source.answer = () => ({ ok: false });
    await show();
    fireEvent.click(button('Replace'));
    await settle();
    expect(message()).toBe('failed');
    source.setWebConfig = async () => {
      throw new Error('the service went away');
    };
    fireEvent.click(button('Replace'));
    await settle();
    expect(message()).toBe('the service went away');
  });
});

describe('Web access lens: Copy link', () => {
  it('copies the address with the token in its fragment', async () => {
    source.config = { ...source.config, token: 'a+b/c' };
    await show();
    fireEvent.click(button('Copy link'));
    await settle();
    expect(copy).toHaveBeenCalledWith('http://127.0.0.1:48123/#token=a%2Bb%2Fc');
    expect(message()).toBe('link copied — paste it into a browser on this machine');
  });

  it('shows the link only when the clipboard refuses it', async () => {
    copy.mockRejectedValueOnce(new DOMException('denied', 'NotAllowedError'));
    await show();
    fireEvent.click(button('Copy link'));
    await settle();
    expect(message()).toBe(`http://127.0.0.1:48123/#token=${encodeURIComponent(TOKEN)}`);
  });

  it('is disabled while enabled but not running, with the last error as the status', async () => {
    source.config = { ...source.config, running: false, lastError: 'cannot listen on 127.0.0.1:48123: EACCES' };
    await show();
    expect(screen.getByTestId('web-status').textContent).toBe('cannot listen on 127.0.0.1:48123: EACCES');
    expect(disabled('Copy link')).toBe(true);
    fireEvent.click(button('Copy link'));
    expect(copy).not.toHaveBeenCalled();
  });
});
