import { act } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installFakeHost, removeFakeHost } from './test-support/fakeHost';

// The roots that boot makes, unmounted after each test: a page left running (a card's
// timers, a poll) would otherwise render after the test environment is gone.
const roots = vi.hoisted(() => [] as { unmount(): void }[]);
vi.mock('react-dom/client', async (importOriginal) => {
  const real = await importOriginal<typeof import('react-dom/client')>();
  return {
    ...real,
    createRoot: (...args: Parameters<typeof real.createRoot>) => {
      const made = real.createRoot(...args);
      roots.push(made);
      return made;
    },
  };
});

async function bootPage() {
  vi.resetModules();
  const { boot, blockContextMenu } = await import('./boot');
  blockContextMenu();
  await act(async () => {
    await boot();
  });
}

let root: HTMLElement;
beforeEach(() => {
  sessionStorage.clear();
  localStorage.clear();
  history.replaceState(null, '', '/');
  document.body.innerHTML = '';
  root = document.createElement('div');
  root.id = 'root';
  document.body.append(root);
  removeFakeHost();
  vi.stubGlobal(
    'fetch',
    vi.fn(() => new Promise(() => {})),
  );
});
afterEach(() => {
  act(() => roots.splice(0).forEach((r) => r.unmount()));
  removeFakeHost();
  vi.unstubAllGlobals();
  document.documentElement.removeAttribute('style');
});

describe('boot and window modes', () => {
  it('prompt window with a payload: the prompt page, after the settings load', async () => {
    const host = installFakeHost('prompt');
    const order: string[] = [];
    host.commands.mockImplementation(async (cmd: string) => {
      order.push(cmd);
      if (cmd === 'prompt_payload') return '{"item":{"id":"p1"},"theme":"light","accent":"#b39cff"}';
      return null;
    });
    await bootPage();
    expect(root.querySelector('[data-view="prompt"]')).not.toBeNull();
    expect(root.querySelector('[data-view="main"]')).toBeNull();
    expect(order.at(-1)).toBe('prompt_payload');
    expect(order.filter((c) => c === 'store_get')).toHaveLength(16);
    expect(document.documentElement.style.getPropertyValue('--acc')).toBe('#b39cff');
  });

  it.each([
    ['prompt window without a payload', 'prompt', null],
    ['main window', 'main', '{"item":1}'],
  ])('%s: the main window', async (_l, label, payload) => {
    const host = installFakeHost(label);
    host.commands.mockImplementation(async (cmd: string) => (cmd === 'prompt_payload' ? payload : null));
    await bootPage();
    expect(root.querySelector('[data-view="main"]')).not.toBeNull();
    expect(host.commands.mock.calls.some(([c]) => c === 'prompt_payload')).toBe(label === 'prompt');
  });

  it('browser tab: the sign-in gate, settings from localStorage, no native command', async () => {
    localStorage.setItem('ovra.pwHistory', '["old"]');
    localStorage.setItem('ovra.retention', '"7d"');
    await bootPage();
    expect(root.textContent).toContain('Web access');
    expect(root.querySelector('[data-view="main"]')).toBeNull();
    expect(localStorage.getItem('ovra.pwHistory')).toBeNull();
    // the settings came from the page's own storage, not from a host
    const { getSetting } = await import('./host/store');
    expect(getSetting('ovra.retention', '30d')).toBe('7d');
  });

  it('cancels every context-menu request', async () => {
    await bootPage();
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    root.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
  });
});
