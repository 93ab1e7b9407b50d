import { defineConfig } from 'vitest/config';

// The Apps lens's cost per snapshot in a real browser at 10,000 and 20,000 applications
// (not part of `make test`):
//   npx vitest run --config bench/apps-lens.config.ts
// OVRA_BENCH_SECONDS sets the length of each measured stretch (default 40).
export default defineConfig({
  test: {
    root: '.',
    environment: 'node',
    include: ['bench/apps-lens.run.ts'],
    testTimeout: 15 * 60_000,
    hookTimeout: 180_000,
  },
});
