import { defineConfig } from 'vitest/config';

// The idle cost of the main window in the real desktop host (not part of `make test`):
//   npx vitest run --config bench/host-idle.config.ts
// OVRA_BENCH_SECONDS sets the length of each measured window (default 60).
export default defineConfig({
  test: {
    root: '.',
    environment: 'node',
    include: ['bench/host-idle.run.ts'],
    testTimeout: 15 * 60_000,
    hookTimeout: 60_000,
  },
});
