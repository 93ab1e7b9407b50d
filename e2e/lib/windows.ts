// Windows of the real host seen from outside, on the test's X display: the visible
// windows of a process by title (xdotool) and their rectangles (xwininfo), the window
// with the keyboard focus, the stacking order, and a real click (xdotool) at the centre
// of an element of a page driven through WebDriver.
import type { Desktop, WebDriver } from './host.js';

export const promptTitle = 'Ovra — connection request';

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export async function visibleWindows(desktop: Desktop, pid: number, title: string): Promise<string[]> {
  const r = await desktop.run('xdotool', [
    'search',
    '--all',
    '--onlyvisible',
    '--pid',
    String(pid),
    '--name',
    `^${title}$`,
  ]);
  return r.out.trim().split('\n').filter(Boolean);
}

export async function rectOf(desktop: Desktop, id: string): Promise<Rect> {
  const r = await desktop.run('xwininfo', ['-id', id]);
  const num = (label: string) => Number(r.out.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
  };
}

/** The client window that has the keyboard focus, as a decimal id (xdotool's form). */
export async function focusedWindow(desktop: Desktop): Promise<string> {
  return (await desktop.run('xdotool', ['getwindowfocus'])).out.trim();
}

/** The managed windows from bottom to top, as decimal ids (the window manager's _NET_CLIENT_LIST_STACKING). */
export async function stackingOrder(desktop: Desktop): Promise<string[]> {
  const out = (await desktop.run('xprop', ['-root', '_NET_CLIENT_LIST_STACKING'])).out;
  return [...out.matchAll(/0x[0-9a-f]+/gi)].map((m) => String(parseInt(m[0], 16)));
}

/** The centre of the element under `css` in the current WebDriver window, in that window's coordinates. */
export async function centreOf(wd: WebDriver, css: string): Promise<{ x: number; y: number }> {
  const script = `const el = document.querySelector(arguments[0]);
     if (!el) return null;
     const r = el.getBoundingClientRect();
     return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`;
  // WebKitWebDriver now and then fails a script ("Could not parse script result"): ask again.
  const at = await wd
    .execute<{ x: number; y: number } | null>(script, [css])
    .catch(() => wd.execute<{ x: number; y: number } | null>(script, [css]));
  if (!at) throw new Error(`nothing matches ${css}`);
  return at;
}

/** Moves the real pointer to the centre of the element under `css` in the window `id`. */
export async function pointAt(desktop: Desktop, wd: WebDriver, id: string, css: string): Promise<void> {
  const at = await centreOf(wd, css);
  const r = await rectOf(desktop, id);
  await desktop.run('xdotool', ['mousemove', '--sync', String(Math.round(r.x + at.x)), String(Math.round(r.y + at.y))]);
}
