import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { entry } from './fixtures';
import type { FamilyEntry } from './lensRules';
import { activityGlyph } from './scoreRules';
import { TrafficScore, type TrafficScoreProps } from './TrafficScore';

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  document.body.style.cursor = '';
});

function score(over: Partial<TrafficScoreProps> = {}) {
  const props: TrafficScoreProps = {
    apps: [],
    tick: 1,
    accent: '#7cc4ff',
    theme: 'dark',
    open: null,
    sort: 'volume',
    onOpen: vi.fn(),
    onUnblockIp: vi.fn(),
    ...over,
  };
  const view = render(<TrafficScore {...props} />);
  return {
    props,
    rerender: (more: Partial<TrafficScoreProps>) => view.rerender(<TrafficScore {...props} {...more} />),
  };
}

const handleLeft = () => parseFloat(screen.getByTestId('name-resize').style.left);
/** The name column width, from the resize handle that straddles its right edge. */
const nameWidth = () => handleLeft() - 45;

describe('Traffic score: the name column', () => {
  it.each([
    ['90', 184],
    ['a few', 184],
    ['480', 480],
  ])('a stored width of %j gives %d', (stored, want) => {
    localStorage.setItem('ovra.nameW', stored);
    score({ apps: [entry('A')] });
    expect(nameWidth()).toBe(want);
  });

  it('drags between 120 and 480 px with the page-wide listeners, and stores the width on release', () => {
    score({ apps: [entry('A')] });
    const handle = screen.getByTestId('name-resize');
    expect(handle.getAttribute('title')).toBe('Drag to resize the name column');
    fireEvent.mouseDown(handle, { clientX: 300 });
    expect(document.body.style.cursor).toBe('col-resize');
    fireEvent.mouseMove(window, { clientX: 350 });
    expect(nameWidth()).toBe(234);
    fireEvent.mouseMove(window, { clientX: 2000 });
    expect(nameWidth()).toBe(480);
    fireEvent.mouseUp(window);
    expect(document.body.style.cursor).toBe('');
    expect(localStorage.getItem('ovra.nameW')).toBe('480');
    fireEvent.mouseDown(handle, { clientX: 300 });
    fireEvent.mouseMove(window, { clientX: -500 });
    fireEvent.mouseUp(window);
    expect(localStorage.getItem('ovra.nameW')).toBe('120');
    // moving without a drag changes nothing
    fireEvent.mouseMove(window, { clientX: 900 });
    expect(nameWidth()).toBe(120);
  });
});

describe('Traffic score: rows', () => {
  it('opens the app on a click and marks the open row', () => {
    const a = entry('Alpha', { total: 5 });
    const { props } = score({ apps: [a, entry('Bravo')], open: a.id });
    const row = screen.getByText('Alpha').closest('[data-app]') as HTMLElement;
    expect(row.style.background).toBe('var(--bg2)');
    fireEvent.click(screen.getByText('Bravo'));
    expect(props.onOpen).toHaveBeenCalledWith(entry('Bravo').id);
  });

  it.each([
    ['blocked', { verdict: 'blocked', blockedHits: 1234 }, ['1,234', 'attempts refused']],
    ['silent', { since: '3h' }, ['silent', 'last seen 3h']],
    ['talking', { down: 1500, up: 20 }, ['↓ 1.50 Mbps', '↑ 20 Kbps']],
  ] as const)('the rate column of a %s app', (_n, over, texts) => {
    score({ apps: [entry('X', over)] });
    for (const t of texts) expect(screen.getByText(t)).toBeTruthy();
  });

  it("folds one row's restricted addresses in and out without opening the sheet, one row at a time", () => {
    const a = entry('Alpha', { restrictedIps: 1, restrictedIpAddresses: ['203.0.113.9'] });
    const b = entry('Bravo', { restrictedIps: 3, restrictedIpAddresses: [] });
    const { props } = score({ apps: [a, b] });
    const chipA = screen.getByRole('button', { name: 'Show restricted IPs for Alpha' });
    expect(chipA.textContent).toBe('IP restricted · 1');
    expect(screen.getByRole('button', { name: 'Show restricted IPs for Bravo' }).textContent).toBe('IP restricted · 3');
    fireEvent.click(chipA);
    expect(chipA.getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByRole('region', { name: 'Alpha restricted IPs' }).textContent).toContain('203.0.113.9');
    fireEvent.click(screen.getByRole('button', { name: 'Show restricted IPs for Bravo' }));
    expect(screen.queryByRole('region', { name: 'Alpha restricted IPs' })).toBeNull();
    expect(screen.getByRole('region', { name: 'Bravo restricted IPs' })).toBeTruthy();
    expect(props.onOpen).not.toHaveBeenCalled();
  });

  it('says "Nothing matches that filter." with no rows', () => {
    score();
    expect(screen.getByText('Nothing matches that filter.')).toBeTruthy();
  });

  it('hangs "now" over the strip\'s right end and "−30 min" over its left', () => {
    score({ apps: [entry('A')] });
    const rows = screen.getByTestId('score-rows');
    rows.getBoundingClientRect = () => ({
      left: 100,
      width: 1000,
      top: 0,
      height: 40,
      right: 1100,
      bottom: 40,
      x: 100,
      y: 0,
      toJSON: () => ({}),
    });
    fireEvent.mouseMove(rows, { clientX: 1000 });
    expect(screen.getByTestId('axis-hover').textContent).toBe('now');
    fireEvent.mouseMove(rows, { clientX: 300 });
    expect(screen.getByTestId('axis-hover').textContent).toBe('−30 min');
    fireEvent.mouseLeave(rows);
    expect(screen.queryByTestId('axis-hover')).toBeNull();
  });
});

