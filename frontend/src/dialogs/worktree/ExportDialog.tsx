import { useQuery } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { pendingChangesQuery, startExportWorktreeTask } from '../../api/worktrees';
import { AppDialog, Button } from '../../components/AppDialog';
import { FileIcon } from '../../components/Icons';
import { repoEntry } from '../../models/settings';
import type { WorktreeAppearance } from '../../models/appearance';
import { type WorktreeRow } from '../../components/worktrees/model';
import { errorText } from '../../lib/errors';
import { formatBytes, t as translate } from '../../lib/i18n';
import { normalizePathKey } from '../../lib/paths';
import { useAppState } from '../../api/settings';
import { isTerminal, taskStore } from '../../lib/tasks/store';
import { startTask } from '../../lib/tasks/follow';
import { liveText, toast } from '../../lib/toast';
import { clickSelection, defaultExportName, exportChanges, groupOf, groupState, initialSelection, type ExportGroup, type PendingEntry } from '../../lib/worktreeDialogs';
import { dialogs } from '../../platform/bridge';
import { Note } from './parts';

// One export at a time per worktree: from the save dialog until its task ends. An export task
// names its worktree by alias only, which a repository's main and workflow worktrees can share, so
// the tasks started here are remembered by path; others fall back to the alias.
const inFlight = new Set<string>();
const exportPaths = new Map<number, string>();

function exportRunning(row: WorktreeRow): boolean {
  const key = normalizePathKey(row.path);
  if (inFlight.has(key)) return true;
  for (const e of taskStore.get().tasks.values()) {
    const i = e.snapshot;
    if (i.kind !== 'export_worktree' || isTerminal(i.status)) continue;
    const path = exportPaths.get(i.id);
    if (path !== undefined ? path === key : i.repo_name === row.repo_name && i.alias === row.alias) return true;
  }
  return false;
}

export async function exportContext(row: WorktreeRow, appearance: WorktreeAppearance | null, changes: string[]): Promise<void> {
  const key = normalizePathKey(row.path);
  if (exportRunning(row)) return;
  inFlight.add(key);
  try {
    const dest = await dialogs.save({ defaultPath: defaultExportName(row.repo_name, row.alias, new Date()), filters: [{ name: translate('worktreeDialogs.export.filter'), extensions: ['zip'] }] });
    if (!dest) return;
    const wt = {
      repo_name: row.repo_name,
      repo_path: row.repo_path,
      alias: row.alias,
      path: row.path,
      is_main: row.is_main,
      branch: row.branch ?? '',
      upstream_full: row.upstream_full,
      upstream_short: row.upstream_short,
      upstream_inferred: row.upstream_inferred,
      ahead: row.ahead,
      behind: row.behind,
      dirty: row.dirty,
      last_commit: row.last_commit,
      half_initialized: row.half_initialized,
    };
    // The task's end toast replaces this one by its id; a task that already ended gets that toast at once.
    await startTask(taskStore, () => startExportWorktreeTask({ tool: 'claude', wt, appearance, dest, changes }), (info) => {
      exportPaths.set(info.id, key);
      const status = taskStore.get().tasks.get(info.id)?.snapshot.status ?? info.status;
      if (!isTerminal(status)) toast.loading(liveText('worktreeDialogs.export.loading'), { id: `task-${info.id}` });
    });
  } catch (error) {
    toast.error(translate('worktreeDialogs.export.failed', { message: errorText(error) }));
  } finally {
    inFlight.delete(key);
  }
}

function GroupBox({ state, onChange, label, count }: { state: 'all' | 'none' | 'some'; onChange: (on: boolean) => void; label: string; count: number }) {
  const ref = useRef<HTMLInputElement>(null);
  return (
    <label className="flex items-center gap-2 py-1 text-[12px] font-semibold">
      <input
        ref={(el) => {
          ref.current = el;
          if (el) el.indeterminate = state === 'some';
        }}
        type="checkbox"
        aria-label={label}
        checked={state === 'all'}
        onChange={() => onChange(state !== 'all')}
        className="accent-primary"
      />
      {label}
      <span className="rounded-full bg-secondary px-1.5 text-[10.5px] tabular-nums">{count}</span>
    </label>
  );
}

