import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const icons = vi.hoisted(() => ({
  cache: new Map<string, string | null>(),
  fetch: vi.fn<(path: string) => Promise<string | null>>(),
}));
vi.mock('../host/native', () => ({
  cachedIcon: (p: string) => (icons.cache.has(p) ? icons.cache.get(p) : undefined),
  fetchAppIcon: (p: string) => icons.fetch(p),
}));

import { AppIcon, glyphColors, initialGlyph, nameHue } from './AppIcon';

describe('glyph', () => {
  it.each([
    ['7-Zip', '7'],
    ['édge', 'D'],
    ['---', '?'],
    ['', '?'],
    ['firefox', 'F'],
  ])('initialGlyph(%j) is %j', (name, glyph) => expect(initialGlyph(name)).toBe(glyph));

  it('hashes the UTF-16 code units into a hue', () => {
    expect(nameHue('')).toBe(0);
    expect(nameHue('A')).toBe(65);
    expect(nameHue('AB')).toBe((65 * 31 + 66) % 360);
    expect(nameHue('é')).toBe(233);
  });

  it('colours per theme', () => {
    const h = nameHue('Code');
    expect(glyphColors('Code', 'dark')).toEqual({
      glyph: 'C',
      iconBg: `hsl(${h} 58% 50% / .17)`,
      iconCol: `hsl(${h} 72% 74%)`,
    });
    expect(glyphColors('Code', 'light')).toEqual({
      glyph: 'C',
      iconBg: `hsl(${h} 58% 50% / .14)`,
      iconCol: `hsl(${h} 62% 32%)`,
    });
  });
});

describe('AppIcon', () => {
  beforeEach(() => {
    icons.cache.clear();
    icons.fetch.mockReset();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const props = { name: 'Firefox', theme: 'dark' as const, size: 28, radius: 8, fontSize: 13 };

  it('shows the initial, retries after 4, 8, 12 and 16 s, and stops after five fetches', async () => {
    icons.fetch.mockResolvedValue(null);
    const view = render(<AppIcon {...props} path={'C:\\ff.exe'} />);
    await act(async () => {});
    expect(view.container.textContent).toBe('F');
    expect(icons.fetch).toHaveBeenCalledTimes(1);
    for (const [wait, n] of [
      [3999, 1],
      [1, 2],
      [8000, 3],
      [12000, 4],
      [16000, 5],
      [60000, 5],
    ] as const) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(wait);
      });
      expect(icons.fetch).toHaveBeenCalledTimes(n);
    }
  });

  it('shows a fetched icon, and the initial again when the image fails to load', async () => {
    icons.fetch.mockResolvedValue('data:image/png;base64,AAAA');
    const view = render(<AppIcon {...props} path={'C:\\ff.exe'} blocked />);
    await act(async () => {});
    const img = view.container.querySelector('img')!;
    expect(img.getAttribute('src')).toBe('data:image/png;base64,AAAA');
    expect(img.getAttribute('alt')).toBe('');
    expect(img.getAttribute('draggable')).toBe('false');
    expect(img.style.opacity).toBe('0.45');
    await act(async () => {
      img.dispatchEvent(new Event('error'));
    });
    expect(view.container.querySelector('img')).toBeNull();
    expect(view.container.textContent).toBe('F');
    expect((view.container.firstChild as HTMLElement).style.color).toBe('var(--badDeep)');
  });

  it('starts from the cache and cancels a pending retry when the path changes or it unmounts', async () => {
    icons.cache.set('C:\\a.exe', 'data:image/png;base64,BBBB');
    icons.fetch.mockImplementation(async (p) => (p === 'C:\\a.exe' ? 'data:image/png;base64,BBBB' : null));
    const view = render(<AppIcon {...props} path={'C:\\a.exe'} />);
    expect(view.container.querySelector('img')).not.toBeNull();
    view.rerender(<AppIcon {...props} path={'C:\\b.exe'} />);
    await act(async () => {});
    expect(view.container.querySelector('img')).toBeNull();
    expect(icons.fetch).toHaveBeenLastCalledWith('C:\\b.exe');
    const calls = icons.fetch.mock.calls.length;
    view.unmount();
    await vi.advanceTimersByTimeAsync(60000);
    expect(icons.fetch.mock.calls.length).toBe(calls);
  });
});
