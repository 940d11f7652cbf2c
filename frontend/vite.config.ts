import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

export default defineConfig({
  plugins: [react(), tailwindcss()],
  server: { port: 5173, strictPort: true },
  // The editor's workers load as classic scripts from the app's own origin.
  worker: { format: 'iife' },
  build: {
    outDir: 'dist',
    // The assets are embedded and compressed by the build of the executable; keep them as files.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // Whole dialogs render under jsdom; on a loaded two-core machine one can outlast the 5 s default.
    testTimeout: 30000,
  },
});
