// Pulls the base branches into a workflow's branches, then offers the fix each repository's result
// needs: settle a stash conflict, repair, unlock the index, or retry with a merge.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { clearStaleGitLock } from '../../api/repos';
import { useAppState } from '../../api/settings';
import { startWorkflowPullTask, workflowKeys } from '../../api/workflows';
import { resolveSyncStashConflict, worktreeKeys } from '../../api/worktrees';
import { Button } from '../../components/AppDialog';
import { Spinner } from '../../components/Icons';
import { errorText } from '../../lib/errors';
import { t as translate } from '../../lib/i18n';
import { useTaskRunner } from '../../lib/tasks/runner';
import { hasPullBase } from '../../lib/workflows/detail';
import { pullHintKey, pullPreset, pullRows, pullStatusKey, pullTone, readPullOutcome, type PullReport, type PullStrategy } from '../../lib/workflows/pull';
import { stripOrigin } from '../../lib/workflows/wizard';
import type { WorkflowRepoDetail } from '../../models/workflow';
import { Amber, runnerPhase, useWorkflowTasks, WorkflowDialogFrame } from './frame';
import { useWorkflowRepair } from './repair';

type Resolution = 'keep_base' | 'revert_to_previous';
type Settle = { state: 'applying' } | { state: 'done' } | { state: 'failed'; message: string };
type Unlock = { state: 'running' } | { state: 'failed'; message: string };

const METHODS: readonly [PullStrategy, string, string][] = [
  ['fast_forward_only', 'ffLabel', 'ffHint'],
  ['merge', 'mergeLabel', 'mergeHint'],
  ['reset_hard', 'resetLabel', 'resetHint'],
];

const TONE_TEXT = { ok: 'text-success', fail: 'text-[#fca5a5]', warn: 'text-warning' } as Record<string, string>;

