import { defineConfig } from 'vitest/config';

// Page-side benchmarks (vitest bench); not part of `make test`.
//   npx vitest bench --run --config bench/vitest.config.ts
export default defineConfig({
  test: {
    root: '.',
    environment: 'node',
    benchmark: { include: ['bench/**/*.bench.ts'] },
  },
});
