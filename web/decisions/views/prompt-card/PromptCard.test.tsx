import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { PendingItem } from '../../../shell/live/records';
import { installFakeHost } from '../../../shell/test-support/fakeHost';
import { appDestination, pendingItem } from '../../../shell/test-support/records';
import { controlVisibility } from '../../../shell/test-support/visibility';
import type { AppConnectionsView, AppDestination } from '../../../tools/lookups';
import type { PromptCardProps } from './PromptCard';

// The card in the desktop shell: folders open through the host's `reveal_in_explorer`, app
// icons come from its `app_icon` (none here).
const host = installFakeHost();
const { PromptCard, promptArmMs } = await import('./PromptCard');
const revealed = () =>
  host.commands.mock.calls.filter(([cmd]) => cmd === 'reveal_in_explorer').map(([, args]) => [args.path]);

const baseItem: PendingItem = pendingItem('C:\\Program Files\\Editor\\editor.exe', {
  name: 'Editor',
  vendor: 'Editor Ltd',
  sig: 'signed',
  dest: '2 connections',
});

const dest = (over: Partial<AppDestination>): AppDestination => appDestination({ port: 8123, ...over });

const detailOf = (dests: AppDestination[], pids: number[] = []): AppConnectionsView => ({
  path: baseItem.path,
  dests,
  procs: pids.map((pid) => ({ pid, bytesIn: 0, bytesOut: 0 })),
});

const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));

/** The card, shown for long enough to be armed unless `armed` is false. */
function show(over: Partial<PromptCardProps> = {}, { armed = true } = {}) {
  const onDecide = vi.fn();
  const onClose = vi.fn();
  const props: PromptCardProps = { item: baseItem, theme: 'dark', detail: null, onDecide, onClose, ...over };
  const view = render(<PromptCard {...props} />);
  if (armed) wait(promptArmMs);
  const again = (next: Partial<PromptCardProps>) => view.rerender(<PromptCard {...props} {...next} />);
  return { onDecide, onClose, again, view };
}

const { setVisible, reset: resetVisibility } = controlVisibility();

const facts = () =>
  within(screen.getByTestId('facts'))
    .getAllByText(/./)
    .map((e) => e.textContent);
const reach = () => screen.getByTestId('reach').textContent ?? '';

beforeEach(() => {
  vi.useFakeTimers();
  resetVisibility();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  host.commands.mockClear();
});