describe('Traffic score: drawing only what is near the visible area', () => {
  const many: FamilyEntry[] = Array.from({ length: 1000 }, (_, i) =>
    entry(`App ${i}`, { total: 100_000 - i, down: 20 }),
  );

  it('draws the rows near the scrolled position of its scrolling element', () => {
    const root = document.createElement('div');
    document.body.append(root);
    Object.defineProperty(root, 'clientHeight', { value: 400 });
    let top = 0;
    Object.defineProperty(root, 'scrollTop', { get: () => top });
    const ref = createRef<HTMLElement>() as { current: HTMLElement | null };
    ref.current = root;
    render(
      <TrafficScore
        apps={many}
        tick={1}
        accent="#7cc4ff"
        theme="dark"
        open={null}
        sort="volume"
        onOpen={vi.fn()}
        onUnblockIp={vi.fn()}
        scrollRoot={ref}
      />,
      { container: root },
    );
    const drawn = () =>
      [...root.querySelectorAll('[data-app]')].map((r) => Number(r.textContent!.match(/App (\d+)/)![1]));
    expect(drawn()[0]).toBe(0);
    expect(drawn().length).toBeLessThan(40);
    // the list starts at the top of the scrolled content: move 20,000 px down
    const list = screen.getByTestId('score-rows');
    list.getBoundingClientRect = () => ({
      top: -top,
      left: 0,
      width: 800,
      height: 40_000,
      right: 800,
      bottom: 40_000 - top,
      x: 0,
      y: -top,
      toJSON: () => ({}),
    });
    top = 20_000;
    act(() => void root.dispatchEvent(new Event('scroll')));
    expect(drawn()[0]).toBeGreaterThan(480);
    expect(drawn()[0]).toBeLessThanOrEqual(500);
    expect(drawn().at(-1)).toBeGreaterThanOrEqual(510);
    expect(drawn().length).toBeLessThan(40);
    root.remove();
  });

  it('a glyph away from the visible area keeps the path it last drew while the others move on', () => {
    const observers: { cb: IntersectionObserverCallback; els: Element[] }[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        els: Element[] = [];
        constructor(
          readonly cb: IntersectionObserverCallback,
          readonly opts: IntersectionObserverInit,
        ) {
          expect(opts.rootMargin).toBe('160px 0px');
          observers.push(this);
        }
        observe(el: Element) {
          this.els.push(el);
        }
        unobserve() {}
        disconnect() {}
      },
    );
    const apps = [entry('Near', { down: 30 }), entry('Away', { down: 30 })];
    const { rerender } = score({ apps, tick: 1 });
    const io = observers.at(-1)!;
    const [near, away] = io.els;
    act(() =>
      io.cb(
        [
          { target: near!, isIntersecting: true },
          { target: away!, isIntersecting: false },
        ] as IntersectionObserverEntry[],
        io as unknown as IntersectionObserver,
      ),
    );
    const paths = () => [...document.querySelectorAll('[data-app] svg path')].map((p) => p.getAttribute('d'));
    const before = paths();
    rerender({ tick: 2 });
    const after = paths();
    expect(after[0]).not.toBe(before[0]);
    expect(after[1]).toBe(before[1]);
    // another app taking that row's place is drawn with its own bars
    const other = entry('Another one', { down: 30, hosts: 4 });
    rerender({ tick: 2, apps: [apps[0]!, other] });
    expect(paths()[1]).toBe(activityGlyph(other, 2, 30));
  });
});
