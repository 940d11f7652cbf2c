// The code editor component: read-only by default, the "korvane-dark" theme, markers under the
// owner "korvane", an optional follow-tail, and a transcript mode for large logs (no folding,
// links or colour decorators, no word wrap, tokenisation stopped at long lines).
import { useEffect, useRef, useState } from 'react';
import type * as Monaco from 'monaco-editor/editor/editor.api';

type MonacoModule = typeof import('./monaco');

let loading: Promise<MonacoModule> | null = null;
export function loadMonaco(): Promise<MonacoModule> {
  loading ??= import('./monaco');
  return loading;
}

// The editor chunk's script and stylesheets, written in by the build (absent in development).
const EDITOR_FILES: string = '__KORVANE_EDITOR_CHUNK__';

// Has the editor's files fetched and its script compiled without running it; resolves when the
// script is ready, never where the page cannot preload a module.
let fetched: Promise<void> | null = null;
export function preloadEditorFiles(): Promise<void> {
  if (fetched) return fetched;
  if (EDITOR_FILES.startsWith('__') || !document.createElement('link').relList.supports?.('modulepreload')) return (fetched = new Promise(() => {}));
  const { script, styles } = JSON.parse(EDITOR_FILES) as { script: string; styles: string[] };
  const add = (rel: string, file: string, as?: string) => {
    const link = document.createElement('link');
    link.rel = rel;
    if (as) link.as = as;
    link.href = import.meta.env.BASE_URL + file;
    document.head.appendChild(link);
    return link;
  };
  for (const s of styles) add('preload', s, 'style');
  const link = add('modulepreload', script);
  return (fetched = new Promise((resolve) => link.addEventListener('load', () => resolve(), { once: true })));
}

// Running the editor's code takes a few hundred milliseconds of the page's thread in one piece.
// A view that will show an editor has its files fetched at once; the code runs then if the view
// is still waiting for its own data (the page shows nothing a keystroke could act on), else once
// the page has been free of input for `EDITOR_QUIET_MS`, a keystroke made meanwhile postponing it.
// An editor opened before that loads it at once, beside the read of its text. A failure is left
// for the editor itself to report.
export const EDITOR_QUIET_MS = 1000;
const INPUT_EVENTS = ['keydown', 'input', 'pointerdown', 'wheel'] as const;

interface IdleScheduling {
  requestIdleCallback?: (cb: () => void, options?: { timeout: number }) => number;
  cancelIdleCallback?: (id: number) => void;
}

function inputPending(): boolean {
  const scheduling = (navigator as { scheduling?: { isInputPending?: () => boolean } }).scheduling;
  return typeof scheduling?.isInputPending === 'function' && scheduling.isInputPending();
}

// `waiting` tells whether the view still waits for its data. Returns the cancel of a load not yet
// started (for an effect's cleanup).
export function prefetchEditor(waiting: () => boolean = () => false): () => void {
  if (loading) return () => {};
  const idle = window as IdleScheduling;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let idleId: number | undefined;
  let done = false;
  const run = () => {
    stop();
    loadMonaco().catch(() => {
      loading = null;
    });
  };
  const start = () => {
    idleId = undefined;
    if (inputPending()) wait();
    else run();
  };
  const onQuiet = () => {
    timer = undefined;
    if (loading) return stop();
    if (idle.requestIdleCallback) idleId = idle.requestIdleCallback(start, { timeout: EDITOR_QUIET_MS });
    else start();
  };
  function wait() {
    clearTimeout(timer);
    if (idleId !== undefined) idle.cancelIdleCallback?.(idleId);
    idleId = undefined;
    timer = setTimeout(onQuiet, EDITOR_QUIET_MS);
  }
  function stop() {
    done = true;
    clearTimeout(timer);
    if (idleId !== undefined) idle.cancelIdleCallback?.(idleId);
    for (const e of INPUT_EVENTS) window.removeEventListener(e, wait, true);
  }
  for (const e of INPUT_EVENTS) window.addEventListener(e, wait, { capture: true, passive: true });
  wait();
  void preloadEditorFiles().then(() => !done && !loading && waiting() && run());
  return stop;
}

export type MarkerSeverity = 'error' | 'warning' | 'info';

export interface EditorMarker {
  line: number;
  column: number;
  endLine?: number;
  endColumn?: number;
  severity: MarkerSeverity;
  message: string;
}

export const MARKER_OWNER = 'korvane';
export const TRANSCRIPT_TOKENIZATION_LIMIT = 20_000;

// Lines and columns below 1 become 1; a missing end column is the start column plus 1.
export function markerRange(m: EditorMarker) {
  const startLineNumber = Math.max(1, Math.floor(m.line));
  const startColumn = Math.max(1, Math.floor(m.column));
  const endLineNumber = Math.max(startLineNumber, Math.floor(m.endLine ?? startLineNumber));
  const endColumn = m.endColumn === undefined ? startColumn + 1 : Math.max(1, Math.floor(m.endColumn));
  return { startLineNumber, startColumn, endLineNumber, endColumn };
}

