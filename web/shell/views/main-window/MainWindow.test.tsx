import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PromptCardProps } from '../../../decisions/views/prompt-card/PromptCard';
import { STANDBY_UPDATE_STATUS, type UpdateStatus } from '@ovra/protocol';
import type { HeaderBarProps } from '../header/header';
import type { PendingItem } from '../../live/records';
import { pageApp, pendingItem } from '../../test-support/records';
import { flushRendered } from '../../test-support/wait';
import type { RailProps } from '../rail/rail';
import type { Snapshot } from '../../live/source';
import { controlVisibility } from '../../test-support/visibility';

const visibility = controlVisibility();

const env = vi.hoisted(() => ({
  inShell: false,
  remote: '',
  invoke: vi.fn(),
  decisionHandler: null as ((note: unknown) => void) | null,
  /** The app count of every drawing of the header, in order. */
  headerDraws: [] as number[],
}));

vi.mock('../../host', () => ({
  get inDesktopShell() {
    return env.inShell;
  },
  invoke: (...a: unknown[]) => env.invoke(...a),
}));

vi.mock('../../service/remote', () => ({
  get remoteMachine() {
    return env.remote;
  },
}));

vi.mock('../../service/client', () => ({ remoteServiceCall: vi.fn() }));

vi.mock('../../host/native', async (original) => ({
  ...(await original<object>()),
  storeGet: vi.fn(async () => null),
  storeSet: vi.fn(async () => {}),
  fetchSessionId: vi.fn(async () => 2),
  isRemoteSession: vi.fn(async () => env.inShell && (await env.invoke('fw_is_remote_session')) === true),
  openPrompt: vi.fn(async () => env.inShell && !env.remote),
  closePrompt: vi.fn(async () => {}),
  notifyDesktop: vi.fn(async () => {}),
  // the Apps lens and the app sheet draw app icons
  cachedIcon: () => undefined,
  fetchAppIcon: async () => null,
  revealInExplorer: vi.fn(async () => {}),
  listenPromptDecision: vi.fn(async (handler: (note: unknown) => void) => {
    env.decisionHandler = handler;
    return () => {
      env.decisionHandler = null;
    };
  }),
}));

vi.mock('../../../decisions/advice', async (original) => ({
  ...(await original<object>()),
  applyDecision: vi.fn(async () => {}),
  computeAdvice: vi.fn(() => ({ level: 'unknown', headline: '', reasons: [], recommend: null, auto: null })),
  lookupReputation: vi.fn(async () => null),
  isTextEntryTarget: (el: unknown) => el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement,
  noLongerWaitingNote: (name: string) => `${name} no longer waits for an answer`,
}));

vi.mock('../../../decisions/posture', async (original) => ({
  ...(await original<typeof import('../../../decisions/posture')>()),
  modeOptions: [
    ['ask', 'Ask to connect', ''],
    ['click', 'Click to block', ''],
    ['all', 'Block everything', ''],
    ['open', 'Allow all', ''],
  ],
}));

vi.mock('../../../tools/lookups', async (original) => ({
  ...(await original<typeof import('../../../tools/lookups')>()),
  fetchAppConnections: vi.fn(async () => null),
}));

vi.mock('../header/header', () => ({
  HeaderBar: (p: HeaderBarProps) => (
    env.headerDraws.push(p.appCount),
    (
      <header data-testid="header" data-mode={p.modeLabel} data-version={p.version} data-remote={p.remote?.user ?? ''}>
        <button onClick={p.onSettings}>Posture</button>
      </header>
    )
  ),
  LiveBand: () => null,
}));

vi.mock('../rail/rail', () => {
  const lensList = ['apps', 'ports', 'signals', 'orbit', 'tools', 'clock', 'fleet', 'web'].map((key) => ({
    key,
    label: key,
    icon: '',
  }));
  return {
    lensList,
    Rail: (p: RailProps) => (
      <nav data-testid="rail" data-lens={p.lens} data-lenses={(p.lenses ?? []).map((l) => l.key).join(',')}>
        <button onClick={p.onTheme}>Theme</button>
      </nav>
    ),
  };
});

