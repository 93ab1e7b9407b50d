import { defaultServerConditions } from 'vite';
import { defineConfig } from 'vitest/config';

// Node-side suites read the service contract (@ovra/protocol) from its TypeScript source too.
const fromSource = { conditions: ['ovra-source', ...defaultServerConditions] };

// One runner for all TypeScript: the pages (jsdom), the simulator (node, real
// sockets) and the end-to-end suites (node, real simulator, Chromium, Xvfb).
export default defineConfig({
  test: {
    projects: [
      {
        extends: './web/vite.config.ts',
        test: {
          name: 'web',
          root: './web',
          environment: 'jsdom',
          include: ['**/*.test.{ts,tsx}'],
          exclude: ['dist/**', 'node_modules/**'],
        },
      },
      {
        resolve: fromSource,
        ssr: { resolve: fromSource },
        test: {
          name: 'protocol',
          root: './protocol',
          environment: 'node',
          include: ['src/**/*.test.ts'],
          testTimeout: 20000,
        },
      },
      {
        resolve: fromSource,
        ssr: { resolve: fromSource },
        test: {
          name: 'sim',
          root: './sim',
          environment: 'node',
          include: ['src/**/*.test.ts'],
          testTimeout: 20000,
        },
      },
      {
        resolve: fromSource,
        ssr: { resolve: fromSource },
        test: {
          name: 'e2e',
          root: './e2e',
          environment: 'node',
          include: ['**/*.test.ts'],
          exclude: ['node_modules/**'],
          testTimeout: 60000,
          hookTimeout: 60000,
          // One file at a time: each host suite runs a real WebKit host under Xvfb, and several
          // at once on a loaded machine starve their pages into WebDriver time-outs.
          fileParallelism: false,
        },
      },
    ],
  },
});
