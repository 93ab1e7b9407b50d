import { defineConfig } from 'vitest/config';

// Page cost of the Tools lens under load in a real browser (not part of `make test`):
//   npx vitest run --config bench/tools-load.config.ts
export default defineConfig({
  test: {
    root: '.',
    environment: 'node',
    include: ['bench/tools-load.run.ts'],
    testTimeout: 10 * 60_000,
    hookTimeout: 60_000,
  },
});
