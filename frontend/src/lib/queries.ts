import type { AppState, Workspace } from '../models/settings';
import { QueryClient, queryOptions, useQuery } from '@tanstack/react-query';
import type { PersistedClient, Persister, PersistQueryClientOptions } from '@tanstack/react-query-persist-client';
import { invokeCommand } from './commands';
import { normalizePathKey } from './paths';
import { statusScheduler, workflowRepoStatusKey, worktreeStatusKey } from './statusScheduler';
import { app as bridgeApp } from '../platform/bridge';

const DAY_MS = 24 * 60 * 60 * 1000;
const NEVER = Infinity;

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { gcTime: DAY_MS, retry: 1, retryDelay: 1000 },
      mutations: { networkMode: 'always', retry: false },
    },
  });
}

export const queryClient = createQueryClient();

// Only these families are kept across reloads; writes and everything else never are, and no key
// carries a credential.
export const PERSISTED_PREFIXES: ReadonlySet<string> = new Set(['worktrees', 'branches', 'workflow', 'workflow-repo-status']);
export const PERSIST_KEY = 'korvane-rq-cache';
export const PERSIST_BUSTER = 'korvane-rq-v1';

// The persisted copy lives in the web view's local storage; a copy that cannot be read is dropped.
// Writes go out at most once per `throttleMs` (the first at once, the latest one always last): the
// cache changes with every answer, and writing the whole copy each time stalls the page.
export const PERSIST_THROTTLE_MS = 1000;

export function storagePersister(storage: Storage, throttleMs = PERSIST_THROTTLE_MS): Persister {
  let lastWrite = -Infinity;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pending: PersistedClient | undefined;
  const write = (client: PersistedClient) => {
    lastWrite = Date.now();
    try {
      storage.setItem(PERSIST_KEY, JSON.stringify(client));
    } catch {
      // a full or refused storage only loses the head start at the next load
    }
  };
  return {
    persistClient(client: PersistedClient) {
      const wait = lastWrite + throttleMs - Date.now();
      if (wait <= 0 && timer === undefined) return write(client);
      pending = client;
      timer ??= setTimeout(() => {
        timer = undefined;
        const latest = pending;
        pending = undefined;
        if (latest) write(latest);
      }, Math.max(wait, 0));
    },
    restoreClient() {
      try {
        const raw = storage.getItem(PERSIST_KEY);
        return raw ? (JSON.parse(raw) as PersistedClient) : undefined;
      } catch {
        return undefined;
      }
    },
    removeClient() {
      clearTimeout(timer);
      timer = undefined;
      pending = undefined;
      storage.removeItem(PERSIST_KEY);
    },
  };
}

export function persistOptions(storage: Storage = window.localStorage): Omit<PersistQueryClientOptions, 'queryClient'> {
  return {
    persister: storagePersister(storage),
    maxAge: DAY_MS,
    buster: PERSIST_BUSTER,
    dehydrateOptions: {
      shouldDehydrateQuery: (q) => q.state.status === 'success' && PERSISTED_PREFIXES.has(String(q.queryKey[0])),
      shouldDehydrateMutation: () => false,
    },
  };
}

const call =
  <T>(name: string, args?: Record<string, unknown>) =>
  () =>
    invokeCommand<T>(name, args);

