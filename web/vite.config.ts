import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The same bundle runs in the host's web view (served from the embedded page
// table), in a browser tab served by the service's web server, and as a fleet
// peer console. Asset paths are absolute ("/assets/...") on every road.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
  },
});
