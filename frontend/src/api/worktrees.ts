// Worktrees: the light listing, one status read, pending changes and the other reads of one
// worktree; the create, remove, move, update, sync, repair and export tasks and the answers to
// their conflicts.
import { queryOptions } from '@tanstack/react-query';
import { invokeCommand } from '../lib/commands';
import { normalizePathKey } from '../lib/paths';
import { statusScheduler, worktreeStatusKey } from '../lib/statusScheduler';
import type { WorktreeAppearance } from '../models/appearance';
import type { TaskInfo } from '../models/task';
import type { BranchAction, FetchAnswer, PendingChanges, UpdateBranchPlan, WorktreeInfo } from '../models/worktree';

export const worktreeKeys = {
  all: () => ['worktrees'] as const,
  repo: (repo: string) => ['worktrees', repo] as const,
  light: (repo: string) => ['worktrees', repo, 'light'] as const,
  full: (repo: string) => ['worktrees', repo, 'full'] as const,
  statuses: (repo: string) => ['worktrees', repo, 'status'] as const,
  status: (repo: string, worktreePath: string) => ['worktrees', repo, 'status', normalizePathKey(worktreePath)] as const,
  pendingChanges: (worktreePath: string) => ['pending-changes', worktreePath] as const,
  recordedBase: (repoPath: string, branch: string) => ['worktree_recorded_base', repoPath, branch] as const,
  tralvexTarget: (worktreePath: string) => ['tralvex_target', worktreePath] as const,
};

// A listing asks for its worktrees' status reads as soon as it arrives, before any card is
// rendered from it; reads still fresh in the cache are not asked again.
export const worktreesLightQuery = (repo: string) =>
  queryOptions({
    queryKey: worktreeKeys.light(repo),
    queryFn: async ({ client }) => {
      const list = await invokeCommand<WorktreeInfo[]>('list_worktrees_light_cmd', { repoName: repo });
      if (Array.isArray(list)) for (const w of list) if (!w.half_initialized) void client.prefetchQuery(worktreeStatusQuery(repo, w.path));
      return list;
    },
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });

// Status reads go through the shared scheduler: a few at a time, identical ones shared.
export const worktreeStatusQuery = (repo: string, worktreePath: string) =>
  queryOptions({
    queryKey: worktreeKeys.status(repo, worktreePath),
    queryFn: ({ signal }) =>
      statusScheduler.schedule(
        worktreeStatusKey(repo, worktreePath),
        () => invokeCommand<unknown>('get_worktree_status_cmd', { repoName: repo, worktreePath }),
        signal,
      ),
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });

export const pendingChangesQuery = (worktreePath: string) =>
  queryOptions({
    queryKey: worktreeKeys.pendingChanges(worktreePath),
    queryFn: () => invokeCommand<PendingChanges>('list_pending_changes_cmd', { worktreePath }),
  });

export const recordedBaseQuery = (repoPath: string, worktreePath: string, branch: string) =>
  queryOptions({
    queryKey: worktreeKeys.recordedBase(repoPath, branch),
    queryFn: () => invokeCommand<string | null>('get_worktree_recorded_base', { worktreePath, branch }),
  });

export const tralvexTargetQuery = (worktreePath: string) =>
  queryOptions({
    queryKey: worktreeKeys.tralvexTarget(worktreePath),
    queryFn: () => invokeCommand<boolean>('is_tralvex_target_cmd', { worktreePath }),
  });

export const fetchRemoteForBranch = (args: { worktreePath: string; branch: string; remote: string }) =>
  invokeCommand<FetchAnswer>('fetch_remote_for_branch', { ...args });

export const setBranchUpstream = (args: { repoPath: string; worktreePath: string; branch: string | null; upstream: string | null }) =>
  invokeCommand<unknown>('set_branch_upstream', { ...args });

export const preflightWorktreeBase = (args: { repoPath: string; branchAction: BranchAction; fetchFirst: boolean }) =>
  invokeCommand<unknown>('preflight_worktree_base', { ...args });

export const startCreateWorktreeTask = (args: { plan: unknown; appearance: WorktreeAppearance | null }) =>
  invokeCommand<TaskInfo>('start_create_worktree_task', { ...args });

export const startRemoveWorktreeTask = (args: { repoName: string; repoPath: string; dest: string; force: boolean; deleteBranch: string | null }) =>
  invokeCommand<TaskInfo>('start_remove_worktree_task', { ...args });

export const startMoveWorktreeTask = (args: { repoName: string; repoPath: string; oldDest: string; newDest: string }) =>
  invokeCommand<TaskInfo>('start_move_worktree_task', { ...args });

export const startUpdateBranchTask = (args: { plan: UpdateBranchPlan; repoPath: string }) => invokeCommand<TaskInfo>('start_update_branch_task', { ...args });

export const startSyncFromBaseTask = (args: { repoName: string; repoPath: string; worktreePath: string; baseBranch: string; remote: string | null }) =>
  invokeCommand<TaskInfo>('start_sync_from_base_task', { ...args });

export const startRepairWorktreeTask = (args: { repoName: string; repoPath: string; worktreePath: string }) =>
  invokeCommand<TaskInfo>('start_repair_worktree_task', { ...args });

export const startExportWorktreeTask = (args: { tool: string; wt: Record<string, unknown>; appearance: WorktreeAppearance | null; dest: string; changes: unknown }) =>
  invokeCommand<TaskInfo>('start_export_worktree_task', { ...args });

// The answer to an update whose stash did not apply back: keep the stash applied or drop it.
export const resolveStashPopConflict = (args: Record<string, unknown>) => invokeCommand<unknown>('resolve_stash_pop_conflict', args);

// The answer to a sync whose stash did not apply back: keep the base or revert to before.
export const resolveSyncStashConflict = (args: { repoPath: unknown; worktreePath: unknown; resolution: 'keep_base' | 'revert_to_previous'; ctx: Record<string, unknown> }) =>
  invokeCommand<unknown>('resolve_sync_stash_conflict', { ...args });
