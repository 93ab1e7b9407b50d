import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlVisibility } from '../test-support/visibility';
import { everyWhileShown } from './shown';

const page = controlVisibility();

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  page.reset();
});

describe('everyWhileShown', () => {
  it('runs every period while shown, not at all while hidden, and once at once when shown again', () => {
    const fn = vi.fn();
    const stop = everyWhileShown(fn, 1000);
    expect(fn).not.toHaveBeenCalled(); // the caller makes its own first call
    vi.advanceTimersByTime(3000);
    expect(fn).toHaveBeenCalledTimes(3);

    page.setVisible(false);
    vi.advanceTimersByTime(10_000);
    expect(fn).toHaveBeenCalledTimes(3);

    page.setVisible(true);
    expect(fn).toHaveBeenCalledTimes(4);
    vi.advanceTimersByTime(999);
    expect(fn).toHaveBeenCalledTimes(4);
    vi.advanceTimersByTime(1);
    expect(fn).toHaveBeenCalledTimes(5);

    stop();
    page.setVisible(false);
    page.setVisible(true);
    vi.advanceTimersByTime(5000);
    expect(fn).toHaveBeenCalledTimes(5);
  });

  it('started while hidden waits for the page to be shown; a second "shown" event starts no second timer', () => {
    page.setVisible(false);
    const fn = vi.fn();
    const stop = everyWhileShown(fn, 1000);
    vi.advanceTimersByTime(5000);
    expect(fn).not.toHaveBeenCalled();
    page.setVisible(true);
    page.setVisible(true);
    expect(fn).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(2000);
    expect(fn).toHaveBeenCalledTimes(3);
    stop();
  });
});
