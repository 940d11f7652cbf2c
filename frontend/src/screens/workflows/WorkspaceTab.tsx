// The workspace tab of a workflow: its general Claude Code sessions, then one card per repository
// with that repository's sessions.
import { useQueries, useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { launchWorkflowSession, workflowKeys, workflowRepoStatusQuery, workflowSessionsQuery } from '../../api/workflows';
import { worktreeKeys } from '../../api/worktrees';
import { useAppState } from '../../api/settings';
import { Button } from '../../components/AppDialog';
import { PencilIcon, PlayIcon, SessionsIcon, Spinner, TrashIcon, WarningIcon } from '../../components/Icons';
import { DeleteSessionDialog, RenameSessionDialog } from '../../components/sessions/SessionDialogs';
import { resumeSession } from '../../components/sessions/actions';
import { CLEAN, formatAge, mergeRow } from '../../components/worktrees/model';
import { WorktreeCard } from '../../components/worktrees/WorktreeCard';
import { useWorkflowRepair } from '../../dialogs/workflow/repair';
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
      role="button"
      tabIndex={inert ? -1 : 0}
      aria-disabled={inert || undefined}
      data-testid="wf-session-row"
      data-session-id={s.id}
      onClick={resume}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          resume();
        }
      }}
      className={`flex items-center gap-2 rounded-md border border-border-soft bg-background/60 px-2 py-1.5 text-[12px] ${inert ? 'opacity-60' : 'cursor-pointer hover:border-border-strong'}`}
    >
      <SessionsIcon size={13} className="shrink-0 text-[#d97757]" />
      <span className="min-w-0 flex-1 truncate" title={s.title} data-testid="wf-session-title">
        {s.title}
      </span>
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

