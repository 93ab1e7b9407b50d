// Theme and accent (CSS variables of the document root), colour arithmetic on
// hex colours, the shared Button, and the canvas helpers of the live painters.

import { useEffect, type CSSProperties, type MouseEvent, type ReactNode, type RefObject } from 'react';
import { pageCompositing } from '../host/lifecycle';

export type Theme = 'dark' | 'light';

export const themePalettes: Record<Theme, Record<string, string>> = {
  dark: {
    '--bg': '#0e1013',
    '--bg2': '#14171b',
    '--bg3': '#1b1f25',
    '--line': 'rgba(255,255,255,.07)',
    '--line2': 'rgba(255,255,255,.14)',
    '--tx': '#e9ebee',
    '--tx2': '#98a1ab',
    '--tx3': '#626b75',
    '--warnDeep': '#f0b45c',
    '--badDeep': '#ff6f61',
    '--rowHover': 'rgba(255,255,255,.04)',
  },
  light: {
    '--bg': '#f7f8f9',
    '--bg2': '#ffffff',
    '--bg3': '#eef0f3',
    '--line': 'rgba(12,16,22,.08)',
    '--line2': 'rgba(12,16,22,.16)',
    '--tx': '#14181d',
    '--tx2': '#5b646e',
    '--tx3': '#8b939c',
    '--warnDeep': '#8a5510',
    '--badDeep': '#b32b1d',
    '--rowHover': 'rgba(12,16,22,.035)',
  },
};

export const accentSwatches: ReadonlyArray<readonly [string, string]> = [
  ['#7cc4ff', 'Signal blue'],
  ['#4be3a8', 'Mint'],
  ['#b39cff', 'Iris'],
  ['#5ee0e0', 'Ice'],
  ['#f0b45c', 'Amber'],
  ['#ff8f7a', 'Ember'],
  ['#b6e35c', 'Lime'],
  ['#ff9ad5', 'Orchid'],
];

export const defaultAccent = '#7cc4ff';