vi.mock('../../../decisions/views/prompt-card/PromptCard', async (original) => ({
  usePageVisible: (await original<typeof import('../../../decisions/views/prompt-card/PromptCard')>()).usePageVisible,
  FolderGlyph: () => null,
  PromptCard: (p: PromptCardProps) => (
    <div role="dialog" data-testid="card" data-busy={String(!!p.busy)}>
      <span data-testid="card-name">{p.item.name}</span>
      <span data-testid="card-error">{p.error}</span>
      <button onClick={() => p.onDecide('block', p.item.name + ' blocked')}>Block</button>
      <button onClick={p.onClose}>×</button>
    </div>
  ),
}));

// The live data source as the main window sees it: snapshots pushed by the test.
class FakeSource {
  samples = { down: [], up: [], times: [], lastPush: 0, intervalMs: 250 };
  mode = 1;
  modeKnown = true;
  modeExpiresMs = 0;
  enforcementHealth = { error: '', warning: '' };
  current: Snapshot = {
    connected: false,
    lastSuccess: 0,
    apps: [],
    pending: [],
    pulse: { down: 0, up: 0, conns: 0, blockedCount: 0, today: 0, peak: 0 },
    events: [],
    sessions: [],
    tick: 0,
  };
  subs = new Set<(s: Snapshot) => void>();
  subscribe = (fn: (s: Snapshot) => void) => {
    this.subs.add(fn);
    fn(this.current);
    return () => void this.subs.delete(fn);
  };
  publish(change: Partial<Snapshot>) {
    this.current = { ...this.current, ...change };
    for (const fn of this.subs) fn(this.current);
  }
  stillWaiting = vi.fn(async () => true);
  blockedIps = vi.fn(async () => [] as string[]);
  update: UpdateStatus = { ...STANDBY_UPDATE_STATUS };
  updateStatus = vi.fn(async () => this.update);
  netFlags = vi.fn(async () => ({ discoverable: false, icmp: true }));
  applyUpdate = vi.fn(async () => false);
  missingPaths: string[] = [];
  setMode = vi.fn(async () => {});
  setNetFlag = vi.fn(async () => {});
  resetFirewall = vi.fn(async () => true);
  forgetMissing = vi.fn(async () => {});
  blockIp = vi.fn(async () => true);
  // the Apps lens and the app sheet
  decide = vi.fn(async (_path: string, _verdict?: string | null) => {});
  forget = vi.fn(async () => {});
  forgetMany = vi.fn(async () => 0);
  setVerdict = vi.fn(async () => {});
  identityHistory = vi.fn(async () => []);
  appParents = vi.fn(async () => []);
  listeningPorts = vi.fn(async () => []);
  portRules = vi.fn(async () => []);
  setPortRule = vi.fn(async () => true);
}

let source: FakeSource;
vi.mock('../../live/source', () => ({ getSource: () => source }));

const { MainWindow, preloadMainWindowParts, safeLink } = await import('./MainWindow');
// The lenses and sheets after the first frame come as chunks of their own: in the page they
// are in before a user can reach them; here they are fetched once, before the first test.
await preloadMainWindowParts();
const native = await import('../../host/native');
const advice = await import('../../../decisions/advice');
const store = await import('../../host/store');
const { remoteServiceCall } = await import('../../service/client');

const item = (id: string, firstSeenMs: number): PendingItem => pendingItem(id, { firstSeenMs });
const early = item('C:\\apps\\early.exe', Date.parse('2026-12-30T10:00:00Z'));
const late = item('C:\\apps\\late.exe', Date.parse('2026-12-30T10:00:05Z'));

const flush = flushRendered;

async function mount() {
  const view = render(<MainWindow />);
  await flush();
  return view;
}

async function goLive(pending: PendingItem[], tick = 1) {
  await act(async () => source.publish({ connected: true, tick, pending }));
  await flush();
}

beforeEach(() => {
  vi.clearAllMocks();
  env.inShell = false;
  env.remote = '';
  env.decisionHandler = null;
  env.headerDraws = [];
  visibility.reset();
  env.invoke.mockReset().mockResolvedValue(null);
  // The settings cache lives as long as the page: start each test from empty values.
  store.setSetting('ovra.askedPrompts', []);
  store.setSetting('ovra.announcementDismissed', '');
  localStorage.clear();
  source = new FakeSource();
  document.documentElement.removeAttribute('data-motion');
});
afterEach(() => cleanup());

