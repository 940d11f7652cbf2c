import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import type { Plugin } from 'vite';

// Writes the editor chunk's address and its stylesheet's into the page's code, so the page can
// have them fetched and compiled ahead without running the editor.
function editorChunkAddress(): Plugin {
  return {
    name: 'korvane-editor-chunk',
    apply: 'build',
    generateBundle(_options, bundle) {
      const chunks = Object.values(bundle).flatMap((c) => (c.type === 'chunk' ? [c] : []));
      const editor = chunks.find((c) => c.facadeModuleId?.endsWith('/src/components/editor/monaco.ts'));
      if (!editor) return;
      const css = [...(editor.viteMetadata?.importedCss ?? [])];
      const address = JSON.stringify(JSON.stringify({ script: editor.fileName, styles: css }));
      const mark = /(["'`])__KORVANE_EDITOR_CHUNK__\1/g;
      let written = false;
      for (const c of chunks) {
        const code = c.code.replace(mark, address);
        if (code !== c.code) [c.code, written] = [code, true];
      }
      if (!written) this.error('the editor chunk address has no place in the page code');
    },
  };
}

// The page asks for its stylesheet before its script, as a preload that does not hold back the
// splash's first paint; the script applies it and mounts the interface once it has loaded.
function stylesheetAhead(): Plugin {
  return {
    name: 'korvane-stylesheet-ahead',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const link = /[ \t]*<link rel="stylesheet" crossorigin href="([^"]+)">\n?/.exec(html);
        const script = /([ \t]*)<script type="module"/.exec(html);
        if (!link || !script) throw new Error('the page has no stylesheet link or module script to order');
        const rest = html.replace(link[0], '');
        return rest.replace(script[0], `${script[1]}<link rel="preload" as="style" crossorigin href="${link[1]}" data-korvane-stylesheet>\n${script[0]}`);
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), editorChunkAddress(), stylesheetAhead()],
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
