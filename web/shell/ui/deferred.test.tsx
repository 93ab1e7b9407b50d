import { act, cleanup, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { afterNextFrame, deferredPart } from './deferred';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** A part whose chunk arrives when the test says, counting its mounts. */
function controlledPart() {
  let arrive: () => void = () => {};
  const mounts = { count: 0 };
  function Part({ text }: { text: string }) {
    useEffect(() => {
      mounts.count++;
    }, []);
    return <p>{text}</p>;
  }
  const load = vi.fn(
    () =>
      new Promise<typeof Part>((resolve) => {
        arrive = () => resolve(Part);
      }),
  );
  return { part: deferredPart(load), load, mounts, arrive: () => arrive() };
}

describe('deferredPart', () => {
  it('drawn before its code is in: nothing in its place, then the part, mounted once and fetched once', async () => {
    const c = controlledPart();
    const view = render(<c.part text="one" />);
    expect(view.container.textContent).toBe('');
    void c.part.preload();
    await act(async () => c.arrive());
    expect(screen.getByText('one')).toBeTruthy();
    view.rerender(<c.part text="two" />);
    expect(screen.getByText('two')).toBeTruthy();
    expect(c.mounts.count).toBe(1);
    expect(c.load).toHaveBeenCalledTimes(1);
  });

  it('drawn after its code is in: the part at once, in the same render', async () => {
    const c = controlledPart();
    const loaded = c.part.preload();
    c.arrive();
    await loaded;
    render(<c.part text="now" />);
    expect(screen.getByText('now')).toBeTruthy();
    expect(c.load).toHaveBeenCalledTimes(1);
  });
});

describe('afterNextFrame', () => {
  it('runs once after the next frame, or at the latest time when no frame comes, and not after a cancel', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    const framed = vi.fn();
    afterNextFrame(framed, 1000);
    vi.advanceTimersToNextFrame();
    expect(framed).not.toHaveBeenCalled(); // after the frame's own callbacks, not inside them
    vi.advanceTimersByTime(1);
    vi.advanceTimersByTime(2000);
    expect(framed).toHaveBeenCalledTimes(1);

    const held = vi.fn();
    const rafs = vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0); // a hidden page: no frame
    afterNextFrame(held, 1000);
    vi.advanceTimersByTime(999);
    expect(held).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(held).toHaveBeenCalledTimes(1);
    rafs.mockRestore();

    const cancelled = vi.fn();
    afterNextFrame(cancelled, 1000)();
    vi.advanceTimersToNextFrame();
    vi.advanceTimersByTime(2000);
    expect(cancelled).not.toHaveBeenCalled();
  });
});
