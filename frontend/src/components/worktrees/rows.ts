// Progressive loading of worktree rows: the light list of each repository first, then one status
// read per listed worktree through the shared scheduler.
import { replaceEqualDeep, useQueries, useQuery, type QueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef } from 'react';
import { worktreeKeys, worktreesLightQuery, worktreeStatusQuery } from '../../api/worktrees';
import { workflowsQuery } from '../../api/workflows';
import { settingsKeys, workspaceQuery } from '../../api/settings';
import { logFrontendEvent } from '../../api/diagnostics';
import { normalizePathKey } from '../../lib/paths';
import type { StatusAnswer, WorktreeInfo } from '../../models/worktree';
import type { WorkflowSummary } from '../../models/workflow';
import type { Workspace } from '../../models/settings';
import { mergeRow, mergeRows, type StatusRead, type WorktreeRow } from './model';

export interface RepoRows {
  repo: string;
  rows: WorktreeRow[];
  loading: boolean;
  fetching: boolean;
  error: unknown;
  listedAt: number | undefined;
}

// Lines of the progressive load, each logged once per repository and page.
const firstAsked = new Map<string, number>();
const loggedLight = new Set<string>();
const loggedSettled = new Set<string>();

function progressLog(repo: string, what: 'time_to_light_ms' | 'all_settled_ms') {
  const ms = Math.round(performance.now() - (firstAsked.get(repo) ?? performance.now()));
  void logFrontendEvent('info', 'worktrees-progressive', `repo=${repo} ${what}=${ms}`);
}

// A status query as a row reads it: its answer, its failure, or nothing yet.
function statusRead(q: { status: 'pending' | 'error' | 'success'; error: unknown; data: unknown }): StatusRead | undefined {
  if (q.status === 'error') return { failed: true, error: q.error };
  return q.status === 'success' ? { failed: false, data: q.data as StatusAnswer } : undefined;
}

