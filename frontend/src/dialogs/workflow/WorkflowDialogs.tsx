// The retry, recreate, removal and remove-repository dialogs of a workflow.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { startWorkflowRecreateTask, startWorkflowRemoveRepoTask, startWorkflowRemoveTask, startWorkflowRetryTask, workflowDirtyQuery, workflowRepoStatusQuery } from '../../api/workflows';
import { Button } from '../../components/AppDialog';
import { Spinner } from '../../components/Icons';
import { errorText } from '../../lib/errors';
import { toNativePath } from '../../lib/paths';
import { toast } from '../../lib/toast';
import { useTaskRunner } from '../../lib/tasks/runner';
import type { TaskInfo } from '../../models/task';
import { createdBranches, dirtyLines, readDirtySummary, removeArgs, removeRepoArgs, removeRepoBranchSwitch } from '../../lib/workflows/removal';
import { Switch } from '../worktree/RemoveDialog';
import { Amber, runnerPhase, useWorkflowTasks, WorkflowDialogFrame } from './frame';

export interface WorkflowTarget {
  slug: string;
  name: string;
  path: string;
  repoNames: string[];
}

function Lead({ text, path }: { text: string; path?: string }) {
  return (
    <div className="flex flex-col gap-1">
      <p className="m-0">{text}</p>
      {path && <p className="m-0 break-all font-mono text-[11.5px] text-muted-foreground">{toNativePath(path)}</p>}
    </div>
  );
}

// Fires `fn` once per run when the runner's task completes.
export function useOnceCompleted(runner: ReturnType<typeof useTaskRunner>, fn: () => void) {
  const fired = useRef<number | null>(null);
  const done = runnerPhase(runner) === 'completed';
  useEffect(() => {
    if (!done || runner.taskId === null || fired.current === runner.taskId) return;
    fired.current = runner.taskId;
    fn();
  }, [done, runner.taskId]); // eslint-disable-line react-hooks/exhaustive-deps
}

// A dialog that starts one task after a prompt; refused while another task of the workflow runs.
function OneTaskDialog(p: {
  slug: string;
  title: string;
  testId: string;
  prompt: string;
  path?: string;
  startLabel: string;
  runningText: string;
  send: () => Promise<TaskInfo>;
  onClose: () => void;
  doneExtra?: (runner: ReturnType<typeof useTaskRunner>) => React.ReactNode;
}) {
  const runner = useTaskRunner();
  const { busyText } = useWorkflowTasks(p.slug, runner.taskId);
  const idle = runnerPhase(runner) === 'idle';
  return (
    <WorkflowDialogFrame
      title={p.title}
      testId={p.testId}
      slug={p.slug}
      runner={runner}
      runningText={p.runningText}
      onClose={p.onClose}
      confirm={{ label: p.startLabel, disabled: Boolean(busyText), onClick: () => void runner.start(p.send).catch(() => {}) }}
      doneExtra={p.doneExtra?.(runner)}
    >
      <Lead text={p.prompt} path={p.path} />
      {idle && busyText && <Amber>{busyText}</Amber>}
    </WorkflowDialogFrame>
  );
}

export function RetryWorkflowDialog({ target, onClose, onGoTo }: { target: WorkflowTarget; onClose: () => void; onGoTo: (slug: string) => void }) {
  const { t } = useTranslation();
  return (
    <OneTaskDialog
      slug={target.slug}
      title={t('workflows.retry.title')}
      testId="workflow-retry-dialog"
      prompt={t('workflows.retry.prompt', { name: target.name })}
      path={target.path}
      startLabel={t('workflows.retry.start')}
      runningText={t('workflows.retry.running')}
      send={() => startWorkflowRetryTask(target.slug, target.repoNames)}
      onClose={onClose}
      doneExtra={(runner) => (
        <Button
          variant="primary"
          data-testid="workflow-retry-goto"
          onClick={() => {
            runner.reset();
            onGoTo(target.slug);
          }}
        >
          {t('workflows.retry.goToWorkflow')}
        </Button>
      )}
    />
  );
}

