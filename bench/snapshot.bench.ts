// Cost of one main poll of the live data source at the size of a busy machine: the
// `get_firewall_apps` and `get_prompts` answers turned into app and pending records, the
// event derivation and the published snapshot.
//
// The answers arrive as the transport hands them over: freshly parsed JSON, new objects and
// new strings every poll, read against the contract by the page's client. A tenth of the apps have traffic whose rates change every poll
// (so their records and rate histories change); the others are idle. Parsing the answer
// text is the transport's work: the bench figures include it. The poll alone (from the
// call to its published snapshot) is timed separately, in rounds that alternate the two
// sizes so that both see the same machine load, and printed at the end with the ratio of
// the two. Read the figures of one run together: the larger world should cost about twice
// the smaller one (linear), not more.
//
// The code is timed as it ships: the page's bundler makes one production module of it
// (poll-bundle.ts), which the bench loads. Run from its TypeScript files as the tests run
// them, every call from one file into another goes through the test runner's module
// object (a getter looked up in a dictionary), which made the poll about a quarter slower
// than the page's bundle, where such a call is a plain call.
//
//   npx vitest bench --run --config bench/vitest.config.ts
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { build, defaultClientConditions, type Rolldown } from 'vite';
import { afterAll, bench, describe } from 'vitest';
import type { ServiceApp, ServicePrompt } from '@ovra/protocol';
import type { FirewallSource as Source } from '../web/shell/live/source';
import type { Transport } from '../web/shell/service/transports';

