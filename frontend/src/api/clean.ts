// Cleaning: the estimates of a worktree, a repository or a workflow, and the clean tasks.
import { queryOptions } from '@tanstack/react-query';
import { invokeCommand } from '../lib/commands';
import type { CleanCandidate, RepoCleanWorktree } from '../lib/clean';
import type { TaskInfo } from '../models/task';

export const cleanKeys = {
  estimates: (scope: 'worktree' | 'repo' | 'workflow') => [`${scope}-clean-estimate`] as const,
  estimate: (scope: 'worktree' | 'repo' | 'workflow', target: unknown) => [`${scope}-clean-estimate`, target] as const,
};

// Estimates are read afresh each time a dialog opens (nothing kept once it closes), never retried.
export const worktreeCleanEstimateQuery = (repoPath: string, worktreePath: string) =>
  queryOptions({
    queryKey: cleanKeys.estimate('worktree', worktreePath),
    queryFn: () => invokeCommand<{ candidates: CleanCandidate[]; total_bytes?: number }>('estimate_worktree_clean_cmd', { repoPath, worktreePath }),
    staleTime: 0,
    gcTime: 0,
    retry: false,
    refetchOnWindowFocus: false,
  });

export const repoCleanEstimateQuery = (repoName: string, repoPath: string) =>
  queryOptions({
    queryKey: cleanKeys.estimate('repo', repoName),
    queryFn: () => invokeCommand<{ worktrees: RepoCleanWorktree[]; total_bytes?: number }>('estimate_repo_clean_cmd', { repoName, repoPath }),
    staleTime: 0,
    gcTime: 0,
    retry: false,
    refetchOnWindowFocus: false,
  });

export interface WorkflowCleanEstimate {
  repos: { dir: string; repo_name: string; entries: number; bytes: number }[];
  total_bytes?: number;
}

export const workflowCleanEstimateQuery = (slug: string) =>
  queryOptions({
    queryKey: cleanKeys.estimate('workflow', slug),
    queryFn: () => invokeCommand<WorkflowCleanEstimate>('estimate_workflow_clean_cmd', { slug }),
    staleTime: 0,
    retry: false,
    refetchOnWindowFocus: false,
  });

export const startCleanWorktreeTask = (args: { repoName: string; repoPath: string; worktreePath: string; only: string[]; force: boolean }) =>
  invokeCommand<TaskInfo>('start_clean_worktree_task', { ...args });

export const startRepoCleanTask = (args: { repoName: string; repoPath: string; selected: string[]; force: boolean }) =>
  invokeCommand<TaskInfo>('start_repo_clean_task', { ...args });
