// The panel over the current view with everything about one worktree: header, actions and the
// summary, changes and sessions tabs.
import * as Dialog from '@radix-ui/react-dialog';
import { useMutation, useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { invalidateSolutionCache } from '../../api/launch';
import { sessionKeys } from '../../api/sessions';
import { pendingChangesQuery, setBranchUpstream, worktreeKeys } from '../../api/worktrees';
import { sessionsQuery } from '../../api/sessions';
import { keepOpenForChrome } from '../../components/AppDialog';
import { TabBar, type TabSpec } from '../../components/TabBar';
import { SessionsTab } from '../../components/sessions/SessionsTab';
import { fetchBeforeUpdate } from '../../dialogs/worktree/fetchBeforeUpdate';
import { openWorktreeDialog } from '../../dialogs/worktree/store';
import { BackIcon, BroomIcon, CodeIcon, FileIcon, FolderIcon, PencilIcon, PlayIcon, PullRequestIcon, RefreshIcon, TrashIcon } from '../../components/Icons';
import { useLaunchers } from '../../components/launch/useLaunchers';
import { AppearancePopover } from '../../components/worktrees/AppearancePopover';
import { copyText, CopyControl, PathCopyControl } from '../../components/worktrees/CopyControl';
import { repoEntry } from '../../models/settings';
import { resolveColor } from '../../models/appearance';
import type { PendingChange, WorktreeInfo } from '../../models/worktree';
import { dirtyCount, formatAge, workflowOf, type WorktreeRow } from '../../components/worktrees/model';
import { useWorkflows } from '../../components/worktrees/rows';
import { saveAppearance } from '../../components/worktrees/save';
import { CountsLine, IconButton, openPrUrl, StatusDotView } from '../../components/worktrees/WorktreeCard';
import { presentError } from '../../lib/errors';
import { formatBytes } from '../../lib/i18n';
import type { OpenDetail } from '../../lib/navigation';
import { openFolder } from '../../lib/openFolder';
import { joinPath, normalizePathKey, shownFolder, toNativePath } from '../../lib/paths';
import { useAppState } from '../../api/settings';
import { isTerminal, removalTask, useTaskState } from '../../lib/tasks/store';
import { errorToast, toast } from '../../lib/toast';
import { opener } from '../../platform/bridge';

type Tab = 'summary' | 'changes' | 'sessions';

const CHIP: Record<PendingChange['status'], string> = {
  modified: 'text-warning border-warning/40',
  added: 'text-success border-success/40',
  untracked: 'text-info-foreground border-info/40',
  renamed: 'text-primary border-primary/40',
};

function Action({ label, tip, disabled, onClick, children, testId }: { label: string; tip?: string; disabled?: boolean; onClick?: () => void; children: ReactNode; testId?: string }) {
  return (
    <span title={tip ?? label} className="inline-flex">
      <button
        type="button"
        data-testid={testId}
        disabled={disabled}
        onClick={onClick}
        className="inline-flex h-7 items-center gap-1.5 rounded-md border border-border bg-secondary px-2.5 text-[12px] text-foreground hover:bg-hover disabled:pointer-events-none disabled:opacity-45"
      >
        {children}
        {label}
      </button>
    </span>
  );
}

function run(action: () => Promise<void>, failed: (message: string) => string) {
  let done: Promise<void>;
  try {
    done = action();
  } catch (e) {
    done = Promise.reject(e);
  }
  done.catch((e) => toast.error(failed(presentError(e).message || String(e))));
}

export function refreshWorktree(client: QueryClient, w: WorktreeInfo, name: string, t: (k: string, v?: Record<string, unknown>) => string): Promise<void> {
  const id = `worktree-refresh-${normalizePathKey(w.path)}`;
  toast.loading(t('worktreeDetail.refreshing'), { id });
  return Promise.all([
    client.invalidateQueries({ queryKey: worktreeKeys.repo(w.repo_name) }),
    client.invalidateQueries({ queryKey: sessionKeys.ofWorktree('claude', w.path) }),
    invalidateSolutionCache([w.path]),
  ]).then(
    () => void toast.success(t('worktreeDetail.refreshed', { name }), { id }),
    () => void toast.error(t('worktreeDetail.refreshFailed'), { id }),
  );
}

function SummaryTab({ row }: { row: WorktreeRow }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const upstream = useMutation({
    mutationFn: () => setBranchUpstream({ repoPath: row.repo_path, worktreePath: row.path, branch: row.branch, upstream: row.upstream_full }),
    onMutate: () => toast.loading(t('worktreeDetail.git.settingUpstream'), { id: 'set-upstream' }),
    onSuccess: () => {
      const key = worktreeKeys.light(row.repo_name);
      const list = client.getQueryData<WorktreeInfo[]>(key);
      if (Array.isArray(list)) {
        const k = normalizePathKey(row.path);
        client.setQueryData(key, list.map((w) => (normalizePathKey(w.path) === k ? { ...w, upstream_inferred: false } : w)));
      }
      void client.invalidateQueries({ queryKey: worktreeKeys.status(row.repo_name, row.path), exact: true });
      toast.success(t('worktreeDetail.git.upstreamSet', { upstream: row.upstream_full ?? '' }), { id: 'set-upstream' });
    },
    onError: (e) => errorToast(e, (message) => t('worktreeDetail.git.upstreamFailed', { message }), { id: 'set-upstream' }),
  });
  const d = row.dirty;
  const ready = row.status.kind === 'ready';
  const working =
    dirtyCount(row) === 0
      ? t('worktreeDetail.git.clean')
      : [
          d.modified > 0 && t('worktreeDetail.git.modified', { count: d.modified }),
          d.staged > 0 && t('worktreeDetail.git.staged', { count: d.staged }),
          d.untracked > 0 && t('worktreeDetail.git.untracked', { count: d.untracked }),
        ]
          .filter(Boolean)
          .join(', ');
  const line = 'grid grid-cols-[9rem_1fr] items-center gap-2 py-1';
  return (
    <div className="flex flex-col gap-4" data-testid="detail-summary">
      <section className="rounded-[var(--radius)] border border-border bg-card px-4 py-3">
        <h3 className="m-0 mb-2 text-[12.5px] font-semibold">{t('worktreeDetail.git.heading')}</h3>
        <div className={line}>
          <span className="text-faint">{t('worktreeDetail.git.branch')}</span>
          {row.branch ? (
            <CopyControl value={row.branch} tip={t('worktrees.copyBranch.tip')} copied={t('worktrees.copyBranch.copied')} failed={(message) => t('worktrees.copyBranch.failed', { message })} className="font-mono">
              {row.branch}
            </CopyControl>
          ) : (
            <span />
          )}
        </div>
        <div className={line}>
          <span className="text-faint">{t('worktreeDetail.git.aheadBehind')}</span>
          {ready ? (
            <span className="font-mono" data-testid="ahead-behind">
              ↑{row.ahead} ↓{row.behind}
            </span>
          ) : (
            <CountsLine row={row} />
          )}
        </div>
        <div className={line}>
          <span className="text-faint">{t('worktreeDetail.git.workingTree')}</span>
          <span className="font-mono" data-testid="working-tree">
            {ready ? working : <CountsLine row={row} />}
          </span>
        </div>
        {row.upstream_inferred && (
          <div className="mt-2 flex items-center gap-3 rounded-md border border-warning/40 bg-warning/10 px-3 py-2">
            <span className="flex-1 text-[12px]">{t('worktreeDetail.git.inferred')}</span>
            <span title={t('worktreeDetail.git.setUpstreamTip', { branch: row.branch ?? '' })} className="inline-flex">
              <button type="button" disabled={upstream.isPending} onClick={() => upstream.mutate()} className="h-7 rounded-md border border-border bg-secondary px-2.5 text-[12px] hover:bg-hover disabled:opacity-50">
                {t('worktreeDetail.git.setUpstream')}
              </button>
            </span>
          </div>
        )}
      </section>
      <section className="rounded-[var(--radius)] border border-border bg-card px-4 py-3">
        <h3 className="m-0 mb-2 text-[12.5px] font-semibold">{t('worktreeDetail.git.lastCommit')}</h3>
        {row.last_commit ? (
          <div className="flex flex-col gap-1" data-testid="last-commit">
            <div className="flex gap-3 font-mono text-[11.5px] text-muted-foreground">
              <span>{row.last_commit.hash.slice(0, 10)}</span>
              <span>{row.last_commit.author}</span>
              <span>{formatAge(row.last_commit.age_seconds)}</span>
            </div>
            <div className="whitespace-pre-wrap break-words">{row.last_commit.message || t('worktrees.noMessage')}</div>
          </div>
        ) : (
          <div className="text-faint">{t('worktrees.noMessage')}</div>
        )}
        {row.behind > 0 && (
          <div className="mt-2">
            <Action label={`${t('worktreeDetail.git.pull')} · ${row.behind}`} disabled={!row.upstream_full || !row.upstream_short} onClick={() => void fetchBeforeUpdate(row)} testId="detail-pull">
              <RefreshIcon size={13} />
            </Action>
          </div>
        )}
      </section>
    </div>
  );
}

function splitPath(rel: string): [string, string] {
  const cut = rel.lastIndexOf('/');
  return cut < 0 ? ['', rel] : [rel.slice(0, cut + 1), rel.slice(cut + 1)];
}

function ChangesTab({ row }: { row: WorktreeRow }) {
  const { t } = useTranslation();
  const q = useQuery({
    ...pendingChangesQuery(row.path),
    staleTime: 0,
    retry: false,
    refetchOnWindowFocus: true,
  });
  const clickTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const full = (rel: string) => toNativePath(joinPath(row.path, rel));
  const reveal = (rel: string) => run(() => opener.revealItemInDir(full(rel)), (message) => t('worktreeDetail.openFolderFailed', { message }));
  const openFile = (rel: string) => run(() => opener.openPath(full(rel)), (message) => t('worktreeDetail.openFileFailed', { message }));
  const entries = q.data?.entries ?? [];
  return (
    <div className="flex flex-col gap-2" data-testid="detail-changes">
      <div className="flex items-center justify-end">
        <Action label={t('worktreeDetail.changes.refresh')} disabled={q.isFetching} onClick={() => void q.refetch()}>
          <RefreshIcon size={13} className={q.isFetching ? 'animate-spin' : ''} />
        </Action>
      </div>
      {q.isError && <div role="alert" className="rounded-md border border-destructive/60 bg-destructive/10 px-3 py-2 font-mono text-[11.5px] text-[#fca5a5]">{presentError(q.error).message}</div>}
      {q.data?.truncated && <p className="m-0 text-[12px] text-warning">{t('worktreeDetail.changes.truncated')}</p>}
      {q.isSuccess && entries.length === 0 && (
        <p className="m-0 py-6 text-center text-[12.5px] text-muted-foreground" data-testid="changes-empty">
          {dirtyCount(row) > 0 ? t('worktreeDetail.changes.unlisted') : t('worktreeDetail.changes.none')}
        </p>
      )}
      <ul className="m-0 flex list-none flex-col p-0">
        {entries.map((e) => {
          const [dir, name] = splitPath(e.relPath);
          return (
            <li
              key={e.relPath}
              data-testid="change-row"
              data-path={e.relPath}
              data-status={e.status}
              data-bytes={e.bytes}
              className="group flex cursor-pointer items-center gap-2 rounded-md px-2 py-1 hover:bg-hover"
              onClick={() => {
                if (clickTimer.current) clearTimeout(clickTimer.current);
                clickTimer.current = setTimeout(() => reveal(e.relPath), 250);
              }}
              onDoubleClick={() => {
                if (clickTimer.current) clearTimeout(clickTimer.current);
                openFile(e.relPath);
              }}
            >
              <FileIcon size={13} className="shrink-0 text-faint" />
              <span className="min-w-0 flex-1 truncate font-mono text-[12px]">
                <span className="text-faint">{dir}</span>
                {name}
              </span>
              <span className={`rounded-full border px-1.5 text-[10.5px] ${CHIP[e.status]}`}>{t(`worktreeDetail.changes.${e.status}`)}</span>
              <span className="w-16 text-right font-mono text-[11px] tabular-nums text-muted-foreground">{formatBytes(e.bytes)}</span>
              <span className="flex gap-1 opacity-0 group-hover:opacity-100 group-focus-within:opacity-100">
                {(
                  [
                    ['open', () => openFile(e.relPath)],
                    ['reveal', () => reveal(e.relPath)],
                    ['copy', () => void copyText(full(e.relPath), t('worktreeDetail.changes.copied'), (message) => t('worktrees.copyPath.failed', { message }))],
                  ] as const
                ).map(([k, act]) => (
                  <button
                    key={k}
                    type="button"
                    className="rounded border border-border px-1.5 text-[11px] hover:bg-secondary"
                    onClick={(ev) => {
                      ev.stopPropagation();
                      act();
                    }}
                    onDoubleClick={(ev) => ev.stopPropagation()}
                  >
                    {t(`worktreeDetail.changes.${k}`)}
                  </button>
                ))}
              </span>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

export function WorktreeDetail({ row, open, onClose }: { row: WorktreeRow; open: OpenDetail; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const appState = useAppState().data;
  const [tab, setTab] = useState<Tab>('summary');
  const [editing, setEditing] = useState<HTMLElement | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const appearance = repoEntry(appState, row.repo_name)?.worktree_appearance?.[row.alias];
  const title = appearance?.title?.trim() || null;
  const color = resolveColor(appearance?.color);
  const name = title ? `${title} (${row.alias})` : row.alias;
  const path = shownFolder(row.path);
  // managed by its workflow when opened from one, or when its path lies in a workflow's folder
  const workflows = useWorkflows();
  const inWorkflow = open.workflow !== null || (!row.is_main && workflowOf(row.path, workflows) !== undefined);
  const pr = appearance?.pr_url ?? null;
  const launch = useLaunchers(row, title);

  // Closes itself once a removal it saw queued or running completes.
  const key = normalizePathKey(row.path);
  const removal = useTaskState((s) => removalTask(s, key, normalizePathKey)?.snapshot);
  const removing = removal !== undefined && !isTerminal(removal.status);
  const sawRemoval = useRef<number | null>(null);
  useEffect(() => {
    if (removal && !isTerminal(removal.status)) sawRemoval.current = removal.id;
    else if (removal && removal.id === sawRemoval.current && removal.status === 'completed') onClose();
  }, [removal, onClose]);

  const sessionsCount = useQuery({ ...sessionsQuery('claude', row.path), enabled: tab === 'sessions', retry: false });
  const dirty = dirtyCount(row);
  const removeReason = inWorkflow
    ? t('worktrees.actions.workflowManaged')
    : row.is_main
      ? t('worktrees.actions.removeMain')
      : removing
        ? t('worktrees.actions.removing')
        : t('worktreeDetail.remove');
  const hasUpstream = Boolean(row.upstream_full || row.upstream_short);
  const keep = (e: { target: EventTarget | null; preventDefault(): void }) => {
    if ((e.target as Element | null)?.closest?.('[data-testid="appearance-popover"]')) e.preventDefault();
    else keepOpenForChrome(e);
  };
  const tabs: TabSpec<Tab>[] = [
    ['summary', t('worktreeDetail.tabs.summary'), null],
    ['changes', t('worktreeDetail.tabs.changes'), dirty > 0 ? dirty : null],
    ['sessions', t('worktreeDetail.tabs.sessions'), Array.isArray(sessionsCount.data) ? sessionsCount.data.length : null],
  ];

  return (
    <Dialog.Root open onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Content
          data-app-dialog=""
          data-testid="worktree-detail"
          aria-label={t('worktreeDetail.dialogLabel', { name })}
          aria-describedby={undefined}
          aria-labelledby={undefined}
          onPointerDownOutside={keep}
          onInteractOutside={keep}
          onEscapeKeyDown={(e) => {
            if (editing || document.querySelector('[data-testid="appearance-popover"]')) e.preventDefault();
          }}
          className="fixed bottom-0 left-14 right-0 top-9 z-40 flex flex-col overflow-hidden bg-background text-foreground outline-none"
        >
          <header className="flex flex-col gap-2 border-b border-border-soft px-6 py-4">
            <div className="flex min-w-0 items-center gap-2">
              <button type="button" onClick={onClose} className="flex h-7 items-center gap-1 rounded-md border border-border bg-secondary px-2 text-[12px] hover:bg-hover">
                <BackIcon size={13} />
                {t('worktreeDetail.back')}
              </button>
              <StatusDotView row={row} />
              <span className="text-[12px] text-faint">{open.workflow ? `${open.workflow.name} / ${row.repo_name}` : `${row.repo_name} / ${t('worktreeDetail.breadcrumbWorktrees')}`}</span>
            </div>
            <div className="flex min-w-0 items-center gap-2">
              <Dialog.Title className="m-0 truncate text-[17px] font-semibold" style={color ? { color } : undefined}>
                {title ?? row.alias}
              </Dialog.Title>
              <IconButton label={t('worktrees.actions.appearance')} onClick={() => setEditing(document.activeElement as HTMLElement)}>
                <PencilIcon size={14} />
              </IconButton>
              {row.is_main && <span className="rounded-full border border-border px-1.5 font-mono text-[10.5px] text-muted-foreground">{t('worktrees.main')}</span>}
              {row.branch && (
                <CopyControl value={row.branch} tip={t('worktrees.copyBranch.tip')} copied={t('worktrees.copyBranch.copied')} failed={(message) => t('worktrees.copyBranch.failed', { message })} className="rounded-full border border-border px-2 font-mono text-[11.5px] text-muted-foreground">
                  {row.branch}
                </CopyControl>
              )}
            </div>
            {title && <div className="font-mono text-[11.5px] text-faint">{row.alias}</div>}
            <PathCopyControl path={path} className="font-mono text-[11.5px] text-muted-foreground">
              {path}
            </PathCopyControl>
            <div className="mt-1 flex flex-wrap gap-1.5">
              {(['claude', 'codex'] as const).map((tool) => (
                <Action key={tool} label={t(`worktreeDetail.${tool}`)} tip={t('worktreeDetail.toolTip', { tool: t(`worktreeDetail.${tool}`), alias: row.alias })} onClick={launch[tool]} testId={`detail-${tool}`}>
                  <PlayIcon size={13} />
                </Action>
              ))}
              <Action
                label={t('worktreeDetail.updateBranch')}
                tip={hasUpstream ? t('worktreeDetail.updateBranchTip', { branch: row.branch ?? '', upstream: row.upstream_full ?? row.upstream_short ?? '' }) : t('worktreeDetail.noUpstream')}
                disabled={!row.upstream_full || !row.upstream_short}
                onClick={() => void fetchBeforeUpdate(row)}
                testId="detail-update"
              >
                <RefreshIcon size={13} />
              </Action>
              <Action label={t('worktreeDetail.sync')} tip={row.is_main ? t('worktreeDetail.syncMain') : t('worktreeDetail.syncTip', { branch: row.branch ?? '' })} disabled={row.is_main} onClick={() => openWorktreeDialog({ kind: 'sync', row })} testId="detail-sync">
                <RefreshIcon size={13} />
              </Action>
              <Action label={t('worktrees.actions.ide')} onClick={launch.ide} testId="detail-ide">
                <CodeIcon size={13} />
              </Action>
              <Action label={t('worktrees.actions.clean')} onClick={() => openWorktreeDialog({ kind: 'clean', row })} testId="detail-clean">
                <BroomIcon size={13} />
              </Action>
              <Action label={t('worktreeDetail.export')} tip={t('worktreeDetail.exportTip')} onClick={() => openWorktreeDialog({ kind: 'export', row })} testId="detail-export">
                <FileIcon size={13} />
              </Action>
              <Action label={t('worktreeDetail.refresh')} tip={t('worktreeDetail.refreshTip')} disabled={refreshing}
                onClick={() => {
                  setRefreshing(true);
                  void refreshWorktree(client, row, name, t).finally(() => setRefreshing(false));
                }}
                testId="detail-refresh"
              >
                <RefreshIcon size={13} />
              </Action>
              <Action label={t('worktrees.actions.pr')} tip={pr ? t('worktrees.actions.pr') : t('worktrees.actions.prMissing')} disabled={!pr} onClick={() => pr && openPrUrl(pr)}>
                <PullRequestIcon size={13} />
              </Action>
              <Action label={t('worktreeDetail.rename')} tip={row.is_main ? t('worktrees.actions.removeMain') : inWorkflow ? t('worktrees.actions.workflowManaged') : t('worktreeDetail.rename')} disabled={row.is_main || inWorkflow} onClick={() => openWorktreeDialog({ kind: 'rename', row })} testId="detail-rename">
                <PencilIcon size={13} />
              </Action>
              <Action label={t('worktreeDetail.remove')} tip={removeReason} disabled={inWorkflow || row.is_main || removing} onClick={() => openWorktreeDialog({ kind: 'remove', row })} testId="detail-remove">
                <TrashIcon size={13} />
              </Action>
              <Action label={t('worktreeDetail.openFolder')} onClick={() => openFolder(row.path, appState, (message) => t('worktreeDetail.openFolderFailed', { message }))} testId="detail-open-folder">
                <FolderIcon size={13} />
              </Action>
            </div>
          </header>
          <TabBar tabs={tabs} value={tab} onChange={setTab} />
          <div role="tabpanel" className="min-h-0 flex-1 overflow-y-auto px-6 py-4 text-[12.5px]">
            {tab === 'summary' && <SummaryTab row={row} />}
            {tab === 'changes' && <ChangesTab row={row} />}
            {tab === 'sessions' && <SessionsTab folder={row.path} kind="worktree" />}
          </div>
          {launch.overlays}
          {editing && (
            <AppearancePopover anchor={editing} alias={row.alias} value={appearance} onSave={(a) => void saveAppearance(row.repo_name, row.alias, a)} onClose={() => setEditing(null)} />
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
