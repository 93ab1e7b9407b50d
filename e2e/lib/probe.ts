// buildProbePages: a page build whose entry is e2e/fixtures/probe-page.tsx (the real boot with
// the transport exposed to tests), or another test page of e2e/fixtures, made with the pages'
// own Vite configuration (React, fonts) into a temporary folder that ovra-sim serves with
// --web-root. The caller removes the folder.
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, extname, join } from 'node:path';
import { build } from 'vite';
import { REPO_ROOT } from './sim.js';

export const PROBE_ENTRY = join(REPO_ROOT, 'e2e/fixtures/probe-page.tsx');

/** What tests use of the probe page's `window.ovraProbe`: the page's transport and its live data source. */
export interface PageProbe {
  remoteServiceCall(method: string, params?: object): Promise<unknown>;
  enterRemoteMode(machine: string, name: string): void;
  getSource(): {
    geo: { countries: unknown[]; home: unknown };
    webConfig(): Promise<Record<string, unknown>>;
    portRules(system?: boolean): Promise<unknown[]>;
    updateStatus(): Promise<unknown>;
  };
}

declare global {
  interface Window {
    ovraProbe: PageProbe;
  }
}

/** The pages' own Vite configuration, in production mode. */
const pagesConfig = {
  mode: 'production',
  configFile: join(REPO_ROOT, 'web/vite.config.ts'),
  root: join(REPO_ROOT, 'web'),
  logLevel: 'warn',
} as const;

export async function buildProbePages(entry: string = PROBE_ENTRY): Promise<string> {
  const name = basename(entry, extname(entry));
  const out = mkdtempSync(join(tmpdir(), 'ovra-probe-pages-'));
  await productionBuild(() =>
    build({
      ...pagesConfig,
      build: {
        outDir: out,
        emptyOutDir: true,
        rollupOptions: {
          input: { [name]: entry },
          output: { entryFileNames: 'assets/[name].js', assetFileNames: 'assets/[name][extname]' },
        },
      },
    }),
  );
  const css = readdirSync(join(out, 'assets')).filter((f) => f.endsWith('.css'));
  writeFileSync(
    join(out, 'index.html'),
    [
      '<!doctype html>',
      '<html lang="en"><head><meta charset="UTF-8" /><title>Ovra</title>',
      `<script type="module" crossorigin src="/assets/${name}.js"></script>`,
      ...css.map((f) => `<link rel="stylesheet" crossorigin href="/assets/${f}">`),
      '</head><body><div id="root"></div></body></html>',
      '',
    ].join('\n'),
  );
  return out;
}

/**
 * A test page script of e2e/fixtures as one classic script (React and all it imports inside),
 * for a test to run in a page that it did not build, such as the desktop host's own.
 */
export async function buildPageScript(entry: string): Promise<string> {
  const out = mkdtempSync(join(tmpdir(), 'ovra-page-script-'));
  try {
    await productionBuild(() =>
      build({
        ...pagesConfig,
        define: { 'process.env.NODE_ENV': JSON.stringify('production') },
        build: {
          outDir: out,
          emptyOutDir: true,
          lib: { entry, formats: ['iife'], name: 'ovraPageScript', fileName: () => 'script.js' },
        },
      }),
    );
    return readFileSync(join(out, 'script.js'), 'utf8');
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

/**
 * Runs a Vite build as a production build. Vitest sets NODE_ENV=test, which would make Vite
 * bundle React's development build (and with it the doubled effects of strict mode); the
 * shipped pages are a production build.
 */
async function productionBuild<T>(run: () => Promise<T>): Promise<T> {
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    return await run();
  } finally {
    if (nodeEnv === undefined) delete process.env.NODE_ENV;
    else process.env.NODE_ENV = nodeEnv;
  }
}
