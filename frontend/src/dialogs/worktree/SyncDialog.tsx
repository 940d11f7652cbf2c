import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { clearStaleGitLock, fetchRepo, repoKeys } from '../../api/repos';
import { workflowKeys } from '../../api/workflows';
import { recordedBaseQuery, resolveSyncStashConflict, startRepairWorktreeTask, startSyncFromBaseTask, worktreeKeys } from '../../api/worktrees';
import { branchesQuery } from '../../api/repos';
import { AppDialog, Button } from '../../components/AppDialog';
import { BranchPicker, type BranchInfo } from '../../components/BranchPicker';
import { RefreshIcon } from '../../components/Icons';
import { PreviousFailureNote } from '../../components/PreviousFailureNote';
import type { WorktreeRow } from '../../components/worktrees/model';
import { errorText, isErrorValue } from '../../lib/errors';
import { useTaskRunner } from '../../lib/tasks/runner';
import { recordedCandidate, stripRemote, syncCandidates, syncRemote } from '../../lib/worktreeDialogs';
import { EntryConsole, Note, RunningNote, useDialogTask } from './parts';

type Obj = Record<string, unknown>;
type Resolved = 'keep_base' | 'revert_to_previous';
type Choice = { state: 'applying'; resolution: Resolved } | { state: 'done'; resolution: Resolved } | { state: 'failed'; message: string } | null;
type Unlock = { state: 'running' } | { state: 'failed'; message: string } | null;

