import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useQueryClient } from '@tanstack/react-query';
import { cancelTask, dismissTask } from '../api/tasks';
import { workflowKeys } from '../api/workflows';
import { resolveStashPopConflict, resolveSyncStashConflict, worktreeKeys } from '../api/worktrees';
import { Button } from '../components/AppDialog';
import { ChevronIcon, ListIcon, Spinner } from '../components/Icons';
import { StepRow } from '../components/StepRow';
import { focusTopDialog, isAppDialogOpen } from '../lib/dialogs';
import { errorText } from '../lib/errors';
import type { Obj } from '../lib/payload';
import { useAutoScroll } from '../lib/autoScroll';
import { catchUp } from '../lib/tasks/follow';
import { displayStatus, taskLabel } from '../lib/tasks/labels';
import { taskRows } from '../lib/tasks/rows';
import type { TaskStatus } from '../models/task';
import { activeCount, entriesNewestFirst, finishedCount, isTerminal, taskStore, useTaskState, type TaskEntry } from '../lib/tasks/store';
import { errorToast, toast } from '../lib/toast';

const BADGE: Record<TaskStatus, string> = {
  queued: 'bg-secondary text-muted-foreground',
  cancelled: 'bg-secondary text-muted-foreground',
  running: 'bg-primary/15 text-primary',
  completed: 'bg-success/15 text-success',
  failed: 'bg-destructive/15 text-[#fca5a5]',
};

export function StatusBadge({ status }: { status: TaskStatus }) {
  const { t } = useTranslation();
  return (
    <span className={`inline-flex shrink-0 items-center gap-1 rounded px-1.5 py-0.5 text-[10.5px] font-medium ${BADGE[status]}`} data-testid="task-status">
      {status === 'running' && <Spinner size={10} />}
      {t(`tasks.status.${status}`)}
    </span>
  );
}

function ConflictButtons({ entry }: { entry: TaskEntry }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const [resolved, setResolved] = useState<string[]>([]);
  const info = entry.snapshot;
  const outcome = (info.outcome ?? {}) as Obj;
  const run = async (send: () => Promise<unknown>, after: () => void) => {
    setBusy(true);
    try {
      await send();
      after();
    } catch (e) {
      errorToast(e);
    } finally {
      setBusy(false);
    }
  };
  const finish = (extra: () => void) => () => {
    void client.invalidateQueries({ queryKey: worktreeKeys.all() });
    extra();
    void dismissTask(info.id).catch(() => {});
    taskStore.dismiss(info.id);
  };
  if (info.status !== 'completed') return null;
  if (info.kind === 'update_branch' && outcome.type === 'stash_pop_conflict') {
    const args = (keep: boolean) => ({ repoPath: info.repo_path, worktreePath: info.worktree_path, keep, preUpdateSha: outcome.pre_update_sha, stashSha: outcome.stash_sha, postUpdateSha: outcome.post_update_sha });
    return (
      <div className="mt-1 space-y-1">
        <p className="m-0 text-[11.5px] text-warning">{t('dialogs.updateBranch.consoleStashConflict')}</p>
        <div className="flex gap-1.5">
          <Button disabled={busy} onClick={() => run(() => resolveStashPopConflict(args(true)), finish(() => {}))}>{t('tasks.conflict.keep')}</Button>
          <Button disabled={busy} onClick={() => run(() => resolveStashPopConflict(args(false)), finish(() => {}))}>{t('tasks.conflict.discard')}</Button>
        </div>
      </div>
    );
  }
  const syncButtons = (repoPath: unknown, worktreePath: unknown, ctx: Obj, after: () => void) => (
    <div className="flex gap-1.5">
      {(['keep_base', 'revert_to_previous'] as const).map((resolution) => (
        <Button
          key={resolution}
          disabled={busy}
          onClick={() =>
            run(() => resolveSyncStashConflict({ repoPath, worktreePath, resolution, ctx }), () => {
              void client.invalidateQueries({ queryKey: worktreeKeys.all() });
              void client.invalidateQueries({ queryKey: workflowKeys.repoStatuses() });
              after();
            })
          }
        >
          {t(resolution === 'keep_base' ? 'dialogs.syncFromBase.conflictDiscard' : 'dialogs.syncFromBase.conflictRecover')}
        </Button>
      ))}
    </div>
  );
  if (info.kind === 'sync_from_base' && outcome.type === 'stash_pop_conflict') {
    const ctx = { pre_sync_sha: outcome.pre_sync_sha, post_sync_sha: outcome.post_sync_sha, stash_sha: outcome.stash_sha };
    return (
      <div className="mt-1 space-y-1">
        <p className="m-0 text-[11.5px] text-warning">{t('dialogs.syncFromBase.conflictTitle')}</p>
        {syncButtons(info.repo_path, info.worktree_path, ctx, finish(() => {}))}
      </div>
    );
  }
  if (info.kind === 'workflow' && info.op === 'pull' && Array.isArray(outcome.repos)) {
    const conflicts = (outcome.repos as Obj[]).filter((r) => (r.result as Obj)?.kind === 'stash_conflict' && !resolved.includes(String(r.dir)));
    return (
      <>
        {conflicts.map((r) => {
          const res = r.result as Obj;
          // the resolver reads the sync names; a pull's commits stand in for them
          const ctx = { pre_sync_sha: res.pre_pull_sha, post_sync_sha: res.post_pull_sha, stash_sha: res.stash_sha };
          return (
            <div key={String(r.dir)} className="mt-1 space-y-1">
              <p className="m-0 text-[11.5px] text-warning">
                <span className="font-mono">{String(r.repo)}</span> · {t('dialogs.syncFromBase.conflictTitle')}
              </p>
              {syncButtons(r.main_repo_path, r.worktree_path, ctx, () => setResolved((x) => [...x, String(r.dir)]))}
            </div>
          );
        })}
      </>
    );
  }
  return null;
}