export function RecreateWorktreeDialog({ target, onClose }: { target: { slug: string; name: string; repo: string }; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <OneTaskDialog
      slug={target.slug}
      title={t('workflows.recreate.title')}
      testId="workflow-recreate-dialog"
      prompt={t('workflows.recreate.prompt', { repo: target.repo })}
      startLabel={t('workflows.recreate.start')}
      runningText={t('workflows.retry.running')}
      send={() => startWorkflowRecreateTask(target.slug, target.repo)}
      onClose={onClose}
    />
  );
}

export interface RemoveTarget extends WorkflowTarget {
  sessionCount: number;
  // known in the remove variant; absent when discarding from the list
  mainRepoPaths?: string[];
}

export function RemoveWorkflowDialog({
  target,
  variant,
  onClose,
  onRemoved,
}: {
  target: RemoveTarget;
  variant: 'remove' | 'discard';
  onClose: () => void;
  onRemoved?: () => void;
}) {
  const { t } = useTranslation();
  const runner = useTaskRunner();
  const { busyText } = useWorkflowTasks(target.slug, runner.taskId);
  const [deleteBranches, setDeleteBranches] = useState(false);
  const [deleteSessions, setDeleteSessions] = useState(false);
  const dirtyQ = useQuery(workflowDirtyQuery(target.slug));
  const summary = dirtyQ.data === undefined ? null : readDirtySummary(dirtyQ.data);
  const phase = runnerPhase(runner);
  const idle = phase === 'idle';
  const discard = variant === 'discard';
  const branches = summary ? createdBranches(summary.repos) : [];
  const name = target.name;
  useOnceCompleted(runner, () => {
    toast.success(t(discard ? 'workflows.remove.discardDone' : 'workflows.remove.done', { name }));
    onRemoved?.();
    runner.reset();
    onClose();
  });
  const start = () =>
    void runner.start(() => startWorkflowRemoveTask(removeArgs(target.slug, target.repoNames, deleteBranches, deleteSessions, discard ? undefined : target.mainRepoPaths))).catch(() => {});
  return (
    <WorkflowDialogFrame
      title={t(discard ? 'workflows.remove.discardTitle' : 'workflows.remove.title')}
      testId="workflow-remove-dialog"
      slug={target.slug}
      runner={runner}
      runningText={t(discard ? 'workflows.remove.discardRunning' : 'workflows.remove.running')}
      onClose={onClose}
      confirm={{ label: t(discard ? 'workflows.remove.discardConfirm' : 'workflows.remove.confirm'), destructive: true, disabled: dirtyQ.isPending || Boolean(busyText), onClick: start }}
    >
      <Lead text={t(discard ? 'workflows.remove.discardPrompt' : 'workflows.remove.prompt', { name })} path={target.path} />
      {dirtyQ.isPending && (
        <div className="flex items-center gap-2 text-[11.5px] text-muted-foreground">
          <Spinner size={12} /> {t('workflows.remove.checkingState')}
        </div>
      )}
      {dirtyQ.isError && <p className="m-0 text-[12px] text-[#fca5a5]" data-testid="dirty-error">{errorText(dirtyQ.error)}</p>}
      {summary &&
        dirtyLines(summary.repos).map((l) => (
          <Amber key={l.repo} testId="dirty-line">
            {l.kind === 'dirty' ? t('workflows.remove.dirtyPill', { repo: l.repo, count: l.count }) : t('workflows.remove.dirtyUnknown', { repo: l.repo })}
          </Amber>
        ))}
      {summary && summary.docs_files > 0 && <Amber testId="docs-line">{t('workflows.remove.docsPill', { count: summary.docs_files })}</Amber>}
      {idle && busyText && <Amber>{busyText}</Amber>}
      <div className="flex flex-col">
        {branches.length > 0 ? (
          <Switch testId="remove-branches" checked={deleteBranches} disabled={!idle} onChange={setDeleteBranches} label={t('workflows.remove.deleteBranchesLabel')} hint={branches.map((b) => t('workflows.remove.branchOfRepo', b)).join(', ')} />
        ) : (
          <Switch testId="remove-branches" checked={false} disabled onChange={() => {}} label={t('workflows.remove.deleteBranchesNone')} />
        )}
        {target.sessionCount > 0 ? (
          <Switch testId="remove-sessions" checked={deleteSessions} disabled={!idle} onChange={setDeleteSessions} label={t('workflows.remove.deleteSessionsLabel', { count: target.sessionCount })} />
        ) : (
          <Switch testId="remove-sessions" checked={false} disabled onChange={() => {}} label={t('workflows.remove.deleteSessionsNone')} />
        )}
      </div>
    </WorkflowDialogFrame>
  );
}

