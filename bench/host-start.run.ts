// Start to first paint of the desktop host against a bare WebKitGTK window, in one run: the
// time from starting the program to the first contentful paint of its page (the page's own
// paint timing on its own clock, which is the machine's clock), for build/ovra against
// ovra-sim and for build/bench/bare_window (the same window size, a small page, drawn the
// way the host draws), alternating three times; the ratio per round and the median.
// The host runs with the automation switch (its page is read through WebDriver, attached
// after the start); the bare window needs none. Each tree's PSS five seconds after its
// first paint is printed beside it, and that of a bare window kept with a second, hidden one
// (two web processes, as the host has with its prompt window). Beside them, the script floor:
// the bare window loading a page whose lines React alone draws (the pages' own React build,
// none of their code, served over loopback by a second simulator), the least a page drawn by
// script costs in this engine; the host floor: the host itself with, in place of its pages,
// one that does only what every page does before its first render (the transport, the
// settings and the prompt payload read from the host) and then draws those lines by React
// (build/bench/ovra_floor_host), the least a page of this host costs; and for each window
// the part after the start of its navigation (the page's own boot).
// Needs `make build`.
//
//   npx vitest run --config bench/host-start.config.ts
import { spawn } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { Desktop, Host, hostBinary, repoRoot, sleep, WebDriver } from '../e2e/lib/host.js';
import { buildProbePages } from '../e2e/lib/probe.js';
import { startSim, type Sim } from '../e2e/lib/sim.js';
import { measureTree } from './idle-sampling.js';

const bare = join(repoRoot, 'build', 'bench', 'bare_window');
const floorHost = join(repoRoot, 'build', 'bench', 'ovra_floor_host');
const rounds = Number(process.env.OVRA_BENCH_ROUNDS ?? 3);

let sim: Sim;
let desktop: Desktop;
let floorSim: Sim;
let floorRoot = '';

beforeAll(async () => {
  for (const f of [hostBinary, bare, floorHost])
    if (!existsSync(f)) throw new Error(`${f} is missing: run \`make build\``);
  floorRoot = await buildProbePages(join(repoRoot, 'bench/fixtures/react-floor-page.tsx'));
  [sim, desktop, floorSim] = await Promise.all([
    startSim({ apps: 200, pace: 30, http: false }),
    Desktop.start(),
    startSim({ apps: 0, pace: 0, webRoot: floorRoot }),
  ]);
  await sim.call('set_firewall_mode', { mode: 3, duration_sec: 0 });
});
afterAll(async () => {
  await sim?.stop();
  await floorSim?.stop();
  await desktop?.stop();
  if (floorRoot) rmSync(floorRoot, { recursive: true, force: true });
});

interface Start {
  /** From the start of the program to its page's first contentful paint. */
  ms: number;
  /** From the start of the page's navigation to that paint: the page's own boot. */
  bootMs: number;
  pssMb: number;
}

/**
 * The start of the bare window to its first paint, and its tree's PSS 5 s later; with
 * `windows` 2 a second, hidden window with a web process of its own is kept too; with an
 * `address` the window loads that page instead of its own.
 */
function bareFirstPaint(windows = 1, address?: string): Promise<Start> {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const p = spawn(bare, ['8000', String(windows), ...(address ? [address] : [])], {
      env: { ...process.env, ...desktop.env(), NO_AT_BRIDGE: '1' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let result: Start | undefined;
    p.stdout.on('data', (d: Buffer) => {
      out += d.toString();
      const m = /first-paint (\d+(?:\.\d+)?) origin (\d+(?:\.\d+)?)/.exec(out);
      if (!m || result) return;
      result = { ms: Number(m[1]) - started, bootMs: Number(m[1]) - Number(m[2]), pssMb: 0 };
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

/** The start of the host (or of another `binary` of it) to the first paint of its main page, and its tree's PSS. */
async function hostFirstPaint(binary = hostBinary): Promise<Start> {
  const started = Date.now();
  const host = await Host.start(desktop, { binary, env: { OVRA_RUN_DIR: sim.runDir } });
  const wd = await WebDriver.attach(host);
  try {
    for (let i = 0; i < 300; i++) {
      const at = await wd
        .execute<number | null>(
          `const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
           return p && document.querySelector('[data-view="main"]') ? p.startTime : null;`,
        )
        .catch(() => null);
      if (at !== null) {
        const origin = await wd.execute<number>('return performance.timeOrigin');
        await sleep(5000);
        const tree = await measureTree(host.pid, 2, () => 'tree');
        return { ms: origin + at - started, bootMs: at, pssMb: tree.pssPeakMb };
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
  const floors: number[] = [];
  const hostFloors: number[] = [];
  await bareFirstPaint(); // the first start of the engine on this display fills its caches
  await bareFirstPaint(1, floorSim.link);
  for (let r = 0; r < rounds; r++) {
    const b = await bareFirstPaint();
    const b2 = await bareFirstPaint(2);
    const f = await bareFirstPaint(1, floorSim.link);
    const h = await hostFirstPaint();
    const hf = await hostFirstPaint(floorHost);
    ratios.push(h.ms / b.ms);
    floors.push(f.ms / b.ms);
    hostFloors.push(hf.ms / b.ms);
    lines.push(
      `round ${r + 1}: host ${h.ms.toFixed(0)} ms, bare window ${b.ms.toFixed(0)} ms, ratio ${(h.ms / b.ms).toFixed(2)}; ` +
        `page drawn by React alone ${f.ms.toFixed(0)} ms, ratio ${(f.ms / b.ms).toFixed(2)}; ` +
        `host floor ${hf.ms.toFixed(0)} ms, ratio ${(hf.ms / b.ms).toFixed(2)}; ` +
        `after the start of navigation: host ${h.bootMs.toFixed(0)} ms, host floor ${hf.bootMs.toFixed(0)} ms, React alone ${f.bootMs.toFixed(0)} ms, bare ${b.bootMs.toFixed(0)} ms; ` +
        `tree PSS host ${h.pssMb.toFixed(0)} MB, host floor ${hf.pssMb.toFixed(0)} MB, bare window ${b.pssMb.toFixed(0)} MB, ratio ${(h.pssMb / b.pssMb).toFixed(2)}; ` +
        `bare window with a second hidden one ${b2.pssMb.toFixed(0)} MB, host / that ${(h.pssMb / b2.pssMb).toFixed(2)}`,
    );
  }
  const spread = (xs: number[]) => {
    const s = [...xs].sort((a, b) => a - b);
    return `min ${s[0]!.toFixed(2)}, median ${s[Math.floor(s.length / 2)]!.toFixed(2)}, max ${s.at(-1)!.toFixed(2)}`;
  };
  lines.push(`first paint / bare window: ${spread(ratios)}`);
  lines.push(`page drawn by React alone / bare window (the script floor): ${spread(floors)}`);
  lines.push(`host floor / bare window (the least a page of the host costs): ${spread(hostFloors)}`);
  console.log(lines.join('\n'));
  expect([...ratios, ...floors, ...hostFloors].every((x) => x > 0)).toBe(true);
});
