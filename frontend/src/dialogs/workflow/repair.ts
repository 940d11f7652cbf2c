// Repairs a half-created worktree of a workflow through a task, refreshing the worktree lists and
// the workflow statuses once the task answers.
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { workflowKeys } from '../../api/workflows';
import { startRepairWorktreeTask, worktreeKeys } from '../../api/worktrees';
import { useTaskRunner } from '../../lib/tasks/runner';

export interface RepairTarget {
  repoName: string;
  repoPath: string;
  worktreePath: string;
}

export function useWorkflowRepair() {
  const client = useQueryClient();
  const runner = useTaskRunner();
  const [target, setTarget] = useState<string | null>(null);
  const running = runner.status === 'queued' || runner.status === 'running';
  const start = (key: string, t: RepairTarget) => {
    setTarget(key);
    void runner.start(() => startRepairWorktreeTask(t)).then(
      () => {
        void client.invalidateQueries({ queryKey: worktreeKeys.all() });
        void client.invalidateQueries({ queryKey: workflowKeys.repoStatuses() });
      },
      () => {},
    );
  };
  return {
    runner,
    // the key of the repository being repaired while its task runs
    repairing: running ? target : null,
    target,
    running,
    start,
    reset: () => {
      runner.reset();
      setTarget(null);
    },
  };
}