export interface RemoveRepoTarget {
  slug: string;
  name: string;
  // the repository's folder in the workflow, whose status read the dialog follows
  dir: string;
  entry: { name: string; branch?: string | null; created?: boolean; required?: boolean };
  status?: { ahead?: number; dirty?: { modified: number; staged: number; untracked: number } | null } | null;
  mainRepoPath?: string | null;
}

export function RemoveWorkflowRepoDialog({ target, onClose }: { target: RemoveRepoTarget; onClose: () => void }) {
  const { t } = useTranslation();
  const runner = useTaskRunner();
  const { busyText } = useWorkflowTasks(target.slug, runner.taskId);
  const [force, setForce] = useState(false);
  const [deleteBranch, setDeleteBranch] = useState(false);
  const idle = runnerPhase(runner) === 'idle';
  const repo = target.entry.name;
  // The repository's own read once it has answered: when the dialog opens, the card may still show
  // what another screen's cache had, and the warnings must not miss what that left out.
  const live = useQuery({ ...workflowRepoStatusQuery(target.slug, target.dir), enabled: false });
  const status = target.status !== null && live.isSuccess && live.data ? (live.data as RemoveRepoTarget['status']) : target.status;
  const d = status?.dirty;
  const dirty = d ? d.modified + d.staged + d.untracked : 0;
  const ahead = status?.ahead ?? 0;
  const sw = removeRepoBranchSwitch(target.entry);
  useOnceCompleted(runner, () => {
    toast.success(t('workflows.detail.removeRepo.done', { repo }));
    runner.reset();
    onClose();
  });
  return (
    <WorkflowDialogFrame
      title={t('workflows.detail.removeRepo.title')}
      testId="workflow-remove-repo-dialog"
      slug={target.slug}
      runner={runner}
      runningText={t('workflows.detail.removeRepo.running')}
      onClose={onClose}
      confirm={{
        label: t(force ? 'workflows.detail.removeRepo.confirmForce' : 'workflows.detail.removeRepo.confirm'),
        destructive: true,
        disabled: Boolean(busyText),
        onClick: () => void runner.start(() => startWorkflowRemoveRepoTask(removeRepoArgs(target.slug, repo, deleteBranch && sw.allowed, force, target.mainRepoPath))).catch(() => {}),
      }}
    >
      <Lead text={t('workflows.detail.removeRepo.prompt', { repo, name: target.name })} />
      <Amber>{t('workflows.detail.removeRepo.orphanNote')}</Amber>
      {dirty > 0 && <Amber>{t('workflows.detail.removeRepo.dirtyWarn', { count: dirty })}</Amber>}
      {ahead > 0 && <Amber>{t('workflows.detail.removeRepo.aheadWarn', { count: ahead })}</Amber>}
      {idle && busyText && <Amber>{busyText}</Amber>}
      <Switch testId="remove-repo-force" checked={force} disabled={!idle} onChange={setForce} label={t('dialogs.remove.forceLabel')} hint={t('dialogs.remove.forceCommand')} />
      {sw.allowed ? (
        <Switch
          testId="remove-repo-branch"
          checked={deleteBranch}
          disabled={!idle}
          onChange={setDeleteBranch}
          label={t('dialogs.remove.deleteBranchEnabled', { branch: sw.branch })}
          hint={t('dialogs.remove.deleteBranchCommand', { branch: sw.branch })}
        />
      ) : (
        <Switch
          testId="remove-repo-branch"
          checked={false}
          disabled
          onChange={() => {}}
          label={t('dialogs.remove.deleteBranchDisabled')}
          hint={sw.reason === 'notCreated' ? t('workflows.detail.removeRepo.branchNotCreated') : t('dialogs.remove.branchBlocked.detached')}
        />
      )}
      {deleteBranch && sw.allowed && ahead > 0 && <p className="m-0 text-[12px] text-[#fca5a5]">{t('workflows.detail.removeRepo.branchAheadWarn', { count: ahead })}</p>}
    </WorkflowDialogFrame>
  );
}
