/// <reference types="node" />
import { defaultClientConditions, defineConfig, type Plugin } from 'vite';
import { createRequire } from 'node:module';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';

// Build step for the page fonts: copies the Geist and Geist Mono WOFF2 files
// (and their licence) from the npm font packages into the page assets under
// /fonts/, with the file names the style sheet declares. No font is fetched
// from outside the program.

const require = createRequire(import.meta.url);

// Each declared weight is drawn from the one variable font (weight axis) of
// its family; the Latin subset covers the pages' text.
const geist = '@fontsource-variable/geist/files/geist-latin-wght-normal.woff2';
const geistMono = '@fontsource-variable/geist-mono/files/geist-mono-latin-wght-normal.woff2';

const fontFiles: Record<string, string> = {
  'fonts/Geist-300.woff2': geist,
  'fonts/Geist-400.woff2': geist,
  'fonts/Geist-500.woff2': geist,
  'fonts/Geist-600.woff2': geist,
  'fonts/GeistMono-400.woff2': geistMono,
  'fonts/GeistMono-500.woff2': geistMono,
  'fonts/LICENSE-Geist.txt': '@fontsource-variable/geist/LICENSE',
  'fonts/LICENSE-GeistMono.txt': '@fontsource-variable/geist-mono/LICENSE',
};

/**
 * Copies the font files into public/fonts/ (a generated folder, not kept in
 * git) before Vite reads its public folder, so that the build copies them
 * into the page assets, the dev server serves them, and the style sheet's
 * /fonts/ addresses resolve at build time.
 */
function pageFonts(): Plugin {
  return {
    name: 'ovra-page-fonts',
    config(config) {
      const root = config.root ? resolve(config.root) : dirname(fileURLToPath(import.meta.url));
      const out = join(root, 'public');
      for (const [fileName, source] of Object.entries(fontFiles)) {
        const target = join(out, fileName);
        mkdirSync(dirname(target), { recursive: true });
        copyFileSync(require.resolve(source), target);
      }
    },
  };
}

// The same bundle runs in the host's web view (served from the embedded page
// table), in a browser tab served by the service's web server, and as a fleet
// peer console. Asset paths are absolute ("/assets/...") on every road.
// The service contract (@ovra/protocol) is read from its TypeScript source.
export default defineConfig({
  plugins: [react(), pageFonts()],
  base: '/',
  resolve: { conditions: ['ovra-source', ...defaultClientConditions] },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
  },
});
