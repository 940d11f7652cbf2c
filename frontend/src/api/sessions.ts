// Agent sessions: every session of a tool, and those of one worktree.
import { queryOptions } from '@tanstack/react-query';
import { invokeCommand } from '../lib/commands';

export const sessionKeys = {
  all: (tool: string) => ['all_sessions', tool] as const,
  ofWorktree: (tool: string, worktreePath: string) => ['sessions', tool, worktreePath] as const,
};

export const allSessionsQuery = (tool: string) =>
  queryOptions({
    queryKey: sessionKeys.all(tool),
    queryFn: () => invokeCommand<unknown[]>('list_all_sessions', { tool }),
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });

export const sessionsQuery = (tool: string, worktreePath: string) =>
  queryOptions({
    queryKey: sessionKeys.ofWorktree(tool, worktreePath),
    queryFn: () => invokeCommand<unknown[]>('list_sessions', { tool, worktreePath }),
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });
