import { notifyManager, useQueryClient } from '@tanstack/react-query';
import { act, cleanup, screen, waitFor } from '@testing-library/react';
import { Profiler } from 'react';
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
import { useRepoListings, useStatusFeed, useWorktreeRows } from './rows';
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

// The overview's way: listings, the feed of what it shows of the reads, and cards that follow their own.
let screenRenders = 0;
let shownTiles: string[] = [];
function FeedOverview() {
  const client = useQueryClient();
  const listings = useRepoListings(NAMES, client);
  const feed = useStatusFeed(listings, client);
  screenRenders += 1;
  shownTiles.push(`dirty=${feed.dirty.size} ahead=${feed.ahead.size} unready=${feed.unready}`);
  const [r] = listings;
  return <WorktreeGrid repo={REPO} rows={r.rows} entry={undefined} workflows={NO_WORKFLOWS} listedAt={r.listedAt} selection={NO_SELECTION} onSelection={noop} onOpen={noop} onShiftOpen={noop} />;
}

const answer = (ahead: number, modified: number) => ({ ahead, behind: 0, dirty: { modified, staged: 0, untracked: 0 } });

it('on the overview an answer renders its own card; the screen renders only when its counters change', async () => {
  shownTiles = [];
  renderInApp(<FeedOverview />);
  await waitFor(() => expect(answers.size).toBe(ALIASES.length));
  await waitFor(() => expect(screen.getAllByTestId('worktree-card')).toHaveLength(ALIASES.length));
  const cardsBefore = new Map(renders);
  const screenBefore = screenRenders;

  // clean answers with nothing to push change no counter
  for (const [n, alias] of ['b', 'main'].entries()) {
    await act(async () => answers.get(`/w/wt/${alias}`)!(answer(0, 0)));
    await waitFor(() => expect(screen.getAllByTestId('counts')).toHaveLength(n + 1));
  }
  expect(screenRenders).toBe(screenBefore);
  // a dirty one and one ahead change the counters; the last answer also ends "unready"
  await act(async () => answers.get('/w/wt/c')!(answer(0, 2)));
  await act(async () => answers.get('/w/wt/a')!(answer(3, 0)));
  await waitFor(() => expect(screen.getAllByTestId('counts')).toHaveLength(4));
  expect(shownTiles.at(-1)).toBe('dirty=1 ahead=1 unready=false');
  expect(screenRenders - screenBefore).toBeLessThanOrEqual(3);
  for (const alias of ALIASES) expect(renders.get(alias), alias).toBe(cardsBefore.get(alias)! + 1);
});

it('answers handed over together render in one commit', async () => {
  let flush: (() => void) | null = null;
  const queued: (() => void)[] = [];
  notifyManager.setScheduler((cb) => {
    queued.push(cb);
    flush ??= () => {
      flush = null;
      queued.splice(0).forEach((f) => f());
    };
  });
  try {
    let commits = 0;
    renderInApp(
      <Profiler id="overview" onRender={(_id, phase) => void (phase === 'update' && (commits += 1))}>
        <FeedOverview />
      </Profiler>,
    );
    await waitFor(() => expect(answers.size).toBe(ALIASES.length));
    await act(async () => {
      flush?.();
    });
    await waitFor(() => expect(screen.getAllByTestId('worktree-card')).toHaveLength(ALIASES.length));
    await act(async () => flush?.());
    const before = commits;
    await act(async () => {
      for (const alias of ALIASES) answers.get(`/w/wt/${alias}`)!(answer(1, 1));
      await new Promise((r) => setTimeout(r, 0));
      flush?.();
    });
    expect(screen.getAllByTestId('counts')).toHaveLength(ALIASES.length);
    expect(commits - before).toBe(1);
  } finally {
    notifyManager.setScheduler((cb) => setTimeout(cb, 0));
  }
});
