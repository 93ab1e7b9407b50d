import { afterEach, describe, expect, it, vi } from 'vitest';
import { drawFramesUntilContent } from './firstFrame';

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

function countFrames(): { count: () => number } {
  let n = 0;
  const real = window.requestAnimationFrame.bind(window);
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => {
    n++;
    return real(cb);
  });
  return { count: () => n };
}

describe('drawFramesUntilContent', () => {
  it('asks for frames while the root is empty, and none after the frame that finds content', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] });
    document.body.innerHTML = '<div id="root"></div>';
    const frames = countFrames();
    drawFramesUntilContent();
    for (let i = 0; i < 3; i++) vi.advanceTimersToNextFrame();
    expect(frames.count()).toBe(4);
    document.getElementById('root')!.append(document.createElement('main'));
    for (let i = 0; i < 5; i++) vi.advanceTimersToNextFrame();
    expect(frames.count()).toBe(4); // the next frame draws the content: none asked for after it
  });

  it('gives up after its frames when nothing is ever drawn, and on a stop', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] });
    document.body.innerHTML = '<div id="root"></div>';
    const frames = countFrames();
    drawFramesUntilContent('root', 10);
    for (let i = 0; i < 50; i++) vi.advanceTimersToNextFrame();
    expect(frames.count()).toBe(10);

    const stop = drawFramesUntilContent();
    stop();
    for (let i = 0; i < 5; i++) vi.advanceTimersToNextFrame();
    expect(frames.count()).toBe(11);
  });
});