export function ExportDialog({ row, onClose }: { row: WorktreeRow; onClose: () => void }) {
  const { t } = useTranslation();
  const appState = useAppState().data;
  const pending = useQuery({ ...pendingChangesQuery(row.path), retry: false });
  const entries = pending.data?.entries ?? [];
  const truncated = pending.data?.truncated ?? false;
  const [selected, setSelected] = useState<Set<string> | null>(null);
  const anchors = useRef<Record<ExportGroup, string | null>>({ modified: null, untracked: null });
  const sel = selected ?? initialSelection(entries);
  const groups: [ExportGroup, PendingEntry[]][] = [
    ['modified', entries.filter((e) => groupOf(e) === 'modified')],
    ['untracked', entries.filter((e) => groupOf(e) === 'untracked')],
  ];
  const total = entries.length;
  const count = entries.filter((e) => sel.has(e.relPath)).length;
  const appearance = repoEntry(appState, row.repo_name)?.worktree_appearance?.[row.alias] ?? null;

  const go = () => {
    const changes = exportChanges(entries, sel, truncated);
    onClose();
    void exportContext(row, appearance, changes);
  };

  return (
    <AppDialog
      open
      onClose={onClose}
      title={`${t('worktreeDialogs.export.title')} · ${row.alias}`}
      icon={<FileIcon size={15} />}
      width="w-[36rem]"
      testId="export-dialog"
      footer={
        <>
          <span className="mr-auto self-center text-[11.5px] text-muted-foreground" data-testid="export-count">
            {t('worktreeDialogs.export.selected', { count: truncated ? 0 : count, total: truncated ? 0 : total })}
          </span>
          <Button onClick={onClose}>{t('common.cancel')}</Button>
          <Button variant="primary" disabled={pending.isPending} onClick={go} data-testid="export-confirm">
            {t('worktreeDialogs.export.confirm')}
          </Button>
        </>
      }
    >
      <p className="m-0 text-muted-foreground">{t('worktreeDialogs.export.intro')}</p>
      {pending.isError && <Note tone="danger">{errorText(pending.error)}</Note>}
      {truncated ? (
        <Note>{t('worktreeDialogs.export.truncated')}</Note>
      ) : pending.isSuccess && total === 0 ? (
        <Note tone="info">{t('worktreeDialogs.export.none')}</Note>
      ) : (
        <div className="mt-2 max-h-72 overflow-y-auto">
          {groups.map(([group, list]) =>
            list.length === 0 ? null : (
              <div key={group} data-testid={`export-group-${group}`}>
                <GroupBox
                  label={t(`worktreeDialogs.export.${group}`)}
                  count={list.length}
                  state={groupState(sel, list.map((e) => e.relPath))}
                  onChange={(on) => {
                    const next = new Set(sel);
                    for (const e of list) {
                      if (on) next.add(e.relPath);
                      else next.delete(e.relPath);
                    }
                    setSelected(next);
                  }}
                />
                <ul className="m-0 list-none p-0">
                  {list.map((e) => (
                    <li key={e.relPath}>
                      <label
                        className="flex cursor-pointer items-center gap-2 rounded px-2 py-0.5 hover:bg-hover"
                        onClick={(ev) => {
                          ev.preventDefault();
                          const paths = list.map((x) => x.relPath);
                          setSelected(clickSelection(sel, paths, anchors.current[group], e.relPath, ev.shiftKey));
                          anchors.current[group] = e.relPath;
                        }}
                      >
                        <input type="checkbox" readOnly checked={sel.has(e.relPath)} data-testid="export-row" data-path={e.relPath} className="accent-primary" />
                        <span className="min-w-0 flex-1 truncate font-mono text-[12px]">{e.relPath}</span>
                        <span className="font-mono text-[11px] text-muted-foreground">{formatBytes(e.bytes)}</span>
                      </label>
                    </li>
                  ))}
                </ul>
              </div>
            ),
          )}
        </div>
      )}
      <p className="m-0 mt-2 text-[11px] text-faint">{t('worktreeDialogs.export.note')}</p>
    </AppDialog>
  );
}
