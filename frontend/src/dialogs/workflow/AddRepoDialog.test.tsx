import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { toast } from '../../lib/toast';
import type { KorvaneBridge } from '../../platform/bridge';
import { renderInApp } from '../../testing/render';
import { AddRepoDialog } from './AddRepoDialog';

const calls: { cmd: string; args: Record<string, unknown> }[] = [];
function bridge(preflight: unknown) {
  const invoke = (cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    const answers: Record<string, unknown> = {
      get_workspace: { work_root: '/w', first_run: false, repos: [{ name: 'api', path: '/r/api' }, { name: 'web', path: '/r/web' }] },
      list_workflows_cmd: { root: '/w/workflows', workflows: [], invalid: [] },
      list_worktrees_light_cmd: [],
      list_branches: [
        { name: 'main', scope: 'local_and_remote', commit: 'a1', message: 'first', age_seconds: 60 },
        { name: 'origin/main', scope: 'remote', commit: 'a1', message: 'first', age_seconds: 60 },
      ],
      get_repo_head: 'main',
      preflight_worktree_base: preflight,
      start_workflow_add_repo_task: { id: 5, kind: 'workflow', op: 'add_repo', slug: 's', status: 'queued', version: 1 },
      get_task_events: { events: [], dropped_events: 0 },
    };
    return preflight instanceof Error && cmd === 'preflight_worktree_base' ? Promise.reject({ code: 'io', context: 'fetch', cause: 'down' }) : Promise.resolve(answers[cmd] ?? null);
  };
  window.__KORVANE__ = { core: { invoke } } as unknown as KorvaneBridge;
}

afterEach(() => {
  cleanup();
  calls.length = 0;
  delete window.__KORVANE__;
  vi.restoreAllMocks();
});

async function fillForm() {
  renderInApp(<AddRepoDialog target={{ slug: 's', name: 'S', repoNames: ['API'] }} onClose={() => {}} />);
  const select = (await screen.findByTestId('add-repo-select')) as HTMLSelectElement;
  expect([...select.options].map((o) => o.value).filter(Boolean)).toEqual(['web']);
  fireEvent.change(select, { target: { value: 'web' } });
  await waitFor(() => expect((screen.getByTestId('add-repo-base') as HTMLInputElement).value).toBe('main'));
  expect((screen.getByTestId('add-repo-branch') as HTMLInputElement).value).toBe('wf/s');
  fireEvent.click(screen.getByTestId('workflow-add-repo-dialog-confirm'));
}

describe('add-repository dialog', () => {
  it('warns of a fetch fallback and still starts, with the plan the base check allows', async () => {
    const warn = vi.spyOn(toast, 'warning');
    bridge({ kind: 'ok', fetch_fallback: { branch: 'main', error: 'fatal', collided: [] }, case_twins: [] });
    await fillForm();
    await waitFor(() => expect(calls.some((c) => c.cmd === 'start_workflow_add_repo_task')).toBe(true));
    expect(warn).toHaveBeenCalledWith('git fetch --all --prune fallo; origin/main se trajo con un fetch dirigido');
    expect(calls.find((c) => c.cmd === 'preflight_worktree_base')!.args).toEqual({ repoPath: '/r/web', branchAction: { mode: 'create_new', branch: 'wf/s', base: 'main' }, fetchFirst: true });
    expect(calls.find((c) => c.cmd === 'start_workflow_add_repo_task')!.args).toEqual({
      slug: 's',
      repoPlan: { repo_name: 'web', main_repo_path: '/r/web', dir: null, mode: { mode: 'create', branch_action: { mode: 'create_new', branch: 'wf/s', base: 'main' }, fetch_first: false, divergence_resolution: null } },
    });
  });

  it('a failed base check is a toast and starts nothing', async () => {
    const error = vi.spyOn(toast, 'error');
    bridge(new Error('down'));
    await fillForm();
    await waitFor(() => expect(error).toHaveBeenCalled());
    expect(String(error.mock.calls[0][0])).toMatch(/^No se pudo verificar la base: /);
    expect(calls.some((c) => c.cmd === 'start_workflow_add_repo_task')).toBe(false);
    expect(screen.getByTestId('add-repo-select')).toBeTruthy();
  });
});