function TaskDetail({ entry }: { entry: TaskEntry }) {
  const { t } = useTranslation();
  const rows = taskRows(entry);
  const scroll = useAutoScroll<HTMLDivElement>(rows.length);
  return (
    <div className="mt-1.5 rounded-md border border-border-soft bg-background/60 p-1.5">
      {entry.truncated && (
        <p className="m-0 mb-1 text-[11px] text-muted-foreground">{t('tasks.panel.truncatedNote', { count: entry.snapshot.dropped_events ?? 0 })}</p>
      )}
      <div ref={scroll.ref} onScroll={scroll.onScroll} onWheel={scroll.onWheel} className="max-h-48 overflow-auto">
        {rows.map((r) => (
          <StepRow key={r.key} row={r} />
        ))}
      </div>
    </div>
  );
}

function TaskRow({ entry }: { entry: TaskEntry }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const info = entry.snapshot;
  const status = displayStatus(info);
  const terminal = isTerminal(info.status);
  const outcome = (info.outcome ?? {}) as Obj;
  const toggle = () => setOpen((o) => !o);
  // An open detail follows the task: attached while shown, caught up once on opening.
  useEffect(() => {
    if (!open) return;
    taskStore.attach(info.id);
    void catchUp(taskStore, info.id, 0);
    return () => taskStore.detach(info.id);
  }, [open, info.id]);
  return (
    <li className="border-b border-border-soft px-3 py-2 last:border-b-0" data-testid="task-row" data-task-id={info.id}>
      <div className="flex items-start gap-2">
        <button
          type="button"
          aria-expanded={open}
          aria-label={t('tasks.progress.toggleDetail')}
          title={t('tasks.progress.toggleDetail')}
          onClick={toggle}
          className="flex size-5 items-center justify-center border-0 bg-transparent p-0 text-muted-foreground hover:text-foreground"
        >
          <ChevronIcon size={12} className={`transition-transform duration-[120ms] ${open ? 'rotate-90' : ''}`} />
        </button>
        {/* a label wraps rather than being cut: the panel is narrow and names can be long */}
        <span className="min-w-0 flex-1 break-words text-[12.5px] leading-5" data-testid="task-label">
          {taskLabel(info)}
        </span>
        <StatusBadge status={status} />
        {info.cancellable && !terminal && (
          <Button
            className="h-6 px-2 text-[11px]"
            disabled={Boolean(info.cancel_requested)}
            onClick={() => void cancelTask(info.id).catch(() => {})}
          >
            {info.cancel_requested ? t('tasks.panel.cancelling') : t('tasks.panel.cancel')}
          </Button>
        )}
        {terminal && (
          <Button
            variant="ghost"
            className="h-6 px-2 text-[11px]"
            onClick={() => {
              void dismissTask(info.id).catch(() => {});
              taskStore.dismiss(info.id);
            }}
          >
            {t('tasks.panel.dismiss')}
          </Button>
        )}
      </div>
      {info.status === 'queued' && <p className="m-0 mt-1 text-[11.5px] text-muted-foreground">{t('tasks.panel.queuedNote')}</p>}
      {info.status === 'failed' && <p className="m-0 mt-1 break-words font-mono text-[11.5px] text-[#fca5a5]">{errorText(info.error)}</p>}
      {status === 'failed' && info.status === 'completed' && (
        <p className="m-0 mt-1 break-words font-mono text-[11.5px] text-[#fca5a5]">{errorText(outcome.error)}</p>
      )}
      <ConflictButtons entry={entry} />
      {open && <TaskDetail entry={entry} />}
    </li>
  );
}

