// Theme and accent (CSS variables of the document root), colour arithmetic on
// hex colours, the shared Button, and the canvas helpers of the live painters.

import { useEffect, type CSSProperties, type MouseEvent, type ReactNode, type RefObject } from 'react';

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

export function fitCanvas(canvas: HTMLCanvasElement): { ctx: CanvasRenderingContext2D; w: number; h: number } | null {
  const ratio = Math.min(2, window.devicePixelRatio || 1);
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  const pw = Math.round(w * ratio);
  const ph = Math.round(h * ratio);
  if (canvas.width !== pw || canvas.height !== ph) {
    canvas.width = pw;
    canvas.height = ph;
  }
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, w, h);
  return { ctx, w, h };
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

const stillFrameMs = 125;
const backstopIntervalMs = 240;
const backstopStaleMs = 200;

/** The document root's motion setting: true while its `data-motion` is "still". */
export function motionStill(): boolean {
  return document.documentElement.dataset.motion === 'still';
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

export function useCanvasLoop(
  ref: RefObject<HTMLCanvasElement | null>,
  paint: (canvas: HTMLCanvasElement) => void,
): void {
  useEffect(() => {
    let still = motionStill();
    const stopWatching = watchMotion(() => {
      still = motionStill();
    });
    let last = 0;
    let frame = 0;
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
    const onFrame = () => {
      frame = requestAnimationFrame(onFrame);
      if (still && performance.now() - last < stillFrameMs) return;
      draw();
    };
    frame = requestAnimationFrame(onFrame);
    const backstop = setInterval(() => {
      if (performance.now() - last > backstopStaleMs) draw();
    }, backstopIntervalMs);
    return () => {
      stopWatching();
      cancelAnimationFrame(frame);
      clearInterval(backstop);
    };
  }, [ref, paint]);
}
