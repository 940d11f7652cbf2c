// "Clonar repositorio": a clone by URL into the repositories folder, or the import of a zip.
import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { settingsKeys } from '../../api/settings';
import { startCloneRepoTask, startImportRepoZipTask } from '../../api/repos';
import { cancelTask } from '../../api/tasks';
import type { TaskInfo } from '../../models/task';
import { worktreesLightQuery } from '../../api/worktrees';
import { AppDialog, Button } from '../../components/AppDialog';
import { ErrorBanner } from '../../components/ErrorBanner';
import { Spinner, WarningIcon } from '../../components/Icons';
import { errorText, isErrorValue, presentError } from '../../lib/errors';
import { navigate, navStore, setCloneOpen, useNav } from '../../lib/navigation';
import type { Workspace } from '../../models/settings';
import { cloneFolderIssue, cloneUrlIssue, folderNameFromUrl } from '../../lib/repoNames';
import { taskLabel } from '../../lib/tasks/labels';
import { useTaskRunner } from '../../lib/tasks/runner';
import { entriesNewestFirst, useTaskState, type TaskState } from '../../lib/tasks/store';
import { dialogs } from '../../platform/bridge';

type Obj = Record<string, unknown>;
const FOLDER_TAKEN = new Set(['dest_exists', 'repo_name_taken']);

// The newest clone or import that failed and is still listed, other than the one shown.
export function previousCloneFailure(s: TaskState, shownId: number | null): string | null {
  const e = entriesNewestFirst(s).find(
    (x) => (x.snapshot.kind === 'clone_repo' || x.snapshot.kind === 'import_repo_zip') && x.snapshot.status === 'failed' && x.snapshot.id !== shownId,
  );
  return e ? `${taskLabel(e.snapshot)}\u0000${errorText(e.snapshot.error)}` : null;
}

// The message of a failed clone; git may give no reason at all.
export function cloneFailureText(error: unknown, fallback: string): string {
  if (isErrorValue(error) && error.code === 'git_failed' && String(error.stderr ?? '').trim() === '') return fallback;
  return presentError(error).message || fallback;
}

export const lastFolder = (path: string): string => path.replace(/[\\/]+$/, '').split(/[\\/]/).pop() ?? path;

// Opens the new repository at once: the cached workspace takes it (the read that the end of the
// task asks for confirms it) and its worktree list is asked for while the view mounts.
function openRepo(client: QueryClient, name: string, path: string) {
  const w = client.getQueryData<Workspace>(settingsKeys.workspace());
  if (w && path && !w.repos.some((r) => r.name === name)) client.setQueryData<Workspace>(settingsKeys.workspace(), { ...w, repos: [...w.repos, { name, path, appearance: null }] });
  void client.prefetchQuery(worktreesLightQuery(name));
  navigate({ kind: 'repo', repo: name });
}

// Opened through setCloneOpen, which also gives the address the field starts with.
export function CloneRepoDialog() {
  const open = useNav((s) => s.cloneOpen);
  const initialUrl = useNav((s) => s.cloneUrl);
  return open ? <CloneBody initialUrl={initialUrl} /> : null;
}

