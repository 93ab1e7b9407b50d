import { defaultServerConditions } from 'vite';
import { defineConfig } from 'vitest/config';

// The service contract (@ovra/protocol) from its TypeScript source, as in the test suites.
const fromSource = { conditions: ['ovra-source', ...defaultServerConditions] };

// Page-side benchmarks (vitest bench); not part of `make test`.
//   npx vitest bench --run --config bench/vitest.config.ts
export default defineConfig({
  resolve: fromSource,
  ssr: { resolve: fromSource },
  test: {
    root: '.',
    environment: 'node',
    benchmark: { include: ['bench/**/*.bench.ts'] },
  },
});
