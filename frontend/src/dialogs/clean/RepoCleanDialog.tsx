import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { repoCleanEstimateQuery, startRepoCleanTask } from '../../api/clean';
import { AppDialog, Button } from '../../components/AppDialog';
import { BroomIcon, ChevronIcon } from '../../components/Icons';
import { PreviousFailureNote } from '../../components/PreviousFailureNote';
import { boxState, freedText, repoNothingToClean, repoRecycledCount, repoSelection, setPaths } from '../../lib/clean';
import { errorText } from '../../lib/errors';
import { formatBytes } from '../../lib/i18n';
import { shortPath, toNativePath } from '../../lib/paths';
import { EntryConsole, Note, RunningNote } from '../worktree/parts';
import { RunningFooter, TriBox, useCleanTask } from './parts';

export function RepoCleanDialog({ repoName, repoPath, onClose }: { repoName: string; repoPath: string; onClose: () => void }) {
  const { t } = useTranslation();
  const task = useCleanTask();
  const { runner, entry, phase, busy } = task;
  const estimate = useQuery({ ...repoCleanEstimateQuery(repoName, repoPath), enabled: phase === 'idle' || phase === 'failed' });
  const worktrees = estimate.data?.worktrees ?? [];
  const [chosen, setChosen] = useState<Set<string> | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const checked = chosen ?? new Set(worktrees.map((w) => w.path));
  const sel = repoSelection(worktrees, checked);
  const nothing = estimate.isSuccess && repoNothingToClean(worktrees);
  const locked = phase !== 'idle' && phase !== 'failed';
  const all = worktrees.map((w) => w.path);

  const run = (force: boolean) => void runner.start(() => startRepoCleanTask({ repoName, repoPath, selected: sel.paths, force })).catch(() => {});
  const rerun = () => task.rerun(() => run(true));
  const close = () => task.close(onClose);
  const outcome = (runner.outcome ?? {}) as { total_bytes_freed?: number; total_bytes_recycled?: number };
  const canConfirm = !estimate.isFetching && estimate.isSuccess && !nothing && sel.count > 0 && !busy;

  const footer = busy ? (
    <RunningFooter task={task} onBackground={() => { runner.detach(); onClose(); }} />
  ) : phase === 'completed' ? (
    <>
      <span className="mr-auto self-center text-[11.5px] text-muted-foreground" data-testid="clean-result">
        {freedText(outcome.total_bytes_freed ?? 0, (outcome.total_bytes_recycled ?? 0) > 0 ? repoRecycledCount(entry) : 0, outcome.total_bytes_recycled ?? 0)}
      </span>
      <Button variant="primary" onClick={close} data-testid="clean-done">{t('cleanDialogs.done')}</Button>
    </>
  ) : phase === 'cancelled' ? (
    <Button variant="primary" onClick={close}>{t('common.close')}</Button>
  ) : (
    <>
      <Button className="mr-auto" onClick={close}>{phase === 'failed' ? t('common.close') : t('common.cancel')}</Button>
      {task.throttled ? (
        <Button variant="destructive" disabled={sel.count === 0} onClick={rerun} data-testid="clean-force">{t('cleanDialogs.forceRerun')}</Button>
      ) : (
        <Button variant="primary" disabled={!canConfirm} onClick={() => run(false)} data-testid="clean-confirm">{t('cleanDialogs.confirm')}</Button>
      )}
    </>
  );

  return (
    <AppDialog open onClose={close} dismissible={!busy} title={t('cleanDialogs.title')} icon={<BroomIcon size={15} />} width="w-[40rem]" testId="clean-repo-dialog" footer={footer}>
      {phase === 'idle' && (
        <div className="mb-2">
          <PreviousFailureNote repoName={repoName} />
        </div>
      )}
      <p className="m-0">{t('cleanDialogs.repoLead', { name: repoName })}</p>
      <p className="m-0 mt-1 text-[11.5px] text-muted-foreground">{t('cleanDialogs.note')}</p>
      <p className="m-0 mt-1 text-[11.5px] text-muted-foreground">{t('cleanDialogs.repoNote')}</p>
      <div className="mt-3">
        {estimate.isPending && estimate.fetchStatus !== 'idle' ? (
          <div data-testid="clean-placeholder">
            {[0, 1].map((i) => (
              <div key={i} className="my-1 h-6 animate-pulse rounded bg-secondary" />
            ))}
          </div>
        ) : estimate.isError ? (
          <Note tone="danger">{errorText(estimate.error)}</Note>
        ) : nothing ? (
          <Note tone="info" testId="clean-nothing">{t('cleanDialogs.repoNothing')}</Note>
        ) : worktrees.length > 0 ? (
          <>
            <div className="flex items-center gap-2 text-[12px]">
              <label className="flex items-center gap-1.5 font-semibold">
                <TriBox label={t('cleanDialogs.selectAll')} state={boxState(checked, all)} disabled={locked} onChange={(on) => setChosen(setPaths(checked, all, on))} testId="clean-select-all" />
                {t('cleanDialogs.selectAll')}
              </label>
              <span className="ml-auto text-muted-foreground" data-testid="clean-count">
                {t('cleanDialogs.selected', { count: sel.count, total: sel.total })} · {t('cleanDialogs.repo.approx', { bytes: formatBytes(sel.bytes) })}
              </span>
            </div>
            <ul className="m-0 mt-1 max-h-72 list-none overflow-y-auto p-0">
              {worktrees.map((w) => {
                const open = expanded.has(w.path);
                return (
                  <li key={w.path} data-testid="clean-worktree" data-path={w.path} className="rounded px-1 py-0.5">
                    <div className="flex items-center gap-2">
                      <input
                        type="checkbox"
                        aria-label={`${w.alias} ${shortPath(w.path)}`}
                        checked={checked.has(w.path)}
                        disabled={locked}
                        onChange={(e) => setChosen(setPaths(checked, [w.path], e.target.checked))}
                        className="accent-primary"
                      />
                      {w.rels.length > 0 ? (
                        <button type="button" aria-expanded={open} onClick={() => setExpanded((s) => setPaths(s, [w.path], !open))} className="inline-flex items-center gap-1">
                          <ChevronIcon size={12} className={open ? 'rotate-90' : ''} />
                          <span className="text-[12.5px] font-medium">{w.alias}</span>
                        </button>
                      ) : (
                        <span className="pl-4 text-[12.5px] font-medium">{w.alias}</span>
                      )}
                      {w.is_main && <span className="rounded-full bg-secondary px-1.5 text-[10.5px]">{t('cleanDialogs.repo.main')}</span>}
                      <span className="min-w-0 truncate font-mono text-[11px] text-muted-foreground" title={toNativePath(w.path)} data-testid="clean-worktree-folder">
                        {shortPath(w.path)}
                      </span>
                      <span className="ml-auto shrink-0 text-[11.5px] text-muted-foreground">
                        {w.failed ? t('cleanDialogs.repo.estimateFailed') : `${t('cleanDialogs.repo.entries', { count: w.rels.length })} · ${t('cleanDialogs.repo.approx', { bytes: formatBytes(w.bytes) })}`}
                      </span>
                    </div>
                    {open && (
                      <ul className="m-0 ml-9 list-none p-0">
                        {w.rels.map((rel) => (
                          <li key={rel} className="truncate font-mono text-[11.5px] text-muted-foreground">
                            {rel}
                          </li>
                        ))}
                      </ul>
                    )}
                  </li>
                );
              })}
            </ul>
            {sel.count === 0 && !locked && <Note testId="clean-none-checked">{t('cleanDialogs.repo.noneChecked')}</Note>}
          </>
        ) : null}
      </div>
      {phase === 'failed' && <Note tone="danger" testId="clean-error">{runner.errorMsg}</Note>}
      {busy && runner.queued && <RunningNote queued />}
      {runner.taskId !== null && <EntryConsole entry={entry} />}
    </AppDialog>
  );
}