export interface EditorOptionsInput {
  language: string;
  readOnly: boolean;
  transcript: boolean;
}

export function editorOptions({ language, readOnly, transcript }: EditorOptionsInput): Monaco.editor.IStandaloneEditorConstructionOptions {
  return {
    theme: 'korvane-dark',
    readOnly,
    domReadOnly: readOnly,
    fontSize: 12,
    fontFamily: 'ui-monospace, "SF Mono", "JetBrains Mono", Menlo, Consolas, monospace',
    lineNumbers: 'on',
    minimap: { enabled: false },
    tabSize: 2,
    wordWrap: !transcript && language === 'markdown' ? 'on' : 'off',
    scrollBeyondLastLine: false,
    padding: { top: 8, bottom: 8 },
    automaticLayout: true,
    renderLineHighlight: readOnly ? 'none' : 'line',
    ...(transcript ? { folding: false, links: false, colorDecorators: false, maxTokenizationLineLength: TRANSCRIPT_TOKENIZATION_LIMIT } : {}),
  };
}

export interface CodeEditorProps {
  value: string;
  language?: string;
  readOnly?: boolean;
  transcript?: boolean;
  followTail?: boolean;
  markers?: readonly EditorMarker[];
  className?: string;
  testId?: string;
  ariaLabel?: string;
  // After the text of a new value is in the editor (for measurements and tests).
  onShown?: () => void;
}

export function CodeEditor({ value, language = 'plaintext', readOnly = true, transcript = false, followTail = false, markers, className = '', testId, ariaLabel, onShown }: CodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const [api, setApi] = useState<MonacoModule | null>(null);
  const editor = useRef<Monaco.editor.IStandaloneCodeEditor | null>(null);
  const model = useRef<Monaco.editor.ITextModel | null>(null);
  const [failed, setFailed] = useState<unknown>(null);
  const shown = useRef(onShown);
  shown.current = onShown;
  // The text last given to the model: a read-only model keeps it, and comparing with it spares
  // reading a large model back whole.
  const given = useRef<string | null>(null);

  useEffect(() => {
    let live = true;
    loadMonaco().then(
      (m) => live && setApi(m),
      (e) => live && setFailed(e),
    );
    return () => {
      live = false;
    };
  }, []);

  // One editor and one model per mount; both go with it.
  useEffect(() => {
    if (!api || !host.current) return;
    const { monaco } = api;
    const m = monaco.editor.createModel('', language);
    const ed = monaco.editor.create(host.current, { ...editorOptions({ language, readOnly, transcript }), model: m, ariaLabel });
    model.current = m;
    editor.current = ed;
    given.current = '';
    return () => {
      ed.dispose();
      m.dispose();
      editor.current = null;
      model.current = null;
      given.current = null;
    };
    // options that change the editor's kind make a new one
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api, readOnly, transcript]);

  useEffect(() => {
    if (api && model.current) api.monaco.editor.setModelLanguage(model.current, language);
    editor.current?.updateOptions({ wordWrap: !transcript && language === 'markdown' ? 'on' : 'off' });
  }, [api, language, transcript]);

  useEffect(() => {
    const m = model.current;
    const ed = editor.current;
    if (!m || !ed) return;
    if ((readOnly ? given.current : m.getValue()) !== value) {
      m.setValue(value);
      given.current = value;
      if (!followTail) ed.setScrollPosition({ scrollTop: 0, scrollLeft: 0 });
    }
    if (followTail) ed.revealLine(m.getLineCount());
    shown.current?.();
  }, [api, value, followTail, readOnly, transcript]);

  useEffect(() => {
    const m = model.current;
    if (!api || !m) return;
    const sev = api.monaco.MarkerSeverity;
    const level = { error: sev.Error, warning: sev.Warning, info: sev.Info };
    api.monaco.editor.setModelMarkers(
      m,
      MARKER_OWNER,
      (markers ?? []).map((mk) => ({ ...markerRange(mk), severity: level[mk.severity], message: mk.message })),
    );
  }, [api, markers, readOnly, transcript]);

  return (
    // the ring shows where the keys go: the editor itself draws only its caret
    <div className={`relative min-h-0 focus-within:outline-2 focus-within:outline-offset-[-1px] focus-within:outline-ring ${className}`} data-testid={testId} data-editor-ready={api ? 'true' : 'false'}>
      <div ref={host} className="absolute inset-0" />
      {failed != null && <p className="m-0 p-3 text-[12px] text-destructive">{String(failed)}</p>}
    </div>
  );
}
