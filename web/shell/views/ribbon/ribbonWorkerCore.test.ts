import { beforeEach, describe, expect, it } from 'vitest';
import { createRibbonWorker } from './ribbonWorkerCore';
import type { RibbonOutMessage, RibbonWorkerScope } from './ribbonWorkerCore';
import { recordingContext } from '../../test-support/ribbonFixture';
import type { RecordingContext } from '../../test-support/ribbonFixture';

/** A worker scope with hand-driven animation frames and clocks. */
function fakeScope(withFrames = true) {
  const posted: RibbonOutMessage[] = [];
  let frames: Array<(t: number) => void> = [];
  const intervals: Array<{ cb: () => void; ms: number; cleared?: boolean }> = [];
  const clock = { epoch: 1_767_000_000_000, mono: 0 };
  const scope: RibbonWorkerScope = {
    postMessage: (m) => posted.push(m),
    requestAnimationFrame: withFrames
      ? (cb) => {
          frames.push(cb);
          return frames.length;
        }
      : undefined,
    setInterval: (cb, ms) => intervals.push({ cb, ms }) - 1,
    clearInterval: (id) => {
      intervals[id as number]!.cleared = true;
    },
    now: () => clock.epoch,
    monotonic: () => clock.mono,
  };
  const frame = (ms = 16) => {
    clock.mono += ms;
    clock.epoch += ms;
    const due = frames;
    frames = [];
    for (const cb of due) cb(clock.mono);
  };
  return { scope, posted, frame, intervals, clock, pendingFrames: () => frames.length };
}

function fakeCanvas(rec: RecordingContext) {
  return { width: 300, height: 150, getContext: () => rec.ctx } as unknown as OffscreenCanvas;
}

/** Samples whose newest one is at the right edge now: the picture moves on every frame. */
const live = (f: ReturnType<typeof fakeScope>) => ({
  kind: 'data',
  down: [0, 5000],
  up: [0, 900],
  times: [f.clock.epoch - 91_000, f.clock.epoch - 1000],
  ageMs: 0,
  intervalMs: 250,
});

const init = (canvas: OffscreenCanvas, w = 800, h = 106, dpr = 2) => ({
  kind: 'init',
  canvas,
  w,
  h,
  dpr,
  accent: '#b39cff',
  theme: 'light',
});

