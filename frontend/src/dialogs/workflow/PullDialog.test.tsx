import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { taskStore } from '../../lib/tasks/store';
import type { TaskInfo } from '../../models/task';
import type { KorvaneBridge } from '../../platform/bridge';
import { renderInApp } from '../../testing/render';
import { CleanWorkflowDialog } from './CleanDialog';
import { PullDialog } from './PullDialog';

const calls: { cmd: string; args: Record<string, unknown> }[] = [];
let nextId = 10;
function bridge(answers: Record<string, unknown> = {}) {
  const invoke = (cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    if (cmd.startsWith('start_')) return Promise.resolve({ id: ++nextId, kind: 'workflow', op: cmd.includes('pull') ? 'pull' : cmd.includes('clean') ? 'clean' : 'repair', slug: 's', status: 'queued', version: 1 });
    if (cmd === 'get_task_events') return Promise.resolve({ events: [], dropped_events: 0 });
    return Promise.resolve(cmd in answers ? answers[cmd] : null);
  };
  window.__KORVANE__ = { core: { invoke } } as unknown as KorvaneBridge;
}

afterEach(() => {
  cleanup();
  calls.length = 0;
  delete window.__KORVANE__;
  for (const id of taskStore.get().tasks.keys()) taskStore.dismiss(id);
});

const report = (repo: string, result: Record<string, unknown>) => ({ dir: repo, repo, main_repo_path: `/r/${repo}`, worktree_path: `/w/${repo}`, result });
const end = (info: Partial<TaskInfo>) => act(() => void taskStore.upsertSnapshot({ kind: 'workflow', slug: 's', version: 9, ...info } as TaskInfo));
const started = (cmd: string) => calls.filter((c) => c.cmd === cmd);
const repos = [
  { name: 'api', dir: 'api', branch: 'wf/s', base_branch: 'origin/main', required: false, created: true, main_repo_missing: false, path: '/w/api' },
  { name: 'docs', dir: 'docs', branch: 'wf/s', base_branch: '', required: false, created: true, main_repo_missing: false, path: '/w/docs' },
];

