// Makes sure the simulator's build (and the service contract it runs on) is current before tests spawn it: `make test` builds
// first, but a bare `npx vitest` after an edit would otherwise run stale code. Concurrent
// test files wait for one build through a lock folder.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, rmdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { REPO_ROOT, SIM_ENTRY } from './sim.js';

function newestSource(dir: string): number {
  let t = 0;
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) t = Math.max(t, newestSource(p));
    else if (e.name.endsWith('.ts') && !e.name.endsWith('.test.ts')) t = Math.max(t, statSync(p).mtimeMs);
  }
  return t;
}

function stale(): boolean {
  let built = 0;
  try {
    built = Math.min(statSync(SIM_ENTRY).mtimeMs, statSync(join(REPO_ROOT, 'protocol/dist/index.js')).mtimeMs);
  } catch {
    return true;
  }
  const src = Math.max(newestSource(join(REPO_ROOT, 'sim/src')), newestSource(join(REPO_ROOT, 'protocol/src')));
  return src > built;
}

export function ensureSimBuilt(): void {
  if (!stale()) return;
  const lock = join(REPO_ROOT, 'sim/.build-lock');
  const deadline = Date.now() + 120_000;
  for (;;) {
    try {
      mkdirSync(lock);
      break;
    } catch {
      if (Date.now() > deadline) throw new Error('timed out waiting for another build of ovra-sim');
      execFileSync('sleep', ['0.2']);
    }
  }
  try {
    // -b builds the service contract (protocol/) first, as the simulator references it
    if (stale())
      execFileSync(
        process.execPath,
        [join(REPO_ROOT, 'node_modules/typescript/bin/tsc'), '-b', join(REPO_ROOT, 'sim')],
        { stdio: 'inherit' },
      );
  } finally {
    rmdirSync(lock);
  }
}
