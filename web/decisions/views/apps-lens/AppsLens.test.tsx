import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { App, PendingItem } from '../../../shell/live/records';
import { AppsLens, type AppsLensProps } from './AppsLens';
import { pageApp as app } from '../../../shell/test-support/records';
import { pendingItem } from './fixtures';

afterEach(cleanup);

function lens(over: Partial<AppsLensProps> = {}) {
  const props: AppsLensProps = {
    apps: [],
    pending: [],
    tick: 1,
    theme: 'dark',
    accent: '#7cc4ff',
    open: null,
    startView: 'score',
    scope: 'apps',
    onScope: vi.fn(),
    onOpen: vi.fn(),
    onDecide: vi.fn(),
    onPrompt: vi.fn(),
    onForget: vi.fn(),
    onForgetMany: vi.fn(),
    onUnblockIp: vi.fn(),
    ...over,
  };
  const view = render(<AppsLens {...props} />);
  return { props, view, rerender: (more: Partial<AppsLensProps>) => view.rerender(<AppsLens {...props} {...more} />) };
}

const waiting = () => screen.getByRole('region', { name: 'Waiting on you' });
const byAttr = (attr: string, value: string) =>
  [...document.querySelectorAll(`[${attr}]`)].find((el) => el.getAttribute(attr) === value) as HTMLElement;
const names = () => [...document.querySelectorAll('[data-app]')].map((r) => r.getAttribute('data-app'));

describe('Apps lens: waiting on you', () => {
  const [a, b, c] = ['Alpha', 'Bravo', 'Charlie'].map((n) => pendingItem(n)) as [PendingItem, PendingItem, PendingItem];

  it('with nothing pending says so in one line', () => {
    lens();
    expect(screen.getByText('Nothing waiting on you. Every app has a decision.')).toBeTruthy();
  });

  it('two items show both rows and no expander; three show two and "1 more waiting" until expanded', () => {
    const { rerender } = lens({ pending: [a, b] });
    expect(waiting().querySelectorAll('[data-pending]')).toHaveLength(2);
    expect(within(waiting()).getByText('2 first-time connections')).toBeTruthy();
    expect(within(waiting()).queryByText(/more waiting/)).toBeNull();
    rerender({ pending: [a, b, c] });
    expect(waiting().querySelectorAll('[data-pending]')).toHaveLength(2);
    fireEvent.click(within(waiting()).getByText('1 more waiting'));
    expect(waiting().querySelectorAll('[data-pending]')).toHaveLength(3);
    fireEvent.click(within(waiting()).getByText('Show fewer'));
    expect(waiting().querySelectorAll('[data-pending]')).toHaveLength(2);
  });

  it('each row answers with one click, without opening the request; the row itself opens it', () => {
    const { props } = lens({ pending: [a, b] });
    const row = within(byAttr('data-pending', b.id));
    fireEvent.click(row.getByText('Allow'));
    fireEvent.click(row.getByText('Once'));
    fireEvent.click(row.getByText('Block'));
    fireEvent.click(row.getByText('Ask later'));
    expect(vi.mocked(props.onDecide).mock.calls).toEqual([
      [b.id, 'allowed'],
      [b.id, null],
      [b.id, 'blocked'],
    ]);
    expect(props.onForget).toHaveBeenCalledWith(b.id);
    expect(row.getByText('Ask later').getAttribute('title')).toBe(
      'Drop it from this list. It is asked about again the next time it connects.',
    );
    expect(props.onPrompt).not.toHaveBeenCalled();
    fireEvent.click(row.getByText('Bravo'));
    expect(props.onPrompt).toHaveBeenCalledWith(b);
  });

  it('"allow all" allows every pending item in order; "review one by one" presents the first', () => {
    const { props } = lens({ pending: [a, b, c] });
    fireEvent.click(screen.getByText('allow all'));
    expect(vi.mocked(props.onDecide).mock.calls).toEqual([
      [a.id, 'allowed'],
      [b.id, 'allowed'],
      [c.id, 'allowed'],
    ]);
    fireEvent.click(screen.getByText('review one by one'));
    expect(props.onPrompt).toHaveBeenCalledWith(a);
  });

  it('offers "Ask later" only with a forget handler', () => {
    lens({ pending: [a], onForget: undefined });
    expect(screen.queryByText('Ask later')).toBeNull();
  });
});

