import { afterEach, describe, expect, it, vi } from 'vitest';
import { EDITOR_QUIET_MS, editorOptions, loadMonaco, markerRange, prefetchEditor } from './CodeEditor';

describe('markers', () => {
  it.each([
    [{ line: 3, column: 5 }, { startLineNumber: 3, startColumn: 5, endLineNumber: 3, endColumn: 6 }],
    [{ line: 0, column: -2 }, { startLineNumber: 1, startColumn: 1, endLineNumber: 1, endColumn: 2 }],
    [{ line: 2, column: 4, endLine: 4, endColumn: 9 }, { startLineNumber: 2, startColumn: 4, endLineNumber: 4, endColumn: 9 }],
    [{ line: 2, column: 4, endColumn: 0 }, { startLineNumber: 2, startColumn: 4, endLineNumber: 2, endColumn: 1 }],
  ])('%j covers %j', (m, range) => expect(markerRange({ ...m, severity: 'error', message: 'x' })).toEqual(range));
});

describe('editor options', () => {
  it('wraps markdown only outside transcript mode; transcripts drop folding, links, colours and long-line tokens', () => {
    expect(editorOptions({ language: 'markdown', readOnly: true, transcript: false }).wordWrap).toBe('on');
    expect(editorOptions({ language: 'json', readOnly: true, transcript: false }).wordWrap).toBe('off');
    const transcript = editorOptions({ language: 'markdown', readOnly: true, transcript: true });
    expect(transcript).toMatchObject({ wordWrap: 'off', folding: false, links: false, colorDecorators: false, maxTokenizationLineLength: 20000 });
    expect(transcript.renderLineHighlight).toBe('none');
    expect(editorOptions({ language: 'json', readOnly: false, transcript: false }).renderLineHighlight).toBe('line');
  });
});

const evaluated = vi.hoisted(() => ({ count: 0 }));
vi.mock('./monaco', () => {
  evaluated.count++;
  return { monaco: {} };
});

describe('loading the editor ahead', () => {
  afterEach(() => vi.useRealTimers());

  it('waits for a quiet page, each input postponing it, and is dropped when cancelled first', async () => {
    vi.useFakeTimers();
    const cancelled = prefetchEditor();
    vi.advanceTimersByTime(EDITOR_QUIET_MS - 1);
    cancelled();
    vi.advanceTimersByTime(10 * EDITOR_QUIET_MS);
    await vi.dynamicImportSettled();
    expect(evaluated.count).toBe(0);

    prefetchEditor();
    for (const type of ['keydown', 'input', 'pointerdown', 'wheel']) {
      vi.advanceTimersByTime(EDITOR_QUIET_MS - 1);
      window.dispatchEvent(new Event(type));
    }
    await vi.dynamicImportSettled();
    expect(evaluated.count).toBe(0);
    vi.advanceTimersByTime(EDITOR_QUIET_MS);
    await vi.dynamicImportSettled();
    expect(evaluated.count).toBe(1);
    await expect(loadMonaco()).resolves.toMatchObject({ monaco: {} });
  });
});