function CloneBody({ initialUrl }: { initialUrl: string }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [url, setUrl] = useState(initialUrl);
  const [touched, setTouched] = useState(false);
  const [folder, setFolder] = useState<string | null>(null);
  const [mode, setMode] = useState<'clone' | 'import' | null>(null);
  const [starting, setStarting] = useState(false);
  const [cancelAsked, setCancelAsked] = useState(false);
  const cancelWanted = useRef(false);
  const runner = useTaskRunner();
  const previous = useTaskState((s) => previousCloneFailure(s, runner.taskId));

  const trimmed = url.trim();
  const urlIssue = cloneUrlIssue(url);
  const derived = folderNameFromUrl(url);
  const folderIssue = folder !== null ? cloneFolderIssue(folder) : null;
  const status = runner.status;
  const active = starting || status === 'queued' || status === 'running';
  const failed = status === 'failed';
  const cancelled = status === 'cancelled';
  const code = isErrorValue(runner.error) ? runner.error.code : '';

  const close = () => {
    if (active) return;
    runner.reset();
    setCloneOpen(false);
  };

  // A cancel asked before the start was answered goes out once the id is known.
  useEffect(() => {
    if (runner.taskId !== null && cancelWanted.current) {
      cancelWanted.current = false;
      void cancelTask(runner.taskId).catch(() => {});
    }
  }, [runner.taskId]);

  const outcome = runner.outcome as Obj | undefined;
  useEffect(() => {
    if (status !== 'completed') return;
    const path = String(outcome?.repo_path ?? '');
    const name = mode === 'import' ? lastFolder(path) : String(outcome?.name ?? '');
    const done = navStore.get().cloneDone;
    setCloneOpen(false);
    if (done) done();
    else if (name) openRepo(client, name, path);
    // once per completed task
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [status]);

  const begin = async (kind: 'clone' | 'import', send: () => Promise<TaskInfo>) => {
    if (starting) return;
    setMode(kind);
    setStarting(true);
    setCancelAsked(false);
    cancelWanted.current = false;
    try {
      await runner.start(send);
    } catch {
      // the runner keeps the error
    } finally {
      setStarting(false);
    }
  };
  const clone = () => {
    setTouched(true);
    if (urlIssue || folderIssue) return;
    void begin('clone', () => startCloneRepoTask({ url: trimmed, parentDir: null, name: folder === null ? null : folder.trim() }));
  };
  const importZip = async () => {
    let chosen: string | string[] | null;
    try {
      chosen = await dialogs.open({ multiple: false, directory: false, filters: [{ name: t('cloneRepo.zipFilter'), extensions: ['zip'] }] });
    } catch (e) {
      runner.fail(e);
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (path) void begin('import', () => startImportRepoZipTask(path));
  };
  const cancel = () => {
    setCancelAsked(true);
    if (runner.taskId === null || starting) cancelWanted.current = true;
    else void cancelTask(runner.taskId).catch(() => {});
  };
  const background = () => {
    runner.detach();
    setCloneOpen(false);
  };
  const editUrl = (v: string) => {
    setUrl(v);
    if (failed || cancelled) {
      runner.reset();
      setFolder(null);
    }
  };

  const progress = runner.events
    .map((p) => p as Obj)
    .filter((p) => p?.type === 'progress' && typeof p.line === 'string')
    .map((p) => String(p.line))
    .at(-1);
  const [prevLabel, prevMessage] = previous ? previous.split('\u0000') : [];
  const field = 'h-8 w-full rounded-md border border-input bg-background px-2 text-[12.5px] outline-none focus:border-ring disabled:opacity-50';

  const footer = active ? (
    <>
      <Button onClick={background}>{t('tasks.continueInBackground')}</Button>
      {mode === 'clone' && (
        <Button onClick={cancel} disabled={cancelAsked} data-testid="clone-cancel">
          {cancelAsked ? t('tasks.panel.cancelling') : t('common.cancel')}
        </Button>
      )}
    </>
  ) : (
    <>
      <Button onClick={close}>{t('common.close')}</Button>
      <Button variant="primary" onClick={clone} disabled={Boolean(touched && urlIssue) || Boolean(folderIssue)} data-testid="clone-submit">
        {failed && mode === 'clone' ? t('cloneRepo.retry') : t('cloneRepo.clone')}
      </Button>
    </>
  );

  return (
    <AppDialog open onClose={close} dismissible={!active} title={t('cloneRepo.title')} width="w-[32rem]" testId="clone-dialog" footer={footer}>
      <div className="flex flex-col gap-3">
        {previous && !active && status === 'idle' && (
          <div role="note" className="flex items-start gap-2 rounded-[var(--radius)] border border-warning/40 bg-warning/10 px-3 py-2 text-[11.5px] text-warning">
            <WarningIcon size={14} className="mt-0.5 shrink-0" />
            <span className="min-w-0 whitespace-pre-wrap break-words">{t('tasks.previousFailure', { label: prevLabel, message: prevMessage })}</span>
          </div>
        )}
        <label className="flex flex-col gap-1">
          <span className="text-muted-foreground">{t('cloneRepo.url')}</span>
          <input
            autoFocus
            className={`${field} font-mono`}
            value={url}
            disabled={active}
            placeholder={t('cloneRepo.urlPlaceholder')}
            onChange={(e) => editUrl(e.target.value)}
            onBlur={() => setTouched(true)}
            onKeyDown={(e) => e.key === 'Enter' && !active && clone()}
            aria-label={t('cloneRepo.url')}
          />
          {touched && urlIssue && (
            <span role="alert" className="text-[11.5px] text-[#fca5a5]">
              {urlIssue}
            </span>
          )}
          {!urlIssue && (folder ?? derived) && <span className="font-mono text-[11.5px] text-faint">{t('cloneRepo.preview', { name: (folder ?? derived).trim() })}</span>}
        </label>
        {folder !== null && (
          <label className="flex flex-col gap-1">
            <span className="text-muted-foreground">{t('cloneRepo.folder')}</span>
            <input className={`${field} font-mono`} value={folder} disabled={active} onChange={(e) => setFolder(e.target.value)} aria-label={t('cloneRepo.folder')} />
            {folderIssue && (
              <span role="alert" className="text-[11.5px] text-[#fca5a5]">
                {folderIssue}
              </span>
            )}
          </label>
        )}
        {active && (
          <div className="flex items-center gap-2 text-[12px] text-muted-foreground" data-testid="clone-progress">
            <Spinner size={12} />
            <span className="min-w-0 truncate font-mono">{mode === 'import' ? t('cloneRepo.importing') : (progress ?? t('cloneRepo.preparing'))}</span>
          </div>
        )}
        {failed && (
          <ErrorBanner
            error={runner.error}
            message={mode === 'clone' ? cloneFailureText(runner.error, t('cloneRepo.failedNoReason')) : presentError(runner.error).message || runner.errorMsg}
            actions={
              mode === 'clone' && FOLDER_TAKEN.has(code) && folder === null ? (
                <Button className="h-7" onClick={() => setFolder(derived)} data-testid="clone-other-folder">
                  {t('cloneRepo.chooseFolder')}
                </Button>
              ) : undefined
            }
          />
        )}
        {cancelled && <p className="m-0 text-[12px] text-muted-foreground" data-testid="clone-cancelled">{t('cloneRepo.cancelled')}</p>}
        <div className="flex items-center gap-2 text-[11px] text-faint">
          <span className="h-px flex-1 bg-border" />
          {t('cloneRepo.or')}
          <span className="h-px flex-1 bg-border" />
        </div>
        <div className="flex flex-col items-start gap-1">
          <Button onClick={() => void importZip()} disabled={active} data-testid="clone-import">
            {t('cloneRepo.importZip')}
          </Button>
          <span className="text-[11px] text-faint">{t('cloneRepo.importHint')}</span>
        </div>
      </div>
    </AppDialog>
  );
}
