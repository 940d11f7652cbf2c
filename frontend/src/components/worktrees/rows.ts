// Progressive loading of worktree rows: the light list of each repository first, then one status
// read per listed worktree through the shared scheduler.
import { notifyManager, QueriesObserver, QueryObserver, replaceEqualDeep, useQueries, useQuery, useQueryClient, type QueryClient, type QueryObserverOptions, type QueryObserverResult } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTransitionStore } from '../../lib/transitionStore';
import { worktreeKeys, worktreesLightQuery, worktreeStatusQuery } from '../../api/worktrees';
import { workflowsQuery } from '../../api/workflows';
import { settingsKeys, workspaceQuery } from '../../api/settings';
import { logFrontendEvent } from '../../api/diagnostics';
import { normalizePathKey } from '../../lib/paths';
import type { StatusAnswer, WorktreeInfo } from '../../models/worktree';
import type { WorkflowSummary } from '../../models/workflow';
import type { Workspace } from '../../models/settings';
import { cardKey, dirtyTotal, mergeRow, mergeRows, type StatusRead, type WorktreeRow } from './model';

// A repository's rows with their status reads merged in.
export type RepoRows = RepoListing;

// Lines of the progressive load, each logged once per repository and page.
const firstAsked = new Map<string, number>();
const loggedLight = new Set<string>();
const loggedSettled = new Set<string>();

function progressLog(repo: string, what: 'time_to_light_ms' | 'all_settled_ms') {
  const ms = Math.round(performance.now() - (firstAsked.get(repo) ?? performance.now()));
  void logFrontendEvent('info', 'worktrees-progressive', `repo=${repo} ${what}=${ms}`);
}

// A card's status before its first answer or failure.
const PENDING = Symbol('pending');

// A status query as a row reads it: its answer, its failure, or nothing yet.
function statusRead(q: { status: 'pending' | 'error' | 'success'; error: unknown; data: unknown }): StatusRead | undefined {
  if (q.status === 'error') return { failed: true, error: q.error };
  return q.status === 'success' ? { failed: false, data: q.data as StatusAnswer } : undefined;
}

export function useWorktreeRows(repos: readonly string[], client: QueryClient): RepoRows[] {
  const listings = useRepoListings(repos, client);
  const statusTargets = listings.flatMap((l) => l.rows.filter((w) => !w.half_initialized).map((w) => ({ repo: l.repo, path: w.path })));
  // Option lists of fixed identity while their keys stay the same: the queries are then not
  // set up anew at every render.
  const targetsKey = statusTargets.map((s) => `${s.repo}\u0000${s.path}`).join('\u0001');
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const statusOptions = useMemo(() => statusTargets.map((s) => worktreeStatusQuery(s.repo, s.path)), [targetsKey]);
  const statuses = useQueries({ queries: statusOptions });
  const byKey = new Map<string, (typeof statuses)[number]>();
  statusTargets.forEach((s, i) => byKey.set(`${s.repo}\u0000${normalizePathKey(s.path)}`, statuses[i]));
  // Rows keep their identity while their content is unchanged, so one status answer re-renders
  // only its own card.
  const lastRows = useRef(new Map<string, WorktreeRow[]>());

  const progress: Progress[] = [];
  const result = listings.map((l): RepoRows => {
    const reads = l.rows.map((w) => byKey.get(`${l.repo}\u0000${normalizePathKey(w.path)}`));
    const rows = replaceEqualDeep(
      lastRows.current.get(l.repo),
      l.rows.map((w, i) => mergeRow(w, reads[i] ? statusRead(reads[i]) : undefined, w)),
    );
    lastRows.current.set(l.repo, rows);
    const settled = l.rows.every((w, i) => w.half_initialized || (reads[i] && !reads[i].isPending));
    progress.push(l.listedAt === undefined ? 'none' : settled ? 'settled' : 'light');
    return { ...l, rows, fetching: l.fetching || reads.some((q) => q?.isFetching) };
  });
  useProgressLog(repos, progress);
  return result;
}

type Progress = 'none' | 'light' | 'settled';

