import { act, cleanup, screen } from '@testing-library/react';
import { memo } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { WorktreeCardProps } from '../../components/worktrees/WorktreeCard';
import type { WorkflowDetail } from '../../models/workflow';
import type { KorvaneBridge } from '../../platform/bridge';
import { renderInApp } from '../../testing/render';
import { WorkspaceTab } from './WorkspaceTab';

// Each card's renders, by worktree path.
const renders = new Map<string, number>();
vi.mock('../../components/worktrees/WorktreeCard', () => ({
  WorktreeCard: memo(function Card({ row }: WorktreeCardProps) {
    renders.set(row.path, (renders.get(row.path) ?? 0) + 1);
    return <div data-testid="worktree-card" data-path={row.path} />;
  }),
}));

const DIRS = ['api', 'web', 'docs'];
const detail: WorkflowDetail = {
  path: '/w/workflows/s',
  docs_files: 0,
  manifest: { name: 'S', slug: 's', status: 'ready', docs_dir: 'docs', repos: DIRS.map((d) => ({ name: d, dir: d, main_repo_path: `/r/${d}` })) } as unknown as WorkflowDetail['manifest'],
  repos: DIRS.map((d) => ({ name: d, dir: d, branch: 'wf/s', base_branch: 'main', required: false, created: true, main_repo_missing: false, path: `/w/workflows/s/${d}` })),
};

// Status answers given by the test, one repository at a time.
const answers = new Map<string, (v: unknown) => void>();
function bridge() {
  const invoke = (cmd: string, args: { dir?: string }) => {
    if (cmd === 'get_workflow_repo_status_cmd') return new Promise((resolve) => answers.set(args.dir!, resolve));
    if (cmd === 'list_workflow_sessions_cmd') return Promise.resolve({ root: [], by_repo: {} });
    return Promise.resolve(null);
  };
  window.__KORVANE__ = { core: { invoke } } as unknown as KorvaneBridge;
}

const info = (dir: string) => ({
  repo_name: dir, repo_path: `/r/${dir}`, alias: 's', path: `/w/workflows/s/${dir}`, is_main: false, branch: 'wf/s',
  upstream_full: null, upstream_short: null, upstream_inferred: false, ahead: 1, behind: 0, dirty: { modified: 0, staged: 0, untracked: 0 }, last_commit: null, half_initialized: false,
});

afterEach(() => {
  cleanup();
  renders.clear();
  answers.clear();
  delete window.__KORVANE__;
});

describe('workspace tab', () => {
  it('draws each repository card when its own status answers, leaving the others alone', async () => {
    bridge();
    renderInApp(<WorkspaceTab slug="s" name="S" detail={detail} busyText={null} workflowColor={null} onOpenWorktree={() => {}} onRecreate={() => {}} onRemoveRepo={() => {}} />);
    expect(screen.getAllByTestId('wf-repo-pending')).toHaveLength(3);
    await vi.waitFor(() => expect(answers.size).toBe(3));
    for (const [i, dir] of DIRS.entries()) {
      await act(async () => answers.get(dir)!(info(dir)));
      await vi.waitFor(() => expect(document.querySelector(`[data-testid="worktree-card"][data-path="/w/workflows/s/${dir}"]`)).not.toBeNull());
      expect(screen.queryAllByTestId('wf-repo-pending')).toHaveLength(DIRS.length - i - 1);
    }
    expect(Object.fromEntries(renders)).toEqual(Object.fromEntries(DIRS.map((d) => [`/w/workflows/s/${d}`, 1])));
  });
});
