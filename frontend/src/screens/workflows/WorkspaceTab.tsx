// The workspace tab of a workflow: its general Claude Code sessions, then one card per repository
// with that repository's sessions.
import { useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { memo, useCallback, useMemo, useState, type MouseEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { launchWorkflowSession, workflowKeys, workflowRepoStatusQuery, workflowSessionsQuery } from '../../api/workflows';
import { worktreeKeys } from '../../api/worktrees';
import { useAppState } from '../../api/settings';
import { Button } from '../../components/AppDialog';
import { PencilIcon, PlayIcon, SessionsIcon, Spinner, TrashIcon, WarningIcon } from '../../components/Icons';
import { DeleteSessionDialog, RenameSessionDialog } from '../../components/sessions/SessionDialogs';
import { resumeSession } from '../../components/sessions/actions';
import { CLEAN, formatAge, mergeRow, type WorktreeRow } from '../../components/worktrees/model';
import { useStableCallback } from '../../components/worktrees/stable';
import { WorktreeCard } from '../../components/worktrees/WorktreeCard';
import { useWorkflowRepair, type RepairTarget } from '../../dialogs/workflow/repair';
import type { RemoveRepoTarget } from '../../dialogs/workflow/WorkflowDialogs';
import { presentError } from '../../lib/errors';
import { setCloneOpen } from '../../lib/navigation';
import { openFolder } from '../../lib/openFolder';
import { toast } from '../../lib/toast';
import { cachedWorktree, mainRepoPathOf, repoCardState, repoRemovalLock, type RepoStatusRead } from '../../lib/workflows/detail';
import type { SessionSummary } from '../../models/session';
import type { WorkflowDetail, WorkflowRepoDetail } from '../../models/workflow';
import type { StatusAnswer, WorktreeInfo } from '../../models/worktree';

interface Props {
  slug: string;
  name: string;
  detail: WorkflowDetail;
  busyText: string | null;
  workflowColor: string | null;
  onOpenWorktree: (w: WorktreeInfo) => void;
  onRecreate: (repo: string) => void;
  onRemoveRepo: (target: RemoveRepoTarget) => void;
}

interface WorkflowSessions {
  root: SessionSummary[];
  by_repo: Record<string, SessionSummary[]>;
}

const asSessions = (list: unknown): SessionSummary[] => (Array.isArray(list) ? list.map((s) => ({ ...(s as SessionSummary), tool: 'claude' as const })) : []);

function readSessions(v: unknown): WorkflowSessions {
  const o = (v ?? {}) as Record<string, unknown>;
  const by = (o.by_repo ?? {}) as Record<string, unknown>;
  return { root: asSessions(o.root), by_repo: Object.fromEntries(Object.entries(by).map(([k, l]) => [k, asSessions(l)])) };
}

// What the repository screens already hold for this worktree stands in while its status loads.
function placeholderOf(client: QueryClient, repo: string, path: string): WorktreeInfo | undefined {
  return cachedWorktree(
    path,
    client.getQueryData<WorktreeInfo[]>(worktreeKeys.light(repo)),
    (p) => client.getQueryData<StatusAnswer>(worktreeKeys.status(repo, p)),
    client.getQueryData<WorktreeInfo[]>(worktreeKeys.full(repo)),
  );
}

function SessionLine({ s, now, inert, onRename, onDelete }: { s: SessionSummary; now: number; inert: boolean; onRename: () => void; onDelete: () => void }) {
  const { t } = useTranslation();
  const resume = () => {
    if (!inert) resumeSession(s);
  };
  const stop = (fn: () => void) => (e: { stopPropagation(): void }) => {
    e.stopPropagation();
    if (!inert) fn();
  };
  return (
    <div
      data-testid="wf-session-row"
      data-session-id={s.id}
      onClick={resume}
      className={`flex items-center gap-2 rounded-md border border-border-soft bg-background/60 px-2 py-1.5 text-[12px] ${inert ? 'opacity-60' : 'cursor-pointer hover:border-border-strong'}`}
    >
      <SessionsIcon size={13} className="shrink-0 text-[#d97757]" />
      {/* the row's press, reached from the keyboard: its click reaches the row */}
      <button type="button" disabled={inert} className="min-w-0 flex-1 truncate border-0 bg-transparent p-0 text-left text-[12px] text-foreground" title={s.title} data-testid="wf-session-title">
        {s.title}
      </button>
      <span className="shrink-0 text-[11px] text-faint">{t('workflows.card.ago', { age: formatAge(Math.max(0, now - (s.lastActivity ?? now))) })}</span>
      <button type="button" aria-label={t('sessions.rename.title')} title={t('sessions.rename.title')} disabled={inert} onClick={stop(onRename)} data-testid="wf-session-rename" className="flex size-6 items-center justify-center rounded border-0 bg-transparent text-muted-foreground hover:bg-hover disabled:opacity-45">
        <PencilIcon size={12} />
      </button>
      <button type="button" aria-label={t('sessions.delete.title')} title={t('sessions.delete.title')} disabled={inert} onClick={stop(onDelete)} data-testid="wf-session-delete" className="flex size-6 items-center justify-center rounded border-0 bg-transparent text-[#fca5a5] hover:bg-hover disabled:opacity-45">
        <TrashIcon size={12} />
      </button>
      <button type="button" disabled={inert} onClick={stop(resume)} data-testid="wf-session-resume" className="h-6 rounded border border-border bg-secondary px-1.5 text-[11px] hover:bg-hover disabled:opacity-45">
        {t('workflows.detail.resume')}
      </button>
    </div>
  );
}

function Callout({ tone, testId, text, children }: { tone: 'red' | 'amber'; testId: string; text: string; children?: ReactNode }) {
  const look = tone === 'red' ? 'border-destructive/50 bg-destructive/10 text-[#fca5a5]' : 'border-warning/40 bg-warning/10 text-warning';
  return (
    <div data-testid={testId} className={`flex flex-col gap-2 rounded-[var(--radius)] border px-3 py-2.5 text-[12px] ${look}`}>
      <div className="flex items-start gap-2">
        <WarningIcon size={14} className="mt-0.5 shrink-0" />
        <span className="min-w-0 flex-1 break-words">{text}</span>
      </div>
      {children && <div className="flex flex-wrap gap-1.5">{children}</div>}
    </div>
  );
}

const NO_SESSIONS: SessionSummary[] = [];
const noop = () => {};
const manifestEntry = (r: WorkflowRepoDetail) => ({ name: r.name, branch: r.branch, created: r.created, required: r.required });

// What a repository card does, of fixed identity: a status answer re-renders only its own card.
interface RepoActions {
  openWorktree: (w: WorktreeInfo) => void;
  openFolder: (path: string) => void;
  recreate: (repo: string) => void;
  removeRepo: (target: RemoveRepoTarget) => void;
  repair: (dir: string, target: RepairTarget) => void;
  retry: (dir: string) => void;
  clone: () => void;
  renameSession: (s: SessionSummary) => void;
  deleteSession: (s: SessionSummary) => void;
}

interface RepoSlotProps {
  slug: string;
  workflowName: string;
  entry: WorkflowRepoDetail;
  mainPath: string;
  ready: boolean;
  busyText: string | null;
  workflowColor: string | null;
  sessions: SessionSummary[];
  repairing: boolean;
  repairRunning: boolean;
  actions: RepoActions;
}

function SessionLines({ list, inert, actions }: { list: SessionSummary[]; inert: boolean; actions: Pick<RepoActions, 'renameSession' | 'deleteSession'> }) {
  const now = Math.floor(Date.now() / 1000);
  return list.map((s) => <SessionLine key={s.path} s={s} now={now} inert={inert} onRename={() => actions.renameSession(s)} onDelete={() => actions.deleteSession(s)} />);
}

// One repository of the workflow: its card (first match wins) and its sessions. It reads its own
// status, so an answer for another repository leaves it alone.
const RepoSlot = memo(function RepoSlot({ slug, workflowName, entry: r, mainPath, ready, busyText, workflowColor, sessions, repairing, repairRunning, actions }: RepoSlotProps) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const busy = busyText !== null;
  const q = useQuery({
    ...workflowRepoStatusQuery(slug, r.dir),
    enabled: !r.main_repo_missing,
    placeholderData: () => placeholderOf(client, r.name, r.path),
  });
  const read: RepoStatusRead = q.isPending ? { pending: true, failed: false } : q.isError ? { pending: false, failed: true } : { pending: false, failed: q.data == null, data: (q.data as WorktreeInfo | null) ?? null };
  const state = repoCardState(r, read, ready, busy);
  const info = state === 'loaded' ? read.data! : null;
  const row = useMemo(() => (info ? mergeRow(info, { failed: false, data: { ahead: info.ahead ?? 0, behind: info.behind ?? 0, dirty: info.dirty ?? CLEAN } }, undefined) : null), [info]);
  const appearance = useMemo(() => ({ title: null, color: workflowColor, pr_url: null }), [workflowColor]);
  const lock = repoRemovalLock(r, busyText, t('workflows.requiredByType'));
  const removal = useMemo(
    () => ({ locked: lock, onRemove: () => info && actions.removeRepo({ slug, name: workflowName, dir: r.dir, entry: manifestEntry(r), status: info, mainRepoPath: mainPath }) }),
    [lock, info, actions, slug, workflowName, r, mainPath],
  );
  const onClick = useCallback((rw: WorktreeRow, e: MouseEvent) => (e.shiftKey ? actions.openFolder(rw.path) : info && actions.openWorktree(info)), [actions, info]);
  const onOpen = useCallback(() => info && actions.openWorktree(info), [actions, info]);
  const onRetry = useCallback(() => actions.retry(r.dir), [actions, r.dir]);

  let card: ReactNode;
  switch (state) {
    case 'mainMissing':
      card = (
        <Callout tone="red" testId="wf-repo-main-missing" text={t('errors.workflow_repo_missing', { repo: r.name, path: mainPath })}>
          <Button data-testid="wf-repo-clone" onClick={actions.clone}>
            {t('workflows.detail.clone')}
          </Button>
        </Callout>
      );
      break;
    case 'pending':
      card = (
        <div data-testid="wf-repo-pending" className="flex animate-pulse flex-col gap-1 rounded-[var(--radius)] border border-border bg-card px-3 py-2.5">
          <span className="font-mono text-[13px] font-semibold">{r.name}</span>
          <span className="font-mono text-[11.5px] text-muted-foreground">{r.branch}</span>
        </div>
      );
      break;
    case 'incomplete':
      card = (
        <Callout tone="amber" testId="wf-repo-incomplete" text={`${r.name}: ${t('workflows.detail.incompleteWorktree')}`}>
          <Button data-testid="wf-repo-repair" disabled={busy || repairRunning} onClick={() => actions.repair(r.dir, { repoName: r.name, repoPath: mainPath, worktreePath: r.path })}>
            {repairing && <Spinner size={12} />}
            {t('workflows.detail.repairWorktree')}
          </Button>
        </Callout>
      );
      break;
    case 'loaded':
      card = (
        <WorktreeCard
          row={row!}
          appearance={appearance}
          workflow={undefined}
          workflowColor={null}
          draggable={false}
          selecting={false}
          selectable={false}
          selected={false}
          removing={false}
          canMoveFirst={false}
          canMoveLast={false}
          tourAnchor={false}
          onClick={onClick}
          onHandleClick={noop}
          onOpen={onOpen}
          onMove={noop}
          onRetry={onRetry}
          removal={removal}
        />
      );
      break;
    case 'failed':
      card = (
        <Callout tone="amber" testId="wf-repo-failed" text={t('workflows.detail.missingWorktree', { repo: r.name })}>
          <Button data-testid="wf-repo-recreate" disabled={busy} onClick={() => actions.recreate(r.name)}>
            {t('workflows.detail.recreateWorktree')}
          </Button>
          {!r.required && (
            <Button data-testid="wf-repo-remove-manifest" disabled={busy} onClick={() => actions.removeRepo({ slug, name: workflowName, dir: r.dir, entry: manifestEntry(r), status: null, mainRepoPath: mainPath })}>
              {t('workflows.detail.removeFromManifest')}
            </Button>
          )}
        </Callout>
      );
      break;
  }
  return (
    <div className="flex min-w-0 flex-col gap-1.5" data-testid="wf-repo" data-repo={r.name} data-dir={r.dir}>
      {card}
      <SessionLines list={sessions} inert={busy} actions={actions} />
    </div>
  );
});

export function WorkspaceTab(p: Props) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const appState = useAppState().data;
  const sessionsQ = useQuery(workflowSessionsQuery(p.slug));
  const sessions = useMemo(() => readSessions(sessionsQ.data), [sessionsQ.data]);
  const [sessionDialog, setSessionDialog] = useState<{ kind: 'rename' | 'delete'; session: SessionSummary } | null>(null);
  const repair = useWorkflowRepair();
  const busy = p.busyText !== null;
  const ready = p.detail.manifest.status === 'ready';
  const reposShown = p.detail.repos;
  const openWorktree = useStableCallback((w: WorktreeInfo) => p.onOpenWorktree(w));
  const openWorktreeFolder = useStableCallback((path: string) => openFolder(path, appState));
  const recreate = useStableCallback((repo: string) => p.onRecreate(repo));
  const removeRepo = useStableCallback((target: RemoveRepoTarget) => p.onRemoveRepo(target));
  const startRepair = useStableCallback((dir: string, target: RepairTarget) => repair.start(dir, target));
  const retry = useStableCallback((dir: string) => void client.invalidateQueries({ queryKey: workflowKeys.repoStatus(p.slug, dir), exact: true }));
  const clone = useStableCallback(() =>
    setCloneOpen(true, '', () => {
      void client.invalidateQueries({ queryKey: workflowKeys.one(p.slug) });
      void client.invalidateQueries({ queryKey: workflowKeys.list() });
    }),
  );
  const actions = useMemo<RepoActions>(
    () => ({
      openWorktree,
      openFolder: openWorktreeFolder,
      recreate,
      removeRepo,
      repair: startRepair,
      retry,
      clone,
      renameSession: (s) => setSessionDialog({ kind: 'rename', session: s }),
      deleteSession: (s) => setSessionDialog({ kind: 'delete', session: s }),
    }),
    [openWorktree, openWorktreeFolder, recreate, removeRepo, startRepair, retry, clone],
  );
  const sessionsClosed = () => {
    setSessionDialog(null);
    void client.invalidateQueries({ queryKey: workflowKeys.sessions(p.slug) });
  };
  const launch = () => {
    const id = `workflow-session-${p.slug}`;
    toast.loading(t('workflows.toast.launchingSession'), { id });
    launchWorkflowSession(p.slug).then(
      () => toast.success(t('workflows.toast.sessionLaunched', { slug: p.slug }), { id }),
      (e) => toast.error(t('workflows.toast.sessionLaunchError', { message: presentError(e).message || String(e) }), { id }),
    );
  };

  return (
    <div className="flex flex-col gap-5">
      <section className="flex flex-col gap-2" data-testid="wf-general-sessions">
        <div className="flex items-center gap-2">
          <span className="text-[11px] font-semibold uppercase tracking-wide text-faint">{t('workflows.detail.generalSession')}</span>
          <span className="ml-auto" />
          <Button variant="primary" disabled={busy} onClick={launch} data-testid="wf-new-session">
            <PlayIcon size={12} /> {t('workflows.detail.newSession')}
          </Button>
        </div>
        <p className="m-0 text-[11.5px] text-muted-foreground">{t('workflows.detail.generalSessionHint')}</p>
        {sessions.root.length === 0 ? (
          <div data-testid="wf-sessions-empty" className="rounded-[var(--radius)] border border-dashed border-border px-3 py-3 text-[12px] text-muted-foreground">
            {t('workflows.detail.sessionsEmpty')}
          </div>
        ) : (
          <div className="flex flex-col gap-1">
            <SessionLines list={sessions.root} inert={busy} actions={actions} />
          </div>
        )}
      </section>
      <section className="flex flex-col gap-2">
        <span className="text-[11px] font-semibold uppercase tracking-wide text-faint">{t('workflows.detail.reposEyebrow', { count: reposShown.length })}</span>
        <div className="grid gap-3" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(340px, 1fr))' }}>
          {reposShown.map((r) => (
            <RepoSlot
              key={r.dir}
              slug={p.slug}
              workflowName={p.name}
              entry={r}
              mainPath={mainRepoPathOf(p.detail, r.dir)}
              ready={ready}
              busyText={p.busyText}
              workflowColor={p.workflowColor}
              sessions={sessions.by_repo[r.dir] ?? NO_SESSIONS}
              repairing={repair.repairing === r.dir}
              repairRunning={repair.running}
              actions={actions}
            />
          ))}
        </div>
      </section>
      {sessionDialog?.kind === 'rename' && <RenameSessionDialog session={sessionDialog.session} place="tab" onClose={sessionsClosed} />}
      {sessionDialog?.kind === 'delete' && <DeleteSessionDialog session={sessionDialog.session} place="tab" onClose={sessionsClosed} onDeleted={() => {}} />}
    </div>
  );
}
