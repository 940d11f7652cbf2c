import { act, cleanup, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { worktreeStatusQuery } from '../../api/worktrees';
import type { WorktreeInfo } from '../../models/worktree';
import type { WorktreeRow } from '../../components/worktrees/model';
import { createQueryClient } from '../../lib/queries';
import type { KorvaneBridge } from '../../platform/bridge';
import { closeWorktreeDialog, openWorktreeDialog } from './store';
import { WorktreeDialogHost } from './WorktreeDialogHost';
import { renderInApp } from '../../testing/render';

const info: WorktreeInfo = {
  repo_name: 'alpha', repo_path: '/r', alias: 'a', path: '/w/a', is_main: false, branch: 'feat',
  upstream_full: null, upstream_short: null, upstream_inferred: false, last_commit: null, half_initialized: false,
};
const clean = { modified: 0, staged: 0, untracked: 0 };
const pending: WorktreeRow = { ...info, ahead: 0, behind: 0, dirty: clean, status: { kind: 'pending' } };
const dirtyNote = 'Tiene cambios sin commitear (2 archivos). Sin --force el git va a rechazar la eliminacion.';

afterEach(() => {
  act(() => closeWorktreeDialog());
  cleanup();
  delete window.__KORVANE__;
});

describe('worktree dialog host', () => {
  it('a dialog opened before the status arrived takes it when it does, then keeps it', async () => {
    let answerStatus: (v: unknown) => void = () => {};
    const invoke = vi.fn((cmd: string) => {
      if (cmd === 'list_worktrees_light_cmd') return Promise.resolve([info]);
      if (cmd === 'get_worktree_status_cmd') return new Promise((resolve) => (answerStatus = resolve));
      return Promise.resolve(null);
    });
    window.__KORVANE__ = { core: { invoke } } as unknown as KorvaneBridge;
    const client = createQueryClient();
    renderInApp(<WorktreeDialogHost />, client);
    act(() => openWorktreeDialog({ kind: 'remove', row: pending }));
    // the dialog's code loads on its first use
    expect(await screen.findByTestId('remove-dialog', {}, { timeout: 10000 })).toBeTruthy();
    expect(screen.queryByText(dirtyNote)).toBeNull();

    await act(async () => answerStatus({ ahead: 0, behind: 0, dirty: { modified: 1, staged: 0, untracked: 1 } }));
    expect(screen.getByText(dirtyNote)).toBeTruthy();

    // once settled, later reads do not change what the open dialog shows
    act(() => client.setQueryData(worktreeStatusQuery('alpha', '/w/a').queryKey, { ahead: 0, behind: 0, dirty: clean }));
    expect(screen.getByText(dirtyNote)).toBeTruthy();
  });
});
