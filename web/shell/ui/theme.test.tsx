import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyTheme, Button, buttonColors, hexToRgba, mixHex, parseHex, smoothPath, useCanvasLoop } from './theme';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.documentElement.removeAttribute('style');
  delete document.documentElement.dataset.motion;
});

describe('colour arithmetic', () => {
  it('parses, mixes and writes rgba', () => {
    expect(parseHex('#abc')).toEqual(parseHex('#aabbcc'));
    expect(parseHex('7cc4ff')).toEqual([124, 196, 255]);
    expect(mixHex('#ABC', '#0a0c10', 0)).toBe('#aabbcc');
    expect(mixHex('#abc', '#0A0C10', 1)).toBe('#0a0c10');
    expect(hexToRgba('#7cc4ff', 0.13)).toBe('rgba(124,196,255,0.13)');
  });
});

describe('applyTheme', () => {
  it('sets the palette, the accent variables and the colour scheme', () => {
    applyTheme('light', '#7cc4ff');
    const s = document.documentElement.style;
    expect(s.getPropertyValue('--bg')).toBe('#f7f8f9');
    expect(s.getPropertyValue('--badDeep')).toBe('#b32b1d');
    expect(s.getPropertyValue('--acc')).toBe('#7cc4ff');
    expect(s.getPropertyValue('--accSoft')).toBe('rgba(124,196,255,0.13)');
    // Channel-wise midpoint of #7cc4ff and #0a0c10, halves rounded up.
    expect(s.getPropertyValue('--accText')).toBe('#436888');
    expect(s.getPropertyValue('--onAcc')).toBe('#0a1016');
    expect(s.colorScheme).toBe('light');
    applyTheme('dark', '#4be3a8');
    expect(s.getPropertyValue('--bg')).toBe('#0e1013');
    expect(s.getPropertyValue('--accText')).toBe('#4be3a8');
    expect(s.colorScheme).toBe('dark');
  });
});

describe('Button', () => {
  it.each(['accent', 'danger', 'ghost', 'quiet'])(
    'disabled %s ignores clicks, has no hover class and is left out of the tab order',
    (tone) => {
      const onClick = vi.fn();
      render(
        <Button tone={tone} disabled onClick={onClick}>
          Go
        </Button>,
      );
      const b = screen.getByRole('button', { name: 'Go' });
      fireEvent.click(b);
      expect(onClick).not.toHaveBeenCalled();
      expect(b.getAttribute('aria-disabled')).toBe('true');
      // a disabled native button is skipped by Tab and gets no keyboard presses
      expect((b as HTMLButtonElement).disabled).toBe(true);
      expect(b.className).toBe('ovra-button');
      expect(b.style.opacity).toBe('0.55');
      expect(b.style.cursor).toBe('default');
    },
  );

  it('enabled: clicks, hover class per tone, sizes, and the caller style wins', () => {
    const onClick = vi.fn();
    render(
      <>
        <Button tone="accent" onClick={onClick}>
          A
        </Button>
        <Button small style={{ padding: '1px' }}>
          B
        </Button>
      </>,
    );
    const a = screen.getByRole('button', { name: 'A' });
    const b = screen.getByRole('button', { name: 'B' });
    fireEvent.click(a);
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(a.className).toBe('ovra-button hov-bright15');
    expect(b.className).toBe('ovra-button hov-tx-bg');
    // a native button of type "button": in the tab order, pressed by Enter and Space, never a form submit
    expect([a.tagName, (a as HTMLButtonElement).type, a.tabIndex]).toEqual(['BUTTON', 'button', 0]);
    expect([a.style.minHeight, a.style.fontWeight, a.style.borderRadius]).toEqual(['36px', '600', '11px']);
    expect([b.style.minHeight, b.style.fontSize, b.style.padding]).toEqual(['30px', '11.5px', '1px']);
    expect(buttonColors('other', false)).toEqual(buttonColors('quiet', false));
  });
});

/** A canvas painted by `useCanvasLoop` 300 px wide, on fake frame, interval and timeout timers. */
function renderPainter(paint: () => void) {
  vi.useFakeTimers({
    toFake: [
      'requestAnimationFrame',
      'cancelAnimationFrame',
      'setInterval',
      'clearInterval',
      'setTimeout',
      'clearTimeout',
      'performance',
    ],
  });
  function Painter() {
    const ref = useRef<HTMLCanvasElement>(null);
    useCanvasLoop(ref, paint);
    return <canvas ref={ref} />;
  }
  vi.spyOn(HTMLCanvasElement.prototype, 'clientWidth', 'get').mockReturnValue(300);
  return render(<Painter />);
}

describe('canvas helpers', () => {
  it('smoothPath curves through midpoints and ends at the last point', () => {
    const calls: unknown[] = [];
    const ctx = {
      moveTo: (...a: number[]) => calls.push(['M', ...a]),
      quadraticCurveTo: (...a: number[]) => calls.push(['Q', ...a]),
      lineTo: (...a: number[]) => calls.push(['L', ...a]),
    } as unknown as CanvasRenderingContext2D;
    smoothPath(ctx, [
      [0, 0],
      [10, 10],
      [20, 0],
    ]);
    expect(calls).toEqual([
      ['M', 0, 0],
      ['Q', 0, 0, 5, 5],
      ['Q', 10, 10, 15, 5],
      ['L', 20, 0],
    ]);
  });

  it('with data-motion "still" paints about once a second, and takes no frame it does not paint', () => {
    document.documentElement.dataset.motion = 'still';
    const paint = vi.fn();
    const view = renderPainter(paint);
    const raf = vi.spyOn(window, 'requestAnimationFrame');
    // neither the frames nor the timer backstop paint faster than the gap
    act(() => vi.advanceTimersByTime(5000));
    expect(paint.mock.calls.length).toBeGreaterThanOrEqual(4);
    expect(paint.mock.calls.length).toBeLessThanOrEqual(6);
    // between paints the loop sleeps: a frame or two asked for per paint, not sixty a second
    expect(raf.mock.calls.length).toBeLessThanOrEqual(2 * paint.mock.calls.length + 1);
    raf.mockRestore();
    view.unmount();
    const n = paint.mock.calls.length;
    act(() => vi.advanceTimersByTime(1000));
    expect(paint.mock.calls.length).toBe(n);
  });

  it('follows a change of data-motion made after mount, both ways', async () => {
    const paint = vi.fn();
    renderPainter(paint);
    const paintsInOneSecond = () => {
      const before = paint.mock.calls.length;
      act(() => vi.advanceTimersByTime(1000));
      return paint.mock.calls.length - before;
    };
    expect(paintsInOneSecond()).toBeGreaterThan(40); // every frame
    // The main window sets "still" once its remote-session question is answered.
    await act(async () => {
      document.documentElement.dataset.motion = 'still';
    });
    const still = paintsInOneSecond() + paintsInOneSecond() + paintsInOneSecond();
    expect(still).toBeGreaterThanOrEqual(2);
    expect(still).toBeLessThanOrEqual(4);
    await act(async () => {
      delete document.documentElement.dataset.motion;
    });
    expect(paintsInOneSecond()).toBeGreaterThan(40);
  });
});