describe('what the card shows', () => {
  it('without detail: no destination over the path, and says the detail is missing', () => {
    show();
    expect(reach()).toContain('no destination recorded yet');
    expect(reach()).toContain(baseItem.path);
    expect(facts().at(-1)).toBe('No connection detail available from the service');
    expect(screen.getByRole('dialog', { name: 'Connection request: Editor' })).toBeTruthy();
  });

  it('shows the busiest destination first, with the count of the others', () => {
    const { again } = show({
      detail: detailOf([
        dest({ ip: '198.51.100.1', bytesIn: 10 }),
        dest({
          ip: '198.51.100.2',
          host: 'cdn.example.net',
          country: 'Germany',
          code: 'DE',
          bytesIn: 900,
          bytesOut: 100,
        }),
      ]),
    });
    expect(reach()).toContain('cdn.example.net');
    expect(reach()).toContain('Germany');
    expect(reach()).toContain('198.51.100.2:8123');
    expect(reach()).toContain('port 8123');
    expect(reach()).toContain('+1 more destination');
    expect(reach()).not.toContain('+1 more destinations');
    expect(screen.getByTestId('flag').getAttribute('data-code')).toBe('DE');

    again({
      detail: detailOf([dest({ ip: '192.0.2.1' }), dest({ ip: '192.0.2.2' }), dest({ ip: '192.0.2.3' })]),
      item: { ...baseItem, cc: 'FR' },
    });
    // Equal totals keep the service's order; no host name shows the address.
    expect(reach()).toMatch(/wants to reach.*192\.0\.2\.1192\.0\.2\.1:8123/);
    expect(reach()).toContain('+2 more destinations');
    expect(screen.getByTestId('flag').getAttribute('data-code')).toBe('FR');
  });

  it.each<[string, AppConnectionsView, string[]]>([
    [
      'refused attempts take the place of the bytes',
      detailOf([dest({ blocked: 1000, bytesIn: 5000 }), dest({ blocked: 234 })]),
      ['Signed by Editor Ltd, chain verified', '1,234 connection attempts already refused while it waits'],
    ],
    [
      '1,500 bytes',
      detailOf([dest({ bytesIn: 1000, bytesOut: 500 })]),
      ['Signed by Editor Ltd, chain verified', '2 KB moved so far across 1 destination'],
    ],
    [
      '2,340,000 bytes over two destinations, two processes',
      detailOf([dest({ bytesIn: 2e6 }), dest({ bytesOut: 340000 })], [4120, 77]),
      ['Signed by Editor Ltd, chain verified', '2.3 MB moved so far across 2 destinations', 'Running as PID 4120, 77'],
    ],
    ['nothing moved yet', detailOf([dest({})]), ['Signed by Editor Ltd, chain verified']],
  ])('facts: %s', (_name, detail, expected) => {
    show({ detail });
    expect(facts()).toStrictEqual(expected);
  });

  it.each<[PendingItem['sig'], string]>([
    ['unverified', 'Signed by Editor Ltd, but the certificate chain could not be verified'],
    ['unsigned', 'No signature on this binary — anything could be inside it'],
  ])('signature fact for %s', (sig, text) => {
    show({ item: { ...baseItem, sig, outbound: true, dest: 'Outgoing 203.0.113.9:443' } });
    expect(facts().slice(0, 2)).toStrictEqual(['Outgoing 203.0.113.9:443', text]);
  });

  it('an endpoint item has fixed texts, no advice and no folder button', () => {
    const path = 'ovra:kernel-udp:203.0.113.7';
    show({
      item: {
        ...baseItem,
        id: path,
        path,
        name: '203.0.113.7',
        sig: 'unsigned',
        dest: 'Outgoing 203.0.113.7:51820',
        outbound: true,
      },
    });
    expect(screen.queryByTestId('advice')).toBeNull();
    expect(screen.queryByLabelText('Open the containing folder')).toBeNull();
    expect(screen.getByRole('dialog').textContent).toContain('Windows kernel · UDP destination');
    expect(screen.getByRole('dialog').textContent).toContain('· endpoint rule');
    expect(reach()).toContain('203.0.113.7:51820');
    expect(reach()).toContain('UDP · destination-specific permission');
    expect(facts()).toStrictEqual([
      'Outgoing 203.0.113.7:51820',
      'Kernel-owned UDP, including VPN drivers. This permission applies only to this IP and port.',
    ]);
    expect(screen.getByRole('button', { name: 'Allow always' })).toBeTruthy();
  });

  it.each<[string, Partial<PendingItem>, string, string, string]>([
    [
      'block recommended',
      { path: 'C:\\Users\\me\\Downloads\\x.exe', sig: 'unsigned' },
      'danger',
      'Allow always',
      'Block (recommended)',
    ],
    ['allow recommended', {}, 'safe', 'Allow (recommended)', 'Block'],
    ['nothing recommended', { path: 'D:\\apps\\x.exe', sig: 'unsigned' }, 'unknown', 'Allow always', 'Block'],
  ])('buttons when %s', (_name, over, level, allow, block) => {
    show({ item: { ...baseItem, ...over } });
    expect(screen.getByTestId('advice').getAttribute('data-level')).toBe(level);
    const allowButton = screen.getByRole('button', { name: allow });
    const blockButton = screen.getByRole('button', { name: block });
    const blockFilled = blockButton.style.background.includes('--badDeep');
    const allowFilled = allowButton.style.background.includes('--acc');
    expect([allowFilled, blockFilled]).toStrictEqual(block === 'Block (recommended)' ? [false, true] : [true, false]);
  });

  it('the advice lists its headline and reasons', () => {
    show({ item: { ...baseItem, path: 'C:\\Users\\me\\Downloads\\x.exe', sig: 'unsigned' } });
    const advice = screen.getByTestId('advice').textContent;
    expect(advice).toContain('Probably block this');
    expect(advice).toContain('• It runs from a temporary or downloads folder. Installed programs rarely do.');
    expect(advice).toContain('• It has no publisher signature.');
  });

  it('reveals the file and its launching program, ignoring failures', async () => {
    host.commands.mockImplementation(async (cmd) => {
      if (cmd === 'reveal_in_explorer') throw 'no file manager';
      return null;
    });
    show({ item: { ...baseItem, triggerName: 'WINWORD.EXE', triggerPath: 'C:\\Office\\WINWORD.EXE' } });
    fireEvent.click(screen.getByLabelText('Open the containing folder'));
    const trigger = screen.getByRole('button', { name: 'WINWORD.EXE' });
    expect(trigger.title).toBe('Open the containing folder with this file selected\nC:\\Office\\WINWORD.EXE');
    fireEvent.click(trigger);
    await act(async () => {});
    expect(revealed()).toStrictEqual([[baseItem.path], ['C:\\Office\\WINWORD.EXE']]);
    host.commands.mockImplementation(() => null);
  });

  it('no launching program line unless both its name and path are known', () => {
    show({ item: { ...baseItem, triggerName: 'WINWORD.EXE' } });
    expect(screen.queryByText('Triggered by')).toBeNull();
  });

  it("standalone marks its whole surface as the window's drag surface; floating does not", () => {
    const { again } = show({ standalone: true });
    expect(screen.getByRole('dialog').hasAttribute('data-drag-surface')).toBe(true);
    again({ standalone: false });
    expect(screen.getByRole('dialog').hasAttribute('data-drag-surface')).toBe(false);
    expect(screen.getByRole('dialog').style.position).toBe('fixed');
  });

  it("slides in with promptIn over 0.34 s on the page styles' easing, in either form", () => {
    const { again } = show({ standalone: true });
    expect(screen.getByRole('dialog').style.animation).toBe('promptIn .34s cubic-bezier(.2,.8,.2,1)');
    again({ standalone: false });
    expect(screen.getByRole('dialog').style.animation).toBe('promptIn .34s cubic-bezier(.2,.8,.2,1)');
  });
});

