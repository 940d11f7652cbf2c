import { afterEach, describe, expect, it, vi } from 'vitest';
import type { WorktreeRow } from '../../components/worktrees/model';
import type { KorvaneBridge } from '../../platform/bridge';
import { fetchBeforeUpdate } from './fetchBeforeUpdate';
import { closeWorktreeDialog, worktreeDialogStore } from './store';

const toasts = vi.hoisted(() => ({ calls: [] as [string, string][], detail: null as string | null }));
vi.mock('../../lib/toast', async () => {
  const { errorToastOptions } = await import('../../lib/errors');
  const record = (kind: string) => (message: string) => void toasts.calls.push([kind, message]);
  const errorToast = (e: unknown, wrap: (m: string) => string) => {
    const o = errorToastOptions(e, wrap);
    toasts.calls.push([o.kind, o.message]);
    toasts.detail = o.action ? o.action.label : null;
  };
  return { errorToast, toast: { success: record('success'), warning: record('warning'), error: record('error'), loading: record('loading') } };
});

const row = { path: '/w/a', repo_name: 'alpha', branch: 'feat', upstream_full: 'origin/feat', upstream_short: 'origin' } as WorktreeRow;
const stderr = 'hint: see git help fetch\nfatal: could not read from remote repository\nfatal: the remote end hung up unexpectedly';
const failure = { code: 'git_failed', command: 'fetch origin feat', stderr };
const answering = (answer: unknown) => {
  const invoke = vi.fn(() => (answer instanceof Error ? Promise.reject(failure) : Promise.resolve(answer)));
  window.__KORVANE__ = { core: { invoke } } as unknown as KorvaneBridge;
  return invoke;
};

afterEach(() => {
  delete window.__KORVANE__;
  toasts.calls.length = 0;
  closeWorktreeDialog();
});

describe('fetch before an update', () => {
  it('says up to date twice and opens nothing when every count is zero', async () => {
    const invoke = answering({ ahead: 0, behind: 0, dirty_count: 0, upstream_full: 'origin/feat', fetch_fallback: null });
    await fetchBeforeUpdate(row);
    expect(invoke).toHaveBeenCalledWith('fetch_remote_for_branch', { worktreePath: '/w/a', branch: 'feat', remote: 'origin' });
    expect(toasts.calls).toEqual([
      ['loading', 'Fetcheando origin...'],
      ['success', 'Fetch OK (0 behind, 0 ahead)'],
      ['success', 'Ya al dia con origin/feat'],
    ]);
    expect(worktreeDialogStore.get()).toBeNull();
  });

  it('warns about a fallback alone, opens the dialog when there is work, and reports a failure', async () => {
    answering({ ahead: 0, behind: 0, dirty_count: 0, upstream_full: 'origin/feat', fetch_fallback: { branch: 'feat', error: 'e', collided: [], rejected: ['x'] } });
    await fetchBeforeUpdate(row);
    expect(toasts.calls[1]).toEqual(['warning', 'No se pudieron actualizar origin/x; origin/feat si se actualizo.']);
    expect(worktreeDialogStore.get()).toBeNull();
    answering({ ahead: 0, behind: 2, dirty_count: 0, upstream_full: 'origin/feat' });
    await fetchBeforeUpdate(row);
    expect(worktreeDialogStore.get()?.kind).toBe('update');
    toasts.calls.length = 0;
    answering(new Error());
    await fetchBeforeUpdate(row);
    // the first meaningful line of git's output, the rest behind the detail action
    expect(toasts.calls[1]).toEqual(['error', 'Fetch fallo: git fetch origin feat fallo: fatal: could not read from remote repository']);
    expect(toasts.detail).toBe('Ver detalle tecnico');
  });

  it('does nothing without both upstream names', async () => {
    const invoke = answering({});
    await fetchBeforeUpdate({ ...row, upstream_short: null });
    expect(invoke).not.toHaveBeenCalled();
  });
});
