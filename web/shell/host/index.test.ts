import { afterEach, describe, expect, it, vi } from 'vitest';

type Msg = { cmd: string; args: Record<string, unknown> };

function installBridge(answer: (m: Msg) => unknown) {
  const sent: Msg[] = [];
  (window as unknown as Record<string, unknown>).webkit = {
    messageHandlers: {
      ovra: {
        postMessage: (m: Msg) => {
          sent.push(m);
          // The host answers with the JSON text of the envelope.
          return Promise.resolve(JSON.stringify(answer(m)));
        },
      },
    },
  };
  (window as unknown as Record<string, unknown>).__ovraShell = { label: 'prompt' };
  return sent;
}

async function load() {
  vi.resetModules();
  return import('./index');
}

afterEach(() => {
  delete (window as unknown as Record<string, unknown>).webkit;
  delete (window as unknown as Record<string, unknown>).__ovraShell;
});

describe('outside the desktop shell', () => {
  it('reports no shell and rejects calls', async () => {
    const host = await load();
    expect(host.inDesktopShell).toBe(false);
    expect(host.currentWindowLabel()).toBe('');
    await expect(host.invoke('fw_call')).rejects.toBe('desktop shell not available');
  });
});

describe('inside the desktop shell', () => {
  it('resolves with the value and rejects with the bare error string', async () => {
    const sent = installBridge((m) => (m.cmd === 'good' ? { ok: { a: 1 } } : { err: 'Command bad not found' }));
    const host = await load();
    expect(host.inDesktopShell).toBe(true);
    expect(host.currentWindowLabel()).toBe('prompt');
    await expect(host.invoke('good', { x: 1 })).resolves.toEqual({ a: 1 });
    const err = await host.invoke('bad').catch((e: unknown) => e);
    expect(err).toBe('Command bad not found');
    const own = sent.filter((m) => !m.cmd.startsWith('plugin:'));
    expect(own).toEqual([
      { cmd: 'good', args: { x: 1 } },
      { cmd: 'bad', args: {} },
    ]);
  });

  it('delivers events only to handlers of that event, until unlistened', async () => {
    let id = 0;
    const sent = installBridge((m) => (m.cmd === 'plugin:event|listen' ? { ok: ++id } : { ok: null }));
    const host = await load();
    const got: unknown[] = [];
    const stop = await host.listen<{ n: number }>('prompt-payload', (e) => got.push(e.payload));
    await host.listen('other', () => got.push('wrong'));
    const shell = (window as unknown as { __ovraShell: { receive(e: string, p: unknown): void } }).__ovraShell;
    shell.receive('prompt-payload', { n: 1 });
    stop();
    shell.receive('prompt-payload', { n: 2 });
    expect(got).toEqual([{ n: 1 }]);
    expect(sent.map((m) => m.cmd)).toContain('plugin:event|unlisten');
    await host.emitTo('main', 'prompt-decision', { id: 'x' });
    expect(sent.at(-1)).toEqual({
      cmd: 'plugin:event|emit_to',
      args: { target: 'main', event: 'prompt-decision', payload: { id: 'x' } },
    });
  });

  it('replaces the notification constructor with the host notification', async () => {
    const sent = installBridge((m) => ({ ok: m.cmd === 'plugin:notification|is_permission_granted' ? true : null }));
    await load();
    await Promise.resolve();
    new window.Notification('Alarm', { body: 'Wake up' });
    const notify = sent.find((m) => m.cmd === 'plugin:notification|notify');
    expect(notify?.args).toEqual({ options: { body: 'Wake up', title: 'Alarm' } });
    expect(window.Notification.permission).toBe('granted');
  });

  it('drags and toggles maximise from elements carrying the drag attribute only', async () => {
    const sent = installBridge(() => ({ ok: null }));
    const host = await load();
    document.body.innerHTML = `<header ${host.DRAG_REGION_ATTRIBUTE}><button>Close</button></header>`;
    const header = document.querySelector('header')!;
    header.querySelector('button')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    header.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 2, detail: 1 }));
    expect(sent.filter((m) => m.cmd === 'plugin:window|start_dragging')).toHaveLength(0);
    header.dispatchEvent(
      new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1, screenX: 10, screenY: 10 }),
    );
    header.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, buttons: 1, screenX: 20, screenY: 10 }));
    header.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, button: 0, detail: 2 }));
    expect(sent.map((m) => m.cmd)).toEqual(
      expect.arrayContaining(['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize']),
    );
  });

  it('drags from anywhere on a drag surface except its controls, only once the pointer moves, and never maximises from it', async () => {
    const sent = installBridge(() => ({ ok: null }));
    const host = await load();
    document.body.innerHTML = `<div ${host.DRAG_SURFACE_ATTRIBUTE}><p><span id="text">Lumen</span></p>
      <div role="button" id="allow"><b id="label">Allow</b></div><button id="close">×</button><a href="#" id="link">x</a></div>`;
    const fire = (id: string, type: string, init: MouseEventInit) =>
      document.getElementById(id)!.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, ...init }));
    const drag = (id: string, dx: number) => {
      fire(id, 'mousedown', { button: 0, detail: 1, screenX: 100, screenY: 100 });
      fire(id, 'mousemove', { buttons: 1, screenX: 100 + dx, screenY: 100 });
      fire(id, 'mouseup', { button: 0 });
    };
    const drags = () => sent.filter((m) => m.cmd === 'plugin:window|start_dragging').length;
    for (const id of ['allow', 'label', 'close', 'link']) drag(id, 30);
    expect(drags()).toBe(0);
    // A click, or a move of a pixel or two, is not a drag.
    drag('text', 0);
    drag('text', 2);
    fire('text', 'mousedown', { button: 0, detail: 1, screenX: 100, screenY: 100 });
    fire('text', 'mousemove', { buttons: 0, screenX: 140, screenY: 100 });
    expect(drags()).toBe(0);
    drag('text', 30);
    expect(drags()).toBe(1);
    fire('text', 'dblclick', { button: 0, detail: 2 });
    expect(sent.map((m) => m.cmd)).not.toContain('plugin:window|internal_toggle_maximize');
  });
});
