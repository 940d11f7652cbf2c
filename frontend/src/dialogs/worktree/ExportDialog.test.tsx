import { act, cleanup, screen } from '@testing-library/react';
import { QueryClient } from '@tanstack/react-query';
import { afterEach, describe, expect, it } from 'vitest';
import { Toaster } from 'sonner';
import type { WorktreeRow } from '../../components/worktrees/model';
import { changeLanguage } from '../../lib/i18n';
import { handleTaskUpdate } from '../../lib/tasks/follow';
import { taskStore } from '../../lib/tasks/store';
import type { TaskInfo } from '../../models/task';
import type { KorvaneBridge } from '../../platform/bridge';
import { renderInApp } from '../../testing/render';
import { exportContext } from './ExportDialog';

const row = { path: '/w/a', repo_path: '/r', repo_name: 'alpha', alias: 'a', branch: 'feat', dirty: { modified: 0, staged: 0, untracked: 0 } } as WorktreeRow;
const task = { id: 31, kind: 'export_worktree', repo_name: 'alpha', alias: 'a' };
const completed = { ...task, status: 'completed', version: 3, outcome: { dest: '/out/ctx.zip', sessionCount: 0, changeCount: 0 } } as TaskInfo;

// The start answers only once `before` ran, as a fast task's end can overtake its answer.
function bridge(before: () => void) {
  const invoke = (cmd: string) => {
    if (cmd !== 'start_export_worktree_task') return Promise.resolve(null);
    before();
    return Promise.resolve({ ...task, status: 'running', version: 1 });
  };
  window.__KORVANE__ = { core: { invoke }, dialog: { save: () => Promise.resolve('/out/ctx.zip') } } as unknown as KorvaneBridge;
}

afterEach(async () => {
  cleanup();
  delete window.__KORVANE__;
  for (const id of taskStore.get().tasks.keys()) taskStore.dismiss(id);
  await changeLanguage('es');
});

describe('export toast', () => {
  it('tells the end of a task that ended before its start was answered', async () => {
    renderInApp(<Toaster />);
    bridge(() => handleTaskUpdate(taskStore, new QueryClient(), completed, true));
    await act(() => exportContext(row, null, []));
    expect(await screen.findByText('Contexto exportado con 0 sesiones a ctx.zip')).toBeTruthy();
    expect(screen.queryByText('Exportando contexto...')).toBeNull();
  });

  it('follows a language switch while the task runs, then gives way to the end', async () => {
    renderInApp(<Toaster />);
    bridge(() => {});
    await act(() => exportContext(row, null, []));
    expect(await screen.findByText('Exportando contexto...')).toBeTruthy();
    await act(() => changeLanguage('en'));
    expect(await screen.findByText('Exporting context...')).toBeTruthy();
    act(() => handleTaskUpdate(taskStore, new QueryClient(), completed, true));
    expect(await screen.findByText('Context exported with 0 sessions to ctx.zip')).toBeTruthy();
    expect(screen.queryByText('Exporting context...')).toBeNull();
  });
});

describe('one export per worktree', () => {
  it('keys a running export by path: the workflow worktree of the same alias still exports', async () => {
    let id = 40;
    const starts: string[] = [];
    const invoke = (cmd: string, args: { wt: { path: string } }) => {
      if (cmd !== 'start_export_worktree_task') return Promise.resolve(null);
      starts.push(args.wt.path);
      return Promise.resolve({ ...task, id: ++id, status: 'running', version: 1 });
    };
    window.__KORVANE__ = { core: { invoke }, dialog: { save: () => Promise.resolve('/out/ctx.zip') } } as unknown as KorvaneBridge;
    const twin = { ...row, path: '/w/workflows/ventas/a' } as WorktreeRow;
    await act(() => exportContext(row, null, []));
    await act(() => exportContext(row, null, []));
    await act(() => exportContext(twin, null, []));
    expect(starts).toEqual(['/w/a', '/w/workflows/ventas/a']);
  });
});
