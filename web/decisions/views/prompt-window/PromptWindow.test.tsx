import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pendingItem } from '../../../shell/test-support/records';
import { flushRendered } from '../../../shell/test-support/wait';
import type { PromptCardProps } from '../prompt-card/PromptCard';

const log: string[] = [];
let payloadListener: (() => void) | null = null;
let storedPayload: string | null = null;

vi.mock('../../../shell/host', () => ({
  listen: vi.fn(async (event: string, handler: () => void) => {
    log.push('listen ' + event);
    payloadListener = handler;
    return () => {
      log.push('unlisten ' + event);
      payloadListener = null;
    };
  }),
}));

vi.mock('../../../shell/host/native', () => ({
  loadPromptPayload: vi.fn(async () => {
    log.push('prompt_payload');
    return storedPayload ? JSON.parse(storedPayload) : null;
  }),
  closePrompt: vi.fn(async () => void log.push('close_prompt')),
  openPrompt: vi.fn(async (p: unknown) => {
    log.push('open_prompt ' + JSON.stringify(p));
    return true;
  }),
  parkPrompt: vi.fn(async (w: number, h: number) => void log.push(`park_prompt ${w}x${h}`)),
  emitPromptDecision: vi.fn(async (note: unknown) => void log.push('prompt-decision ' + JSON.stringify(note))),
}));

vi.mock('../../../shell/service/client', () => ({ remoteServiceCall: vi.fn() }));

vi.mock('../../../tools/lookups', () => ({
  fetchAppConnections: vi.fn(async (path: string) => {
    log.push('connections ' + path);
    return { path, dests: [], procs: [] };
  }),
}));

vi.mock('../../advice', () => ({
  applyDecision: vi.fn(),
  noLongerWaitingNote: (name: string) => `${name} no longer waits for an answer`,
}));

// Whether the service still waits on the item, as the page asks before it sends an answer.
let waits: () => Promise<boolean> = async () => true;
vi.mock('../../../shell/live/actions/apps', () => ({
  appStillWaits: vi.fn(async () => {
    log.push('still waiting?');
    return waits();
  }),
}));

// The card stands in as its answers and what it was given; it counts its mounts
// so that a new card (new countdown) can be told from an updated one.
let cardMounts = 0;
vi.mock('../prompt-card/PromptCard', () => ({
  PromptCard: (p: PromptCardProps) => {
    useEffect(() => {
      cardMounts += 1;
    }, []);
    return (
      <div data-testid="card" data-standalone={String(!!p.standalone)} data-busy={String(!!p.busy)}>
        <span data-testid="name">{p.item.name}</span>
        <span data-testid="error">{p.error}</span>
        <span data-testid="detail">{p.detail ? 'detail' : 'none'}</span>
        <button onClick={() => p.onDecide('block', p.item.name + ' blocked')}>Block</button>
        <button onClick={() => p.onDecide('allow-hour', p.item.name + ' allowed for 1 hour')}>Hour</button>
        <button onClick={() => p.onDecide('dismiss', 'Still waiting on you')}>Later</button>
        <button onClick={p.onClose}>×</button>
      </div>
    );
  },
}));

const { PromptWindow } = await import('./PromptWindow');
const { readPromptPayload } = await import('../../scheduling');
const { applyDecision } = await import('../../advice');
const { remoteServiceCall } = await import('../../../shell/service/client');
const native = await import('../../../shell/host/native');
const lookups = await import('../../../tools/lookups');

const item = (id: string, name: string) =>
  pendingItem(id, {
    name,
    vendor: 'Acme',
    sig: 'signed',
    cc: 'DE',
    dest: 'Outgoing 1.2.3.4:443',
    outbound: true,
    firstSeenMs: 5,
  });
const curl = { item: item('C:\\tools\\curl.exe', 'curl.exe'), theme: 'light', accent: '#b39cff' };
const wget = { item: item('C:\\tools\\wget.exe', 'wget.exe'), theme: 'dark', accent: '#4be3a8' };

const flush = flushRendered;

beforeEach(() => {
  vi.clearAllMocks();
  log.length = 0;
  cardMounts = 0;
  storedPayload = null;
  waits = async () => true;
  vi.mocked(applyDecision).mockReset();
  vi.mocked(applyDecision).mockImplementation(async (_p, action) => {
    log.push('decide ' + action);
  });
});
afterEach(() => {
  cleanup();
  document.documentElement.removeAttribute('style');
  document.body.removeAttribute('style');
});

