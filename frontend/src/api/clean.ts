// Cleaning: the cached size estimates of a worktree, a repository or a workflow.
export const cleanKeys = {
  estimates: (scope: 'worktree' | 'repo' | 'workflow') => ['clean-estimate', scope] as const,
  estimate: (scope: 'worktree' | 'repo' | 'workflow', target: unknown) => ['clean-estimate', scope, target] as const,
};
