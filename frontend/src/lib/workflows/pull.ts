// The workflow pull: its method preset, its console rows and the reading of its outcome.
import { obj, str } from '../payload';
import { repoRows } from './repoRows';
import type { StepRowData, StepStatus } from '../tasks/rows';

type Tr = (key: string, values?: Record<string, unknown>) => string;

export const PULL_STRATEGIES = ['fast_forward_only', 'merge', 'reset_hard'] as const;
export type PullStrategy = (typeof PULL_STRATEGIES)[number];

// The remembered method, except the hard reset: it discards uncommitted work in every repository,
// so it is picked anew each time.
export function pullPreset(last: unknown): PullStrategy {
  return last === 'fast_forward_only' || last === 'merge' ? last : 'fast_forward_only';
}

const STATUS_KEY: Record<string, string> = {
  updated: 'updated',
  up_to_date: 'upToDate',
  no_base: 'noBase',
  worktree_missing: 'worktreeMissing',
  worktree_incomplete: 'worktreeIncomplete',
  index_locked: 'indexLocked',
  branch_mismatch: 'branchMismatch',
  operation_in_progress: 'operationInProgress',
  diverged: 'diverged',
  merge_conflicts: 'mergeConflicts',
  stash_conflict: 'stashConflict',
  failed: 'failed',
};

export const pullStatusKey = (kind: string): string => `dialogs.workflowPull.status.${STATUS_KEY[kind] ?? 'failed'}`;

export function pullTone(kind: string): StepStatus {
  if (kind === 'updated' || kind === 'up_to_date' || kind === 'no_base') return 'ok';
  return kind === 'failed' ? 'fail' : 'warn';
}

const HINTED = ['diverged', 'merge_conflicts', 'worktree_missing', 'worktree_incomplete', 'index_locked', 'operation_in_progress', 'branch_mismatch'];

// The hint under a result card, when its kind has one.
export const pullHintKey = (kind: string): string | null => (HINTED.includes(kind) ? `dialogs.workflowPull.hint.${STATUS_KEY[kind]}` : null);

export function pullRows(payloads: readonly unknown[], t: Tr): StepRowData[] {
  return repoRows(payloads, (p, rowOf, trailing) => {
    switch (p.type) {
      case 'repo_completed': {
        const r = rowOf(str(p.repo));
        const result = obj(p.result);
        const kind = str(result.kind);
        r.row.status = pullTone(kind);
        r.row.sub = t(pullStatusKey(kind));
        if (kind === 'failed' && str(result.error) !== '') r.log.push(str(result.error));
        break;
      }
      case 'completed': {
        const attention = Number(p.attention) || 0;
        trailing.push({
          key: 'summary',
          status: attention > 0 ? 'warn' : 'ok',
          label: t('dialogs.workflowPull.console.summary', { updated: Number(p.updated) || 0, upToDate: Number(p.up_to_date) || 0, attention }),
        });
        break;
      }
    }
  });
}

export interface PullReport {
  dir: string;
  repo: string;
  main_repo_path: string;
  worktree_path: string;
  result: { kind: string; error?: string; lock_path?: string | null; pre_pull_sha?: string; post_pull_sha?: string; stash_sha?: string; [k: string]: unknown };
}

export function readPullOutcome(v: unknown): { strategy: PullStrategy; repos: PullReport[] } | null {
  const o = obj(v);
  if (!Array.isArray(o.repos)) return null;
  const strategy = (PULL_STRATEGIES as readonly string[]).includes(str(o.strategy)) ? (o.strategy as PullStrategy) : 'fast_forward_only';
  return {
    strategy,
    repos: o.repos.map((r) => {
      const x = obj(r);
      return { dir: str(x.dir), repo: str(x.repo), main_repo_path: str(x.main_repo_path), worktree_path: str(x.worktree_path), result: { ...obj(x.result), kind: str(obj(x.result).kind) } };
    }),
  };
}