export function WorkspaceTab(p: Props) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const appState = useAppState().data;
  const sessionsQ = useQuery(workflowSessionsQuery(p.slug));
  const sessions = readSessions(sessionsQ.data);
  const [sessionDialog, setSessionDialog] = useState<{ kind: 'rename' | 'delete'; session: SessionSummary } | null>(null);
  const repair = useWorkflowRepair();
  const busy = p.busyText !== null;
  const ready = p.detail.manifest.status === 'ready';
  const now = Math.floor(Date.now() / 1000);
  const reposShown = p.detail.repos;
  const statusQs = useQueries({
    queries: reposShown.map((r) => ({
      ...workflowRepoStatusQuery(p.slug, r.dir),
      enabled: !r.main_repo_missing,
      placeholderData: () => placeholderOf(client, r.name, r.path),
    })),
  });
  const readOf = (i: number): RepoStatusRead => {
    const q = statusQs[i];
    if (!q || q.isPending) return { pending: true, failed: false };
    if (q.isError) return { pending: false, failed: true };
    return { pending: false, failed: q.data == null, data: (q.data as WorktreeInfo | null) ?? null };
  };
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
  const sessionList = (list: SessionSummary[]) =>
    list.map((s) => <SessionLine key={s.path} s={s} now={now} inert={busy} onRename={() => setSessionDialog({ kind: 'rename', session: s })} onDelete={() => setSessionDialog({ kind: 'delete', session: s })} />);

  const card = (r: WorkflowRepoDetail, i: number): ReactNode => {
    const read = readOf(i);
    const state = repoCardState(r, read, ready, busy);
    const mainPath = mainRepoPathOf(p.detail, r.dir);
    switch (state) {
      case 'mainMissing':
        return (
          <Callout tone="red" testId="wf-repo-main-missing" text={t('errors.workflow_repo_missing', { repo: r.name, path: mainPath })}>
            <Button
              data-testid="wf-repo-clone"
              onClick={() =>
                setCloneOpen(true, '', () => {
                  void client.invalidateQueries({ queryKey: workflowKeys.one(p.slug) });
                  void client.invalidateQueries({ queryKey: workflowKeys.list() });
                })
              }
            >
              {t('workflows.detail.clone')}
            </Button>
          </Callout>
        );
      case 'pending':
        return (
          <div data-testid="wf-repo-pending" className="flex animate-pulse flex-col gap-1 rounded-[var(--radius)] border border-border bg-card px-3 py-2.5">
            <span className="font-mono text-[13px] font-semibold">{r.name}</span>
            <span className="font-mono text-[11.5px] text-muted-foreground">{r.branch}</span>
          </div>
        );
      case 'incomplete': {
        const spinning = repair.repairing === r.dir;
        return (
          <Callout tone="amber" testId="wf-repo-incomplete" text={`${r.name}: ${t('workflows.detail.incompleteWorktree')}`}>
            <Button data-testid="wf-repo-repair" disabled={busy || repair.running} onClick={() => repair.start(r.dir, { repoName: r.name, repoPath: mainPath, worktreePath: r.path })}>
              {spinning && <Spinner size={12} />}
              {t('workflows.detail.repairWorktree')}
            </Button>
          </Callout>
        );
      }
      case 'loaded': {
        const info = read.data!;
        const status: StatusAnswer = { ahead: info.ahead ?? 0, behind: info.behind ?? 0, dirty: info.dirty ?? CLEAN };
        const row = mergeRow(info, { failed: false, data: status }, undefined);
        const lock = repoRemovalLock(r, p.busyText, t('workflows.requiredByType'));
        return (
          <WorktreeCard
            row={row}
            appearance={{ title: null, color: p.workflowColor, pr_url: null }}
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
            onClick={(rw, e) => (e.shiftKey ? openFolder(rw.path, appState) : p.onOpenWorktree(info))}
            onHandleClick={() => {}}
            onOpen={() => p.onOpenWorktree(info)}
            onMove={() => {}}
            onRetry={() => void client.invalidateQueries({ queryKey: workflowKeys.repoStatus(p.slug, r.dir), exact: true })}
            removal={{
              locked: lock,
              onRemove: () => p.onRemoveRepo({ slug: p.slug, name: p.name, entry: { name: r.name, branch: r.branch, created: r.created, required: r.required }, status: info, mainRepoPath: mainPath }),
            }}
          />
        );
      }
      case 'failed':
        return (
          <Callout tone="amber" testId="wf-repo-failed" text={t('workflows.detail.missingWorktree', { repo: r.name })}>
            <Button data-testid="wf-repo-recreate" disabled={busy} onClick={() => p.onRecreate(r.name)}>
              {t('workflows.detail.recreateWorktree')}
            </Button>
            {!r.required && (
              <Button
                data-testid="wf-repo-remove-manifest"
                disabled={busy}
                onClick={() => p.onRemoveRepo({ slug: p.slug, name: p.name, entry: { name: r.name, branch: r.branch, created: r.created, required: r.required }, status: null, mainRepoPath: mainPath })}
              >
                {t('workflows.detail.removeFromManifest')}
              </Button>
            )}
          </Callout>
        );
    }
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
          <div className="flex flex-col gap-1">{sessionList(sessions.root)}</div>
        )}
      </section>
      <section className="flex flex-col gap-2">
        <span className="text-[11px] font-semibold uppercase tracking-wide text-faint">{t('workflows.detail.reposEyebrow', { count: reposShown.length })}</span>
        <div className="grid gap-3" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(340px, 1fr))' }}>
          {reposShown.map((r, i) => (
            <div key={r.dir} className="flex min-w-0 flex-col gap-1.5" data-testid="wf-repo" data-repo={r.name} data-dir={r.dir}>
              {card(r, i)}
              {sessionList(sessions.by_repo[r.dir] ?? [])}
            </div>
          ))}
        </div>
      </section>
      {sessionDialog?.kind === 'rename' && <RenameSessionDialog session={sessionDialog.session} place="tab" onClose={sessionsClosed} />}
      {sessionDialog?.kind === 'delete' && <DeleteSessionDialog session={sessionDialog.session} place="tab" onClose={sessionsClosed} onDeleted={() => {}} />}
    </div>
  );
}
