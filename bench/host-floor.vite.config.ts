// The page build of the start benchmark's host floor (fixtures/host-floor-page.tsx), made as
// the pages are made (React, the contract read from its source, the same target) into the
// folder given with --outDir; bench/CMakeLists.txt embeds it in build/bench/ovra_floor_host.
import react from '@vitejs/plugin-react';
import { join } from 'node:path';
import { defaultClientConditions, defineConfig } from 'vite';

export default defineConfig({
  root: join(import.meta.dirname, 'fixtures/host-floor'),
  plugins: [react()],
  base: '/',
  publicDir: false,
  logLevel: 'warn',
  resolve: { conditions: ['ovra-source', ...defaultClientConditions] },
  build: { emptyOutDir: true, target: 'es2022', sourcemap: false },
});
