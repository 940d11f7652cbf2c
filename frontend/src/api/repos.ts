// Repositories: branches, head, fetch, the scan, the built-in packs, and the clone, import and
// rename tasks.
import { queryOptions } from '@tanstack/react-query';
import { invokeCommand, type Invoke } from '../lib/commands';
import type { ScannedRepo } from '../models/repo';
import type { TaskInfo } from '../models/task';

const NEVER = Infinity;

export const repoKeys = {
  allBranches: () => ['branches'] as const,
  branches: (repoPath: unknown) => ['branches', repoPath] as const,
  head: (repoPath: string) => ['repo-head', repoPath] as const,
  scan: (scanRoot: string | null) => ['scan-repos', scanRoot] as const,
  bootstrap: () => ['bootstrap-repos'] as const,
  builtinCommands: () => ['builtin-commands'] as const,
  builtinFavorites: () => ['builtin-favorites'] as const,
  builtinExcludes: () => ['builtin-excludes'] as const,
  configPacks: () => ['config-packs'] as const,
};

export const branchesQuery = (repoPath: string) =>
  queryOptions({
    queryKey: repoKeys.branches(repoPath),
    queryFn: () => invokeCommand<unknown[]>('list_branches', { repoPath }),
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });

export const repoHeadQuery = (repoPath: string) =>
  queryOptions({ queryKey: repoKeys.head(repoPath), queryFn: () => invokeCommand<unknown>('get_repo_head', { repoPath }), staleTime: 5_000 });

export const scanReposQuery = (scanRoot: string | null) =>
  queryOptions({ queryKey: repoKeys.scan(scanRoot), queryFn: () => invokeCommand<ScannedRepo[]>('scan_repos_cmd', { scanRoot }), staleTime: 0 });

const staticRead = <T>(queryKey: readonly string[], command: string) =>
  queryOptions({ queryKey, queryFn: () => invokeCommand<T>(command, {}), staleTime: NEVER });

export const bootstrapReposQuery = () => staticRead<unknown>(repoKeys.bootstrap(), 'get_bootstrap_repos');
export const builtinCommandsQuery = () => staticRead<unknown>(repoKeys.builtinCommands(), 'get_builtin_commands');
export const builtinFavoritesQuery = () => staticRead<unknown>(repoKeys.builtinFavorites(), 'get_builtin_favorites');
export const builtinExcludesQuery = () => staticRead<unknown>(repoKeys.builtinExcludes(), 'get_builtin_excludes');
export const configPacksQuery = () => staticRead<unknown>(repoKeys.configPacks(), 'list_config_packs');

export const fetchRepo = (repoPath: string) => invokeCommand<unknown>('fetch_repo', { repoPath });

export const clearStaleGitLock = (repoPath: string, lockPath: string) => invokeCommand<unknown>('clear_stale_git_lock_cmd', { repoPath, lockPath });

export const reconcileRepoExcludes = (repoName: string) => invokeCommand<unknown>('reconcile_repo_excludes_cmd', { repoName });

export interface CloneArgs {
  url: string;
  parentDir: string | null;
  name: string | null;
}
export const startCloneRepoTask = (args: CloneArgs, send: Invoke = invokeCommand) => send<TaskInfo>('start_clone_repo_task', { ...args });

export const startImportRepoZipTask = (zipPath: string) => invokeCommand<TaskInfo>('start_import_repo_zip_task', { zipPath });

export const startRenameRepoTask = (args: { repoName: string; newName: string; linkSessions: boolean }) => invokeCommand<TaskInfo>('start_rename_repo_task', { ...args });