// The shared reads: one factory per key family.
export const reads = {
  workspace: () => queryOptions({ queryKey: ['workspace'], queryFn: call<Workspace>('get_workspace'), staleTime: 0 }),
  appState: () =>
    queryOptions({
      queryKey: ['app-state'],
      queryFn: call<AppState>('get_app_state'),
      staleTime: 0,
      refetchOnWindowFocus: false,
      networkMode: 'always',
    }),
  worktreesLight: (repo: string) =>
    queryOptions({
      queryKey: ['worktrees', repo, 'light'],
      queryFn: call<unknown[]>('list_worktrees_light_cmd', { repoName: repo }),
      staleTime: 30_000,
      refetchOnWindowFocus: false,
    }),
  worktreeStatus: (repo: string, worktreePath: string) =>
    queryOptions({
      queryKey: ['worktrees', repo, 'status', normalizePathKey(worktreePath)],
      queryFn: ({ signal }) =>
        statusScheduler.schedule(
          worktreeStatusKey(repo, worktreePath),
          () => invokeCommand<unknown>('get_worktree_status_cmd', { repoName: repo, worktreePath }),
          signal,
        ),
      staleTime: 30_000,
      refetchOnWindowFocus: false,
    }),
  branches: (repoPath: string) =>
    queryOptions({
      queryKey: ['branches', repoPath],
      queryFn: call<unknown[]>('list_branches', { repoPath }),
      staleTime: 30_000,
      refetchOnWindowFocus: false,
    }),
  repoHead: (repoPath: string) =>
    queryOptions({ queryKey: ['repo-head', repoPath], queryFn: call<unknown>('get_repo_head', { repoPath }), staleTime: 5_000 }),
  workflows: () =>
    queryOptions({ queryKey: ['workflows'], queryFn: call<unknown[]>('list_workflows_cmd'), staleTime: 30_000, refetchOnWindowFocus: false }),
  workflow: (slug: string) =>
    queryOptions({
      queryKey: ['workflow', slug],
      queryFn: call<unknown>('get_workflow_cmd', { slug }),
      staleTime: 30_000,
      refetchOnWindowFocus: false,
    }),
  workflowRepoStatus: (slug: string, dir: string) =>
    queryOptions({
      queryKey: ['workflow-repo-status', slug, dir],
      queryFn: ({ signal }) =>
        statusScheduler.schedule(
          workflowRepoStatusKey(slug, dir),
          () => invokeCommand<unknown>('get_workflow_repo_status_cmd', { slug, dir }),
          signal,
        ),
      staleTime: 30_000,
      refetchOnWindowFocus: false,
    }),
  allSessions: (tool: string) =>
    queryOptions({
      queryKey: ['all_sessions', tool],
      queryFn: call<unknown[]>('list_all_sessions', { tool }),
      staleTime: 30_000,
      refetchOnWindowFocus: false,
    }),
  sessions: (tool: string, worktreePath: string) =>
    queryOptions({
      queryKey: ['sessions', tool, worktreePath],
      queryFn: call<unknown[]>('list_sessions', { tool, worktreePath }),
      staleTime: 30_000,
      refetchOnWindowFocus: false,
    }),
  bootstrapRepos: () => queryOptions({ queryKey: ['bootstrap-repos'], queryFn: call<unknown>('get_bootstrap_repos'), staleTime: NEVER }),
  builtinCommands: () => queryOptions({ queryKey: ['builtin-commands'], queryFn: call<unknown>('get_builtin_commands'), staleTime: NEVER }),
  builtinFavorites: () => queryOptions({ queryKey: ['builtin-favorites'], queryFn: call<unknown>('get_builtin_favorites'), staleTime: NEVER }),
  builtinExcludes: () => queryOptions({ queryKey: ['builtin-excludes'], queryFn: call<unknown>('get_builtin_excludes'), staleTime: NEVER }),
  configurators: () =>
    queryOptions({ queryKey: ['configurators'], queryFn: call<unknown>('get_configurators'), staleTime: 0, refetchOnWindowFocus: false, retry: false }),
  configPacks: () => queryOptions({ queryKey: ['config-packs'], queryFn: call<unknown>('list_config_packs'), staleTime: NEVER }),
  tortoisegitSettings: () =>
    queryOptions({ queryKey: ['tortoisegit-settings'], queryFn: call<unknown>('get_tortoisegit_settings_status'), staleTime: 0, retry: false }),
  logDir: () => queryOptions({ queryKey: ['log-dir'], queryFn: call<string>('get_log_dir'), staleTime: 60_000, refetchOnWindowFocus: false }),
  tailLog: (lines: number) =>
    queryOptions({ queryKey: ['tail-log', lines], queryFn: call<string>('tail_log_file', { lines }), staleTime: 0, refetchOnWindowFocus: false }),
  appVersion: () =>
    queryOptions({ queryKey: ['app-version'], queryFn: () => bridgeApp.version(), staleTime: NEVER, refetchOnWindowFocus: false }),
};

export function useWorkspace() {
  return useQuery(reads.workspace());
}

export function useAppState() {
  return useQuery(reads.appState());
}

// The save of the settings file: answers the new revision; the cache follows it.
export async function saveAppState(newState: AppState, client: QueryClient = queryClient): Promise<number> {
  const revision = await invokeCommand<number>('save_app_state', { newState });
  const cached = client.getQueryData<AppState>(['app-state']);
  if (cached && revision > cached.revision) client.setQueryData<AppState>(['app-state'], { ...cached, revision });
  void client.invalidateQueries({ queryKey: ['app-state'] });
  void client.invalidateQueries({ queryKey: ['all_sessions', 'claude'] });
  return revision;
}
