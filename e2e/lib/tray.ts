// A small tray host for tests: finds the host's StatusNotifierItem on the test's
// session bus and talks to it as a desktop's tray would, with `gdbus`: reads the
// item's properties, sends Activate (a left click) and menu events over dbusmenu.
import type { Desktop } from './host.js';
import { sleep } from './host.js';

export interface MenuItem {
  id: number;
  label: string;
}

export class TrayHost {
  constructor(
    private desktop: Desktop,
    readonly busName: string,
  ) {}

  /** Waits for the item of process `pid` ("org.kde.StatusNotifierItem-PID-N"). */
  static async find(desktop: Desktop, pid: number, ms = 15000): Promise<TrayHost> {
    const until = Date.now() + ms;
    for (;;) {
      const r = await gdbus(desktop, [
        '--dest',
        'org.freedesktop.DBus',
        '--object-path',
        '/org/freedesktop/DBus',
        '--method',
        'org.freedesktop.DBus.ListNames',
      ]);
      const name = r.match(new RegExp(`org\\.kde\\.StatusNotifierItem-${pid}-\\d+`))?.[0];
      if (name) return new TrayHost(desktop, name);
      if (Date.now() > until) throw new Error(`no tray item of process ${pid}`);
      await sleep(100);
    }
  }

  async property(name: string): Promise<string> {
    return gdbus(this.desktop, [
      '--dest',
      this.busName,
      '--object-path',
      '/StatusNotifierItem',
      '--method',
      'org.freedesktop.DBus.Properties.Get',
      'org.kde.StatusNotifierItem',
      name,
    ]);
  }

  /** A left click as the tray reports it. */
  async activate(): Promise<void> {
    await this.click('Activate');
  }

  /** Activate (left), SecondaryActivate (middle) or ContextMenu (right), at a point. */
  async click(method: 'Activate' | 'SecondaryActivate' | 'ContextMenu'): Promise<void> {
    await gdbus(this.desktop, [
      '--dest',
      this.busName,
      '--object-path',
      '/StatusNotifierItem',
      '--method',
      `org.kde.StatusNotifierItem.${method}`,
      '--',
      '10',
      '10',
    ]);
  }

  async menu(): Promise<MenuItem[]> {
    const menuPath = (await this.property('Menu')).match(/objectpath '([^']+)'/)?.[1] ?? '';
    const layout = await gdbus(this.desktop, [
      '--dest',
      this.busName,
      '--object-path',
      menuPath,
      '--method',
      'com.canonical.dbusmenu.GetLayout',
      '--',
      '0',
      '-1',
      '[]',
    ]);
    return [...layout.matchAll(/<\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map((m) => ({
      id: Number(m[1]),
      label: m[2] ?? '',
    }));
  }

  /** Chooses the menu item with this text, as a click in the opened menu does. */
  async choose(label: string): Promise<void> {
    const item = (await this.menu()).find((m) => m.label === label);
    if (!item) throw new Error(`no menu item ${label}`);
    const menuPath = (await this.property('Menu')).match(/objectpath '([^']+)'/)?.[1] ?? '';
    await gdbus(this.desktop, [
      '--dest',
      this.busName,
      '--object-path',
      menuPath,
      '--method',
      'com.canonical.dbusmenu.Event',
      '--',
      String(item.id),
      'clicked',
      '<int32 0>',
      '0',
    ]);
  }
}

async function gdbus(desktop: Desktop, args: string[]): Promise<string> {
  const r = await desktop.run('gdbus', ['call', '--session', ...args]);
  if (r.code !== 0) throw new Error(`gdbus ${args.join(' ')}: ${r.err.trim()}`);
  return r.out;
}