describe('readPromptPayload', () => {
  it.each([
    ['a hex accent', '#b39cff', '#b39cff'],
    ['a short hex accent', '#abc', '#abc'],
    ['a style injection', 'red;background:url(https://x.example/)', '#7cc4ff'],
    ['a named colour', 'red', '#7cc4ff'],
    ['no accent', undefined, '#7cc4ff'],
  ])('accent: %s', (_n, accent, want) => {
    expect(readPromptPayload({ ...curl, accent })?.accent).toBe(want);
  });

  it('takes only "light" or "dark" and refuses payloads without an item id', () => {
    expect(readPromptPayload({ ...curl, theme: 'neon' })?.theme).toBe('dark');
    expect(readPromptPayload({ theme: 'dark' })).toBeNull();
    expect(readPromptPayload({ item: { id: 3 } })).toBeNull();
    expect(readPromptPayload('{"item":{}}')).toBeNull();
    expect(readPromptPayload(null)).toBeNull();
  });

  it('keeps the item members as the card reads them', () => {
    expect(readPromptPayload({ item: { id: 'C:\\a.exe', name: 5, sig: '<b>' } })?.item).toMatchObject({
      id: 'C:\\a.exe',
      path: 'C:\\a.exe',
      name: '',
      sig: 'unsigned',
      outbound: undefined,
    });
  });
});

