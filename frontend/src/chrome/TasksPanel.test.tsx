import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { taskStore } from '../lib/tasks/store';
import type { KorvaneBridge } from '../platform/bridge';
import { TasksIndicator } from './TasksPanel';
import { renderInApp } from '../testing/render';

afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
  for (const id of taskStore.get().tasks.keys()) taskStore.dismiss(id);
});

const conflict = (repo: string, n: number) => ({
  dir: repo,
  repo,
  main_repo_path: `/r/${repo}`,
  worktree_path: `/w/${repo}`,
  result: { kind: 'stash_conflict', pre_pull_sha: `pre${n}`, post_pull_sha: `post${n}`, stash_sha: `stash${n}` },
});

describe('tasks panel', () => {
  it('resolves a workflow pull conflict with the sync names the resolver reads; the row goes, the task stays', async () => {
    const invoke = vi.fn((cmd: string) => Promise.resolve(cmd === 'get_task_events' ? { events: [], dropped_events: 0 } : null));
    window.__KORVANE__ = { core: { invoke } } as unknown as KorvaneBridge;
    const outcome = { strategy: 'merge', repos: [conflict('api', 1), conflict('web', 2), { dir: 'ok', repo: 'ok', result: { kind: 'updated' } }] };
    act(() => void taskStore.upsertSnapshot({ id: 3, kind: 'workflow', op: 'pull', status: 'completed', version: 2, outcome } as never));
    renderInApp(<TasksIndicator />);
    fireEvent.click(screen.getByTestId('tasks-indicator'));
    expect(screen.getAllByText('Volver al estado anterior')).toHaveLength(2);
    fireEvent.click(screen.getAllByText('Volver al estado anterior')[1]);
    await act(async () => {});
    expect(invoke).toHaveBeenCalledWith('resolve_sync_stash_conflict', {
      repoPath: '/r/web',
      worktreePath: '/w/web',
      resolution: 'revert_to_previous',
      ctx: { pre_sync_sha: 'pre2', post_sync_sha: 'post2', stash_sha: 'stash2' },
    });
    expect(screen.getAllByText('Volver al estado anterior')).toHaveLength(1);
    expect(screen.getByTestId('task-row')).toBeTruthy();
    expect(invoke).not.toHaveBeenCalledWith('dismiss_task', expect.anything());
  });
});
