import { StrictMode } from 'react';
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Ribbon } from './ribbon';
import type { Samples } from '../../live/records';
import { recordingContext } from '../../test-support/ribbonFixture';

class FakeWorker {
  static all: FakeWorker[] = [];
  static failNext = false;
  readonly posted: Array<{ message: Record<string, unknown>; transfer?: unknown[] }> = [];
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  terminated = false;
  constructor(
    readonly url: URL | string,
    readonly options?: WorkerOptions,
  ) {
    if (FakeWorker.failNext) throw new Error('module workers are off');
    FakeWorker.all.push(this);
  }
  postMessage(message: Record<string, unknown>, transfer?: unknown[]) {
    this.posted.push({ message, transfer });
  }
  terminate() {
    this.terminated = true;
  }
  kinds() {
    return this.posted.map((p) => p.message.kind);
  }
  last(kind: string) {
    return [...this.posted].reverse().find((p) => p.message.kind === kind)?.message;
  }
  answer(data: unknown) {
    this.onmessage?.(new MessageEvent('message', { data }));
  }
}

class FakeResizeObserver {
  static all: FakeResizeObserver[] = [];
  observed: Element[] = [];
  constructor(readonly cb: ResizeObserverCallback) {
    FakeResizeObserver.all.push(this);
  }
  observe(el: Element) {
    this.observed.push(el);
  }
  unobserve() {}
  disconnect() {
    this.observed = [];
  }
  fire() {
    this.cb([], this as unknown as ResizeObserver);
  }
}

// Box sizes: jsdom lays nothing out, so the canvas reports this box.
const box = { w: 900, h: 106 };
const offscreens: object[] = [];
let warn: ReturnType<typeof vi.spyOn>;

function samples(n = 1000): Samples {
  const t0 = performance.timeOrigin;
  return {
    down: Array.from({ length: n }, (_, i) => i),
    up: Array.from({ length: n }, (_, i) => i * 2),
    times: Array.from({ length: n }, (_, i) => t0 + i * 250),
    lastPush: 5000,
    intervalMs: 250,
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  FakeWorker.all = [];
  FakeWorker.failNext = false;
  FakeResizeObserver.all = [];
  offscreens.length = 0;
  box.w = 900;
  box.h = 106;
  vi.stubGlobal('Worker', FakeWorker);
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  vi.stubGlobal('devicePixelRatio', 3);
  HTMLCanvasElement.prototype.transferControlToOffscreen = function () {
    const o = { from: this };
    offscreens.push(o);
    return o as unknown as OffscreenCanvas;
  };
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(() => box.w);
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(() => box.h);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  delete document.documentElement.dataset.motion;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  // @ts-expect-error the test installed it; jsdom has none of its own
  delete HTMLCanvasElement.prototype.transferControlToOffscreen;
});

const worker = () => {
  expect(FakeWorker.all).toHaveLength(1);
  return FakeWorker.all[0]!;
};