describe('Apps lens: the list', () => {
  const tool1 = app('Tool 1', { family: 'tool', down: 3, up: 1, total: 1000 });
  const tool2 = app('Tool 2', { family: 'tool', down: 5, up: 0, total: 3000, verdict: 'blocked' });
  const mail = app('Mailer', { vendor: 'Post', ccs: ['US'], total: 10 });
  const win = app('svchost.exe', { system: true, total: 5 });

  it('shows two builds of one program as one entry naming 2 builds, while the Apps count counts both', () => {
    lens({ apps: [tool1, tool2, mail, win] });
    expect(names()).toEqual([mail.id, tool2.id]);
    const row = byAttr('data-app', tool2.id);
    expect(row.textContent).toContain('retrying, every attempt refused · 2 builds');
    expect(screen.getByRole('button', { name: 'Apps 3' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'Windows 1' })).toBeTruthy();
    expect(screen.getByTestId('apps-summary').textContent).toBe('1 of 4 talking');
  });

  it('a search of "us" finds the app that talks to the United States and says how many match', () => {
    lens({ apps: [tool1, tool2, mail, win] });
    fireEvent.change(screen.getByPlaceholderText('Filter apps, vendors, IPs'), { target: { value: 'us' } });
    expect(names()).toEqual([mail.id]);
    expect(screen.getByTestId('apps-summary').textContent).toBe('1 of 4 match "us"');
  });

  it('a scope button asks the main window for its scope', () => {
    const { props } = lens({ apps: [tool1, mail] });
    fireEvent.click(screen.getByRole('button', { name: 'Idle 1' }));
    expect(props.onScope).toHaveBeenCalledWith('idle');
  });

  it('the sort control steps through its modes and reorders the rows', () => {
    lens({ apps: [app('b', { total: 9 }), app('a', { total: 1 }), app('c', { total: 5, down: 10 })] });
    expect(names()).toEqual(['C:\\Apps\\b.exe', 'C:\\Apps\\c.exe', 'C:\\Apps\\a.exe']);
    fireEvent.click(screen.getByText('sorted by total volume'));
    expect(names()).toEqual(['C:\\Apps\\a.exe', 'C:\\Apps\\b.exe', 'C:\\Apps\\c.exe']);
    fireEvent.click(screen.getByText('sorted by name'));
    expect(names()[0]).toBe('C:\\Apps\\c.exe');
    expect(screen.getByText('sorted by live activity')).toBeTruthy();
  });

  it('switches between the Traffic score and the Reach view', () => {
    lens({ apps: [mail] });
    expect(document.querySelector('[data-view-kind="score"]')).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Reach' }));
    expect(document.querySelector('[data-view-kind="reach"]')).not.toBeNull();
    expect(screen.getByRole('button', { name: 'Reach' }).getAttribute('aria-pressed')).toBe('true');
  });
});

describe('Apps lens: forgetting many', () => {
  const talking = ['One', 'Two', 'Three'].map((n) => app(n, { down: 1 }));
  const win = app('svchost.exe', { system: true, down: 1 });

  it("arms on the first click and forgets the scope's non-Windows entries on the second", () => {
    const { props } = lens({ apps: [...talking, win], scope: 'talking' });
    const button = () => screen.getByText(/^(Clear talking|Forget)/);
    expect(button().textContent).toBe('Clear talking (3)');
    expect(button().getAttribute('title')).toBe(
      '1 Windows component held back — forget those from the app card instead',
    );
    fireEvent.click(button());
    expect(button().textContent).toBe('Forget 3? Click again');
    expect(props.onForgetMany).not.toHaveBeenCalled();
    fireEvent.click(button());
    expect(props.onForgetMany).toHaveBeenCalledWith(talking.map((a) => a.id));
    expect(button().textContent).toBe('Clear talking (3)');
  });

  it('disarms when the mouse leaves it or the scope changes', () => {
    const { rerender } = lens({ apps: [...talking, win], scope: 'talking' });
    fireEvent.click(screen.getByText('Clear talking (3)'));
    fireEvent.mouseLeave(screen.getByText('Forget 3? Click again'));
    expect(screen.getByText('Clear talking (3)')).toBeTruthy();
    fireEvent.click(screen.getByText('Clear talking (3)'));
    act(() => rerender({ scope: 'all' }));
    expect(screen.getByText('Clear all (3)')).toBeTruthy();
  });

  it('is absent in the Windows scope and without a handler', () => {
    const { rerender } = lens({ apps: [...talking, win], scope: 'system' });
    expect(screen.queryByText(/^Clear/)).toBeNull();
    rerender({ scope: 'apps', onForgetMany: undefined });
    expect(screen.queryByText(/^Clear/)).toBeNull();
  });
});

describe('Apps lens: service text', () => {
  it('draws names and vendors as text, never as markup', () => {
    const evil: App = app('<img src=x onerror="window.__hit=1">', { vendor: '<b>Bold</b>' });
    lens({ apps: [evil], pending: [pendingItem('<i>new</i>', { vendor: '<u>v</u>' })] });
    expect(document.querySelector('img[src="x"], b, i, u')).toBeNull();
    expect(screen.getByText('<img src=x onerror="window.__hit=1">')).toBeTruthy();
    expect(screen.getByText('<i>new</i>')).toBeTruthy();
  });
});
