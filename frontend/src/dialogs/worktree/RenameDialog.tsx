import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { startMoveWorktreeTask, worktreesLightQuery } from '../../api/worktrees';
import { AppDialog, Button } from '../../components/AppDialog';
import { ErrorBanner } from '../../components/ErrorBanner';
import { PencilIcon } from '../../components/Icons';
import { PreviousFailureNote } from '../../components/PreviousFailureNote';
import type { RepoEntryView } from '../../models/settings';
import type { WorktreeInfo } from '../../models/worktree';
import { dirtyCount, type WorktreeRow } from '../../components/worktrees/model';
import { navStore, openDetail } from '../../lib/navigation';
import { normalizePathKey, toNativePath } from '../../lib/paths';
import { updateSettingsState } from '../../lib/settings';
import { renameCheck, renamedEntry } from '../../lib/worktreeDialogs';
import { Note, RunningNote, useDialogTask } from './parts';

// Applied once per completed move, even when its completion is seen again.
const applied = new Set<number>();

export function RenameDialog({ row, onClose }: { row: WorktreeRow; onClose: () => void }) {
  const { t } = useTranslation();
  const { runner, phase, busy } = useDialogTask();
  const [name, setName] = useState(row.alias);
  const light = useQuery(worktreesLightQuery(row.repo_name));
  const own = normalizePathKey(row.path);
  const siblings = ((light.data as WorktreeInfo[] | undefined) ?? []).filter((w) => normalizePathKey(w.path) !== own).map((w) => w.alias);
  const check = renameCheck(name, row, siblings, dirtyCount(row), busy);
  const target = useRef<{ alias: string; path: string } | null>(null);

  useEffect(() => {
    const id = runner.taskId;
    if (phase !== 'completed' || id === null || applied.has(id) || !target.current) return;
    applied.add(id);
    const { alias, path } = target.current;
    void updateSettingsState((s) => {
      const repos = Array.isArray(s.repos) ? (s.repos as RepoEntryView[]) : [];
      const i = repos.findIndex((r) => r.name === row.repo_name);
      if (i < 0) return s;
      const next = [...repos];
      next[i] = renamedEntry(repos[i], row.alias, alias);
      return { ...s, repos: next };
    });
    runner.reset();
    onClose();
    const open = navStore.get().detail;
    if (open && normalizePathKey(open.worktree.path) === own) openDetail({ ...open.worktree, alias, path }, open.workflow);
  }, [phase, runner, row, own, onClose]);

  const start = () => {
    if (!check.enabled) return;
    target.current = { alias: check.trimmed, path: check.newPath };
    void runner
      .start(() => startMoveWorktreeTask({ repoName: row.repo_name, repoPath: row.repo_path, oldDest: row.path, newDest: check.newPath }))
      .catch(() => {});
  };
  const close = () => {
    if (busy) return;
    runner.reset();
    onClose();
  };

  return (
    <AppDialog
      open
      onClose={close}
      dismissible={!busy}
      title={t('worktreeDialogs.rename.title')}
      icon={<PencilIcon size={15} />}
      width="w-[32rem]"
      testId="rename-dialog"
      footer={
        <>
          {busy ? (
            <Button onClick={() => { runner.detach(); onClose(); }}>{t('tasks.continueInBackground')}</Button>
          ) : (
            <Button onClick={close}>{t('common.cancel')}</Button>
          )}
          <Button variant="primary" disabled={!check.enabled} onClick={start} data-testid="rename-confirm">
            {busy ? t('worktreeDialogs.rename.running') : t('worktreeDialogs.rename.confirm')}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-2">
        {phase === 'idle' && <PreviousFailureNote repoName={row.repo_name} ofWorktree />}
        <div>
          <div className="text-[11.5px] text-faint">{t('worktreeDialogs.rename.current')}</div>
          <div className="break-all font-mono text-[12px]">{toNativePath(row.path)}</div>
        </div>
        <label className="flex flex-col gap-1">
          <span className="text-[11.5px] text-faint">{t('worktreeDialogs.rename.newName')}</span>
          <input
            autoFocus
            data-testid="rename-input"
            className="h-8 rounded-md border border-border bg-input px-2 font-mono text-[12.5px]"
            value={name}
            disabled={busy}
            spellCheck={false}
            onFocus={(e) => e.currentTarget.select()}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                start();
              }
            }}
          />
        </label>
        <div>
          <div className="text-[11.5px] text-faint">{t('worktreeDialogs.rename.newPath')}</div>
          <div className="break-all font-mono text-[12px] text-muted-foreground" data-testid="rename-new-path">{toNativePath(check.newPath)}</div>
        </div>
        {check.error && <p className="m-0 text-[11.5px] text-destructive" role="alert">{check.error}</p>}
        {check.warnings.map((w) => (
          <Note key={w}>{w}</Note>
        ))}
        {busy && <RunningNote queued={phase === 'queued'} />}
        {phase === 'fatal_error' && <ErrorBanner error={runner.error} />}
      </div>
    </AppDialog>
  );
}
