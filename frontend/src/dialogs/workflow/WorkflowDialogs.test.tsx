import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { KorvaneBridge } from '../../platform/bridge';
import { renderInApp } from '../../testing/render';
import { workflowRepoStatusQuery } from '../../api/workflows';
import { createQueryClient } from '../../lib/queries';
import { RemoveWorkflowDialog, RemoveWorkflowRepoDialog } from './WorkflowDialogs';

const calls: { cmd: string; args: unknown }[] = [];
function bridge(summary: unknown) {
  const invoke = (cmd: string, args: unknown) => {
    calls.push({ cmd, args });
    if (cmd === 'get_workflow_dirty_summary_cmd') return Promise.resolve(summary);
    if (cmd === 'start_workflow_remove_task') return Promise.resolve({ id: 7, kind: 'workflow', op: 'remove', slug: 's', status: 'queued', version: 1 });
    return Promise.resolve(null);
  };
  window.__KORVANE__ = { core: { invoke } } as unknown as KorvaneBridge;
}

afterEach(() => {
  cleanup();
  calls.length = 0;
  delete window.__KORVANE__;
});

const target = { slug: 's', name: '<b>Flujo</b>', path: '/w/workflows/s', repoNames: ['api', 'web'], sessionCount: 0, mainRepoPaths: ['/r/api', '/r/web'] };

describe('removal dialog', () => {
  it('never shows unread changes as clean, shows names as text, and sends the known branch paths', async () => {
    bridge({
      repos: [
        { repo_name: 'api', dirty: { modified: 2, staged: 0, untracked: 1 }, created: true, branch: 'wf/s' },
        { repo_name: 'web', dirty: null, created: false, branch: 'x', worktree_missing: false },
      ],
      docs_files: 1,
    });
    renderInApp(<RemoveWorkflowDialog target={target} variant="remove" onClose={() => {}} />);
    expect(await screen.findByText('api: 3 cambios sin commitear')).toBeTruthy();
    expect(screen.getByText('web: no se pudieron leer los cambios')).toBeTruthy();
    expect(screen.getByText('La carpeta docs contiene 1 archivo que se perdera')).toBeTruthy();
    expect(screen.getByText('Se eliminara el workflow <b>Flujo</b> con sus worktrees y su carpeta completa.')).toBeTruthy();
    expect((screen.getByTestId('remove-sessions') as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByTestId('remove-branches'));
    fireEvent.click(screen.getByTestId('workflow-remove-dialog-confirm'));
    await waitFor(() => expect(calls.some((c) => c.cmd === 'start_workflow_remove_task')).toBe(true));
    expect(calls.find((c) => c.cmd === 'start_workflow_remove_task')!.args).toEqual({
      slug: 's', force: true, deleteBranches: true, deleteSessions: false, repoNames: ['api', 'web'], branchRepoPaths: ['/r/api', '/r/web'], allBranches: false,
    });
  });

  it('keeps the branch switch off when the workflow created no branch', async () => {
    bridge({ repos: [{ repo_name: 'api', dirty: { modified: 0, staged: 0, untracked: 0 }, created: false, branch: 'main' }], docs_files: 0 });
    renderInApp(<RemoveWorkflowDialog target={target} variant="discard" onClose={() => {}} />);
    expect(await screen.findByText('El workflow no creo ramas: no hay ramas para borrar')).toBeTruthy();
    expect((screen.getByTestId('remove-branches') as HTMLInputElement).disabled).toBe(true);
  });
});

describe('repository removal dialog', () => {
  it('warns from the repository read that answers after it opened, over what the card had', async () => {
    bridge(null);
    const client = createQueryClient();
    const key = workflowRepoStatusQuery('s', 'web').queryKey;
    const stale = { ahead: 0, dirty: { modified: 0, staged: 0, untracked: 0 } };
    renderInApp(
      <RemoveWorkflowRepoDialog target={{ slug: 's', name: 'Flujo', dir: 'web', entry: { name: 'web', branch: 'wf/s', created: true }, status: stale, mainRepoPath: '/r/web' }} onClose={() => {}} />,
      client,
    );
    expect(screen.queryByText(/cambios sin commitear/)).toBeNull();
    act(() => void client.setQueryData(key, { path: '/w/web', ahead: 1, behind: 0, dirty: { modified: 1, staged: 0, untracked: 0 } }));
    expect(await screen.findByText('El worktree tiene 1 cambios sin commitear. Sin forzar, git va a rechazar la eliminacion.')).toBeTruthy();
    expect(screen.getByText('La rama tiene 1 commits sin pushear.')).toBeTruthy();
  });
});