describe('answers', () => {
  it.each<[string, string, string]>([
    ['Allow (recommended)', 'allow-always', 'Editor allowed'],
    ['Until restart', 'allow-session', 'Editor allowed until Ovra service restarts'],
    ['Block', 'block', 'Editor blocked'],
    ['Allow for 1 hour', 'allow-hour', 'Editor allowed for 1 hour'],
    ['Decide later', 'dismiss', 'Still waiting on you'],
  ])('%s sends %s', (label, action, note) => {
    const { onDecide } = show();
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(onDecide.mock.calls).toStrictEqual([[action, note]]);
  });

  it('the cross calls onClose', () => {
    const { onClose, onDecide } = show();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onDecide).not.toHaveBeenCalled();
  });

  it('shows the error as an alert and keeps the buttons usable', () => {
    const { onDecide } = show({ error: 'rule store locked' });
    expect(screen.getByRole('alert').textContent).toBe('rule store locked');
    fireEvent.click(screen.getByRole('button', { name: 'Block' }));
    expect(onDecide).toHaveBeenCalledWith('block', 'Editor blocked');
  });

  it('while busy: a status, and no click or key does anything', () => {
    const { onDecide, onClose } = show({ busy: true });
    expect(screen.getByRole('status').textContent).toBe('Applying firewall permission…');
    expect(screen.getByRole('dialog').getAttribute('aria-busy')).toBe('true');
    for (const name of ['Allow (recommended)', 'Until restart', 'Block', 'Allow for 1 hour', 'Decide later', 'Close']) {
      fireEvent.click(screen.getByRole('button', { name }));
    }
    fireEvent.keyDown(document.body, { key: 'a' });
    expect(onDecide).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('keys', () => {
  it.each<[string, KeyboardEventInit, [string, string] | null]>([
    ['a', { key: 'a' }, ['allow-always', 'Editor allowed']],
    ['A with Shift', { key: 'A', shiftKey: true }, ['allow-always', 'Editor allowed']],
    ['o', { key: 'o' }, ['allow-session', 'Editor allowed until Ovra service restarts']],
    ['B', { key: 'B' }, ['block', 'Editor blocked']],
    ['Ctrl+A (select all)', { key: 'a', ctrlKey: true }, null],
    ['Alt+B', { key: 'b', altKey: true }, null],
    ['Meta+O', { key: 'o', metaKey: true }, null],
    ['a held key repeating', { key: 'a', repeat: true }, null],
    ['a key during text composition', { key: 'b', isComposing: true }, null],
    ['the composition key code', { key: 'b', keyCode: 229 }, null],
    ['another letter', { key: 'x' }, null],
    ['a named key', { key: 'Backspace' }, null],
  ])('%s', (_name, init, expected) => {
    const { onDecide } = show();
    fireEvent.keyDown(document.body, init);
    expect(onDecide.mock.calls).toStrictEqual(expected ? [expected] : []);
  });

  it('ignores keys typed into a text field and leaves their default alone', () => {
    const { onDecide } = show();
    const input = document.createElement('input');
    document.body.appendChild(input);
    fireEvent.keyDown(input, { key: 'b' });
    expect(onDecide).not.toHaveBeenCalled();
    const notPrevented = fireEvent.keyDown(document.body, { key: 'B' });
    expect(notPrevented).toBe(true);
    expect(onDecide).toHaveBeenCalledWith('block', 'Editor blocked');
    input.remove();
  });

  // Escape is the cross's key, for the card floating in the main window only.
  it.each<[string, Partial<PromptCardProps>, { armed?: boolean; inField?: boolean; init?: KeyboardEventInit }, number]>(
    [
      ['armed: closes the card', {}, {}, 1],
      ['not armed yet: nothing', {}, { armed: false }, 0],
      ['busy: nothing', { busy: true }, {}, 0],
      ['a held key repeating: nothing', {}, { init: { repeat: true } }, 0],
      ['in a text field: left to the field', {}, { inField: true }, 0],
      ['in the prompt window: nothing (its cross is "Decide later")', { standalone: true }, {}, 0],
    ],
  )('Escape, %s', (_name, over, { armed = true, inField = false, init = {} }, closes) => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    const { onClose, onDecide } = show(over, { armed });
    const input = document.createElement('input');
    document.body.appendChild(input);
    fireEvent.keyDown(inField ? input : document.body, { key: 'Escape', ...init });
    input.remove();
    expect([onClose.mock.calls.length, onDecide.mock.calls.length]).toStrictEqual([closes, 0]);
  });

  it('stops listening when the card goes', () => {
    const { onDecide, view } = show();
    view.unmount();
    fireEvent.keyDown(document.body, { key: 'a' });
    expect(onDecide).not.toHaveBeenCalled();
  });
});

describe('armed only once seen', () => {
  const answers = [
    'Allow (recommended)',
    'Until restart',
    'Block',
    'Allow for 1 hour',
    'Decide later',
    'Close',
    'Open the containing folder',
  ];
  const pressEverything = () => {
    for (const name of answers) fireEvent.click(screen.getByRole('button', { name }));
    for (const key of ['a', 'o', 'b', 'Escape']) fireEvent.keyDown(document.body, { key });
  };

  it('presses and clicks in the first 600 ms do nothing, then and later; after that they answer', () => {
    const { onDecide, onClose } = show({}, { armed: false });
    expect(screen.getByRole('dialog').dataset.armed).toBe('false');
    wait(promptArmMs - 1);
    pressEverything();
    wait(1);
    expect(screen.getByRole('dialog').dataset.armed).toBe('true');
    expect([onDecide.mock.calls, onClose.mock.calls, revealed()]).toStrictEqual([[], [], []]);
    fireEvent.keyDown(document.body, { key: 'b' });
    expect(onDecide.mock.calls).toStrictEqual([['block', 'Editor blocked']]);
  });

  it('the next card is unarmed again: a second press meant for the first answers nothing', () => {
    const { onDecide, again } = show();
    fireEvent.keyDown(document.body, { key: 'b' });
    again({ item: { ...baseItem, id: 'C:\\next.exe', path: 'C:\\next.exe', name: 'Next' } });
    wait(250);
    fireEvent.keyDown(document.body, { key: 'b' });
    fireEvent.click(screen.getByRole('button', { name: 'Block' }));
    expect(onDecide.mock.calls).toStrictEqual([['block', 'Editor blocked']]);
    wait(promptArmMs);
    fireEvent.click(screen.getByRole('button', { name: 'Block' }));
    expect(onDecide.mock.calls.at(-1)).toStrictEqual(['block', 'Next blocked']);
  });

  it('the countdown starts once armed', () => {
    show({}, { armed: false });
    wait(promptArmMs);
    wait(999);
    expect(screen.getByTestId('countdown-text').textContent).toContain('in 30s');
    wait(1);
    expect(screen.getByTestId('countdown-text').textContent).toContain('in 29s');
  });

  it('while the page is hidden: no countdown and no answers; shown again, it arms anew and counts on', () => {
    const { onDecide } = show();
    wait(5000);
    setVisible(false);
    wait(120_000);
    expect(screen.getByTestId('countdown-text').textContent).toContain('in 25s');
    pressEverything();
    setVisible(true);
    pressEverything();
    expect(onDecide).not.toHaveBeenCalled();
    wait(promptArmMs);
    wait(24_000);
    expect(screen.getByTestId('countdown-text').textContent).toContain('in 1s');
    wait(1000);
    expect(onDecide.mock.calls).toStrictEqual([['dismiss', 'No answer · still waiting on you']]);
  });

  it('letters go to a focused text field, even when the key event is sent to the page', () => {
    const { onDecide } = show();
    const input = document.createElement('input');
    document.body.appendChild(input);
    input.focus();
    fireEvent.keyDown(document.body, { key: 'b' });
    fireEvent.keyDown(window, { key: 'a' });
    expect(onDecide).not.toHaveBeenCalled();
    input.remove();
  });

  it('standalone, letters answer only while the prompt window has the focus', () => {
    const hasFocus = vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    const { onDecide } = show({ standalone: true });
    fireEvent.keyDown(document.body, { key: 'b' });
    expect(onDecide).not.toHaveBeenCalled();
    hasFocus.mockReturnValue(true);
    fireEvent.keyDown(document.body, { key: 'b' });
    expect(onDecide.mock.calls).toStrictEqual([['block', 'Editor blocked']]);
  });
});

describe('countdown', () => {
  const tick = wait;
  const text = () => screen.getByTestId('countdown-text').textContent;
  const fill = () => screen.getByTestId('countdown-fill').style.width;

  it('sends "dismiss" once after 30 s without an answer', () => {
    const { onDecide } = show();
    expect(text()).toBe('Stays in your waiting list in 30s if you say nothing');
    for (let i = 0; i < 29; i++) tick(1000);
    expect(text()).toContain('in 1s');
    expect(fill()).toBe(`${(1 / 30) * 100}%`);
    expect(onDecide).not.toHaveBeenCalled();
    tick(1000);
    expect(onDecide.mock.calls).toStrictEqual([['dismiss', 'No answer · still waiting on you']]);
    tick(60000);
    expect(onDecide).toHaveBeenCalledTimes(1);
  });

  it.each<[string, Partial<PromptCardProps>]>([
    ['busy', { busy: true }],
    ['showing an error', { error: 'rule store locked' }],
  ])('stands still while %s and goes on from there', (_name, pause) => {
    const { onDecide, again } = show();
    tick(5000);
    again(pause);
    tick(60000);
    expect(text()).toContain('in 25s');
    expect(onDecide).not.toHaveBeenCalled();
    again({ busy: false, error: '' });
    tick(24000);
    expect(text()).toContain('in 1s');
    tick(1000);
    expect(onDecide).toHaveBeenCalledWith('dismiss', 'No answer · still waiting on you');
  });

  it('starts again at 30 for a new item', () => {
    const { again, onDecide } = show();
    tick(20000);
    expect(text()).toContain('in 10s');
    again({ item: { ...baseItem, id: 'C:\\other.exe', path: 'C:\\other.exe', name: 'Other' } });
    expect(text()).toContain('in 30s');
    tick(promptArmMs);
    tick(29000);
    expect(onDecide).not.toHaveBeenCalled();
    tick(1000);
    expect(onDecide).toHaveBeenCalledTimes(1);
  });
});