describe('ribbon worker painter', () => {
  let rec: RecordingContext;
  beforeEach(() => {
    rec = recordingContext();
  });

  it('adopts the canvas at its device size, paints each frame scaled by the ratio and says ready once', () => {
    const f = fakeScope();
    const w = createRibbonWorker(f.scope);
    const canvas = fakeCanvas(rec);
    w.handle(init(canvas, 800.4, 106, 1.5));
    w.handle(live(f));
    expect([canvas.width, canvas.height]).toEqual([1201, 159]);
    expect(f.posted).toEqual([]);
    f.frame();
    f.frame();
    f.frame();
    expect(rec.of('clearRect')).toHaveLength(3);
    expect(rec.of('setTransform')[0]!.args).toEqual([1.5, 0, 0, 1.5, 0, 0]);
    expect(rec.of('clearRect')[0]!.args).toEqual([0, 0, 800.4, 106]);
    expect(f.posted).toEqual([{ kind: 'ready' }]);
    expect(f.pendingFrames()).toBe(1);
  });

  it('does not paint until the canvas has a non-zero size, and keeps at least one device pixel', () => {
    const f = fakeScope();
    const w = createRibbonWorker(f.scope);
    const canvas = fakeCanvas(rec);
    w.handle(init(canvas, 0, 0, 2));
    expect([canvas.width, canvas.height]).toEqual([1, 1]);
    f.frame();
    expect(rec.of('clearRect')).toHaveLength(0);
    expect(f.posted).toEqual([]);
    w.handle({ kind: 'resize', w: 640, h: 106, dpr: 1 });
    expect([canvas.width, canvas.height]).toEqual([640, 106]);
    f.frame();
    expect(rec.of('clearRect')).toHaveLength(1);
    expect(f.posted).toEqual([{ kind: 'ready' }]);
  });

  it('paints nothing before init, whatever else arrives', () => {
    const f = fakeScope();
    const w = createRibbonWorker(f.scope);
    w.handle({ kind: 'resize', w: 640, h: 106, dpr: 1 });
    w.handle({ kind: 'data', down: [1], up: [1], times: [1], ageMs: 0, intervalMs: 250 });
    w.handle({ kind: 'bogus' });
    w.handle(null);
    w.handle('text');
    w.paint();
    expect(f.pendingFrames()).toBe(0);
    expect(f.posted).toEqual([]);
  });

  it('changes colours on the next paint when the look changes, without a new canvas', () => {
    const f = fakeScope();
    const w = createRibbonWorker(f.scope);
    w.handle(init(fakeCanvas(rec)));
    f.frame();
    expect(rec.sets('strokeStyle')).toEqual(['#b39cff', 'rgba(91,100,110,.75)']);
    w.handle({ kind: 'look', accent: '#f0b45c', theme: 'dark' });
    f.frame();
    expect(rec.sets('strokeStyle').slice(2)).toEqual(['#f0b45c', 'rgba(152,161,171,.75)']);
  });

  it('draws the samples of the last "data" message', () => {
    const f = fakeScope();
    const w = createRibbonWorker(f.scope);
    w.handle(init(fakeCanvas(rec), 1000, 106, 1));
    const end = f.clock.epoch + 16 - 1000; // the right edge at the next frame
    w.handle({ kind: 'data', down: [0, 10_000], up: [0, 0], times: [end - 90000, end], ageMs: 3, intervalMs: 250 });
    f.frame();
    const [x, y] = rec.of('arc')[0]!.args as number[];
    expect(x).toBeCloseTo(1000, 6);
    expect(100 - y!).toBeCloseTo((0.56 * 106) / 1.15, 6);
  });

  it("draws on the page's clock, which the data messages carry, whatever the worker's own epoch clock says", () => {
    // A worker started after a suspend: its time origin put it an hour ahead of the page's clock.
    const f = fakeScope();
    f.clock.epoch += 3_600_000;
    const w = createRibbonWorker(f.scope);
    w.handle(init(fakeCanvas(rec), 1000, 106, 1));
    const page = 1_767_000_000_000;
    w.handle({
      kind: 'data',
      down: [0, 10_000],
      up: [0, 0],
      times: [page - 91_000, page - 1000],
      ageMs: 0,
      intervalMs: 250,
      now: page,
    });
    f.frame(); // 16 ms later on the page's clock too
    const [x, y] = rec.of('arc')[0]!.args as number[];
    // the newest sample, 16 ms old: at the right edge, at full height
    expect(x).toBeGreaterThan(990);
    expect(100 - y!).toBeGreaterThan(40);
    // and it runs on from the last message on its monotonic clock, wherever the page's was
    const later = page + 60_000;
    w.handle({
      kind: 'data',
      down: [0, 10_000],
      up: [0, 0],
      times: [later - 91_000, later - 1000],
      ageMs: 0,
      intervalMs: 250,
      now: later,
    });
    f.frame();
    f.frame();
    expect(100 - (rec.of('arc').at(-1)!.args[1] as number)).toBeGreaterThan(40);
  });

  it('spaces paints by the motion gap', () => {
    const f = fakeScope();
    const w = createRibbonWorker(f.scope);
    w.handle(init(fakeCanvas(rec)));
    w.handle(live(f));
    w.handle({ kind: 'motion', minGapMs: 125 });
    for (let i = 0; i < 60; i++) f.frame(1000 / 60); // one second of frames
    const paints = rec.of('clearRect').length;
    expect(paints).toBeGreaterThanOrEqual(7);
    expect(paints).toBeLessThanOrEqual(8);
    w.handle({ kind: 'motion', minGapMs: 0 });
    for (let i = 0; i < 60; i++) f.frame(1000 / 60);
    expect(rec.of('clearRect').length - paints).toBe(60);
  });

  it('paints on a 60 Hz timer where the worker has no animation frames', () => {
    const f = fakeScope(false);
    const w = createRibbonWorker(f.scope);
    w.handle(init(fakeCanvas(rec)));
    w.handle(init(fakeCanvas(rec))); // a second init never starts a second loop
    w.handle(live(f));
    expect(f.intervals).toHaveLength(1);
    expect(f.intervals[0]!.ms).toBeCloseTo(1000 / 60, 9);
    w.handle({ kind: 'motion', minGapMs: 125 });
    f.intervals[0]!.cb();
    f.clock.mono += 16;
    f.clock.epoch += 16;
    f.intervals[0]!.cb();
    expect(rec.of('clearRect')).toHaveLength(2);
  });

  it('stops painting and asks for no frames while the page is hidden, and repaints from the newest samples at once when shown', () => {
    const f = fakeScope();
    const w = createRibbonWorker(f.scope);
    w.handle(init(fakeCanvas(rec), 1000, 106, 1));
    w.handle(live(f));
    f.frame();
    expect(rec.of('clearRect')).toHaveLength(1);
    w.handle({ kind: 'visibility', visible: false });
    f.frame(); // the frame already asked for ends the loop
    expect(f.pendingFrames()).toBe(0);
    for (let i = 0; i < 30; i++) f.frame();
    expect(rec.of('clearRect')).toHaveLength(1);
    // shown again with new samples: painted before any frame, then every frame again
    const burst = { ...live(f), down: [0, 10_000] };
    w.handle(burst);
    w.handle({ kind: 'visibility', visible: true });
    expect(rec.of('clearRect')).toHaveLength(2);
    const [x, y] = rec.of('arc').at(-1)!.args as number[];
    expect(x).toBeCloseTo(1000, 6);
    expect(100 - y!).toBeCloseTo((0.56 * 106) / 1.15, 6);
    expect(f.pendingFrames()).toBe(1);
    f.frame();
    expect(rec.of('clearRect')).toHaveLength(3);
  });

  it('handed a canvas while hidden, paints nothing until the page is shown', () => {
    const f = fakeScope();
    const w = createRibbonWorker(f.scope);
    w.handle({ ...init(fakeCanvas(rec)), visible: false });
    w.handle(live(f));
    for (let i = 0; i < 10; i++) f.frame();
    expect(f.pendingFrames()).toBe(0);
    expect(rec.calls).toEqual([]);
    expect(f.posted).toEqual([]);
    w.handle({ kind: 'visibility', visible: true });
    expect(rec.of('clearRect')).toHaveLength(1);
    expect(f.posted).toEqual([{ kind: 'ready' }]);
  });

  it('clears its timer while hidden where it has no animation frames', () => {
    const f = fakeScope(false);
    const w = createRibbonWorker(f.scope);
    w.handle(init(fakeCanvas(rec)));
    w.handle({ kind: 'visibility', visible: false });
    expect(f.intervals.map((i) => !!i.cleared)).toEqual([true]);
    w.handle({ kind: 'visibility', visible: true });
    expect(f.intervals.map((i) => !!i.cleared)).toEqual([true, false]);
  });

  it('draws nothing for a frame whose picture would not change', () => {
    const f = fakeScope();
    const w = createRibbonWorker(f.scope);
    w.handle(init(fakeCanvas(rec), 1000, 106, 1));
    // no samples in the window: the flat line, the same on every frame
    for (let i = 0; i < 20; i++) f.frame();
    expect(rec.of('clearRect')).toHaveLength(1);
    expect(f.posted).toEqual([{ kind: 'ready' }]);
    // a new look, a new size: drawn once each
    w.handle({ kind: 'look', accent: '#f0b45c', theme: 'dark' });
    f.frame();
    f.frame();
    w.handle({ kind: 'resize', w: 900, h: 106, dpr: 1 });
    f.frame();
    f.frame();
    expect(rec.of('clearRect')).toHaveLength(3);
  });

  it('draws the glows into a quarter-resolution layer laid over the picture, without a full-resolution blur', () => {
    const f = fakeScope();
    const layer = recordingContext();
    const made: Array<[number, number]> = [];
    f.scope.makeCanvas = (lw, lh) => {
      made.push([lw, lh]);
      const c = { width: lw, height: lh, getContext: () => layer.ctx };
      (layer.ctx as unknown as { canvas: unknown }).canvas = c;
      return c;
    };
    const w = createRibbonWorker(f.scope);
    w.handle(init(fakeCanvas(rec), 1000, 106, 2));
    // the newest sample is newer than the plotted moment: its point lies past the right edge
    w.handle({
      ...live(f),
      down: [0, 5000, 8000],
      up: [0, 900, 900],
      times: [f.clock.epoch - 91_000, f.clock.epoch - 1000, f.clock.epoch + 900],
    });
    f.frame();
    f.frame();
    expect(made).toEqual([[501, 54]]); // one canvas, kept: 1000 x 106 CSS px at 2 x / 4
    expect(rec.sets('shadowBlur')).toEqual([]);
    // the line's glow is a wide faint stroke; only the head's is a shadow
    expect(layer.sets('shadowBlur')).toEqual([0, 3.5, 0, 3.5]);
    expect(layer.sets('strokeStyle').slice(0, 1)).toEqual(['rgba(179,156,255,0.075)']);
    expect(layer.sets('lineWidth').slice(0, 1)).toEqual([13]);
    expect(layer.sets('shadowColor').slice(0, 2)).toEqual(['transparent', '#b39cff']);
    const [, sx, sy, sw, sh, dx, dy, dw, dh] = rec.of('drawImage')[0]!.args as number[];
    expect([sx, sy, sw, sh, dx, dy, dw, dh]).toEqual([0, 0, 501, 54, 0, 0, 1002, 108]);
    // the line is drawn in the layer at its own place; the head lands outside the layer,
    // so that only its shadow shows
    const [lineScale, , , , lineShift] = layer.of('setTransform')[1]!.args as number[];
    expect([lineScale, lineShift]).toEqual([0.5, 0]);
    const [sc, , , , e] = layer.of('setTransform')[2]!.args as number[];
    expect(e! + (layer.sets('shadowOffsetX')[0] as number)).toBeCloseTo(0, 9);
    const lineXs = layer.of('quadraticCurveTo').flatMap((c) => [c.args[0] as number, c.args[2] as number]);
    expect(Math.max(...lineXs)).toBeGreaterThan(1000);
    for (const c of layer.of('arc')) expect(((c.args[0] as number) + 2.6) * sc! + e!).toBeLessThan(-20);
  });
});