export function PullDialog({ target, onClose }: { target: { slug: string; name: string; repos: WorkflowRepoDetail[] }; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const { slug } = target;
  const runner = useTaskRunner();
  const phase = runnerPhase(runner);
  const appState = useAppState().data;
  const { busyText } = useWorkflowTasks(slug, runner.taskId);
  const repair = useWorkflowRepair();
  const [method, setMethod] = useState<PullStrategy>('fast_forward_only');
  const [picked, setPicked] = useState(false);
  const [settled, setSettled] = useState<Record<string, Settle>>({});
  const [unlock, setUnlock] = useState<Record<string, Unlock>>({});
  const last = (appState?.workflows as { last_pull_strategy?: unknown } | undefined)?.last_pull_strategy;
  useEffect(() => {
    if (!picked && phase === 'idle') setMethod(pullPreset(last));
  }, [last, picked, phase]);

  const outcome = phase === 'completed' ? readPullOutcome(runner.outcome) : null;
  const invalidate = () => {
    void client.invalidateQueries({ queryKey: worktreeKeys.all() });
    void client.invalidateQueries({ queryKey: workflowKeys.repoStatuses() });
  };
  const run = (strategy: PullStrategy) => {
    setSettled({});
    setUnlock({});
    repair.reset();
    void runner.start(() => startWorkflowPullTask(slug, strategy, target.repos.map((r) => r.name))).catch(() => {});
  };
  const settle = (r: PullReport, resolution: Resolution) => {
    setSettled((s) => ({ ...s, [r.dir]: { state: 'applying' } }));
    const ctx = { pre_sync_sha: r.result.pre_pull_sha, post_sync_sha: r.result.post_pull_sha, stash_sha: r.result.stash_sha };
    resolveSyncStashConflict({ repoPath: r.main_repo_path, worktreePath: r.worktree_path, resolution, ctx })
      .then(
        () => setSettled((s) => ({ ...s, [r.dir]: { state: 'done' } })),
        (e) => setSettled((s) => ({ ...s, [r.dir]: { state: 'failed', message: errorText(e) } })),
      )
      .finally(invalidate);
  };
  const clearLock = (r: PullReport, lockPath: string) => {
    if (!outcome) return;
    const strategy = outcome.strategy;
    setUnlock((u) => ({ ...u, [r.dir]: { state: 'running' } }));
    clearStaleGitLock(r.main_repo_path, lockPath).then(
      () => {
        invalidate();
        run(strategy);
      },
      (e) => {
        invalidate();
        setUnlock((u) => ({ ...u, [r.dir]: { state: 'failed', message: errorText(e) } }));
      },
    );
  };

  const othersBusy = busyText !== null;
  const repairStatus = repair.runner.status;
  const pendingConflict = outcome?.repos.some((r) => r.result.kind === 'stash_conflict' && settled[r.dir]?.state !== 'done') ?? false;
  const pendingRepair = repair.running;
  const resultCard = (r: PullReport) => {
    const kind = r.result.kind;
    const tone = pullTone(kind);
    const hint = pullHintKey(kind);
    const s = settled[r.dir];
    const u = unlock[r.dir];
    const mine = repair.target === r.dir;
    const lockPath = typeof r.result.lock_path === 'string' && r.result.lock_path !== '' ? r.result.lock_path : null;
    return (
      <div key={r.dir} data-testid="pull-result" data-repo={r.repo} data-kind={kind} className="flex flex-col gap-1.5 rounded-[var(--radius)] border border-border bg-background px-3 py-2">
        <div className="flex items-center gap-2">
          <span className="font-semibold">{r.repo}</span>
          <span className={`text-[12px] ${TONE_TEXT[tone]}`} data-testid="pull-result-status">
            {t(pullStatusKey(kind))}
          </span>
        </div>
        {kind === 'failed' && r.result.error && <p className="m-0 whitespace-pre-wrap break-words font-mono text-[11.5px] text-[#fca5a5]">{r.result.error}</p>}
        {hint && <p className="m-0 text-[11.5px] text-muted-foreground">{t(hint)}</p>}
        {kind === 'index_locked' && !lockPath && <p className="m-0 text-[11.5px] text-muted-foreground">{t('dialogs.workflowPull.hint.indexLockedNoPath')}</p>}
        {kind === 'stash_conflict' && (
          <>
            <p className="m-0 text-[11.5px] text-warning">{t('dialogs.workflowPull.hint.stashConflict')}</p>
            {s?.state === 'done' ? (
              <span className="text-[12px] text-success" data-testid="pull-settled">{t('dialogs.workflowPull.action.resolved')}</span>
            ) : (
              <div className="flex flex-wrap gap-1.5">
                {(
                  [
                    ['keep_base', 'keepBase'],
                    ['revert_to_previous', 'revert'],
                  ] as const
                ).map(([resolution, label]) => (
                  <Button key={resolution} data-testid={`pull-${resolution}`} disabled={othersBusy || s?.state === 'applying'} onClick={() => settle(r, resolution)}>
                    {s?.state === 'applying' ? t('dialogs.workflowPull.action.resolving') : t(`dialogs.workflowPull.action.${label}`)}
                  </Button>
                ))}
              </div>
            )}
            {s?.state === 'failed' && <p className="m-0 text-[11.5px] text-[#fca5a5]">{t('dialogs.workflowPull.action.resolveError', { message: s.message })}</p>}
          </>
        )}
        {kind === 'worktree_incomplete' && (
          <>
            {mine && repair.running ? (
              <span className="flex items-center gap-2 text-[12px] text-muted-foreground">
                <Spinner size={12} /> {t('dialogs.workflowPull.action.repairing')}
              </span>
            ) : mine && repairStatus === 'completed' ? (
              <div className="flex flex-wrap items-center gap-2">
                <span className="text-[12px] text-success">{t('dialogs.workflowPull.repaired')}</span>
                <Button data-testid="pull-retry-same" disabled={othersBusy} onClick={() => outcome && run(outcome.strategy)}>
                  {t('dialogs.workflowPull.retrySame')}
                </Button>
              </div>
            ) : (
              <div className="flex flex-wrap items-center gap-2">
                <Button data-testid="pull-repair" disabled={othersBusy || repair.running} onClick={() => repair.start(r.dir, { repoName: r.repo, repoPath: r.main_repo_path, worktreePath: r.worktree_path })}>
                  {t('dialogs.workflowPull.action.repair')}
                </Button>
                {mine && repairStatus === 'failed' && <span className="text-[11.5px] text-[#fca5a5]">{t('dialogs.workflowPull.repairFailed', { message: repair.runner.errorMsg })}</span>}
              </div>
            )}
          </>
        )}
        {kind === 'index_locked' && lockPath && (
          <>
            <div>
              <Button data-testid="pull-unlock" disabled={othersBusy || u?.state === 'running'} onClick={() => clearLock(r, lockPath)}>
                {t('dialogs.workflowPull.action.unlockRetry')}
              </Button>
            </div>
            {u?.state === 'failed' && <p className="m-0 text-[11.5px] text-[#fca5a5]">{u.message}</p>}
          </>
        )}
      </div>
    );
  };

  const anyBase = hasPullBase(target.repos);
  return (
    <WorkflowDialogFrame
      title={t('dialogs.workflowPull.title')}
      testId="workflow-pull-dialog"
      slug={slug}
      runner={runner}
      runningText={t('dialogs.workflowPull.running')}
      onClose={onClose}
      holdOpen={pendingConflict || pendingRepair}
      rows={(events) => pullRows(events, translate)}
      width="w-[40rem]"
      confirm={{ label: t('dialogs.workflowPull.confirm'), disabled: !anyBase, onClick: () => run(method) }}
      doneExtra={
        outcome?.repos.some((r) => r.result.kind === 'diverged') ? (
          <Button variant="primary" data-testid="pull-retry-merge" disabled={othersBusy} onClick={() => run('merge')}>
            {t('dialogs.workflowPull.retryMerge')}
          </Button>
        ) : null
      }
    >
      {phase === 'idle' && (
        <div className="flex flex-col gap-3">
          <p className="m-0">{t('dialogs.workflowPull.intro')}</p>
          <fieldset className="m-0 flex flex-col gap-1.5 border-0 p-0">
            <legend className="mb-1 text-[11.5px] font-semibold text-muted-foreground">{t('dialogs.workflowPull.methodLegend')}</legend>
            {METHODS.map(([value, label, hint]) => (
              <label key={value} className={`flex cursor-pointer items-start gap-2 rounded-md border px-3 py-2 ${method === value ? 'border-primary bg-primary/5' : 'border-border'}`}>
                <input
                  type="radio"
                  name="pull-method"
                  value={value}
                  data-testid={`pull-method-${value}`}
                  checked={method === value}
                  onChange={() => {
                    setPicked(true);
                    setMethod(value);
                  }}
                  className="mt-0.5"
                />
                <span className="flex flex-col">
                  <span className="text-[12.5px] font-medium">{t(`dialogs.workflowPull.method.${label}`)}</span>
                  <span className="text-[11.5px] text-muted-foreground">{t(`dialogs.workflowPull.method.${hint}`)}</span>
                </span>
              </label>
            ))}
          </fieldset>
          {method === 'reset_hard' && <Amber testId="pull-reset-warn">{t('dialogs.workflowPull.resetWarn')}</Amber>}
          <p className="m-0 text-[11.5px] text-muted-foreground">{t('dialogs.workflowPull.dirtyNote')}</p>
          <div className="flex flex-col gap-1">
            <span className="text-[11.5px] font-semibold text-muted-foreground">{t('dialogs.workflowPull.reposLegend')}</span>
            {target.repos.map((r) => {
              const base = (r.base_branch ?? '').trim();
              return (
                <div key={r.dir} data-testid="pull-repo" data-repo={r.name} className={`flex items-center gap-2 text-[12px] ${base ? '' : 'opacity-50'}`}>
                  <span className="font-semibold">{r.name}</span>
                  <span className="font-mono text-[11.5px] text-muted-foreground">{base ? stripOrigin(base) : t('dialogs.workflowPull.skippedNoBase')}</span>
                </div>
              );
            })}
          </div>
        </div>
      )}
      {outcome && (
        <div className="flex flex-col gap-2" data-testid="pull-summary">
          <span className="text-[12.5px] font-semibold">{t('dialogs.workflowPull.summaryTitle')}</span>
          {outcome.repos.map(resultCard)}
        </div>
      )}
    </WorkflowDialogFrame>
  );
}
