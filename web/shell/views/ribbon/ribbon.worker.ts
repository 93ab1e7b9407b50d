// Module worker that paints the live traffic ribbon off the page's main thread.
import { createRibbonWorker } from './ribbonWorkerCore';

// The parts of the dedicated worker scope used here (the page's type library is DOM's).
interface WorkerScope {
  postMessage(message: unknown): void;
  requestAnimationFrame?: (cb: (t: number) => void) => number;
  setInterval(cb: () => void, ms: number): number;
  clearInterval(id: number): void;
  onmessage: ((e: MessageEvent) => void) | null;
}

const scope = self as unknown as WorkerScope;
const raf = scope.requestAnimationFrame;

const painter = createRibbonWorker({
  postMessage: (m) => scope.postMessage(m),
  requestAnimationFrame: typeof raf === 'function' ? (cb) => raf.call(scope, cb) : undefined,
  setInterval: (cb, ms) => scope.setInterval(cb, ms),
  clearInterval: (id) => scope.clearInterval(id as number),
  makeCanvas: typeof OffscreenCanvas === 'function' ? (width, height) => new OffscreenCanvas(width, height) : undefined,
  now: () => performance.timeOrigin + performance.now(),
  monotonic: () => performance.now(),
});

scope.onmessage = (e: MessageEvent) => painter.handle(e.data);
