import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { WorktreeRow } from '../../components/worktrees/model';
import { taskStore } from '../../lib/tasks/store';
import type { KorvaneBridge } from '../../platform/bridge';
import { renderInApp } from '../../testing/render';
import { RepoCleanDialog } from './RepoCleanDialog';
import { WorktreeCleanDialog } from './WorktreeCleanDialog';

const row = { path: '/w/a', repo_path: '/r', repo_name: 'alpha', alias: 'a', branch: 'feat' } as WorktreeRow;
const candidates = [
  { rel: 'bin', is_dir: true, known_build: true, local_exclude: false, bytes: 2048 },
  { rel: 'obj', is_dir: true, known_build: true, local_exclude: false, bytes: 1024 },
  { rel: 'secrets.env', is_dir: false, known_build: false, local_exclude: true, bytes: 10 },
  { rel: 'more.env', is_dir: false, known_build: false, local_exclude: true, bytes: 10 },
];
const state = { revision: 1, repos: [{ name: 'alpha', path: '/r', clean_rules: { always_delete: [], never_touch: ['obj'] } }] };

afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
  for (const id of taskStore.get().tasks.keys()) taskStore.dismiss(id);
});

function bridge(kind: 'clean_worktree' | 'clean_repo') {
  let id = 10;
  const invoke = vi.fn((cmd: string) => {
    if (cmd === 'get_app_state') return Promise.resolve(state);
    if (cmd === 'estimate_worktree_clean_cmd') return Promise.resolve({ candidates, total_bytes: 3092 });
    if (cmd === 'estimate_repo_clean_cmd')
      return Promise.resolve({
        worktrees: [
          { path: '/r', alias: 'main', is_main: true, rels: [], bytes: 0, failed: false },
          { path: '/w/a', alias: 'a', is_main: false, rels: ['bin'], bytes: 2048, failed: false },
        ],
      });
    if (cmd === 'start_clean_worktree_task' || cmd === 'start_repo_clean_task') return Promise.resolve({ id: ++id, kind, status: 'running', version: 1, repo_name: 'alpha' });
    if (cmd === 'get_task_events') return Promise.resolve({ events: [], dropped_events: 0 });
    return Promise.resolve(null);
  });
  window.__KORVANE__ = { core: { invoke } } as unknown as KorvaneBridge;
  return invoke;
}

const fail = (id: number, kind: string, code: string) =>
  act(() => void taskStore.upsertSnapshot({ id, kind, version: 2, repo_name: 'alpha', status: 'failed', error: { code, path: '/w/a', ms_per_entry: 900, threshold_ms: 500 } } as never));
const starts = (invoke: ReturnType<typeof vi.fn>, cmd: string) => invoke.mock.calls.filter((c) => c[0] === cmd).map((c) => c[1]);

describe('worktree clean dialog', () => {
  it('asks before moving local entries, with the plural, and sends only the checked paths', async () => {
    const invoke = bridge('clean_worktree');
    renderInApp(<WorktreeCleanDialog row={row} onClose={() => {}} />);
    await vi.waitFor(() => expect(screen.getByTestId('clean-count').textContent).toBe('Seleccionado: 1 de 4'));
    // never_touch stays unchecked and disabled
    expect((screen.getByLabelText('obj') as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByTitle('no se borra por tu regla').contains(screen.getByLabelText('obj'))).toBe(true);
    expect(screen.getAllByTitle('no se borra por tu regla')).toHaveLength(1);
    // select all acts on bin alone: off, then on again, never on the local entries
    fireEvent.click(screen.getByTestId('clean-select-all'));
    expect(screen.getByTestId('clean-count').textContent).toBe('Seleccionado: 0 de 4');
    fireEvent.click(screen.getByTestId('clean-select-all'));
    expect(screen.getByTestId('clean-count').textContent).toBe('Seleccionado: 1 de 4');
    expect((screen.getByLabelText('secrets.env') as HTMLInputElement).checked).toBe(false);
    fireEvent.click(screen.getByLabelText('secrets.env'));
    fireEvent.click(screen.getByLabelText('more.env'));
    fireEvent.click(screen.getByTestId('clean-confirm'));
    expect(screen.getByTestId('clean-local-move').textContent).toBe('Mover 2 excluidos localmente a la Papelera');
    fireEvent.click(screen.getByLabelText('more.env'));
    fireEvent.click(screen.getByTestId('clean-confirm'));
    expect(screen.getByTestId('clean-local-move').textContent).toBe('Mover 1 excluido localmente a la Papelera');
    fireEvent.click(screen.getByTestId('clean-local-move'));
    await act(async () => {});
    expect(starts(invoke, 'start_clean_worktree_task')).toEqual([{ repoName: 'alpha', repoPath: '/r', worktreePath: '/w/a', only: ['bin', 'secrets.env'], force: false }]);
  });

  it('offers the forced rerun after a throttled failure only, with the same selection', async () => {
    const invoke = bridge('clean_worktree');
    const onClose = vi.fn();
    renderInApp(<WorktreeCleanDialog row={row} onClose={onClose} />);
    await vi.waitFor(() => expect(screen.getByTestId('clean-count').textContent).toBe('Seleccionado: 1 de 4'));
    fireEvent.click(screen.getByTestId('clean-confirm'));
    await act(async () => {});
    // while it runs only "Continuar en segundo plano" leaves
    fireEvent.keyDown(screen.getByTestId('clean-worktree-dialog'), { key: 'Escape' });
    expect(screen.getByTestId('clean-worktree-dialog')).toBeTruthy();
    expect(screen.getByTestId('clean-confirm').textContent).toBe('Limpiando...');
    await fail(11, 'clean_worktree', 'clean_throttled');
    fireEvent.click(screen.getByTestId('clean-force'));
    await act(async () => {});
    expect(starts(invoke, 'start_clean_worktree_task').map((a) => [a.only, a.force])).toEqual([
      [['bin'], false],
      [['bin'], true],
    ]);
    await fail(12, 'clean_worktree', 'clean_stalled');
    expect(screen.queryByTestId('clean-force')).toBeNull();
    expect(screen.getByTestId('clean-error').textContent).not.toBe('');
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('repository clean dialog', () => {
  it('checks every worktree, sends them in estimate order and reruns with force after a throttle', async () => {
    const invoke = bridge('clean_repo');
    renderInApp(<RepoCleanDialog repoName="alpha" repoPath="/r" onClose={() => {}} />);
    await vi.waitFor(() => expect(screen.getByTestId('clean-count').textContent).toBe('Seleccionado: 2 de 2 · ~2 KB'));
    fireEvent.click(screen.getByTestId('clean-select-all'));
    expect(screen.getByText('Selecciona al menos un worktree para limpiar.')).toBeTruthy();
    expect((screen.getByTestId('clean-confirm') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByTestId('clean-select-all'));
    fireEvent.click(screen.getByTestId('clean-confirm'));
    await act(async () => {});
    await fail(11, 'clean_repo', 'clean_throttled');
    fireEvent.click(screen.getByTestId('clean-force'));
    await act(async () => {});
    expect(starts(invoke, 'start_repo_clean_task')).toEqual([
      { repoName: 'alpha', repoPath: '/r', selected: ['/r', '/w/a'], force: false },
      { repoName: 'alpha', repoPath: '/r', selected: ['/r', '/w/a'], force: true },
    ]);
  });
});
