import { defineConfig } from 'vitest/config';

// Start to first paint of the desktop host against a bare WebKitGTK window (not part of `make test`):
//   npx vitest run --config bench/host-start.config.ts
// OVRA_BENCH_ROUNDS sets the number of rounds (default 3).
export default defineConfig({
  test: {
    root: '.',
    environment: 'node',
    include: ['bench/host-start.run.ts'],
    testTimeout: 15 * 60_000,
    hookTimeout: 60_000,
  },
});