describe('MainWindow: putting requests to the user', () => {
  it('in a browser, asks the newest item in the card, then the next one after the answer', async () => {
    await mount();
    await goLive([early, late]);
    expect(screen.getByTestId('card-name').textContent).toBe('late.exe');
    expect(source.stillWaiting).toHaveBeenCalledWith(late.id);
    expect(store.getSetting('ovra.askedPrompts', [])).toEqual([late.id]);

    fireEvent.click(within(screen.getByTestId('card')).getByText('Block'));
    await flush();
    expect(advice.applyDecision).toHaveBeenCalledWith(late.id, 'block', remoteServiceCall);
    expect(screen.getByTestId('card-name').textContent).toBe('early.exe');

    // The note of the answer is the page's one-line note, shown in the Posture sheet.
    fireEvent.click(screen.getByText('Posture'));
    expect(screen.getByRole('status').textContent).toBe('late.exe blocked');
  });

  it('in the desktop shell, hands the item to the prompt window and waits for "prompt-decision"', async () => {
    env.inShell = true;
    await mount();
    await goLive([early, late]);
    expect(screen.queryByTestId('card')).toBeNull();
    expect(native.openPrompt).toHaveBeenCalledWith({ item: late, theme: 'dark', accent: '#7cc4ff' });

    await act(async () =>
      env.decisionHandler?.({ id: late.id, action: 'allow-always', applied: true, note: 'late.exe allowed' }),
    );
    await flush();
    expect(vi.mocked(native.openPrompt).mock.calls.map(([p]) => (p as { item: PendingItem }).item.id)).toEqual([
      late.id,
      early.id,
    ]);
  });

  it('falls back to the card when the prompt window cannot be opened, and fetches its connections', async () => {
    env.inShell = true;
    vi.mocked(native.openPrompt).mockRejectedValueOnce('prompt window build failed');
    const lookups = await import('../../../tools/lookups');
    await mount();
    await goLive([late]);
    expect(screen.getByTestId('card-name').textContent).toBe('late.exe');
    expect(lookups.fetchAppConnections).toHaveBeenCalledWith(late.id);
    // The card is not drawn once its item has left the waiting list.
    await goLive([], 2);
    expect(screen.queryByTestId('card')).toBeNull();
  });

  it('a light theme travels with the payload', async () => {
    env.inShell = true;
    await mount();
    fireEvent.click(screen.getByText('Theme'));
    await goLive([late]);
    expect(native.openPrompt).toHaveBeenCalledWith(expect.objectContaining({ theme: 'light' }));
    expect(document.documentElement.style.colorScheme).toBe('light');
  });

  it.each([
    ['click', 0],
    ['all', 2],
    ['open', 3],
  ])('asks nothing in mode %s', async (_name, mode) => {
    source.mode = mode;
    await mount();
    await goLive([early, late]);
    expect(screen.getByTestId('header').dataset.mode).not.toBe('Ask to connect');
    expect(source.stillWaiting).not.toHaveBeenCalled();
    expect(screen.queryByTestId('card')).toBeNull();
  });

  it("waits for the service's mode before the first pass, and takes mode and its reading together", async () => {
    source.modeKnown = false;
    await mount();
    await goLive([early, late]);
    expect(source.stillWaiting).not.toHaveBeenCalled();
    // The first mode read says "Block everything": still nothing is asked.
    source.mode = 2;
    source.modeKnown = true;
    await goLive([early, late], 2);
    expect(source.stillWaiting).not.toHaveBeenCalled();
    expect(screen.queryByTestId('card')).toBeNull();
    source.mode = 1;
    await goLive([early, late], 3);
    expect(screen.getByTestId('card-name').textContent).toBe('late.exe');
  });

  it('Escape leaves a request in the prompt window alone', async () => {
    env.inShell = true;
    await mount();
    await goLive([early, late]);
    fireEvent.keyDown(window, { key: 'Escape' });
    await goLive([early, late], 2);
    expect(native.openPrompt).toHaveBeenCalledTimes(1);
    await act(async () =>
      env.decisionHandler?.({ id: late.id, action: 'block', applied: true, note: 'late.exe blocked' }),
    );
    await flush();
    expect(native.openPrompt).toHaveBeenCalledTimes(2);
  });

  it('asks nothing in remote mode', async () => {
    env.remote = 'PEER-7';
    await mount();
    await goLive([early, late]);
    expect(source.stillWaiting).not.toHaveBeenCalled();
  });

  it('Escape in the main window leaves the in-window card to the card (it closes itself once armed)', async () => {
    await mount();
    await goLive([late]);
    expect(screen.getByTestId('card')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    await goLive([late], 2);
    expect(screen.getByTestId('card-name').textContent).toBe('late.exe');
    // The card's own close (its cross, or its Escape once armed) hides it; the item stays asked.
    fireEvent.click(screen.getByRole('button', { name: '×' }));
    await goLive([late], 3);
    expect(screen.queryByTestId('card')).toBeNull();
    expect(source.stillWaiting).toHaveBeenCalledTimes(1);
  });

  it('while hidden, draws nothing from the snapshots yet still puts a request to the prompt window; shown, draws the latest at once', async () => {
    env.inShell = true;
    await mount();
    await goLive([], 1);
    visibility.setVisible(false);
    await flush();
    const drawn = env.headerDraws.length;
    for (let tick = 2; tick <= 4; tick++) await goLive([], tick);
    await act(async () => source.publish({ apps: [pageApp('C:\\apps\\a.exe')] }));
    await flush();
    expect(env.headerDraws.length).toBe(drawn);
    expect(screen.getByTestId('header')).toBeTruthy();

    await goLive([late], 5);
    expect(native.openPrompt).toHaveBeenCalledWith({ item: late, theme: 'dark', accent: '#7cc4ff' });

    const beforeShow = env.headerDraws.length;
    visibility.setVisible(true);
    await flush();
    // the first drawing after the show is of the latest snapshot (one app)
    expect(env.headerDraws.slice(beforeShow)[0]).toBe(1);
  });

  it('the Tools lens behind another lens is not drawn again by new snapshots', async () => {
    await mount();
    await goLive([], 1);
    // mounted, out of sight, after the window's first frame
    const tools = await waitFor(() => {
      const lens = document.querySelector('section[data-lens="tools"]');
      expect(lens).not.toBeNull();
      return lens!;
    });
    const writes: string[] = [];
    const watch = new MutationObserver((list) => {
      for (const m of list) writes.push(`${m.type} ${m.attributeName ?? ''}`);
    });
    watch.observe(tools, { subtree: true, attributes: true, childList: true, characterData: true });
    for (let tick = 2; tick <= 4; tick++) await goLive([late], tick);
    await act(async () => source.publish({ apps: [pageApp('C:\\apps\\a.exe')] }));
    await flush();
    watch.disconnect();
    // the snapshots did reach the window, and nothing in the lens was set again
    expect(screen.getByTestId('header')).toBeTruthy();
    expect(writes).toEqual([]);
  });

  it('hides the prompt window when it goes away', async () => {
    env.inShell = true;
    const { unmount } = await mount();
    vi.mocked(native.closePrompt).mockClear();
    unmount();
    expect(native.closePrompt).toHaveBeenCalledTimes(1);
  });
});

describe('MainWindow: digit keys', () => {
  it.each([
    ['7 shows the Fleet lens', '', { key: '7' }, false, 'fleet'],
    ['2 shows the Ports lens', '', { key: '2' }, false, 'ports'],
    ['9 is beyond the lenses', '', { key: '9' }, false, 'apps'],
    ['a digit typed into a field changes nothing', '', { key: '7' }, true, 'apps'],
    ['Ctrl+3 is left to the browser', '', { key: '3', ctrlKey: true }, false, 'apps'],
    ['7 in remote mode does nothing', 'PEER-7', { key: '7' }, false, 'apps'],
    ['6 in remote mode shows the Time lens', 'PEER-7', { key: '6' }, false, 'clock'],
  ])('%s', async (_name, remote, key, inField, want) => {
    env.remote = remote;
    await mount();
    let target: Window | HTMLElement = window;
    if (inField) {
      const input = document.createElement('input');
      document.body.append(input);
      target = input;
    }
    fireEvent.keyDown(target, key);
    expect(screen.getByTestId('rail').dataset.lens).toBe(want);
    expect(document.querySelector(`[data-lens="${want}"]`)).not.toBeNull();
  });

  it('in remote mode the rail gets six lenses', async () => {
    env.remote = 'PEER-7';
    await mount();
    expect(screen.getByTestId('rail').dataset.lenses).toBe('apps,ports,signals,orbit,tools,clock');
  });
});

const announce = (updated_at: unknown, link_url = '', title: unknown = 'Maintenance'): UpdateStatus => ({
  ...STANDBY_UPDATE_STATUS,
  announcement: {
    enabled: true,
    title: title as string,
    message: 'Tonight at 22:00.',
    updated_at: updated_at as string,
    link_url,
  },
});

describe('MainWindow: the Posture sheet and the Ports lens', () => {
  it('the sheet opens from the header, runs its handlers on the source and closes with Escape', async () => {
    source.missingPaths = ['C:\\gone.exe'];
    await mount();
    fireEvent.click(screen.getByText('Posture'));
    const sheet = screen.getByRole('dialog', { name: 'Posture' });
    fireEvent.click(sheet.querySelector('[data-mode="all"]')!);
    expect(source.setMode).toHaveBeenCalledWith(2, 0);
    expect(screen.getByTestId('header').dataset.mode).toBe('Block everything');
    fireEvent.click(screen.getByRole('switch', { name: 'Respond to ping' }));
    expect(source.setNetFlag).toHaveBeenCalledWith('icmp', false);
    fireEvent.click(screen.getByRole('button', { name: 'Forget all' }));
    expect(source.forgetMissing).toHaveBeenCalledTimes(1);
    fireEvent.change(screen.getByRole('textbox', { name: 'Address to block' }), { target: { value: '  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Block' }));
    await flush();
    expect(source.blockIp).not.toHaveBeenCalled();
    expect(screen.getByRole('status').textContent).toBe('enter an address first');
    fireEvent.click(screen.getByRole('button', { name: 'Ember' }));
    expect(document.documentElement.style.getPropertyValue('--acc')).toBe('#ff8f7a');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Posture' })).toBeNull();
  });

  it('the Ports lens gets the source and the apps; opening an app shows the Apps lens', async () => {
    source.listeningPorts.mockResolvedValue([
      {
        proto: 'tcp',
        port: 8080,
        family: 4,
        address: '0.0.0.0',
        process: 'node',
        pid: 9,
        path: 'C:\\node.exe',
        system: false,
      },
    ] as never);
    await mount();
    await act(async () =>
      source.publish({
        apps: [{ id: 'C:\\node.exe', name: 'Node', path: 'C:\\node.exe', vendor: '', verdict: 'allowed' } as never],
      }),
    );
    fireEvent.keyDown(window, { key: '2' });
    await flush();
    expect(source.portRules).toHaveBeenCalledWith(true);
    fireEvent.click(document.querySelector('[data-row="socket:tcp/8080"]')!);
    fireEvent.click(screen.getByRole('button', { name: 'Open Node in Apps' }));
    expect(screen.getByTestId('rail').dataset.lens).toBe('apps');
  });
});

describe('MainWindow: banners and reads', () => {
  it('an announcement dismissed under one updated_at shows again when it changes', async () => {
    source.update = announce(17);
    const first = await mount();
    expect(screen.getByText('Maintenance')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Dismiss announcement'));
    expect(screen.queryByText('Maintenance')).toBeNull();
    expect(store.getSetting('ovra.announcementDismissed', '')).toBe('17');
    first.unmount();

    await mount();
    expect(screen.queryByText('Maintenance')).toBeNull();
    cleanup();

    source.update = announce(18);
    await mount();
    expect(screen.getByText('Maintenance')).toBeTruthy();
  });

  it('an announcement with an empty updated_at shows, and is dismissed under its title', async () => {
    source.update = announce('');
    const first = await mount();
    expect(screen.getByText('Maintenance')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Dismiss announcement'));
    expect(store.getSetting('ovra.announcementDismissed', '')).toBe('Maintenance');
    first.unmount();
    await mount();
    expect(screen.queryByText('Maintenance')).toBeNull();
  });

  it('links only to web addresses', async () => {
    source.update = announce(1, 'javascript:alert(1)');
    await mount();
    expect(screen.queryByText('Learn more')).toBeNull();
    cleanup();
    source.update = announce(2, 'https://ovra.example/notes');
    await mount();
    const link = screen.getByText('Learn more') as HTMLAnchorElement;
    expect(link.href).toBe('https://ovra.example/notes');
    expect(link.rel).toContain('noreferrer');
    expect(link.target).toBe('_blank');
    expect([safeLink('data:text/html,x'), safeLink('http://a.example/'), safeLink('nope')]).toEqual([
      null,
      'http://a.example/',
      null,
    ]);
  });

  it('pre-release and update lines; a refused install brings the button back', async () => {
    source.update = { ...STANDBY_UPDATE_STATUS, running: '0.2.0', available: '0.1.19', ahead: true };
    const first = await mount();
    expect(document.querySelector('[data-banner="prerelease"]')?.textContent).toBe(
      'Pre-release build — you are on 0.2.0, newer than the published 0.1.19.',
    );
    expect(screen.getByTestId('header').dataset.version).toBe('0.2.0');
    first.unmount();

    let answer: (ok: boolean) => void = () => {};
    source.applyUpdate.mockImplementation(() => new Promise<boolean>((r) => (answer = r)));
    source.update = { ...STANDBY_UPDATE_STATUS, available: '0.1.20', update_available: true, ahead: true };
    await mount();
    expect(document.querySelector('[data-banner="prerelease"]')).toBeNull();
    expect(document.querySelector('[data-banner="update"]')?.textContent).toContain(
      'Version 0.1.20 is ready to install. You are on 0.1.19.',
    );
    fireEvent.click(screen.getByText('Update and restart'));
    expect(screen.getByText('Verifying and installing…')).toBeTruthy();
    await act(async () => answer(false));
    expect(screen.getByText('Update and restart')).toBeTruthy();
  });

  it('shows the enforcement alert line', async () => {
    source.enforcementHealth = { error: 'Could not apply firewall mode', warning: 'ignored' };
    await mount();
    expect(screen.getByRole('alert').textContent).toBe('Could not apply firewall mode');
  });

  it('reads the update state every 30 s and the blocked addresses every 5 s while shown, until unmounted', async () => {
    vi.useFakeTimers();
    try {
      const { unmount } = render(<MainWindow />);
      expect(source.updateStatus).toHaveBeenCalledTimes(1);
      expect(source.blockedIps).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(30000);
      expect(source.updateStatus).toHaveBeenCalledTimes(2);
      expect(source.blockedIps).toHaveBeenCalledTimes(7);
      // only drawn: not read while the page is hidden, read at once when it is shown
      visibility.setVisible(false);
      vi.advanceTimersByTime(60000);
      expect(source.updateStatus).toHaveBeenCalledTimes(2);
      expect(source.blockedIps).toHaveBeenCalledTimes(7);
      visibility.setVisible(true);
      expect(source.updateStatus).toHaveBeenCalledTimes(3);
      expect(source.blockedIps).toHaveBeenCalledTimes(8);
      unmount();
      vi.advanceTimersByTime(60000);
      expect(source.updateStatus).toHaveBeenCalledTimes(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it('stills the page motion in a Remote Desktop session of the shell', async () => {
    env.inShell = true;
    env.invoke.mockImplementation(async (cmd: string) => cmd === 'fw_is_remote_session');
    await mount();
    expect(env.invoke).toHaveBeenCalledWith('fw_is_remote_session');
    expect(document.documentElement.dataset.motion).toBe('still');
  });

  it('shows the remote badge for this session', async () => {
    await mount();
    await act(async () =>
      source.publish({
        sessions: [
          { user: 'ann', remote: false, clientIp: '', clientName: '', sessionId: 1 },
          { user: 'bob', remote: true, clientIp: '10.0.0.9', clientName: 'LAPTOP', sessionId: 2 },
        ],
      }),
    );
    expect(screen.getByTestId('header').dataset.remote).toBe('bob');
  });
});

const lensApp = (name: string) =>
  pageApp(name, { restrictedIps: 1, restrictedIpAddresses: ['203.0.113.9', '198.51.100.1'], total: 10 });

describe('MainWindow: a part that cannot be drawn', () => {
  // Records that got past the checks of the live source (the fake source here hands them
  // on unchecked): the part that draws one shows a line in its place, the rest goes on.
  const oddText = { text: 'x' } as unknown as string;
  it.each<[string, string, () => Promise<void>]>([
    [
      'an announcement whose title is not text',
      'announcement banner',
      async () => {
        source.update = announce(1, undefined, oddText);
        await mount();
      },
    ],
    [
      'a request card whose item name is not text',
      'request card',
      async () => {
        await mount();
        await goLive([{ ...late, name: oddText }]);
      },
    ],
  ])('%s', async (_name, part, show) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      await show();
      const line = document.querySelector(`[data-part-failed="${part}"]`);
      expect(line?.textContent).toBe('This part could not be shown');
      expect(errors.mock.calls.some((c) => String(c[0]).startsWith(`[view] ${part}:`))).toBe(true);
      // the rest of the window is there and goes on
      expect(screen.getByTestId('header').dataset.version).toBe('0.1.19');
      fireEvent.click(screen.getByText('Theme'));
      expect(document.documentElement.style.colorScheme).toBe('light');
    } finally {
      errors.mockRestore();
    }
  });

  it('the Apps lens that failed on a record is drawn again from the next snapshot', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      source.mode = 0;
      await mount();
      const courier = { ...lensApp('Courier'), restrictedIpAddresses: [] };
      await act(async () => source.publish({ connected: true, tick: 1, apps: [{ ...courier, name: oddText }] }));
      await flush();
      expect(document.querySelector('[data-part-failed="apps lens"]')).not.toBeNull();
      await act(async () => source.publish({ tick: 2, apps: [courier] }));
      await flush();
      expect(document.querySelector('[data-part-failed]')).toBeNull();
      expect(screen.getByText('Courier')).toBeTruthy();
    } finally {
      errors.mockRestore();
    }
  });

  it('a banner that failed is drawn again from the next update record', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      vi.useFakeTimers();
      source.update = announce(1, undefined, oddText);
      render(<MainWindow />);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(0);
      });
      expect(document.querySelector('[data-part-failed="announcement banner"]')).not.toBeNull();
      source.update = announce(3);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(30000);
      });
      expect(document.querySelector('[data-part-failed]')).toBeNull();
      expect(screen.getByText('Maintenance')).toBeTruthy();
    } finally {
      vi.useRealTimers();
      errors.mockRestore();
    }
  });
});
describe('MainWindow: the Apps lens and the app sheet', () => {
  const app = lensApp;

  it("a refused decision from the waiting list becomes the page's note", async () => {
    source.decide.mockRejectedValueOnce(new Error('rule store is read-only')).mockRejectedValueOnce('native text');
    source.mode = 0; // nothing is put to the user by itself
    await mount();
    await goLive([late]);
    fireEvent.click(within(screen.getByRole('region', { name: 'Waiting on you' })).getByText('Block'));
    await flush();
    expect(source.decide).toHaveBeenCalledWith(late.id, 'blocked');
    fireEvent.click(screen.getByText('Posture'));
    expect(screen.getByRole('status').textContent).toBe('rule store is read-only');
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(within(screen.getByRole('region', { name: 'Waiting on you' })).getByText('Once'));
    await flush();
    fireEvent.click(screen.getByText('Posture'));
    expect(screen.getByRole('status').textContent).toBe('Could not apply permission');
  });

  it('"review one by one" puts the first waiting item in the card in place of the one shown, which is asked again after', async () => {
    await mount();
    await goLive([early, late]);
    expect(screen.getByTestId('card-name').textContent).toBe('late.exe');
    fireEvent.click(screen.getByText('review one by one'));
    await flush();
    expect(screen.getByTestId('card-name').textContent).toBe('early.exe');
    fireEvent.click(within(screen.getByTestId('card')).getByText('Block'));
    await flush();
    expect(advice.applyDecision).toHaveBeenCalledWith(early.id, 'block', remoteServiceCall);
    // the request it replaced was never answered: it comes back
    expect(screen.getByTestId('card-name').textContent).toBe('late.exe');
  });

  it('hands the lens only the restricted addresses blocked now, opens the sheet from a row and closes it with Escape', async () => {
    source.blockedIps.mockResolvedValue(['203.0.113.9']);
    source.mode = 0;
    await mount();
    await act(async () => source.publish({ connected: true, tick: 1, apps: [app('Courier')] }));
    await flush();
    expect(screen.getByRole('button', { name: 'Show restricted IPs for Courier' }).textContent).toBe(
      'IP restricted · 1',
    );
    fireEvent.click(screen.getByText('Courier'));
    await flush();
    expect(screen.getByRole('dialog', { name: 'App: Courier' })).toBeTruthy();
    expect(source.listeningPorts).toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'App: Courier' })).toBeNull();
  });
});