// Logs each repository's progress lines once they are rendered.
function useProgressLog(repos: readonly string[], progress: readonly Progress[]) {
  const key = progress.join(',') + '|' + repos.join('\u0000');
  useEffect(() => {
    repos.forEach((repo, i) => {
      if (progress[i] === 'none') return;
      if (!loggedLight.has(repo)) {
        loggedLight.add(repo);
        progressLog(repo, 'time_to_light_ms');
      }
      if (progress[i] === 'settled' && !loggedSettled.has(repo)) {
        loggedSettled.add(repo);
        progressLog(repo, 'all_settled_ms');
      }
    });
    // the key folds every input that matters
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
}

// One repository's light listing, its rows standing with the counts they last had: they change
// only with the listing, never with a status answer (each card follows its own).
export interface RepoListing {
  repo: string;
  rows: WorktreeRow[];
  loading: boolean;
  fetching: boolean;
  error: unknown;
  listedAt: number | undefined;
}

export function useRepoListings(repos: readonly string[], client: QueryClient): RepoListing[] {
  for (const r of repos) if (!firstAsked.has(r)) firstAsked.set(r, performance.now());
  const reposKey = repos.join('\u0000');
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const lightOptions = useMemo(() => repos.map((r) => worktreesLightQuery(r)), [reposKey]);
  const lights = useQueries({ queries: lightOptions });
  // rows made anew only when their listing (or the older full list) is another one
  const made = useRef(new Map<string, { list: unknown; older: unknown; rows: WorktreeRow[] }>());
  const last = useRef<RepoListing[]>([]);
  const next = repos.map((repo, i): RepoListing => {
    const light = lights[i];
    const list = (light?.data as WorktreeInfo[] | undefined) ?? [];
    const older = client.getQueryData<WorktreeInfo[]>(worktreeKeys.full(repo));
    let kept = made.current.get(repo);
    if (!kept || kept.list !== list || kept.older !== older) {
      kept = { list, older, rows: replaceEqualDeep(kept?.rows, mergeRows(list, () => undefined, older)) };
      made.current.set(repo, kept);
    }
    const rows = kept.rows;
    return {
      repo,
      rows,
      loading: light?.isPending ?? true,
      fetching: Boolean(light?.isFetching),
      error: light?.isError ? light.error : null,
      listedAt: light?.isSuccess ? light.dataUpdatedAt : undefined,
    };
  });
  // the same list while nothing in it changed
  last.current = replaceEqualDeep(last.current, next);
  return last.current;
}

// What a screen shows of many status reads, by path key: it renders again only when one of these
// changes, not with every answer.
export interface StatusFeed {
  // ready rows with changes, and ready rows with commits to push
  dirty: ReadonlySet<string>;
  ahead: ReadonlySet<string>;
  // some listed row has no answer (pending, failed or half-initialised)
  unready: boolean;
  fetching: boolean;
}

const sameSet = (a: ReadonlySet<string>, b: ReadonlySet<string>) => a.size === b.size && [...a].every((k) => b.has(k));
const sameFeed = (a: StatusFeed, b: StatusFeed) => a.unready === b.unready && a.fetching === b.fetching && sameSet(a.dirty, b.dirty) && sameSet(a.ahead, b.ahead);

interface FeedState {
  feed: StatusFeed;
  progress: Progress[];
}

// Each listed row's path key, or null for a half-initialised row, per repository.
type FeedRows = { listedAt: number | undefined; keys: (string | null)[] }[];

function feedRows(listings: readonly RepoListing[]): FeedRows {
  return listings.map((l) => ({ listedAt: l.listedAt, keys: l.rows.map((r) => (r.half_initialized ? null : cardKey(r))) }));
}

function feedState(listings: FeedRows, results: ReadonlyMap<string, QueryObserverResult>): FeedState {
  const dirty = new Set<string>();
  const ahead = new Set<string>();
  let unready = false;
  let fetching = false;
  const progress = listings.map((l): Progress => {
    let settled = true;
    for (const key of l.keys) {
      if (key === null) {
        unready = true;
        continue;
      }
      const q = results.get(key);
      if (!q || q.isPending) settled = false;
      if (q?.isFetching) fetching = true;
      if (q?.status !== 'success') {
        unready = true;
        continue;
      }
      const answer = q.data as StatusAnswer;
      if (dirtyTotal(answer.dirty) > 0) dirty.add(key);
      if (answer.ahead > 0) ahead.add(key);
    }
    if (l.listedAt === undefined) return 'none';
    return settled ? 'settled' : 'light';
  });
  return { feed: { dirty, ahead, unready, fetching }, progress };
}

// Asks for the status read of every listed row that is not half-initialised (through the shared
// scheduler), for as long as the screen is shown, and answers what the screen shows of them.
export function useStatusFeed(listings: readonly RepoListing[], client: QueryClient): StatusFeed {
  const targetsKey = useMemo(
    () => listings.flatMap((l) => l.rows.filter((r) => !r.half_initialized).map((r) => `${l.repo}\u0000${r.path}`)).join('\u0001'),
    [listings],
  );
  const options = useMemo(
    () =>
      (targetsKey === '' ? [] : targetsKey.split('\u0001')).map((t) => {
        const [repo, path] = t.split('\u0000');
        return worktreeStatusQuery(repo, path);
      }) as unknown as QueryObserverOptions[],
    [targetsKey],
  );
  const [observer] = useState(() => new QueriesObserver(client, options));
  useEffect(() => observer.setQueries(options), [observer, options]);
  const subscribe = useCallback((changed: () => void) => observer.subscribe(notifyManager.batchCalls(changed)), [observer]);
  const rows = useMemo(() => feedRows(listings), [listings]);
  const latest = useRef<FeedState | null>(null);
  const snapshot = useCallback(() => {
    const last = latest.current;
    const results = observer.getCurrentResult();
    const queries = observer.getQueries();
    const byKey = new Map<string, QueryObserverResult>();
    results.forEach((r, i) => {
      const q = queries[i];
      if (q) byKey.set(String(q.queryKey[3]), r);
    });
    const next = feedState(rows, byKey);
    if (last && sameFeed(last.feed, next.feed) && last.progress.join() === next.progress.join()) return last;
    latest.current = next;
    return next;
  }, [observer, rows]);
  const state = useTransitionStore(subscribe, snapshot);
  useProgressLog(
    listings.map((l) => l.repo),
    state.progress,
  );
  return state.feed;
}

// A card's row with its own status read merged in: the card renders again for its answer alone.
// It only reads; the screen's feed (or rows) asks for the read.
export function useLiveRow(row: WorktreeRow): WorktreeRow {
  const client = useQueryClient();
  const [observer] = useState(() => new QueryObserver(client, { ...worktreeStatusQuery(row.repo_name, row.path), enabled: false }));
  const subscribe = useCallback((changed: () => void) => observer.subscribe(notifyManager.batchCalls(changed)), [observer]);
  const snapshot = useCallback(() => {
    const q = observer.getCurrentResult();
    return q.status === 'pending' ? PENDING : q.status === 'error' ? q.error : q.data;
  }, [observer]);
  // the answer (or the failure) only: fetching flags change nothing on the card
  useTransitionStore(subscribe, snapshot);
  const read = row.half_initialized ? undefined : statusRead(observer.getCurrentResult());
  const failed = read?.failed;
  const data = read?.data;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => (read ? mergeRow(row, read, row) : row), [row, failed, data]);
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