describe('pull dialog', () => {
  it('never presets the hard reset, lists repositories without a base as skipped and pulls them all', async () => {
    bridge({ get_app_state: { workflows: { last_pull_strategy: 'reset_hard' } } });
    renderInApp(<PullDialog target={{ slug: 's', name: 'S', repos }} onClose={() => {}} />);
    await waitFor(() => expect(calls.some((c) => c.cmd === 'get_app_state')).toBe(true));
    expect((screen.getByTestId('pull-method-fast_forward_only') as HTMLInputElement).checked).toBe(true);
    expect(screen.getByText('main')).toBeTruthy();
    expect(screen.getByText('sin rama base: se saltea')).toBeTruthy();
    fireEvent.click(screen.getByTestId('pull-method-reset_hard'));
    expect(screen.getByTestId('pull-reset-warn')).toBeTruthy();
    fireEvent.click(screen.getByTestId('workflow-pull-dialog-confirm'));
    await waitFor(() => expect(started('start_workflow_pull_task')).toHaveLength(1));
    expect(started('start_workflow_pull_task')[0].args).toEqual({ slug: 's', strategy: 'reset_hard', repoNames: ['api', 'docs'] });
  });

  it('cannot start when no repository has a base', () => {
    bridge();
    renderInApp(<PullDialog target={{ slug: 's', name: 'S', repos: [repos[1]] }} onClose={() => {}} />);
    expect((screen.getByTestId('workflow-pull-dialog-confirm') as HTMLButtonElement).disabled).toBe(true);
  });

  it('offers each fix: the stash conflict through the resolver, the unlock and the merge rerunning the pull', async () => {
    bridge();
    let closed = 0;
    renderInApp(<PullDialog target={{ slug: 's', name: 'S', repos }} onClose={() => closed++} />);
    fireEvent.click(screen.getByTestId('workflow-pull-dialog-confirm'));
    await waitFor(() => expect(started('start_workflow_pull_task')).toHaveLength(1));
    const outcome = {
      strategy: 'fast_forward_only',
      repos: [
        report('api', { kind: 'stash_conflict', pre_pull_sha: 'a1', post_pull_sha: 'b2', stash_sha: 'c3' }),
        report('web', { kind: 'diverged', ahead: 1, behind: 2 }),
        report('lib', { kind: 'index_locked', lock_path: '/r/lib/.git/index.lock' }),
        report('cli', { kind: 'index_locked', lock_path: null }),
        report('ui', { kind: 'failed', error: '<b>boom</b>' }),
      ],
    };
    end({ id: nextId, op: 'pull', status: 'completed', outcome });
    await screen.findByTestId('pull-summary');
    expect(screen.getByText('<b>boom</b>')).toBeTruthy();
    expect(screen.getByText('No se sabe que archivo lo bloquea: cerra los otros procesos de git y reintenta.')).toBeTruthy();
    // an unsettled conflict keeps the dialog open on Escape
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(closed).toBe(0);
    fireEvent.click(screen.getByTestId('pull-revert_to_previous'));
    await screen.findByTestId('pull-settled');
    expect(calls.find((c) => c.cmd === 'resolve_sync_stash_conflict')!.args).toEqual({
      repoPath: '/r/api',
      worktreePath: '/w/api',
      resolution: 'revert_to_previous',
      ctx: { pre_sync_sha: 'a1', post_sync_sha: 'b2', stash_sha: 'c3' },
    });
    fireEvent.click(screen.getByTestId('pull-unlock'));
    await waitFor(() => expect(started('start_workflow_pull_task')).toHaveLength(2));
    expect(calls.find((c) => c.cmd === 'clear_stale_git_lock_cmd')!.args).toEqual({ repoPath: '/r/lib', lockPath: '/r/lib/.git/index.lock' });
    expect(started('start_workflow_pull_task')[1].args.strategy).toBe('fast_forward_only');
    end({ id: nextId, op: 'pull', status: 'completed', outcome: { strategy: 'fast_forward_only', repos: [report('web', { kind: 'diverged', ahead: 1, behind: 2 })] } });
    fireEvent.click(await screen.findByTestId('pull-retry-merge'));
    await waitFor(() => expect(started('start_workflow_pull_task')).toHaveLength(3));
    expect(started('start_workflow_pull_task')[2].args.strategy).toBe('merge');
  });

  it('closes on Escape once its stash conflict is settled', async () => {
    bridge();
    let closed = 0;
    renderInApp(<PullDialog target={{ slug: 's', name: 'S', repos }} onClose={() => closed++} />);
    fireEvent.click(screen.getByTestId('workflow-pull-dialog-confirm'));
    await waitFor(() => expect(started('start_workflow_pull_task')).toHaveLength(1));
    end({ id: nextId, op: 'pull', status: 'completed', outcome: { strategy: 'merge', repos: [report('api', { kind: 'stash_conflict', pre_pull_sha: 'a', post_pull_sha: 'b', stash_sha: 'c' })] } });
    const dialog = await screen.findByTestId('workflow-pull-dialog');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(closed).toBe(0);
    fireEvent.click(screen.getByTestId('pull-keep_base'));
    await screen.findByTestId('pull-settled');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(closed).toBe(1);
  });

  it('repairs an incomplete worktree and pulls again with the same method', async () => {
    bridge();
    renderInApp(<PullDialog target={{ slug: 's', name: 'S', repos }} onClose={() => {}} />);
    fireEvent.click(screen.getByTestId('pull-method-merge'));
    fireEvent.click(screen.getByTestId('workflow-pull-dialog-confirm'));
    await waitFor(() => expect(started('start_workflow_pull_task')).toHaveLength(1));
    end({ id: nextId, op: 'pull', status: 'completed', outcome: { strategy: 'merge', repos: [report('api', { kind: 'worktree_incomplete' })] } });
    fireEvent.click(await screen.findByTestId('pull-repair'));
    await waitFor(() => expect(started('start_repair_worktree_task')).toHaveLength(1));
    expect(started('start_repair_worktree_task')[0].args).toEqual({ repoName: 'api', repoPath: '/r/api', worktreePath: '/w/api' });
    await screen.findByText('Reparando el worktree...');
    end({ id: nextId, kind: 'repair_worktree', status: 'completed', outcome: {} });
    fireEvent.click(await screen.findByTestId('pull-retry-same'));
    await waitFor(() => expect(started('start_workflow_pull_task')).toHaveLength(2));
    expect(started('start_workflow_pull_task')[1].args.strategy).toBe('merge');
  });
});

