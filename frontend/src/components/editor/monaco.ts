// The editor, bundled: the editor API with the few contributions a read-only viewer uses, every
// basic language as its own lazy chunk, JSON with its worker, and the "korvane-dark" theme. Loaded
// on first use only, so the page's own chunk stays small.
import * as monaco from 'monaco-editor/editor/editor.api';
import 'monaco-editor/features/codicon/register';
import 'monaco-editor/features/find/register';
import 'monaco-editor/features/clipboard/register';
import 'monaco-editor/features/contextmenu/register';
import 'monaco-editor/features/hover/register';
import 'monaco-editor/features/folding/register';
import 'monaco-editor/features/links/register';
import 'monaco-editor/features/colorPicker/register';
import 'monaco-editor/features/readOnlyMessage/register';
import 'monaco-editor/features/wordOperations/register';
import 'monaco-editor/basic-languages/monaco.contribution';
import 'monaco-editor/language/json/monaco.contribution';
import EditorWorker from 'monaco-editor/editor/editor.worker?worker';
import JsonWorker from 'monaco-editor/language/json/json.worker?worker';

declare global {
  interface Window {
    MonacoEnvironment?: { getWorker(moduleId: string, label: string): Worker };
  }
}

window.MonacoEnvironment = {
  getWorker: (_moduleId: string, label: string) => (label === 'json' ? new JsonWorker() : new EditorWorker()),
};

export const THEME = 'korvane-dark';

monaco.editor.defineTheme(THEME, {
  base: 'vs-dark',
  inherit: true,
  rules: [],
  colors: {
    'editor.background': '#13131a',
    'editor.foreground': '#e8e8ee',
    'editorLineNumber.foreground': '#8a8a98',
    'editor.selectionBackground': '#2a2a3a',
    'editor.lineHighlightBackground': '#1a1a23',
    'editorCursor.foreground': '#9a6cdc',
  },
});

export { monaco };