/** The poll's modules bundled as the page build does (its resolve conditions, target and minifier). */
async function shippedPoll(): Promise<typeof import('./poll-bundle')> {
  const result = await build({
    configFile: false,
    logLevel: 'warn',
    mode: 'production',
    resolve: { conditions: ['ovra-source', ...defaultClientConditions] },
    define: { 'process.env.NODE_ENV': JSON.stringify('production') },
    build: {
      write: false,
      target: 'es2022',
      minify: true,
      lib: { entry: join(import.meta.dirname, 'poll-bundle.ts'), formats: ['es'], fileName: 'poll' },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rolldown.RolldownOutput[];
  const chunk = outputs.flatMap((o) => o.output).find((o) => o.type === 'chunk' && o.isEntry);
  if (chunk?.type !== 'chunk') throw new Error('the poll bundle has no entry chunk');
  const dir = mkdtempSync(join(tmpdir(), 'ovra-poll-bench-'));
  try {
    const file = join(dir, 'poll.mjs');
    writeFileSync(file, chunk.code);
    return (await import(pathToFileURL(file).href)) as typeof import('./poll-bundle');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// taken out of the module object once, so that the bench's own calls are plain calls too
const { FirewallSource, sameServiceApp, serviceClient } = await shippedPoll();

const answers = { apps: null as unknown, prompts: null as unknown };

// The service as the transport hands its answers over; the client reads them as the page's does.
const transport: Transport = (method) => {
  if (method === 'get_firewall_apps') return Promise.resolve(answers.apps);
  if (method === 'get_prompts') return Promise.resolve(answers.prompts);
  if (method === 'get_app_connections') return Promise.resolve({ dests: [] });
  return Promise.reject(new Error('not in this benchmark'));
};
const deps = {
  client: serviceClient(transport),
  settings: { getSetting: <T>(_k: string, f: T): T => f, setSetting: () => {} },
  notify: () => Promise.resolve(),
};

const rounds = 8;

interface World {
  name: string;
  /** Time of each measured poll alone, ms. */
  times: number[];
  /** Time of the compare-only floor on the same answers, ms. */
  floors: number[];
  previous: ServiceApp[] | null;
  /** Answer texts of `get_firewall_apps`, one per round of traffic. */
  appTexts: string[];
  promptText: string;
  source: Source;
  round: number;
}

function world(name: string, nApps: number, nPending: number): World {
  const apps: ServiceApp[] = [];
  const prompts: ServicePrompt[] = [];
  for (let i = 0; i < nApps; i++) {
    const pending = i < nPending;
    apps.push({
      path: `C:\\Program Files\\Vendor ${i % 97}\\bin\\app${i}.exe`,
      name: `App ${i}`,
      verdict: pending ? 0 : i % 13 === 0 ? 2 : 1,
      signed: i % 3 !== 0,
      signer: i % 3 === 1 ? `Vendor ${i % 97}` : '',
      publisher: `Vendor ${i % 97}`,
      rate_in: 0,
      rate_out: 0,
      bytes_in: i * 1000,
      bytes_out: i * 10,
      connections: i % 4,
      last_seen: 1_800_000_000 - (i % 5000),
      family: `family${i % 2000}`,
      restricted_ips: i % 50 === 0 ? 1 : 0,
      restricted_addresses: i % 50 === 0 ? ['203.0.113.9'] : [],
      system: i % 40 === 0,
    });
    if (pending) {
      prompts.push({
        kind: 0,
        path: apps[i]!.path,
        outbound: true,
        remote_ip: `10.0.${i % 250}.1`,
        remote_port: 443,
        trigger_name: 'svc.exe',
        trigger_pid: 100 + i,
        first_seen_ms: 1_800_000_000_000 + i,
      });
    }
  }
  const appTexts: string[] = [];
  for (let r = 0; r < rounds; r++) {
    const busy = apps.map((a, i) => (i % 10 === 5 ? { ...a, rate_in: (r * 7 + i) % 300, rate_out: (r + i) % 20 } : a));
    appTexts.push(JSON.stringify({ apps: busy, now_sec: 1_800_000_000 }));
  }
  const source = new FirewallSource(deps);
  clearInterval(source.timer);
  clearInterval(source.pulseTimer);
  return {
    name,
    times: [],
    floors: [],
    previous: null,
    appTexts,
    promptText: JSON.stringify({ prompts }),
    source,
    round: 0,
  };
}

function parse(w: World): void {
  answers.apps = JSON.parse(w.appTexts[w.round++ % rounds]!);
  answers.prompts = JSON.parse(w.promptText);
}

/**
 * The floor of a poll that keeps unchanged records: each app of the answer compared with
 * the same app of the previous answer, and nothing else.
 */
function compareOnly(w: World): number {
  const list = (answers.apps as { apps: ServiceApp[] }).apps;
  const prev = w.previous ?? list;
  let same = 0;
  for (let i = 0; i < list.length; i++) if (sameServiceApp(prev[i]!, list[i]!)) same++;
  w.previous = list;
  return same;
}

/** One poll on freshly parsed answers; the poll alone is timed when `measure` is set. */
async function pollOnce(w: World, measure = false): Promise<void> {
  parse(w);
  w.source.enrichAt = 0;
  const floorStart = performance.now();
  if (compareOnly(w) < 0) throw new Error('unreachable');
  const floor = performance.now() - floorStart;
  const start = performance.now();
  await w.source.poll();
  if (measure) {
    w.times.push(performance.now() - start);
    w.floors.push(floor);
  }
}

const small = world('10,000 apps, 500 pending', 10_000, 500);
const large = world('20,000 apps, 1,000 pending', 20_000, 1_000);
// fill the histories, so that each measured poll compares with earlier ones
for (let i = 0; i < 25; i++) {
  await pollOnce(small);
  await pollOnce(large);
}
// the poll alone, in alternating rounds
for (let i = 0; i < 150; i++) {
  await pollOnce(small, true);
  await pollOnce(large, true);
}

describe('main poll on parsed answers', () => {
  bench('10,000 apps, 500 pending', () => pollOnce(small), { time: 4000, warmupTime: 500 });
  bench('20,000 apps, 1,000 pending', () => pollOnce(large), { time: 4000, warmupTime: 500 });
});

describe('parsing the answers alone (transport work, for reference)', () => {
  bench('10,000 apps, 500 pending', () => parse(small), { time: 2000, warmupTime: 300 });
  bench('20,000 apps, 1,000 pending', () => parse(large), { time: 2000, warmupTime: 300 });
});

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)]!;
};
const mean = (xs: number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;

afterAll(() => {
  if (small.source.apps.length !== 9_500 || large.source.pending.length !== 1_000 || small.source.tick < 30) {
    throw new Error('the benchmark worlds did not derive as expected');
  }
  const lines = [small, large].map(
    (w) =>
      `${w.name}: poll alone median ${median(w.times).toFixed(2)} ms, mean ${mean(w.times).toFixed(2)} ms over ${w.times.length} alternating polls`,
  );
  lines.push(
    `ratio 20,000 / 10,000: median ${(median(large.times) / median(small.times)).toFixed(2)}, mean ${(mean(large.times) / mean(small.times)).toFixed(2)}`,
  );
  for (const w of [small, large])
    lines.push(
      `${w.name}: compare-only floor median ${median(w.floors).toFixed(2)} ms; poll / floor ${(median(w.times) / median(w.floors)).toFixed(2)}`,
    );
  console.log(lines.join('\n'));
});
