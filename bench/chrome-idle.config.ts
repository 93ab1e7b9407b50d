import { defineConfig } from 'vitest/config';

// The idle cost of the main window's frame in a real browser (not part of `make test`):
//   npx vitest run --config bench/chrome-idle.config.ts
// OVRA_BENCH_SECONDS sets the length of each measured window (default 60).
export default defineConfig({
  test: {
    root: '.',
    environment: 'node',
    include: ['bench/chrome-idle.run.ts'],
    testTimeout: 15 * 60_000,
    hookTimeout: 60_000,
  },
});
