import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { WorktreeRow } from '../../components/worktrees/model';
import { taskStore } from '../../lib/tasks/store';
import type { KorvaneBridge } from '../../platform/bridge';
import { UpdateDialog } from './UpdateDialog';
import { renderInApp } from '../../testing/render';

const row = { path: '/w/a', repo_path: '/r', repo_name: 'alpha', alias: 'a', branch: 'feat', upstream_full: 'origin/feat', upstream_short: 'origin' } as WorktreeRow;
const answer = { ahead: 1, behind: 2, dirty_count: 3, upstream_full: 'origin/feat' };

afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
  for (const id of taskStore.get().tasks.keys()) taskStore.dismiss(id);
});

async function started(status: unknown = null) {
  const invoke = vi.fn((cmd: string) => {
    if (cmd === 'get_worktree_status_cmd') return Promise.resolve(status);
    if (cmd === 'start_update_branch_task') return Promise.resolve({ id: 7, kind: 'update_branch', status: 'queued', version: 1, repo_name: 'alpha' });
    if (cmd === 'get_task_events') return Promise.resolve({ events: [], dropped_events: 0 });
    return Promise.resolve(null);
  });
  window.__KORVANE__ = { core: { invoke } } as unknown as KorvaneBridge;
  renderInApp(<UpdateDialog row={row} answer={answer} onClose={() => {}} />);
  expect(screen.getByTestId('update-counts').textContent).toBe('2 behind - 1 ahead - 3 archivos dirty');
  await act(async () => {});
  return invoke;
}

const end = (patch: Record<string, unknown>) => act(() => void taskStore.upsertSnapshot({ id: 7, kind: 'update_branch', version: 2, repo_name: 'alpha', ...patch } as never));

describe('update dialog', () => {
  it('sends the chosen strategy with the dirty mode, and a reset only after its question, with dirty null', async () => {
    const invoke = await started();
    fireEvent.click(screen.getByText('Merge'));
    fireEvent.click(screen.getByText('Descartar'));
    fireEvent.click(screen.getByTestId('update-confirm'));
    await act(async () => {});
    expect(invoke).toHaveBeenCalledWith('start_update_branch_task', {
      plan: { worktree_path: '/w/a', repo_name: 'alpha', branch: 'feat', upstream: 'origin/feat', strategy: 'merge', dirty: 'discard' },
      repoPath: '/r',
    });
  });

  it('asks before a reset and sends it with dirty null', async () => {
    const invoke = await started();
    fireEvent.click(screen.getByTestId('update-reset'));
    expect(screen.getByText('Esto descarta 1 commits locales y 3 archivos modificados. La rama queda exactamente igual a origin/feat.')).toBeTruthy();
    expect(invoke).not.toHaveBeenCalledWith('start_update_branch_task', expect.anything());
    fireEvent.click(screen.getByText('Resetear ahora'));
    await act(async () => {});
    expect(invoke).toHaveBeenCalledWith('start_update_branch_task', expect.objectContaining({ plan: expect.objectContaining({ strategy: 'reset_hard_to_remote', dirty: null }) }));
  });

  it('tells of a rollback only for a failed outcome; a failed task shows its own error', async () => {
    await started();
    fireEvent.click(screen.getByTestId('update-confirm'));
    await act(async () => {});
    expect(screen.getByText('Continuar en segundo plano')).toBeTruthy();
    await end({ status: 'completed', outcome: { type: 'failed', error: 'merge conflict in a.txt' } });
    expect(screen.getByTestId('update-end').textContent).toBe(
      'El update tuvo conflictos, volvimos al estado previo. Resolvelo por fuera o reintenta con otra estrategia.merge conflict in a.txt',
    );
    await end({ status: 'failed', version: 3, error: { code: 'worktree_incomplete', path: '/w/a' } });
    const text = screen.getByTestId('update-end').textContent ?? '';
    expect(text).not.toMatch(/volvimos al estado previo/);
    expect(text).toMatch(/^La carpeta del repo esta incompleta/);
  });

  it('shows the counts of the worktree as it is after the update', async () => {
    await started({ ahead: 0, behind: 0, dirty: { modified: 1, staged: 0, untracked: 0 } });
    fireEvent.click(screen.getByTestId('update-confirm'));
    await act(async () => {});
    await end({ status: 'completed', outcome: { type: 'updated' } });
    await vi.waitFor(() => expect(screen.getByTestId('update-counts').textContent).toBe('0 behind - 0 ahead - 1 archivo dirty'));
  });
});
