// Workflows: the list, one workflow and the status of one of its repositories.
import { queryOptions } from '@tanstack/react-query';
import { invokeCommand } from '../lib/commands';
import { statusScheduler, workflowRepoStatusKey } from '../lib/statusScheduler';
import type { WorkflowList, WorkflowsStatus, WorkflowSummary, WorkflowType } from '../models/workflow';
import type { TaskInfo } from '../models/task';

export const workflowKeys = {
  list: () => ['workflows'] as const,
  one: (slug: string) => ['workflow', slug] as const,
  repoStatuses: () => ['workflow-repo-status'] as const,
  repoStatusesOf: (slug: string) => ['workflow-repo-status', slug] as const,
  repoStatus: (slug: string, dir: string) => ['workflow-repo-status', slug, dir] as const,
  dirtySummary: (slug: string) => ['workflow-dirty', slug] as const,
  status: () => ['workflows-status'] as const,
  types: () => ['workflow-types'] as const,
  sessions: (slug: string) => ['workflow-sessions', slug] as const,
  docsAll: (slug: string) => ['workflow-docs', slug] as const,
  docs: (slug: string, relDir: string) => ['workflow-docs', slug, relDir] as const,
};

export const workflowsQuery = () =>
  queryOptions({
    queryKey: workflowKeys.list(),
    queryFn: async (): Promise<WorkflowList> => readWorkflowList(await invokeCommand<unknown>('list_workflows_cmd', {})),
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

// The listing's workflows and unreadable folders; an odd answer reads as empty.
export function readWorkflowList(v: unknown): WorkflowList {
  const o = (typeof v === 'object' && v !== null ? v : {}) as Record<string, unknown>;
  return {
    root: typeof o.root === 'string' ? o.root : undefined,
    workflows: Array.isArray(o.workflows) ? (o.workflows as WorkflowSummary[]) : [],
    invalid: Array.isArray(o.invalid) ? (o.invalid as WorkflowList['invalid']) : [],
  };
}

export const workflowsStatusQuery = () =>
  queryOptions({
    queryKey: workflowKeys.status(),
    queryFn: () => invokeCommand<WorkflowsStatus>('workflows_status_cmd', {}),
    staleTime: 0,
    refetchOnWindowFocus: false,
    retry: false,
  });

export const workflowTypesQuery = () =>
  queryOptions({
    queryKey: workflowKeys.types(),
    queryFn: () => invokeCommand<WorkflowType[]>('list_workflow_types_cmd', {}),
    staleTime: 0,
    refetchOnWindowFocus: false,
    retry: false,
  });

export const workflowDirtyQuery = (slug: string) =>
  queryOptions({
    queryKey: workflowKeys.dirtySummary(slug),
    queryFn: () => invokeCommand<unknown>('get_workflow_dirty_summary_cmd', { slug }),
    staleTime: 0,
    refetchOnWindowFocus: false,
    retry: false,
  });

export const workflowSessionsQuery = (slug: string) =>
  queryOptions({
    queryKey: workflowKeys.sessions(slug),
    queryFn: () => invokeCommand<unknown>('list_workflow_sessions_cmd', { slug }),
    staleTime: 30_000,
    refetchOnWindowFocus: true,
  });

export const workflowDocsQuery = (slug: string, relDir: string) =>
  queryOptions({
    queryKey: workflowKeys.docs(slug, relDir),
    queryFn: () => invokeCommand<unknown>('list_workflow_docs_cmd', { slug, relDir }),
    staleTime: 0,
    refetchOnWindowFocus: true,
    retry: false,
  });

export const renameWorkflow = (slug: string, newName: string) => invokeCommand<unknown>('rename_workflow_cmd', { slug, newName });
export const launchWorkflowSession = (slug: string) => invokeCommand<unknown>('launch_workflow_session_cmd', { slug });
export const readWorkflowDoc = (slug: string, relPath: string) => invokeCommand<{ mime: string; base64: string }>('read_workflow_doc_cmd', { slug, relPath });
export const renameWorkflowDoc = (slug: string, relPath: string, newName: string) => invokeCommand<unknown>('rename_workflow_doc_cmd', { slug, relPath, newName });
export const deleteWorkflowDoc = (slug: string, relPath: string) => invokeCommand<unknown>('delete_workflow_doc_cmd', { slug, relPath });
export const startWorkflowAddRepoTask = (slug: string, repoPlan: unknown) => invokeCommand<TaskInfo>('start_workflow_add_repo_task', { slug, repoPlan });
export const startWorkflowPullTask = (slug: string, strategy: string, repoNames: string[]) => invokeCommand<TaskInfo>('start_workflow_pull_task', { slug, strategy, repoNames });
export const startWorkflowCleanTask = (slug: string, repoNames: string[], force: boolean) => invokeCommand<TaskInfo>('start_workflow_clean_task', { slug, repoNames, force });
export const retryWorkflowRegistrations = () => invokeCommand<unknown>('retry_workflow_registrations_cmd', {});
export const startWorkflowCreateTask = (plan: unknown) => invokeCommand<TaskInfo>('start_workflow_create_task', { plan });
export const startWorkflowRetryTask = (slug: string, repoNames: string[]) => invokeCommand<TaskInfo>('start_workflow_retry_task', { slug, repoNames });
export const startWorkflowRecreateTask = (slug: string, repoName: string) => invokeCommand<TaskInfo>('start_workflow_recreate_task', { slug, repoName });
export const startWorkflowRemoveTask = (args: object) => invokeCommand<TaskInfo>('start_workflow_remove_task', { ...args });
export const startWorkflowRemoveRepoTask = (args: object) => invokeCommand<TaskInfo>('start_workflow_remove_repo_task', { ...args });
