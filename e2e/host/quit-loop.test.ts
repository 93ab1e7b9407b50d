import { existsSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop, Host, hostBinary } from '../lib/host.js';
import { TrayHost } from '../lib/tray.js';

describe.skipIf(!existsSync(hostBinary))('quit loop', () => {
  let desktop: Desktop;
  beforeAll(async () => { desktop = await Desktop.start(); });
  afterAll(async () => desktop?.stop());
  it('quits 50 times', async () => {
    const fails: string[] = [];
    for (let i = 0; i < 50; i++) {
      const host = await Host.start(desktop, { automation: false });
      try {
        const tray = await TrayHost.find(desktop, host.pid);
        await new Promise((r) => setTimeout(r, 300));
        await tray.choose('Quit').catch((e) => { fails.push(String(e)); });
        const code = await host.exitWithin(10000);
        if (code !== 0) fails.push(`exit ${code}`);
      } finally { await host.stop(); }
    }
    expect(fails).toEqual([]);
  }, 600000);
});
