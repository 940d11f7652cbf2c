// Workflows: the list, one workflow and the status of one of its repositories.
import { queryOptions } from '@tanstack/react-query';
import { invokeCommand } from '../lib/commands';
import { statusScheduler, workflowRepoStatusKey } from '../lib/statusScheduler';
import type { WorkflowSummary } from '../models/workflow';

export const workflowKeys = {
  list: () => ['workflows'] as const,
  one: (slug: string) => ['workflow', slug] as const,
  repoStatuses: () => ['workflow-repo-status'] as const,
  repoStatusesOf: (slug: string) => ['workflow-repo-status', slug] as const,
  repoStatus: (slug: string, dir: string) => ['workflow-repo-status', slug, dir] as const,
  dirtySummary: (slug: string) => ['workflow-dirty-summary', slug] as const,
  sessions: (slug: string) => ['workflow-sessions', slug] as const,
};

export const workflowsQuery = () =>
  queryOptions({
    queryKey: workflowKeys.list(),
    queryFn: () => invokeCommand<WorkflowSummary[]>('list_workflows_cmd', {}),
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });

export const workflowQuery = (slug: string) =>
  queryOptions({
    queryKey: workflowKeys.one(slug),
    queryFn: () => invokeCommand<unknown>('get_workflow_cmd', { slug }),
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });

export const workflowRepoStatusQuery = (slug: string, dir: string) =>
  queryOptions({
    queryKey: workflowKeys.repoStatus(slug, dir),
    queryFn: ({ signal }) =>
      statusScheduler.schedule(workflowRepoStatusKey(slug, dir), () => invokeCommand<unknown>('get_workflow_repo_status_cmd', { slug, dir }), signal),
    staleTime: 30_000,
    refetchOnWindowFocus: false,
  });
