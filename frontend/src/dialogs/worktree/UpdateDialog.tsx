import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { resolveStashPopConflict, startUpdateBranchTask, worktreeKeys, worktreeStatusQuery } from '../../api/worktrees';
import { AppDialog, Button } from '../../components/AppDialog';
import { RefreshIcon } from '../../components/Icons';
import { PreviousFailureNote } from '../../components/PreviousFailureNote';
import { dirtyTotal, type WorktreeRow } from '../../components/worktrees/model';
import { errorText } from '../../lib/errors';
import type { DirtyMode, FetchAnswer, StatusAnswer, UpdateStrategy } from '../../models/worktree';
import { asFetchFallback, countsLine, fetchFallbackText, resetConfirmText, updatePlan } from '../../lib/worktreeDialogs';
import { Choice, EntryConsole, Note, RunningNote, useDialogTask } from './parts';

type Resolution = { state: 'applying'; keep: boolean } | { state: 'done' } | { state: 'failed'; message: string } | null;

export function UpdateDialog({ row, answer, onClose }: { row: WorktreeRow; answer: FetchAnswer; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const { runner, entry, phase, busy } = useDialogTask();
  const [strategy, setStrategy] = useState<UpdateStrategy>('rebase');
  const [dirtyMode, setDirtyMode] = useState<DirtyMode>('stash_and_pop');
  const [confirmReset, setConfirmReset] = useState(false);
  const [resolution, setResolution] = useState<Resolution>(null);
  const upstream = answer.upstream_full ?? row.upstream_full ?? '';
  const fallback = asFetchFallback(answer.fetch_fallback);
  const outcome = runner.outcome as { type?: string; error?: unknown; pre_update_sha?: string; stash_sha?: string; post_update_sha?: string } | undefined;

  const start = (s: UpdateStrategy) => {
    setConfirmReset(false);
    void runner.start(() => startUpdateBranchTask({ plan: updatePlan(row, answer, s, dirtyMode), repoPath: row.repo_path })).catch(() => {});
  };
  const resolve = (keep: boolean) => {
    setResolution({ state: 'applying', keep });
    // The stash and the commit the update left let a revert check it undoes exactly that update.
    resolveStashPopConflict({
      repoPath: row.repo_path,
      worktreePath: row.path,
      keep,
      preUpdateSha: outcome?.pre_update_sha ?? '',
      ...(outcome?.stash_sha ? { stashSha: outcome.stash_sha } : {}),
      ...(outcome?.post_update_sha ? { postUpdateSha: outcome.post_update_sha } : {}),
    }).then(
      () => setResolution({ state: 'done' }),
      (e) => setResolution({ state: 'failed', message: errorText(e) }),
    ).finally(() => void client.invalidateQueries({ queryKey: worktreeKeys.all() }));
  };
  const close = () => {
    if (busy || resolution?.state === 'applying') return;
    runner.reset();
    onClose();
  };

  // The end as the dialog shows it.
  let end: 'done' | 'conflicts' | 'stash_conflict' | 'error' | null = null;
  let endMessage = '';
  if (resolution?.state === 'done') end = 'done';
  else if (resolution?.state === 'failed') {
    end = 'error';
    endMessage = resolution.message;
  } else if (phase === 'completed') {
    if (outcome?.type === 'failed') {
      end = 'conflicts';
      endMessage = typeof outcome.error === 'string' ? outcome.error : errorText(outcome.error);
    } else if (outcome?.type === 'stash_pop_conflict') end = 'stash_conflict';
    else end = 'done';
  } else if (phase === 'fatal_error') {
    end = 'error';
    endMessage = runner.errorMsg;
  }
  const editing = phase === 'idle';
  // After the end the counts are the worktree's own, once its status was read again.
  const status = useQuery({ ...worktreeStatusQuery(row.repo_name, row.path), enabled: end !== null });
  const after = end !== null && status.isSuccess && !status.isStale && !status.isFetching ? (status.data as StatusAnswer) : null;
  const counts = after ? { ...answer, ahead: after.ahead, behind: after.behind, dirty_count: dirtyTotal(after.dirty) } : answer;

  return (
    <AppDialog
      open
      onClose={close}
      dismissible={!busy && resolution?.state !== 'applying'}
      title={`${t('worktreeDialogs.update.title')} · ${row.branch ?? ''}`}
      icon={<RefreshIcon size={15} />}
      width="w-[36rem]"
      testId="update-dialog"
      footer={
        busy ? (
          <Button onClick={() => { runner.detach(); onClose(); }}>{t('tasks.continueInBackground')}</Button>
        ) : end ? (
          end === 'stash_conflict' ? (
            <>
              <Button disabled={resolution?.state === 'applying'} onClick={() => resolve(true)}>{t('worktreeDialogs.update.keep')}</Button>
              <Button variant="destructive" disabled={resolution?.state === 'applying'} onClick={() => resolve(false)}>{t('worktreeDialogs.update.revert')}</Button>
            </>
          ) : (
            <Button variant="primary" onClick={close}>{t('common.close')}</Button>
          )
        ) : (
          <>
            <Button variant="destructive" className="mr-auto" onClick={() => setConfirmReset(true)} data-testid="update-reset">{t('worktreeDialogs.update.reset')}</Button>
            <Button onClick={close}>{t('common.cancel')}</Button>
            <Button variant="primary" onClick={() => start(strategy)} data-testid="update-confirm">{t('worktreeDialogs.update.confirm')}</Button>
          </>
        )
      }
    >
      <p className="m-0 font-mono text-[12px]">
        {row.branch ?? ''} vs {upstream}
      </p>
      <p className="m-0 mt-0.5 text-[11.5px] text-muted-foreground" data-testid="update-counts">{countsLine(counts)}</p>
      {fallback && <Note>{fetchFallbackText(fallback, upstream).title}</Note>}
      {editing && (
        <>
          <div className="mt-2">
            <PreviousFailureNote repoName={row.repo_name} ofWorktree />
          </div>
          <h4 className="m-0 mb-1 mt-3 text-[12px] font-semibold">{t('worktreeDialogs.update.strategy')}</h4>
          <div className="flex flex-col gap-1">
            {(
              [
                ['rebase', 'rebase', 'rebaseHint'],
                ['fast_forward_only', 'ff', 'ffHint'],
                ['merge', 'merge', 'mergeHint'],
              ] as const
            ).map(([value, label, hint]) => (
              <Choice key={value} name="strategy" value={value} checked={strategy === value} label={t(`worktreeDialogs.update.${label}`)} hint={t(`worktreeDialogs.update.${hint}`)} onChange={(v) => setStrategy(v as UpdateStrategy)} />
            ))}
          </div>
          {answer.dirty_count > 0 && (
            <>
              <h4 className="m-0 mb-1 mt-3 text-[12px] font-semibold">{t('worktreeDialogs.update.dirtyTitle')}</h4>
              <div className="flex flex-col gap-1">
                <Choice name="dirty" value="stash_and_pop" checked={dirtyMode === 'stash_and_pop'} label={t('worktreeDialogs.update.stash')} hint={t('worktreeDialogs.update.stashHint')} onChange={(v) => setDirtyMode(v as DirtyMode)} />
                <Choice name="dirty" value="discard" checked={dirtyMode === 'discard'} label={t('worktreeDialogs.update.discard')} hint={t('worktreeDialogs.update.discardHint')} onChange={(v) => setDirtyMode(v as DirtyMode)} />
              </div>
            </>
          )}
          {confirmReset && (
            <div role="alertdialog" data-testid="reset-confirm" className="mt-3 rounded-[var(--radius)] border border-destructive/60 bg-destructive/10 px-3 py-2">
              <p className="m-0 text-[12px]">{resetConfirmText(answer.ahead, answer.dirty_count, upstream)}</p>
              <div className="mt-2 flex justify-end gap-2">
                <Button onClick={() => setConfirmReset(false)}>{t('common.cancel')}</Button>
                <Button variant="destructive" onClick={() => start('reset_hard_to_remote')}>{t('worktreeDialogs.update.resetNow')}</Button>
              </div>
            </div>
          )}
        </>
      )}
      {busy && <RunningNote queued={phase === 'queued'} />}
      {runner.taskId !== null && <EntryConsole entry={entry} empty={t('worktreeDialogs.console.starting')} />}
      {end === 'done' && <Note tone="success" testId="update-end">{t('worktreeDialogs.update.done')}</Note>}
      {end === 'conflicts' && (
        <Note tone="danger" testId="update-end">
          {t('worktreeDialogs.update.failedEnd')}
          {endMessage && <div className="mt-1 font-mono">{endMessage}</div>}
        </Note>
      )}
      {end === 'stash_conflict' && <Note testId="update-end">{t('worktreeDialogs.update.conflict')}</Note>}
      {end === 'error' && <Note tone="danger" testId="update-end">{endMessage}</Note>}
    </AppDialog>
  );
}
