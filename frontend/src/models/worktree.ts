// Worktrees as the application answers them: the listing, one status read, the pending changes
// and the remote read before an update.

export interface DirtyStats {
  modified: number;
  staged: number;
  untracked: number;
}
export interface LastCommit {
  hash: string;
  message: string;
  author: string;
  age_seconds: number;
}
export interface WorktreeInfo {
  repo_name: string;
  repo_path: string;
  alias: string;
  path: string;
  is_main: boolean;
  branch: string | null;
  upstream_full: string | null;
  upstream_short: string | null;
  upstream_inferred: boolean;
  ahead?: number;
  behind?: number;
  dirty?: DirtyStats;
  last_commit: LastCommit | null;
  half_initialized: boolean;
}
export interface StatusAnswer {
  ahead: number;
  behind: number;
  dirty: DirtyStats;
}

export interface PendingChange {
  relPath: string;
  status: 'modified' | 'added' | 'renamed' | 'untracked';
  bytes: number;
}
export interface PendingChanges {
  entries: PendingChange[];
  truncated: boolean;
}

export interface FetchAnswer {
  ahead: number;
  behind: number;
  dirty_count: number;
  upstream_full: string | null;
  fetch_fallback?: unknown;
}

export type UpdateStrategy = 'rebase' | 'fast_forward_only' | 'merge' | 'reset_hard_to_remote';
export type DirtyMode = 'stash_and_pop' | 'discard';

export interface UpdateBranchPlan {
  worktree_path: string;
  repo_name: string;
  branch: string;
  upstream: string;
  strategy: UpdateStrategy;
  dirty: DirtyMode | null;
}

// What a new worktree's branch is: an existing one, or a new one from a base.
export type BranchAction = { mode: 'use_existing'; branch: string } | { mode: 'create_new'; branch: string; base: string };