describe('PromptWindow', () => {
  it('shows the handed-over item standalone, in its theme and accent, on a transparent page', async () => {
    render(<PromptWindow payload={curl} />);
    await flush();
    expect(screen.getByTestId('name').textContent).toBe('curl.exe');
    expect(screen.getByTestId('card').dataset.standalone).toBe('true');
    expect(screen.getByTestId('detail').textContent).toBe('detail');
    expect(document.documentElement.style.getPropertyValue('--acc')).toBe('#b39cff');
    expect(document.documentElement.style.colorScheme).toBe('light');
    expect(document.body.style.background).toBe('transparent');
    expect(log).toContain('connections C:\\tools\\curl.exe');
  });

  it('fetches no connections for a pseudo-path item', async () => {
    render(<PromptWindow payload={{ ...curl, item: item('ovra:kernel-udp:10.0.0.1:53', 'UDP 53') }} />);
    await flush();
    expect(lookups.fetchAppConnections).not.toHaveBeenCalledWith('ovra:kernel-udp:10.0.0.1:53');
    expect(screen.getByTestId('detail').textContent).toBe('none');
  });

  it('reads the payload right after subscribing and again on every "prompt-payload"', async () => {
    storedPayload = JSON.stringify(curl);
    render(<PromptWindow payload={curl} />);
    await flush();
    expect(log.filter((l) => !l.startsWith('park') && !l.startsWith('conn'))).toEqual([
      'listen prompt-payload',
      'prompt_payload',
    ]);
    expect(cardMounts).toBe(1);

    // Another item: a fresh card.
    storedPayload = JSON.stringify(wget);
    await act(async () => payloadListener?.());
    await flush();
    expect(screen.getByTestId('name').textContent).toBe('wget.exe');
    expect(cardMounts).toBe(2);

    // A missing payload leaves the card as it is.
    storedPayload = null;
    await act(async () => payloadListener?.());
    await flush();
    expect(screen.getByTestId('name').textContent).toBe('wget.exe');
    expect(cardMounts).toBe(2);
  });

  it('unsubscribes on unmount, also when the subscription completes late', async () => {
    const host = await import('../../../shell/host');
    let finish: (undo: () => void) => void = () => {};
    vi.mocked(host.listen).mockImplementationOnce(() => new Promise((r) => (finish = r)));
    const { unmount } = render(<PromptWindow payload={curl} />);
    unmount();
    let undone = false;
    finish(() => (undone = true));
    await flush();
    expect(undone).toBe(true);
  });

  it('on an answer: hides, then decides, then tells the main window, and shows nothing', async () => {
    render(<PromptWindow payload={curl} />);
    await flush();
    log.length = 0;
    fireEvent.click(screen.getByText('Hour'));
    await flush();
    expect(log).toEqual([
      'close_prompt',
      'still waiting?',
      'decide allow-hour',
      'prompt-decision ' +
        JSON.stringify({
          id: 'C:\\tools\\curl.exe',
          action: 'allow-hour',
          applied: true,
          note: 'curl.exe allowed for 1 hour',
        }),
    ]);
    expect(applyDecision).toHaveBeenCalledWith('C:\\tools\\curl.exe', 'allow-hour', remoteServiceCall);
    expect(screen.queryByTestId('card')).toBeNull();
  });

  it.each([
    ['"Decide later"', 'Later'],
    ['the close cross', '×'],
  ])('%s is a dismiss with applied false', async (_n, button) => {
    render(<PromptWindow payload={curl} />);
    await flush();
    fireEvent.click(screen.getByText(button));
    await flush();
    expect(applyDecision).toHaveBeenCalledWith('C:\\tools\\curl.exe', 'dismiss', remoteServiceCall);
    expect(log).not.toContain('still waiting?');
    expect(log).toContain(
      'prompt-decision ' +
        JSON.stringify({ id: 'C:\\tools\\curl.exe', action: 'dismiss', applied: false, note: 'Still waiting on you' }),
    );
  });

  it('a second answer while one is applied is ignored', async () => {
    let finish: () => void = () => {};
    vi.mocked(applyDecision).mockImplementation(() => new Promise<void>((r) => (finish = r)));
    render(<PromptWindow payload={curl} />);
    await flush();
    fireEvent.click(screen.getByText('Block'));
    fireEvent.click(screen.getByText('Hour'));
    await flush();
    expect(screen.getByTestId('card').dataset.busy).toBe('true');
    finish();
    await flush();
    expect(applyDecision).toHaveBeenCalledTimes(1);
  });

  it('a failed answer shows its text and opens the window again once it is hidden; the next answer retries', async () => {
    let hidden: () => void = () => {};
    vi.mocked(native.closePrompt).mockImplementationOnce(
      () => new Promise<void>((r) => (hidden = () => (log.push('close_prompt done'), r()))),
    );
    vi.mocked(applyDecision).mockImplementationOnce(async () => {
      log.push('decide block');
      throw new Error('Firewall could not apply this permission');
    });
    render(<PromptWindow payload={curl} />);
    await flush();
    log.length = 0;
    fireEvent.click(screen.getByText('Block'));
    await flush();
    // The decision failed while the window was still hiding: no reopen yet.
    expect(log).toEqual(['still waiting?', 'decide block']);
    expect(screen.getByTestId('error').textContent).toBe('Firewall could not apply this permission');
    hidden();
    await flush();
    expect(log).toEqual([
      'still waiting?',
      'decide block',
      'close_prompt done',
      'open_prompt ' + JSON.stringify(readPromptPayload(curl)),
    ]);
    expect(log.some((l) => l.startsWith('prompt-decision'))).toBe(false);
    expect(screen.getByTestId('card').dataset.busy).toBe('false');

    // The host shows the same item again: a fresh card (armed anew), still with its error.
    storedPayload = JSON.stringify(curl);
    await act(async () => payloadListener?.());
    await flush();
    expect(cardMounts).toBe(2);
    expect(screen.getByTestId('error').textContent).toBe('Firewall could not apply this permission');

    fireEvent.click(screen.getByText('Block'));
    await flush();
    expect(log.filter((l) => l.startsWith('prompt-decision'))).toHaveLength(1);
    expect(screen.queryByTestId('card')).toBeNull();
  });

  it('an answer for a request that no longer waits is not sent; the main window is told', async () => {
    waits = async () => false;
    render(<PromptWindow payload={curl} />);
    await flush();
    log.length = 0;
    fireEvent.click(screen.getByText('Block'));
    await flush();
    expect(applyDecision).not.toHaveBeenCalled();
    expect(log).toEqual([
      'close_prompt',
      'still waiting?',
      'prompt-decision ' +
        JSON.stringify({
          id: 'C:\\tools\\curl.exe',
          action: 'dismiss',
          applied: false,
          note: 'curl.exe no longer waits for an answer',
        }),
    ]);
    expect(screen.queryByTestId('card')).toBeNull();
  });

  it('when the service cannot say whether it still waits, nothing is sent and the card comes back with the error', async () => {
    waits = () => Promise.reject('read from get_firewall_apps failed: service unreachable');
    render(<PromptWindow payload={curl} />);
    await flush();
    fireEvent.click(screen.getByText('Block'));
    await flush();
    expect(applyDecision).not.toHaveBeenCalled();
    expect(screen.getByTestId('error').textContent).toBe('read from get_firewall_apps failed: service unreachable');
    expect(log.at(-1)).toBe('open_prompt ' + JSON.stringify(readPromptPayload(curl)));
  });

  it.each([
    [
      'a transport text',
      'worker thread failed: cannot open /run/ovra/FirewallService',
      'worker thread failed: cannot open /run/ovra/FirewallService',
    ],
    ['an error without text', new Error(''), 'Could not apply permission. Please retry.'],
    ['nothing useful', { code: 5 }, 'Could not apply permission. Please retry.'],
  ])('failure text from %s', async (_n, failure, want) => {
    vi.mocked(applyDecision).mockImplementationOnce(() => Promise.reject(failure));
    render(<PromptWindow payload={curl} />);
    await flush();
    fireEvent.click(screen.getByText('Block'));
    await flush();
    expect(screen.getByTestId('error').textContent).toBe(want);
  });

  it('reports the size of its box after layout and on every change', async () => {
    let observed: (() => void) | null = null;
    const size = { width: 436, height: 388 };
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(cb: () => void) {
          observed = cb;
        }
        observe() {}
        disconnect() {
          observed = null;
        }
      },
    );
    const rect = vi
      .spyOn(HTMLElement.prototype, 'getBoundingClientRect')
      .mockImplementation(
        () =>
          ({ ...size, x: 0, y: 0, top: 0, left: 0, right: size.width, bottom: size.height, toJSON() {} }) as DOMRect,
      );
    try {
      const { unmount } = render(<PromptWindow payload={curl} />);
      await flush();
      expect(log.filter((l) => l.startsWith('park_prompt'))).toEqual(['park_prompt 436x388']);
      size.height = 412;
      act(() => observed?.());
      act(() => observed?.());
      expect(log.filter((l) => l.startsWith('park_prompt'))).toEqual(['park_prompt 436x388', 'park_prompt 436x412']);
      unmount();
      expect(observed).toBeNull();
    } finally {
      rect.mockRestore();
      vi.unstubAllGlobals();
    }
  });
});