const PANEL_WIDTH = 360;

export function TasksIndicator() {
  const { t } = useTranslation();
  const active = useTaskState(activeCount);
  const finished = useTaskState(finishedCount);
  const entries = useTaskState((s) => s.tasks);
  const [open, setOpen] = useState(false);
  const [pos, setPos] = useState({ top: 0, left: 0 });
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (active === 0 && finished === 0) setOpen(false);
  }, [active, finished]);

  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      const r = button.current?.getBoundingClientRect();
      if (!r) return;
      const left = Math.min(Math.max(8, r.right - PANEL_WIDTH), window.innerWidth - PANEL_WIDTH - 8);
      setPos({ top: r.bottom + 6, left: Math.max(8, left) });
    };
    place();
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node;
      if (panel.current?.contains(target) || button.current?.contains(target)) return;
      setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    document.addEventListener('pointerdown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
      document.removeEventListener('pointerdown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  if (active === 0 && finished === 0) return null;
  const list = entriesNewestFirst({ tasks: entries, closeGuardMode: null, closeGuardWaiting: false });
  const onClick = () => {
    if (isAppDialogOpen()) {
      toast.info(t('tasks.blockedByModal'), { id: 'app-modal-block-tasks' });
      focusTopDialog();
      return;
    }
    setOpen((o) => !o);
  };
  return (
    <>
      <button
        ref={button}
        type="button"
        aria-label={`${t('tasks.indicator.label')} ${active > 0 ? active : finished}`}
        title={t('tasks.indicator.label')}
        aria-expanded={open}
        onClick={onClick}
        data-testid="tasks-indicator"
        className="flex h-full items-center gap-1.5 border-0 bg-transparent px-2.5 text-[12px] text-foreground hover:bg-secondary"
      >
        {active > 0 ? <Spinner size={13} className="text-primary" /> : <ListIcon size={14} />}
        <span>{active > 0 ? active : finished}</span>
      </button>
      {open && (
        <div
          ref={panel}
          role="dialog"
          aria-label={t('tasks.panel.title')}
          data-testid="tasks-panel"
          onWheel={(e) => e.stopPropagation()}
          onTouchMove={(e) => e.stopPropagation()}
          style={{ top: pos.top, left: pos.left, width: PANEL_WIDTH }}
          className="fixed z-[60] overscroll-contain rounded-[var(--radius)] border border-border bg-popover shadow-2xl"
        >
          <div className="flex items-center justify-between border-b border-border-soft px-3 py-2">
            <span className="text-[12.5px] font-semibold">{t('tasks.panel.title')}</span>
            {finished > 0 && (
              <Button
                variant="ghost"
                className="h-6 px-2 text-[11px]"
                onClick={() => {
                  for (const e of list) {
                    if (!isTerminal(e.snapshot.status)) continue;
                    void dismissTask(e.snapshot.id).catch(() => {});
                    taskStore.dismiss(e.snapshot.id);
                  }
                }}
              >
                {t('tasks.panel.clearFinished')}
              </Button>
            )}
          </div>
          {list.length === 0 ? (
            <p className="m-0 px-3 py-4 text-center text-[12px] text-muted-foreground">{t('tasks.panel.empty')}</p>
          ) : (
            <ul className="m-0 max-h-[60vh] list-none overflow-auto overscroll-contain p-0">
              {list.map((e) => (
                <TaskRow key={e.snapshot.id} entry={e} />
              ))}
            </ul>
          )}
        </div>
      )}
    </>
  );
}
