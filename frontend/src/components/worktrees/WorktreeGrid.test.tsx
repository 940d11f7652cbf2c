import { useQueryClient } from '@tanstack/react-query';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

// Every render of a card calls its launchers once: the count of renders per alias.
const renders = new Map<string, number>();
vi.mock('../launch/useLaunchers', () => ({
  useLaunchers: (row: { alias: string }) => {
    renders.set(row.alias, (renders.get(row.alias) ?? 0) + 1);
    const none = () => {};
    return { claude: none, codex: none, terminal: none, ide: none, command: none, tortoisegit: none, overlays: null };
  },
}));

import type { KorvaneBridge } from '../../platform/bridge';
import type { WorkflowSummary } from '../../models/workflow';
import type { WorktreeInfo } from '../../models/worktree';
import { useWorktreeRows } from './rows';
import { NO_SELECTION } from './selection';
import { WorktreeGrid } from './WorktreeGrid';
import { renderInApp } from '../../testing/render';

const REPO = 'grid-repo';
const ALIASES = ['main', 'a', 'b', 'c'];
const info = (alias: string, i: number): WorktreeInfo => ({
  repo_name: REPO,
  repo_path: '/w/grid-repo',
  alias,
  path: `/w/wt/${alias}`,
  is_main: i === 0,
  branch: alias,
  upstream_full: null,
  upstream_short: null,
  upstream_inferred: false,
  last_commit: null,
  half_initialized: false,
});

let answers: Map<string, (v: unknown) => void>;

beforeEach(() => {
  renders.clear();
  answers = new Map();
  window.__KORVANE__ = {
    core: {
      invoke: async (cmd: string, args: Record<string, unknown>) => {
        if (cmd === 'list_worktrees_light_cmd') return ALIASES.map(info);
        if (cmd === 'get_worktree_status_cmd') return new Promise((resolve) => answers.set(String(args.worktreePath), resolve));
        return null;
      },
    },
    event: { listen: async () => () => {} },
  } as unknown as KorvaneBridge;
});

afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
});

const NAMES = [REPO];
const NO_WORKFLOWS: WorkflowSummary[] = [];
const noop = () => {};

function Overview() {
  const [r] = useWorktreeRows(NAMES, useQueryClient());
  return (
    <WorktreeGrid repo={REPO} rows={r.rows} entry={undefined} workflows={NO_WORKFLOWS} listedAt={r.listedAt} selection={NO_SELECTION} onSelection={noop} onOpen={noop} onShiftOpen={noop} />
  );
}

it('a status answer renders only the card whose status it is', async () => {
  renderInApp(<Overview />);
  await waitFor(() => expect(answers.size).toBe(ALIASES.length));
  const before = new Map(renders);

  for (const [n, alias] of ['b', 'main', 'c', 'a'].entries()) {
    await act(async () => answers.get(`/w/wt/${alias}`)!({ ahead: n + 1, behind: 0, dirty: { modified: 0, staged: 0, untracked: 0 } }));
    await waitFor(() => expect(screen.getAllByTestId('counts')).toHaveLength(n + 1));
    const card = screen.getAllByTestId('worktree-card').find((c) => c.dataset.alias === alias)!;
    expect(card.querySelector('[data-testid="counts"]')?.textContent).toContain(`↑${n + 1}`);
  }
  // each card rendered once more, for its own answer
  for (const alias of ALIASES) expect(renders.get(alias), alias).toBe(before.get(alias)! + 1);
});