export function SyncDialog({ row, onClose }: { row: WorktreeRow; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const { runner, entry, phase, busy } = useDialogTask();
  const repair = useTaskRunner();
  const remote = syncRemote(row.upstream_short);
  const [value, setValue] = useState('');
  const [choice, setChoice] = useState<Choice>(null);
  const [unlock, setUnlock] = useState<Unlock>(null);
  const [fetching, setFetching] = useState(false);
  const started = useRef<string | null>(null);
  const preselected = useRef(false);

  const recorded = useQuery({ ...recordedBaseQuery(row.repo_path, row.path, row.branch ?? ''), retry: false });
  const branches = useQuery(branchesQuery(row.repo_path));
  const candidates = useMemo(() => syncCandidates((branches.data as BranchInfo[] | undefined) ?? [], row.branch, remote), [branches.data, row.branch, remote]);

  const refetchBranches = () => {
    setFetching(true);
    fetchRepo(row.repo_path)
      .catch(() => {})
      .finally(() => {
        setFetching(false);
        void client.invalidateQueries({ queryKey: repoKeys.branches(row.repo_path) });
      });
  };
  useEffect(refetchBranches, []); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (preselected.current || !recorded.isSuccess || !branches.data) return;
    const pick = recordedCandidate(candidates, recorded.data ?? null, remote);
    if (pick) {
      preselected.current = true;
      setValue(pick);
    }
  }, [recorded.isSuccess, recorded.data, branches.data, candidates, remote]);

  const chosen = candidates.find((c) => c.name === value) ?? null;
  const outcome = (runner.outcome ?? {}) as Obj;
  const sync = (base: string) => {
    started.current = base;
    setChoice(null);
    setUnlock(null);
    repair.reset();
    void runner.start(() => startSyncFromBaseTask({ repoName: row.repo_name, repoPath: row.repo_path, worktreePath: row.path, baseBranch: base, remote })).catch(() => {});
  };
  const invalidate = () => {
    void client.invalidateQueries({ queryKey: worktreeKeys.all() });
    void client.invalidateQueries({ queryKey: workflowKeys.repoStatuses() });
  };
  const startRepair = () => {
    void repair.start(() => startRepairWorktreeTask({ repoName: row.repo_name, repoPath: row.repo_path, worktreePath: String(outcome.worktree_path ?? row.path) })).then(invalidate, () => {});
  };
  const clearLock = (lockPath: string, then: () => void) => {
    setUnlock({ state: 'running' });
    clearStaleGitLock(row.repo_path, lockPath).then(
      () => {
        setUnlock(null);
        invalidate();
        then();
      },
      (e) => {
        setUnlock({ state: 'failed', message: errorText(e) });
        invalidate();
      },
    );
  };
  const resolve = (resolution: Resolved) => {
    setChoice({ state: 'applying', resolution });
    const ctx = { pre_sync_sha: outcome.pre_sync_sha, post_sync_sha: outcome.post_sync_sha, stash_sha: outcome.stash_sha };
    resolveSyncStashConflict({ repoPath: row.repo_path, worktreePath: row.path, resolution, ctx })
      .then(
        () => setChoice({ state: 'done', resolution }),
        (e) => setChoice({ state: 'failed', message: errorText(e) }),
      )
      .finally(invalidate);
  };

  const repairBusy = repair.status === 'queued' || repair.status === 'running';
  const working = busy || repairBusy || unlock?.state === 'running' || choice?.state === 'applying';
  const ended = phase === 'completed' || phase === 'fatal_error';
  const close = () => {
    if (working) return;
    runner.reset();
    repair.reset();
    onClose();
  };
  const base = started.current ?? value;
  const baseShort = stripRemote(base, remote);
  const repairError = repair.error;
  const repairLock = isErrorValue(repairError) && repairError.code === 'git_index_locked' && typeof repairError.lock_path === 'string' ? repairError.lock_path : null;

  let endView: React.ReactNode = null;
  if (choice?.state === 'done') {
    endView = <Note tone="success" testId="sync-end">{t(choice.resolution === 'keep_base' ? 'worktreeDialogs.sync.doneKeepBase' : 'worktreeDialogs.sync.doneReverted')}</Note>;
  } else if (choice?.state === 'failed') {
    endView = <Note tone="danger" testId="sync-end">{t('worktreeDialogs.sync.failedWith', { message: choice.message })}</Note>;
  } else if (phase === 'fatal_error') {
    endView = <Note tone="danger" testId="sync-end">{runner.errorMsg ? t('worktreeDialogs.sync.failedWith', { message: runner.errorMsg }) : t('worktreeDialogs.sync.failed')}</Note>;
  } else if (phase === 'completed') {
    const type = String(outcome.type ?? 'completed');
    if (type === 'failed') {
      const message = typeof outcome.error === 'string' ? outcome.error : errorText(outcome.error);
      endView = <Note tone="danger" testId="sync-end">{message ? t('worktreeDialogs.sync.failedWith', { message }) : t('worktreeDialogs.sync.failed')}</Note>;
    } else if (type === 'stash_pop_conflict') {
      const applying = choice?.state === 'applying' ? choice.resolution : null;
      endView = (
        <div className="mt-3 flex flex-col gap-2" data-testid="sync-conflict">
          <h4 className="m-0 text-[12.5px] font-semibold text-warning">{t('worktreeDialogs.sync.conflictTitle')}</h4>
          <p className="m-0 text-[12px]">{t('worktreeDialogs.sync.conflictBody', { remote, base: baseShort })}</p>
          {(
            [
              ['keep_base', 'discardChoice', 'discardHint'],
              ['revert_to_previous', 'recoverChoice', 'recoverHint'],
            ] as const
          ).map(([resolution, label, hint]) => (
            <button
              key={resolution}
              type="button"
              disabled={applying !== null}
              onClick={() => resolve(resolution)}
              className="flex flex-col items-start rounded-md border border-border bg-secondary px-3 py-2 text-left hover:bg-hover disabled:opacity-50"
            >
              <span className="text-[12.5px] font-medium">{applying === resolution ? t('worktreeDialogs.sync.applying') : t(`worktreeDialogs.sync.${label}`)}</span>
              <span className="text-[11.5px] text-muted-foreground">{t(`worktreeDialogs.sync.${hint}`)}</span>
            </button>
          ))}
          <p className="m-0 text-[11px] text-muted-foreground">{t('worktreeDialogs.sync.laterNote')}</p>
        </div>
      );
    } else if (type === 'worktree_incomplete') {
      endView = (
        <div className="mt-3 flex flex-col gap-2" data-testid="sync-incomplete">
          <h4 className="m-0 text-[12.5px] font-semibold text-warning">{t('worktreeDialogs.sync.incompleteTitle')}</h4>
          <p className="m-0 text-[12px]">{t('worktreeDialogs.sync.incompleteBody')}</p>
          {repairBusy ? (
            <p className="m-0 text-[12px] text-muted-foreground">{t('worktreeDialogs.sync.repairing')}</p>
          ) : repair.status === 'completed' ? (
            <div className="flex items-center gap-2">
              <span className="text-[12px] text-success">{t('worktreeDialogs.sync.repaired')}</span>
              <Button variant="primary" onClick={() => sync(base)}>{t('worktreeDialogs.sync.retry')}</Button>
            </div>
          ) : (
            <div className="flex flex-wrap items-center gap-2">
              {repair.status === 'failed' && <span className="text-[12px] text-destructive">{t('worktreeDialogs.sync.repairFailed', { message: repair.errorMsg })}</span>}
              <Button variant="primary" onClick={startRepair}>{t('worktreeDialogs.sync.repair')}</Button>
              {repair.status === 'failed' && repairLock && (
                <Button disabled={unlock?.state === 'running'} onClick={() => clearLock(repairLock, startRepair)}>
                  {unlock?.state === 'running' ? t('worktreeDialogs.sync.unlocking') : t('worktreeDialogs.sync.unlockRetry')}
                </Button>
              )}
              {unlock?.state === 'failed' && <span className="text-[12px] text-destructive">{unlock.message}</span>}
            </div>
          )}
          <EntryConsole entry={repairEntry(repair)} />
        </div>
      );
    } else if (type === 'index_locked') {
      const lockPath = typeof outcome.lock_path === 'string' ? outcome.lock_path : null;
      endView = (
        <div className="mt-3 flex flex-col gap-2" data-testid="sync-locked">
          <h4 className="m-0 text-[12.5px] font-semibold text-warning">{t('worktreeDialogs.sync.lockedTitle')}</h4>
          <p className="m-0 text-[12px]">{t('worktreeDialogs.sync.lockedBody')}</p>
          <div className="flex flex-wrap items-center gap-2">
            <Button variant="primary" disabled={!lockPath || unlock?.state === 'running'} onClick={() => lockPath && clearLock(lockPath, () => sync(base))}>
              {unlock?.state === 'running' ? t('worktreeDialogs.sync.unlocking') : t('worktreeDialogs.sync.unlockRetry')}
            </Button>
            {unlock?.state === 'failed' && <span className="text-[12px] text-destructive">{unlock.message}</span>}
          </div>
        </div>
      );
    } else {
      endView = <Note tone="success" testId="sync-end">{t('worktreeDialogs.sync.done')}</Note>;
    }
  }

  return (
    <AppDialog
      open
      onClose={close}
      dismissible={!working && !ended}
      title={t('worktreeDialogs.sync.title')}
      icon={<RefreshIcon size={15} />}
      width="w-[38rem]"
      testId="sync-dialog"
      footer={
        busy ? (
          <Button onClick={() => { runner.detach(); onClose(); }}>{t('tasks.continueInBackground')}</Button>
        ) : ended ? (
          <Button variant="primary" disabled={working} onClick={close}>{t('common.close')}</Button>
        ) : (
          <>
            <Button onClick={close}>{t('common.cancel')}</Button>
            <Button variant="primary" disabled={!chosen || phase !== 'idle'} onClick={() => chosen && sync(chosen.name)} data-testid="sync-confirm">
              {t('worktreeDialogs.sync.confirm')}
            </Button>
          </>
        )
      }
    >
      <p className="m-0 font-mono text-[12px]">{row.alias} · {row.branch ?? ''}</p>
      {phase === 'idle' && (
        <>
          <div className="mt-2">
            <PreviousFailureNote repoName={row.repo_name} ofWorktree />
          </div>
          {recorded.isError ? (
            <Note tone="danger">{t('worktreeDialogs.sync.recordedFailed', { message: errorText(recorded.error) })}</Note>
          ) : recorded.isSuccess ? (
            <Note tone="info" testId="sync-recorded">
              {recorded.data ? t('worktreeDialogs.sync.recorded', { base: stripRemote(recorded.data, remote) }) : t('worktreeDialogs.sync.noRecorded')}
            </Note>
          ) : null}
          <div className="mt-3 flex items-center gap-2">
            <h4 className="m-0 flex-1 text-[12px] font-semibold">{t('worktreeDialogs.sync.base')}</h4>
            <Button variant="ghost" className="h-6 px-2 text-[11px]" disabled={fetching} onClick={refetchBranches}>
              <RefreshIcon size={12} className={fetching ? 'animate-spin' : ''} />
              {t('worktreeDialogs.sync.refresh')}
            </Button>
          </div>
          <BranchPicker branches={branches.data ? candidates : undefined} loading={branches.isPending} value={value} onChange={setValue} limit={6} noMatchHint={t('worktreeDialogs.sync.noMatch')} onRefresh={refetchBranches} />
          {chosen && <p className="m-0 mt-2 text-[12px]" data-testid="sync-reset-line">{t('worktreeDialogs.sync.resetLine', { branch: row.branch ?? '', remote, base: stripRemote(chosen.name, remote) })}</p>}
          <p className="m-0 mt-1 text-[11.5px] text-muted-foreground">{t('worktreeDialogs.sync.stashNote')}</p>
        </>
      )}
      {busy && <RunningNote queued={phase === 'queued'} />}
      {runner.taskId !== null && <EntryConsole entry={entry} empty={t('worktreeDialogs.console.starting')} />}
      {endView}
    </AppDialog>
  );
}

function repairEntry(repair: ReturnType<typeof useTaskRunner>) {
  if (repair.taskId === null || !repair.snapshot) return undefined;
  return { snapshot: repair.snapshot, events: repair.events.map((payload, i) => ({ task_id: repair.taskId!, seq: i + 1, payload })), lastSeq: 0, truncated: false, attached: 1, settled: false };
}
