import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { logDirQuery } from '../../api/diagnostics';
import { startRemoveWorktreeTask, tralvexTargetQuery } from '../../api/worktrees';
import { sessionsQuery } from '../../api/sessions';
import { AppDialog, Button } from '../../components/AppDialog';
import { ErrorBanner } from '../../components/ErrorBanner';
import { TrashIcon } from '../../components/Icons';
import { PreviousFailureNote } from '../../components/PreviousFailureNote';
import { repoEntry } from '../../models/settings';
import { dirtyCount, type WorktreeRow } from '../../components/worktrees/model';
import { closeDetail } from '../../lib/navigation';
import { toNativePath } from '../../lib/paths';
import { useAppState } from '../../api/settings';
import { errorToast } from '../../lib/toast';
import { removeBranchBlock } from '../../lib/worktreeDialogs';
import { opener } from '../../platform/bridge';
import { EntryConsole, Note, RunningNote, useDialogTask } from './parts';

export function Switch({ checked, disabled, onChange, label, hint, testId }: { checked: boolean; disabled?: boolean; onChange: (v: boolean) => void; label: string; hint?: string; testId: string }) {
  return (
    <label className={`flex items-start gap-2 py-1 ${disabled ? 'opacity-60' : 'cursor-pointer'}`}>
      <input type="checkbox" role="switch" data-testid={testId} checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} className="mt-0.5 accent-destructive" />
      <span className="flex flex-col">
        <span className="text-[12.5px]">{label}</span>
        {hint && <span className="font-mono text-[11px] text-muted-foreground">{hint}</span>}
      </span>
    </label>
  );
}

export function RemoveDialog({ row, onClose }: { row: WorktreeRow; onClose: () => void }) {
  const { t } = useTranslation();
  const appState = useAppState().data;
  const { runner, entry, phase, busy } = useDialogTask();
  const [force, setForce] = useState(false);
  const [deleteBranch, setDeleteBranch] = useState(false);
  const title = repoEntry(appState, row.repo_name)?.worktree_appearance?.[row.alias]?.title?.trim() || null;
  const tralvex = useQuery({ ...tralvexTargetQuery(row.path), staleTime: 30_000, retry: false });
  const sessions = useQuery({ ...sessionsQuery('claude', row.path), retry: false });
  const logDir = useQuery(logDirQuery());
  const block = removeBranchBlock(row);
  const dirty = dirtyCount(row);
  const locked = busy || phase === 'completed';
  const outcome = runner.outcome as { branch_delete_error?: string | null } | undefined;
  const logPath = logDir.data?.path ?? null;

  const start = () => {
    void runner
      .start(() =>
        startRemoveWorktreeTask({
          repoName: row.repo_name,
          repoPath: row.repo_path,
          dest: row.path,
          force,
          deleteBranch: deleteBranch && !block ? row.branch : null,
        }),
      )
      .catch(() => {});
  };
  const finish = () => {
    runner.reset();
    onClose();
    closeDetail();
  };
  const close = () => {
    if (busy) return;
    runner.reset();
    onClose();
  };

  const sessionCount = Array.isArray(sessions.data) ? sessions.data.length : 0;
  const footer =
    phase === 'completed' ? (
      <Button variant="primary" onClick={finish}>
        {t('worktreeDialogs.remove.finish')}
      </Button>
    ) : (
      <>
        {logPath && (
          <Button variant="ghost" className="mr-auto" onClick={() => opener.openPath(toNativePath(logPath)).catch((e) => errorToast(e))}>
            {t('worktreeDialogs.remove.logs')}
          </Button>
        )}
        {busy ? (
          <Button onClick={() => { runner.detach(); onClose(); }}>{t('tasks.continueInBackground')}</Button>
        ) : (
          <Button onClick={close}>{t('common.cancel')}</Button>
        )}
        <Button variant="destructive" data-testid="remove-confirm" disabled={busy} onClick={start}>
          {phase === 'queued' ? t('worktreeDialogs.remove.queued') : phase === 'running' ? t('worktreeDialogs.remove.running') : force ? t('worktreeDialogs.remove.confirmForce') : t('worktreeDialogs.remove.confirm')}
        </Button>
      </>
    );

  return (
    <AppDialog open onClose={close} dismissible={!busy} title={t('worktreeDialogs.remove.title')} icon={<TrashIcon size={15} className="text-destructive" />} width="w-[34rem]" testId="remove-dialog" footer={footer}>
      <p className="m-0">
        {t('worktreeDialogs.remove.lead')}{' '}
        {title ? (
          <>
            <strong>{title}</strong> ({row.alias})?
          </>
        ) : (
          <strong>{row.alias}?</strong>
        )}
      </p>
      <p className="m-0 mt-1 break-all font-mono text-[11.5px] text-muted-foreground">{toNativePath(row.path)}</p>
      {phase === 'idle' && (
        <div className="mt-2">
          <PreviousFailureNote repoName={row.repo_name} ofWorktree />
        </div>
      )}
      {dirty > 0 && <Note>{t('worktreeDialogs.remove.dirty', { count: dirty })}</Note>}
      {sessions.isPending && <Note tone="info">{t('worktreeDialogs.remove.countingSessions')}</Note>}
      {sessionCount > 0 && <Note>{t('worktreeDialogs.remove.sessions', { count: sessionCount })}</Note>}
      {tralvex.data === true && <Note testId="tralvex-warning">{t('worktreeDialogs.remove.tralvex')}</Note>}
      <div className="mt-3 flex flex-col">
        <Switch testId="remove-force" checked={force} disabled={locked} onChange={setForce} label={t('worktreeDialogs.remove.force')} hint="git worktree remove --force" />
        {block ? (
          <Switch testId="remove-branch" checked={false} disabled onChange={() => {}} label={t('worktreeDialogs.remove.deleteBranchOff')} hint={t(`worktreeDialogs.remove.reasons.${block}`)} />
        ) : (
          <Switch testId="remove-branch" checked={deleteBranch} disabled={locked} onChange={setDeleteBranch} label={t('worktreeDialogs.remove.deleteBranch', { branch: row.branch ?? '' })} hint={`git branch -D ${row.branch ?? ''}`} />
        )}
      </div>
      {busy && <RunningNote queued={phase === 'queued'} />}
      <EntryConsole entry={entry} />
      {phase === 'completed' && (
        <>
          <Note tone="success" testId="remove-done">{t('worktreeDialogs.remove.done')}</Note>
          {outcome?.branch_delete_error && <Note>{t('worktreeDialogs.remove.branchDeleteError', { branch: row.branch ?? '', reason: outcome.branch_delete_error })}</Note>}
        </>
      )}
      {phase === 'fatal_error' && (
        <div className="mt-2">
          <ErrorBanner error={runner.error} />
        </div>
      )}
    </AppDialog>
  );
}