describe('Ribbon on the worker', () => {
  it('starts a module worker, hands it the canvas with the size, ratio and look, then the look, motion and samples', () => {
    const { container } = render(<Ribbon samples={samples()} accent="#4be3a8" theme="light" />);
    const w = worker();
    expect(String(w.url)).toMatch(/ribbon\.worker/);
    expect(w.options?.type).toBe('module');
    expect(w.kinds()).toEqual(['init', 'look', 'motion', 'data']);
    const init = w.posted[0]!;
    expect(init.message).toEqual({
      kind: 'init',
      canvas: offscreens[0],
      w: 900,
      h: 106,
      dpr: 2,
      accent: '#4be3a8',
      theme: 'light',
      visible: true,
    });
    expect(init.transfer).toEqual([offscreens[0]]);
    expect((offscreens[0] as { from: Element }).from).toBe(container.querySelector('canvas'));
    expect(w.last('look')).toEqual({ kind: 'look', accent: '#4be3a8', theme: 'light' });
    expect(w.last('motion')).toEqual({ kind: 'motion', minGapMs: 0 });
    // the ribbon fills its positioned parent
    const fill = container.firstElementChild as HTMLElement;
    expect(fill.style.position).toBe('absolute');
    expect(fill.style.inset).toMatch(/^0(px)?$/);
  });

  it('waits for a box with a size before handing the canvas over, then posts resizes', () => {
    box.w = 0;
    render(<Ribbon samples={samples()} accent="#7cc4ff" theme="dark" />);
    const w = worker();
    const ro = FakeResizeObserver.all[0]!;
    expect(w.posted).toEqual([]);
    act(() => ro.fire());
    expect(w.posted).toEqual([]);
    act(() => vi.advanceTimersByTime(5000)); // no timer runs before the hand-over
    expect(warn).not.toHaveBeenCalled();
    box.w = 640;
    act(() => ro.fire());
    expect(w.kinds()).toEqual(['init', 'look', 'motion', 'data']);
    expect(w.last('init')).toMatchObject({ w: 640, h: 106 });
    box.w = 700;
    act(() => ro.fire());
    expect(w.last('resize')).toEqual({ kind: 'resize', w: 700, h: 106, dpr: 2 });
    expect(offscreens).toHaveLength(1);
  });

  it('posts copies of the newest 760 samples at the hand-over and every 100 ms, only when a new sample arrived', () => {
    const s = samples(1000);
    render(<Ribbon samples={s} accent="#7cc4ff" theme="dark" />);
    const w = worker();
    act(() => w.answer({ kind: 'ready' }));
    const data = w.last('data')!;
    expect((data.down as number[]).length).toBe(760);
    expect((data.down as number[])[0]).toBe(240);
    expect((data.up as number[])[759]).toBe(1998);
    expect((data.times as number[])[759]).toBe(s.times[999]);
    expect(data.down).not.toBe(s.down);
    expect(data.intervalMs).toBe(250);
    expect(data.ageMs).toBeGreaterThanOrEqual(0);
    // the samples' clock at the post, which the worker draws on
    expect(data.now).toBe(performance.timeOrigin + performance.now());
    act(() => vi.advanceTimersByTime(600));
    expect(w.kinds().filter((k) => k === 'data')).toHaveLength(1);
    s.down.push(7);
    s.up.push(8);
    s.times.push(s.times[999]! + 250);
    s.lastPush = 5250;
    act(() => vi.advanceTimersByTime(100));
    expect(w.kinds().filter((k) => k === 'data')).toHaveLength(2);
    expect((w.last('data')!.down as number[]).at(-1)).toBe(7);
  });

  it('derives the times from lastPush and the interval when the ring has none', () => {
    const s = { down: [1, 2, 3], up: [4, 5, 6], lastPush: 8000, intervalMs: 250 } as unknown as Samples;
    render(<Ribbon samples={s} accent="#7cc4ff" theme="dark" />);
    act(() => vi.advanceTimersByTime(100));
    const t0 = performance.timeOrigin;
    expect(worker().last('data')!.times).toEqual([t0 + 7500, t0 + 7750, t0 + 8000]);
  });

  it('posts the look and the motion setting whenever the accent or theme changes', () => {
    const { rerender } = render(<Ribbon samples={samples()} accent="#7cc4ff" theme="dark" />);
    const w = worker();
    document.documentElement.dataset.motion = 'still';
    rerender(<Ribbon samples={samples()} accent="#ff8f7a" theme="dark" />);
    expect(w.kinds()).toEqual(['init', 'look', 'motion', 'data', 'look', 'motion']);
    expect(w.last('look')).toEqual({ kind: 'look', accent: '#ff8f7a', theme: 'dark' });
    expect(w.last('motion')).toEqual({ kind: 'motion', minGapMs: 1000 });
    rerender(<Ribbon samples={samples()} accent="#ff8f7a" theme="light" />);
    expect(w.last('look')).toEqual({ kind: 'look', accent: '#ff8f7a', theme: 'light' });
    expect(FakeWorker.all).toHaveLength(1); // the same worker throughout
  });

  it('tells the worker when the motion setting changes after mount, and only then', async () => {
    render(<Ribbon samples={samples()} accent="#7cc4ff" theme="dark" />);
    const w = worker();
    expect(w.last('motion')).toEqual({ kind: 'motion', minGapMs: 0 });
    // The main window learns of a remote session after the ribbon started.
    await act(async () => {
      document.documentElement.dataset.motion = 'still';
    });
    expect(w.kinds()).toEqual(['init', 'look', 'motion', 'data', 'motion']);
    expect(w.last('motion')).toEqual({ kind: 'motion', minGapMs: 1000 });
    // Setting the same value again, or another attribute, posts nothing.
    await act(async () => {
      document.documentElement.dataset.motion = 'still';
      document.documentElement.dataset.other = 'x';
    });
    expect(w.kinds()).toHaveLength(5);
    await act(async () => {
      delete document.documentElement.dataset.motion;
      delete document.documentElement.dataset.other;
    });
    expect(w.kinds()).toEqual(['init', 'look', 'motion', 'data', 'motion', 'motion']);
    expect(w.last('motion')).toEqual({ kind: 'motion', minGapMs: 0 });
  });

  it('a motion change before the hand-over reaches the worker with init', async () => {
    box.w = 0;
    render(<Ribbon samples={samples()} accent="#7cc4ff" theme="dark" />);
    const w = worker();
    await act(async () => {
      document.documentElement.dataset.motion = 'still';
    });
    expect(w.posted).toEqual([]);
    box.w = 640;
    act(() => FakeResizeObserver.all[0]!.fire());
    expect(w.kinds()).toEqual(['init', 'look', 'motion', 'data']);
    expect(w.last('motion')).toEqual({ kind: 'motion', minGapMs: 1000 });
  });

  it('keeps the worker once it painted in time', () => {
    const { container } = render(<Ribbon samples={samples()} accent="#7cc4ff" theme="dark" />);
    act(() => vi.advanceTimersByTime(1400));
    act(() => worker().answer({ kind: 'ready' }));
    act(() => vi.advanceTimersByTime(5000));
    expect(warn).not.toHaveBeenCalled();
    expect(worker().terminated).toBe(false);
    expect(container.querySelectorAll('canvas')).toHaveLength(1);
  });

  it('counts the wait for the first paint only while the page is visible', () => {
    let visibility: DocumentVisibilityState = 'hidden';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    const { container } = render(<Ribbon samples={samples()} accent="#7cc4ff" theme="dark" />);
    act(() => vi.advanceTimersByTime(60_000));
    expect(warn).not.toHaveBeenCalled();
    visibility = 'visible';
    act(() => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    act(() => vi.advanceTimersByTime(1499));
    expect(warn).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(warn).toHaveBeenCalledWith('[ribbon] worker never painted; falling back to the main thread');
    expect(worker().terminated).toBe(true);
    expect(container.querySelectorAll('canvas')).toHaveLength(1);
  });

  it('keeps a worker that paints once a hidden page is shown', () => {
    let visibility: DocumentVisibilityState = 'hidden';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    render(<Ribbon samples={samples()} accent="#7cc4ff" theme="dark" />);
    act(() => vi.advanceTimersByTime(10_000));
    visibility = 'visible';
    act(() => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    act(() => worker().answer({ kind: 'ready' }));
    act(() => vi.advanceTimersByTime(5000));
    expect(warn).not.toHaveBeenCalled();
    expect(worker().terminated).toBe(false);
  });

  it('stops posting while the page is hidden and, shown again, hands over the ring at once', () => {
    let visibility: DocumentVisibilityState = 'visible';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    const s = samples(1000);
    render(<Ribbon samples={s} accent="#7cc4ff" theme="dark" />);
    const w = worker();
    act(() => w.answer({ kind: 'ready' }));
    const flip = (to: DocumentVisibilityState) => {
      visibility = to;
      act(() => {
        document.dispatchEvent(new Event('visibilitychange'));
      });
    };
    flip('hidden');
    expect(w.last('visibility')).toEqual({ kind: 'visibility', visible: false });
    const count = w.posted.length;
    // samples keep arriving (the poll goes on); none is posted while hidden
    for (let i = 0; i < 20; i++) {
      s.down.push(i);
      s.up.push(i);
      s.times.push(s.times.at(-1)! + 250);
      s.lastPush += 250;
      act(() => vi.advanceTimersByTime(250));
    }
    expect(w.posted).toHaveLength(count);
    flip('visible');
    expect(w.kinds().slice(count)).toEqual(['data', 'visibility']);
    expect((w.last('data')!.down as number[]).at(-1)).toBe(19);
    expect(w.last('visibility')).toEqual({ kind: 'visibility', visible: true });
    s.down.push(99);
    s.lastPush += 250;
    act(() => vi.advanceTimersByTime(100));
    expect((w.last('data')!.down as number[]).at(-1)).toBe(99);
  });

  it('hands over its canvas as hidden when the page starts hidden', () => {
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => 'hidden');
    render(<Ribbon samples={samples()} accent="#7cc4ff" theme="dark" />);
    const w = worker();
    expect(w.last('init')).toMatchObject({ visible: false });
    act(() => vi.advanceTimersByTime(1000));
    expect(w.kinds()).toEqual(['init', 'look', 'motion', 'data']);
  });

  it('stops cleanly on unmount', () => {
    const { unmount } = render(<Ribbon samples={samples()} accent="#7cc4ff" theme="dark" />);
    const w = worker();
    unmount();
    expect(w.terminated).toBe(true);
    expect(FakeResizeObserver.all[0]!.observed).toEqual([]);
    const count = w.posted.length;
    act(() => vi.advanceTimersByTime(3000));
    expect(w.posted).toHaveLength(count);
    expect(warn).not.toHaveBeenCalled();
  });
});

describe('Ribbon fallback to the main thread', () => {
  let ctx: ReturnType<typeof recordingContext>;
  beforeEach(() => {
    ctx = recordingContext();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
      () => ctx.ctx as unknown as CanvasRenderingContext2D,
    );
  });

  const paintsOnMainThread = () => {
    const before = ctx.of('arc').length;
    act(() => vi.advanceTimersByTime(500));
    return ctx.of('arc').length > before;
  };

  it.each([
    [
      'a worker that never paints',
      (w: FakeWorker) => act(() => vi.advanceTimersByTime(1500)) ?? w,
      ['[ribbon] worker never painted; falling back to the main thread'],
    ],
    [
      'a worker that fails to load or run',
      (w: FakeWorker) =>
        act(() => w.onerror?.(new ErrorEvent('error', { message: 'SyntaxError: bad module', cancelable: true }))),
      ['[ribbon] worker failed, falling back to the main thread:', 'SyntaxError: bad module'],
    ],
  ] as Array<[string, (w: FakeWorker) => unknown, unknown[]]>)(
    '%s ends on the main thread for good',
    (_n, act_, message) => {
      const { container, rerender } = render(<Ribbon samples={samples()} accent="#7cc4ff" theme="dark" />);
      const w = worker();
      expect(paintsOnMainThread()).toBe(false);
      act_(w);
      expect(warn).toHaveBeenCalledTimes(1);
      expect(warn).toHaveBeenCalledWith(...message);
      expect(w.terminated).toBe(true);
      expect(container.querySelectorAll('canvas')).toHaveLength(1);
      expect(paintsOnMainThread()).toBe(true);
      // a late "ready" or a new look does not bring the worker back
      act(() => w.answer({ kind: 'ready' }));
      rerender(<Ribbon samples={samples()} accent="#b6e35c" theme="dark" />);
      expect(FakeWorker.all).toHaveLength(1);
      expect(paintsOnMainThread()).toBe(true);
      expect(ctx.sets('strokeStyle')).toContain('#b6e35c');
    },
  );

  it('paints on the main thread when the worker cannot be started', () => {
    FakeWorker.failNext = true;
    render(<Ribbon samples={samples()} accent="#7cc4ff" theme="dark" />);
    expect(warn).toHaveBeenCalledWith(
      '[ribbon] worker failed, falling back to the main thread:',
      'module workers are off',
    );
    expect(paintsOnMainThread()).toBe(true);
  });

  it('paints on the main thread where canvases cannot be handed over', () => {
    // @ts-expect-error removing what the platform lacks
    delete HTMLCanvasElement.prototype.transferControlToOffscreen;
    render(<Ribbon samples={samples()} accent="#7cc4ff" theme="dark" />);
    expect(FakeWorker.all).toHaveLength(0);
    expect(warn).not.toHaveBeenCalled();
    expect(paintsOnMainThread()).toBe(true);
  });

  it('falls back when a strict-mode second start-up finds the canvas already handed over', () => {
    render(
      <StrictMode>
        <Ribbon samples={samples()} accent="#7cc4ff" theme="dark" />
      </StrictMode>,
    );
    expect(offscreens).toHaveLength(1);
    expect(FakeWorker.all.every((w) => w.terminated)).toBe(true);
    expect(paintsOnMainThread()).toBe(true);
  });

  it('asks for no frames and runs no timer while the page is hidden, and paints at once when shown', () => {
    let visibility: DocumentVisibilityState = 'visible';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    delete (HTMLCanvasElement.prototype as Partial<HTMLCanvasElement>).transferControlToOffscreen;
    const raf = vi.spyOn(window, 'requestAnimationFrame');
    const s = samples(3);
    const now = performance.timeOrigin + performance.now();
    s.times = [now - 91000, now - 1000];
    s.down = [0, 10_000];
    s.up = [0, 0];
    render(<Ribbon samples={s} accent="#7cc4ff" theme="dark" />);
    expect(paintsOnMainThread()).toBe(true);
    visibility = 'hidden';
    act(() => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    const frames = raf.mock.calls.length;
    expect(paintsOnMainThread()).toBe(false);
    act(() => vi.advanceTimersByTime(10_000));
    expect(raf.mock.calls.length).toBe(frames);
    expect(vi.getTimerCount()).toBe(0);
    const before = ctx.of('arc').length;
    visibility = 'visible';
    act(() => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    expect(ctx.of('arc').length).toBeGreaterThan(before); // at once, before any frame or timer
    expect(paintsOnMainThread()).toBe(true);
  });

  it('draws the current samples with the page clock', () => {
    const s = samples(3);
    const now = performance.timeOrigin + performance.now();
    s.times = [now - 91000, now - 1000];
    s.down = [0, 10_000];
    s.up = [0, 0];
    delete (HTMLCanvasElement.prototype as Partial<HTMLCanvasElement>).transferControlToOffscreen;
    render(<Ribbon samples={s} accent="#7cc4ff" theme="dark" />);
    act(() => vi.advanceTimersByTime(300));
    const [x, y] = ctx.of('arc').at(-1)!.args as number[];
    expect(x).toBeGreaterThan(850);
    expect(x).toBeLessThanOrEqual(900);
    expect(100 - y!).toBeCloseTo((0.56 * 106) / 1.15, 6);
  });
});