export function parseHex(hex: string): [number, number, number] {
  let h = hex.startsWith('#') ? hex.slice(1) : hex;
  if (h.length === 3) h = [...h].map((c) => c + c).join('');
  const n = parseInt(h, 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function mixHex(a: string, b: string, t: number): string {
  const pa = parseHex(a);
  const pb = parseHex(b);
  return (
    '#' +
    pa
      .map((x, i) => {
        const v = Math.round(x + ((pb[i] ?? 0) - x) * t);
        return v.toString(16).padStart(2, '0');
      })
      .join('')
  );
}

export function hexToRgba(hex: string, alpha: number | string): string {
  const [r, g, b] = parseHex(hex);
  return `rgba(${r},${g},${b},${alpha})`;
}

export function applyTheme(theme: Theme, accent: string): void {
  const root = document.documentElement;
  for (const [name, value] of Object.entries(themePalettes[theme])) root.style.setProperty(name, value);
  root.style.setProperty('--acc', accent);
  root.style.setProperty('--accSoft', hexToRgba(accent, 0.13));
  root.style.setProperty('--accText', theme === 'dark' ? accent : mixHex(accent, '#0a0c10', 0.5));
  root.style.setProperty('--onAcc', '#0a1016');
  root.style.colorScheme = theme;
}

// -------------------------------------------------------------------- Button

export type ButtonTone = 'accent' | 'danger' | 'ghost' | 'quiet' | string;

/** A native button with the browser's own look taken off, for controls that draw themselves. */
export const resetButton: CSSProperties = {
  font: 'inherit',
  margin: 0,
  padding: 0,
  border: 'none',
  background: 'transparent',
};

export function buttonColors(tone: ButtonTone, disabled: boolean): { bg: string; fg: string; border: string } {
  if (disabled) return { bg: 'transparent', fg: 'var(--tx3)', border: '1px solid var(--line)' };
  switch (tone) {
    case 'accent':
      return { bg: 'var(--acc)', fg: 'var(--onAcc)', border: 'none' };
    case 'danger':
      return { bg: 'transparent', fg: 'var(--badDeep)', border: '1px solid var(--badDeep)' };
    case 'ghost':
      return { bg: 'transparent', fg: 'var(--tx3)', border: '1px solid transparent' };
    default:
      return { bg: 'transparent', fg: 'var(--tx2)', border: '1px solid var(--line)' };
  }
}

export interface ButtonProps {
  children?: ReactNode;
  onClick?: (e: MouseEvent<HTMLButtonElement>) => void;
  tone?: ButtonTone;
  title?: string;
  wide?: boolean;
  small?: boolean;
  disabled?: boolean;
  style?: CSSProperties;
}

/**
 * The shared button: a native button, so that Tab reaches it, Enter and Space press it
 * and a disabled one is skipped and ignores clicks. The focus ring ("ovra-button" in the
 * style sheet) shows only for keyboard focus.
 */
export function Button({ children, onClick, tone = 'quiet', title, wide, small, disabled, style }: ButtonProps) {
  const c = buttonColors(tone, !!disabled);
  const hover = disabled ? '' : tone === 'accent' ? ' hov-bright15' : ' hov-tx-bg';
  return (
    <button
      type="button"
      role="button"
      disabled={disabled}
      aria-disabled={disabled || undefined}
      title={title}
      className={'ovra-button' + hover}
      onClick={(e) => {
        if (!disabled) onClick?.(e);
      }}
      style={{
        display: wide ? 'flex' : 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        width: wide ? '100%' : undefined,
        minHeight: small ? 30 : 36,
        margin: 0,
        padding: small ? '0 12px' : '0 18px',
        borderRadius: small ? 9 : 11,
        fontSize: small ? 11.5 : 12.5,
        fontWeight: tone === 'accent' ? 600 : 400,
        whiteSpace: 'nowrap',
        lineHeight: 1,
        userSelect: 'none',
        background: c.bg,
        color: c.fg,
        border: c.border,
        opacity: disabled ? 0.55 : 1,
        cursor: disabled ? 'default' : 'pointer',
        transition: 'color .18s, background .18s, border-color .18s, filter .18s',
        ...style,
      }}
    >
      {children}
    </button>
  );
}

// ------------------------------------------------------------ canvas helpers

/**
 * Sizes a canvas to its box at the device ratio (at most 2), scales its context by that
 * ratio and, unless `clear` is false (a painter that repaints only what changed), clears
 * it. `resized` tells that the size changed, which cleared the canvas anyway.
 */
export function fitCanvas(
  canvas: HTMLCanvasElement,
  clear = true,
): { ctx: CanvasRenderingContext2D; w: number; h: number; ratio: number; resized: boolean } | null {
  const ratio = Math.min(2, window.devicePixelRatio || 1);
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  const pw = Math.round(w * ratio);
  const ph = Math.round(h * ratio);
  const resized = canvas.width !== pw || canvas.height !== ph;
  if (resized) {
    canvas.width = pw;
    canvas.height = ph;
  }
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  if (clear) ctx.clearRect(0, 0, w, h);
  return { ctx, w, h, ratio, resized };
}

export type Point = readonly [number, number];

export function smoothPath(ctx: CanvasRenderingContext2D, points: ReadonlyArray<Point>): void {
  const first = points[0];
  if (!first) return;
  ctx.moveTo(first[0], first[1]);
  for (let i = 0; i + 1 < points.length; i++) {
    const p = points[i]!;
    const q = points[i + 1]!;
    ctx.quadraticCurveTo(p[0], p[1], (p[0] + q[0]) / 2, (p[1] + q[1]) / 2);
  }
  const last = points[points.length - 1]!;
  ctx.lineTo(last[0], last[1]);
}

const loopEasing = { breathe: 'ease-in-out', ringpulse: 'ease-out' } as const;

/**
 * The CSS animation of a looping mark ("breathe", "ringpulse") lasting `seconds` a cycle.
 * With a compositor it runs smooth; without one each of its frames is a repaint of the
 * page in software, sixty a second, so the stepped form of the same curve is used instead
 * (its "…Steps" keyframes with step-end timing: a handful of changes a second).
 */
export function loopAnimation(name: keyof typeof loopEasing, seconds: number): string {
  return pageCompositing
    ? `${name} ${seconds}s ${loopEasing[name]} infinite`
    : `${name}Steps ${seconds}s step-end infinite`;
}

/**
 * Least time between canvas paints with stilled motion (a remote desktop session, where
 * every change of the screen is sent over the network): the live poll's interval, one
 * paint a second; each paint draws every sample that came in since the last. A paint is a
 * rendering pass of the page as well as the canvas's own drawing: four a second (one per
 * live sample) cost about two points of a core more without a compositor.
 */
const stillFrameMs = 1000;
/**
 * Least time between canvas paints where the page is drawn without a compositor: every
 * third frame of a 60 Hz display (20 paints a second), as each paint repaints the page in
 * software (a paint costs a few milliseconds of the engine's there, whatever it draws).
 */
export const softwareFrameMs = 50;
const backstopIntervalMs = 240;
/** A sleep between paints ends this much early, so that it wakes before the frame it wants. */
const frameSlackMs = 8;
/** The backstop paints a canvas whose last paint is older than this, or than the gap. */
const backstopStaleMs = 200;

/** The document root's motion setting: true while its `data-motion` is "still". */
export function motionStill(): boolean {
  return document.documentElement.dataset.motion === 'still';
}

/** Least time between two paints of a live canvas: the motion setting's, else the display's. */
export function paintGapMs(): number {
  if (motionStill()) return stillFrameMs;
  return pageCompositing ? 0 : softwareFrameMs;
}

/** True while the page is not shown (its window hidden in the tray or minimised). */
export function pageHidden(): boolean {
  return typeof document !== 'undefined' && document.visibilityState === 'hidden';
}

/**
 * Calls `onChange` after each change of the document root's `data-motion`
 * attribute. The main window sets it only once its remote-session question is
 * answered, usually after the painters started, so they follow it rather than
 * keep what they saw at mount. Returns the function that stops watching.
 */
export function watchMotion(onChange: () => void): () => void {
  if (typeof MutationObserver === 'undefined') return () => {};
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-motion'] });
  return () => observer.disconnect();
}

/** Calls `onChange` whenever the page is hidden or shown. Returns the function that stops watching. */
export function watchVisibility(onChange: () => void): () => void {
  document.addEventListener('visibilitychange', onChange);
  return () => document.removeEventListener('visibilitychange', onChange);
}

/**
 * Runs `paint` on animation frames, at most one per `paintGapMs`: with a gap the loop
 * sleeps on a timer until shortly before its next paint is due instead of taking every
 * frame (each frame taken is a rendering pass of the page). A timer backstop paints where
 * frames stall. While the page is hidden nothing runs: no frame is asked for and the timers
 * stop; when it is shown again `paint` runs at once and the loop resumes.
 */
export function useCanvasLoop(
  ref: RefObject<HTMLCanvasElement | null>,
  paint: (canvas: HTMLCanvasElement) => void,
): void {
  useEffect(() => {
    let gap = paintGapMs();
    let last = 0;
    let frame = 0;
    let sleep: ReturnType<typeof setTimeout> | undefined;
    let backstop: ReturnType<typeof setInterval> | undefined;
    let running = false;
    const draw = () => {
      const canvas = ref.current;
      if (!canvas || !canvas.clientWidth) return;
      last = performance.now();
      try {
        paint(canvas);
      } catch {
        // A failing paint must not stop the loop.
      }
    };
    // The next frame: at once without a gap, else after a sleep that ends one frame early.
    const next = () => {
      if (!running) return;
      const wait = gap > 0 ? gap - (performance.now() - last) - frameSlackMs : 0;
      if (wait > 0) {
        sleep = setTimeout(() => {
          sleep = undefined;
          if (running) frame = requestAnimationFrame(onFrame);
        }, wait);
      } else {
        frame = requestAnimationFrame(onFrame);
      }
    };
    const onFrame = () => {
      if (gap === 0 || performance.now() - last >= gap - frameSlackMs) draw();
      next();
    };
    const start = () => {
      if (running) return;
      running = true;
      next();
      backstop = setInterval(() => {
        if (performance.now() - last > Math.max(backstopStaleMs, gap)) draw();
      }, backstopIntervalMs);
    };
    const stop = () => {
      running = false;
      cancelAnimationFrame(frame);
      clearTimeout(sleep);
      sleep = undefined;
      clearInterval(backstop);
      backstop = undefined;
    };
    const stopWatching = watchMotion(() => {
      gap = paintGapMs();
      // a shorter gap takes effect at once, not after the sleep of the longer one
      if (running && sleep !== undefined) {
        clearTimeout(sleep);
        sleep = undefined;
        next();
      }
    });
    const stopVisibility = watchVisibility(() => {
      if (pageHidden()) {
        stop();
      } else {
        draw();
        start();
      }
    });
    if (!pageHidden()) start();
    return () => {
      stopWatching();
      stopVisibility();
      stop();
    };
  }, [ref, paint]);
}
