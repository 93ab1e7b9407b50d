// Start to first paint of the desktop host against a bare WebKitGTK window, in one run: the
// time from starting the program to the first contentful paint of its page (the page's own
// paint timing on its own clock, which is the machine's clock), for build/ovra against
// ovra-sim and for build/bench/bare_window (the same window size, a small page, drawn the
// way the host draws), alternating three times; the ratio per round and the median.
// The host runs with the automation switch (its page is read through WebDriver, attached
// after the start); the bare window needs none. Each tree's PSS five seconds after its
// first paint is printed beside it, and that of a bare window kept with a second, hidden one
// (two web processes, as the host has with its prompt window).
// Needs `make build`.
//
//   npx vitest run --config bench/host-start.config.ts
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { Desktop, Host, hostBinary, repoRoot, sleep, WebDriver } from '../e2e/lib/host.js';
import { startSim, type Sim } from '../e2e/lib/sim.js';
import { measureTree } from './idle-sampling.js';

const bare = join(repoRoot, 'build', 'bench', 'bare_window');
const rounds = Number(process.env.OVRA_BENCH_ROUNDS ?? 3);

let sim: Sim;
let desktop: Desktop;

beforeAll(async () => {
  for (const f of [hostBinary, bare]) if (!existsSync(f)) throw new Error(`${f} is missing: run \`make build\``);
  [sim, desktop] = await Promise.all([startSim({ apps: 200, pace: 30, http: false }), Desktop.start()]);
  await sim.call('set_firewall_mode', { mode: 3, duration_sec: 0 });
});
afterAll(async () => {
  await sim?.stop();
  await desktop?.stop();
});

/**
 * ms from the start of the bare window to its first paint, and its tree's PSS 5 s later;
 * with `windows` 2 a second, hidden window with a web process of its own is kept too.
 */
function bareFirstPaint(windows = 1): Promise<{ ms: number; pssMb: number }> {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const p = spawn(bare, ['8000', String(windows)], {
      env: { ...process.env, ...desktop.env(), NO_AT_BRIDGE: '1' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let result: { ms: number; pssMb: number } | undefined;
    p.stdout.on('data', (d: Buffer) => {
      out += d.toString();
      const m = /first-paint (\d+(\.\d+)?)/.exec(out);
      if (!m || result) return;
      const ms = Number(m[1]) - started;
      result = { ms, pssMb: 0 };
      void sleep(5000)
        .then(() => measureTree(p.pid!, 2, () => 'tree'))
        .then((t) => {
          result!.pssMb = t.pssPeakMb;
        });
    });
    p.once('exit', (code) => {
      if (code === 0 && result && result.pssMb > 0) resolve(result);
      else reject(new Error(`bare_window ended with ${code}: ${out}`));
    });
  });
}

/** ms from the start of the host to the first paint of its main page, and its tree's PSS. */
async function hostFirstPaint(): Promise<{ ms: number; pssMb: number }> {
  const started = Date.now();
  const host = await Host.start(desktop, { env: { OVRA_RUN_DIR: sim.runDir } });
  const wd = await WebDriver.attach(host);
  try {
    for (let i = 0; i < 300; i++) {
      const at = await wd
        .execute<number | null>(
          `const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
           return p && document.querySelector('[data-view="main"]') ? performance.timeOrigin + p.startTime : null;`,
        )
        .catch(() => null);
      if (at) {
        await sleep(5000);
        const tree = await measureTree(host.pid, 2, () => 'tree');
        return { ms: at - started, pssMb: tree.pssPeakMb };
      }
      await sleep(100);
    }
    throw new Error('the main page never painted');
  } finally {
    await wd.close();
    await host.stop();
  }
}

it(`start to first paint, host against a bare WebKitGTK window, ${rounds} rounds`, async () => {
  const lines: string[] = [];
  const ratios: number[] = [];
  await bareFirstPaint(); // the first start of the engine on this display fills its caches
  for (let r = 0; r < rounds; r++) {
    const b = await bareFirstPaint();
    const b2 = await bareFirstPaint(2);
    const h = await hostFirstPaint();
    ratios.push(h.ms / b.ms);
    lines.push(
      `round ${r + 1}: host ${h.ms.toFixed(0)} ms, bare window ${b.ms.toFixed(0)} ms, ratio ${(h.ms / b.ms).toFixed(2)}; ` +
        `tree PSS host ${h.pssMb.toFixed(0)} MB, bare window ${b.pssMb.toFixed(0)} MB, ratio ${(h.pssMb / b.pssMb).toFixed(2)}; ` +
        `bare window with a second hidden one ${b2.pssMb.toFixed(0)} MB, host / that ${(h.pssMb / b2.pssMb).toFixed(2)}`,
    );
  }
  const sorted = [...ratios].sort((a, b) => a - b);
  lines.push(
    `first paint / bare window: min ${sorted[0]!.toFixed(2)}, median ${sorted[Math.floor(sorted.length / 2)]!.toFixed(2)}, max ${sorted.at(-1)!.toFixed(2)}`,
  );
  console.log(lines.join('\n'));
  expect(ratios.every((x) => x > 0)).toBe(true);
});