describe('clean dialog', () => {
  const target = { slug: 's', name: 'S', repoNames: ['api', 'web'] };

  it('shows the estimate, the freed total once completed, and nothing to clean disables the start', async () => {
    bridge({ estimate_workflow_clean_cmd: { repos: [{ dir: 'api', repo_name: 'api', entries: 3, bytes: 1536 }, { dir: 'web', repo_name: 'web', entries: 0, bytes: 0 }], total_bytes: 1536 } });
    renderInApp(<CleanWorkflowDialog target={target} onClose={() => {}} />);
    expect(await screen.findByText('~1.5 KB')).toBeTruthy();
    expect(screen.getByText('3 entradas a borrar')).toBeTruthy();
    fireEvent.click(screen.getByTestId('workflow-clean-dialog-confirm'));
    await waitFor(() => expect(started('start_workflow_clean_task')).toHaveLength(1));
    expect(started('start_workflow_clean_task')[0].args).toEqual({ slug: 's', repoNames: ['api', 'web'], force: false });
    end({ id: nextId, op: 'clean', status: 'completed', outcome: 102_400 });
    expect((await screen.findByTestId('clean-freed')).textContent).toBe('100 KB recuperados · Listo');
    cleanup();
    bridge({ estimate_workflow_clean_cmd: { repos: [{ dir: 'api', repo_name: 'api', entries: 0, bytes: 0 }], total_bytes: 0 } });
    renderInApp(<CleanWorkflowDialog target={target} onClose={() => {}} />);
    await screen.findByTestId('clean-nothing');
    expect((screen.getByTestId('workflow-clean-dialog-confirm') as HTMLButtonElement).disabled).toBe(true);
  });

  it('cancels a run and, after a throttled stop, reruns with force', async () => {
    bridge({ estimate_workflow_clean_cmd: { repos: [{ dir: 'api', repo_name: 'api', entries: 1, bytes: 10 }] } });
    renderInApp(<CleanWorkflowDialog target={target} onClose={() => {}} />);
    await screen.findByText('~10 B');
    fireEvent.click(screen.getByTestId('workflow-clean-dialog-confirm'));
    await waitFor(() => expect(started('start_workflow_clean_task')).toHaveLength(1));
    fireEvent.click(await screen.findByTestId('clean-cancel'));
    expect(calls.find((c) => c.cmd === 'cancel_task')!.args).toEqual({ taskId: nextId });
    expect(screen.getByTestId('clean-cancel').textContent).toBe('Cancelando...');
    end({ id: nextId, op: 'clean', status: 'cancelled' });
    expect((await screen.findByTestId('clean-cancelled')).textContent).toContain('Borrado cancelado.');
    cleanup();
    bridge({ estimate_workflow_clean_cmd: { repos: [{ dir: 'api', repo_name: 'api', entries: 1, bytes: 10 }] } });
    renderInApp(<CleanWorkflowDialog target={target} onClose={() => {}} />);
    await screen.findByText('~10 B');
    fireEvent.click(screen.getByTestId('workflow-clean-dialog-confirm'));
    await waitFor(() => expect(started('start_workflow_clean_task')).toHaveLength(2));
    end({ id: nextId, op: 'clean', status: 'failed', error: { code: 'clean_throttled', path: '/w/api/bin', ms_per_entry: 40, threshold_ms: 10 } });
    fireEvent.click(await screen.findByTestId('clean-force'));
    await waitFor(() => expect(started('start_workflow_clean_task')).toHaveLength(3));
    expect(started('start_workflow_clean_task')[2].args.force).toBe(true);
  });
});