export function useWorktreeRows(repos: readonly string[], client: QueryClient): RepoRows[] {
  for (const r of repos) if (!firstAsked.has(r)) firstAsked.set(r, performance.now());
  // Option lists of fixed identity while their keys stay the same: the queries are then not
  // set up anew at every render.
  const reposKey = repos.join('\u0000');
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const lightOptions = useMemo(() => repos.map((r) => worktreesLightQuery(r)), [reposKey]);
  const lights = useQueries({ queries: lightOptions });
  // Rows keep their identity while their content is unchanged, so one status answer re-renders
  // only its own card.
  const lastRows = useRef(new Map<string, WorktreeRow[]>());
  const statusTargets: { repo: string; path: string }[] = [];
  repos.forEach((repo, i) => {
    const list = lights[i]?.data as WorktreeInfo[] | undefined;
    for (const w of list ?? []) if (!w.half_initialized) statusTargets.push({ repo, path: w.path });
  });
  const targetsKey = statusTargets.map((s) => `${s.repo}\u0000${s.path}`).join('\u0001');
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const statusOptions = useMemo(() => statusTargets.map((s) => worktreeStatusQuery(s.repo, s.path)), [targetsKey]);
  const statuses = useQueries({ queries: statusOptions });
  const byKey = new Map<string, (typeof statuses)[number]>();
  statusTargets.forEach((s, i) => byKey.set(`${s.repo}\u0000${normalizePathKey(s.path)}`, statuses[i]));

  const result = repos.map((repo, i): RepoRows => {
    const light = lights[i];
    const list = (light?.data as WorktreeInfo[] | undefined) ?? [];
    const reads_ = list.map((w) => byKey.get(`${repo}\u0000${normalizePathKey(w.path)}`));
    const readOf = (path: string): StatusRead | undefined => {
      const q = byKey.get(`${repo}\u0000${normalizePathKey(path)}`);
      return q ? statusRead(q) : undefined;
    };
    const rows = replaceEqualDeep(lastRows.current.get(repo), mergeRows(list, readOf, client.getQueryData<WorktreeInfo[]>(worktreeKeys.full(repo))));
    lastRows.current.set(repo, rows);
    return {
      repo,
      rows,
      loading: light?.isPending ?? true,
      fetching: Boolean(light?.isFetching) || reads_.some((q) => q?.isFetching),
      error: light?.isError ? light.error : null,
      listedAt: light?.isSuccess ? light.dataUpdatedAt : undefined,
    };
  });

  const settled = result.map((r, i) => {
    const light = lights[i];
    if (!light?.isSuccess) return 'none';
    const list = (light.data as WorktreeInfo[]) ?? [];
    const all = list.every((w) => w.half_initialized || ((q) => q && !q.isPending)(byKey.get(`${r.repo}\u0000${normalizePathKey(w.path)}`)));
    return all ? 'settled' : 'light';
  });
  const key = settled.join(',') + '|' + repos.join('\u0000');
  useEffect(() => {
    repos.forEach((repo, i) => {
      if (settled[i] === 'none') return;
      if (!loggedLight.has(repo)) {
        loggedLight.add(repo);
        progressLog(repo, 'time_to_light_ms');
      }
      if (settled[i] === 'settled' && !loggedSettled.has(repo)) {
        loggedSettled.add(repo);
        progressLog(repo, 'all_settled_ms');
      }
    });
    // the key folds every input that matters
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return result;
}

// One worktree's row kept current from the cached listing and its status read; `held` stands in
// while the listing no longer holds the path. With `live` off it reads nothing and follows the cache.
export function useCurrentRow(held: WorktreeInfo, live = true): WorktreeRow {
  const light = useQuery({ ...worktreesLightQuery(held.repo_name), enabled: live });
  const key = normalizePathKey(held.path);
  const listed = (light.data as WorktreeInfo[] | undefined)?.find((w) => normalizePathKey(w.path) === key) ?? held;
  const status = useQuery({ ...worktreeStatusQuery(held.repo_name, held.path), enabled: live && !listed.half_initialized });
  return mergeRow(listed, statusRead(status), held);
}

// Fetches the list anew, drops statuses of paths no longer listed and reads every status again;
// settles when all of them have, successes and failures alike.
export async function refreshRepo(client: QueryClient, repo: string): Promise<WorktreeInfo[]> {
  const list = (await client.fetchQuery({ ...worktreesLightQuery(repo), staleTime: 0 })) as WorktreeInfo[];
  const keep = new Set(list.map((w) => normalizePathKey(w.path)));
  client.removeQueries({ queryKey: worktreeKeys.statuses(repo), predicate: (q) => !keep.has(String(q.queryKey[3])) });
  await Promise.allSettled(
    list
      .filter((w) => !w.half_initialized)
      .map(async (w) => {
        const opts = worktreeStatusQuery(repo, w.path);
        await client.invalidateQueries({ queryKey: opts.queryKey, exact: true, refetchType: 'none' });
        return client.fetchQuery({ ...opts, staleTime: 0, retry: false });
      }),
  );
  return list;
}

// At start the workspace is read before the first render, and the light listings are asked for as
// soon as it answers, ahead of the render that follows it; each listing then asks for its status
// reads.
export function readListingsAtStart(client: QueryClient): () => void {
  const unsubscribe = client.getQueryCache().subscribe((e) => {
    if (e.type !== 'updated' || e.action.type !== 'success' || e.query.queryKey[0] !== settingsKeys.workspace()[0]) return;
    unsubscribe();
    const ws = e.query.state.data as Workspace | undefined;
    if (!ws || ws.first_run) return;
    for (const r of ws.repos ?? []) void client.prefetchQuery(worktreesLightQuery(r.name));
  });
  void client.prefetchQuery(workspaceQuery());
  return unsubscribe;
}

export function retryStatus(client: QueryClient, repo: string, path: string): void {
  void client.invalidateQueries({ queryKey: worktreeKeys.status(repo, path), exact: true });
}

let warnedWorkflows = false;
const NO_WORKFLOWS: WorkflowSummary[] = [];

// The workflow list, for chips and locks; while it cannot be read, no worktree belongs to one.
export function useWorkflows(): WorkflowSummary[] {
  const q = useQuery({ ...workflowsQuery(), retry: false });
  useEffect(() => {
    if (q.isError && !warnedWorkflows) {
      warnedWorkflows = true;
      void logFrontendEvent('warn', 'worktrees', 'workflow list unavailable; cards show no workflow chips');
    }
  }, [q.isError]);
  return q.data?.workflows ?? NO_WORKFLOWS;
}
