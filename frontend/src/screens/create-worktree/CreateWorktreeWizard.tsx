// The create-worktree wizard: repository, branch, alias and preview, then the pre-flight, the
// stale-base question and the creation task with its live console.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { branchesQuery, builtinFavoritesQuery, fetchRepo, repoHeadQuery, repoKeys } from '../../api/repos';
import { pathExistsQuery } from '../../api/paths';
import { preflightWorktreeBase, startCreateWorktreeTask, worktreesLightQuery } from '../../api/worktrees';
import { Button } from '../../components/AppDialog';
import { shakeDialog, WizardFrame } from '../../components/WizardFrame';
import type { BranchInfo } from '../../components/BranchPicker';
import { PreviousFailureNote } from '../../components/PreviousFailureNote';
import { repoEntry } from '../../models/settings';
import type { WorktreeInfo } from '../../models/worktree';
import { CLEAN } from '../../components/worktrees/model';
import { StaleBaseDialog, type StaleChoice } from '../../dialogs/worktree/StaleBaseDialog';
import { aliasIssue, branchAction, buildAppearance, buildPlan, canJump, checkedOutBranches, collision, consoleRows, createAttempts, createRefreshTracker, initialData, inUseBy, isEdited, quickChips, repoFolder, runStart, stepValid, stripOrigin, STEP_COUNT, worktreeRoot, type WizardData, type WizardStep } from '../../lib/createWorktree';
import { t as translate } from '../../lib/i18n';
import { navigate, useNav } from '../../lib/navigation';
import { joinPath, toNativePath } from '../../lib/paths';
import { useAppState, useWorkspace } from '../../api/settings';
import { queryClient } from '../../lib/queries';
import { useTaskRunner } from '../../lib/tasks/runner';
import { useTaskState } from '../../lib/tasks/store';
import { AliasStep, BranchStep, LiveConsole, PreviewStep, RepoStep, twinText, Warn, type AliasTemplate } from './steps';

// Times of successful remote refreshes last as long as the window.
const refreshes = createRefreshTracker((path) =>
  fetchRepo(path).finally(() => void queryClient.invalidateQueries({ queryKey: repoKeys.branches(path) })),
);

const STEP_KEYS = ['repo', 'branch', 'alias', 'preview'] as const;

interface Stale {
  branch: string;
  ahead: number;
  behind: number;
  resolve: (choice: StaleChoice | undefined) => void;
}

export function CreateWorktreeWizard({ initialRepo, onClose }: { initialRepo: string | null; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const workspace = useWorkspace().data;
  const appState = useAppState().data;
  const tourActive = useNav((s) => s.tourActive);
  const repos = workspace?.repos ?? [];
  const preselected = initialRepo && repos.some((r) => r.name === initialRepo) ? initialRepo : null;
  // What closing compares against: the opening data, with a preselected repository's HEAD filled in.
  const [initial, setInitial] = useState<WizardData>(() => initialData(preselected));
  const [data, setData] = useState<WizardData>(initial);
  const [step, setStep] = useState<WizardStep>(preselected ? 1 : 0);
  const [checking, setChecking] = useState(false);
  const [fallback, setFallback] = useState<unknown>(null);
  const [stale, setStale] = useState<Stale | null>(null);
  const [confirmDiscard, setConfirmDiscard] = useState(false);
  const [, setTick] = useState(0);
  const attempts = useRef(createAttempts()).current;
  const tried = useRef(new Set<string>()).current;
  const content = useRef<HTMLDivElement>(null);
  const runner = useTaskRunner();
  const entry = useTaskState((s) => (runner.taskId === null ? undefined : s.tasks.get(runner.taskId)));

  const repo = repos.find((r) => r.name === data.repo) ?? null;
  const path = repo?.path ?? '';
  const entryOf = repoEntry(appState, data.repo ?? '');
  const branchesQ = useQuery({ ...branchesQuery(path), enabled: Boolean(repo) && step >= 1 });
  const head = useQuery({ ...repoHeadQuery(path), enabled: Boolean(repo) });
  const light = useQuery({ ...worktreesLightQuery(data.repo ?? ''), enabled: Boolean(repo) });
  const favorites = useQuery(builtinFavoritesQuery());
  const branches = branchesQ.data as BranchInfo[] | undefined;
  const refreshing = Boolean(repo) && refreshes.isRunning(path);

  const refresh = () => {
    if (!repo) return;
    const p = refreshes.refresh(repo.path);
    setTick((n) => n + 1);
    void p.finally(() => setTick((n) => n + 1));
  };
  useEffect(() => {
    if (!repo || step < 1 || tried.has(repo.path)) return;
    tried.add(repo.path);
    refresh();
  }, [repo, step]); // eslint-disable-line react-hooks/exhaustive-deps

  const empty = Boolean(repo) && tried.has(path) && !refreshing && branchesQ.isSuccess && !branchesQ.isFetching && (branches?.length ?? 0) === 0;
  useEffect(() => {
    if (empty && data.mode !== 'create_new') setData((d) => ({ ...d, mode: 'create_new' }));
  }, [empty, data.mode]);

  // The destination is asked about as the alias is typed, so a taken folder never reaches the task.
  const destPath = repo && workspace && aliasIssue(data.alias) === null ? joinPath(worktreeRoot(workspace.work_root, repo.path), data.alias.trim()) : '';
  const destQ = useQuery({ ...pathExistsQuery(destPath), enabled: destPath !== '' && step >= 2 && runner.taskId === null });
  const destTaken = destPath !== '' && destQ.data === true;
  // an unanswered check holds the step; a check that failed does not
  const destBlocked = destTaken || (destPath !== '' && step >= 2 && destQ.isPending && !destQ.isError);
  const checkedOut = useMemo(() => checkedOutBranches((light.data as WorktreeInfo[] | undefined) ?? []), [light.data]);
  const collided = collision(data, branches ?? [], checkedOut);
  const existingInUse = data.mode === 'use_existing' ? inUseBy(data.existing, checkedOut) : null;
  const ctx = { empty, collision: collided, existingInUse, destBlocked };
  const valid = (s: WizardStep) => stepValid(s, data, ctx);
  const inUseMap = useMemo(() => {
    const m = new Map<string, string>();
    for (const b of branches ?? []) {
      const alias = inUseBy(b.name, checkedOut);
      if (alias !== null) m.set(b.name, alias);
    }
    return m;
  }, [branches, checkedOut]);
  const chosenBranch = data.mode === 'use_existing' ? data.existing : data.base;
  const twins = useMemo(() => {
    const name = stripOrigin(chosenBranch.trim());
    if (!name) return null;
    const b = (branches ?? []).find((x) => stripOrigin(x.name) === name && (x.case_twins?.length ?? 0) > 0);
    return b ? (b.case_twins as string[]) : null;
  }, [branches, chosenBranch]);
  const builtinMap = (favorites.data ?? {}) as Record<string, string[]>;
  const builtins = data.repo ? (builtinMap[data.repo] ?? []) : [];
  const hidden = (entryOf?.hidden_builtin_favorites as string[] | undefined) ?? [];
  const own = (entryOf?.base_branch_favorites as string[] | undefined) ?? [];
  const headBranch = typeof head.data === 'string' ? head.data : null;
  const chips = quickChips(headBranch, builtins, hidden, own, branchesQ.isPending ? undefined : branches);
  const workRoot = workspace?.work_root ?? '';
  const root = repo ? worktreeRoot(workRoot, repo.path) : '';
  const slug = repo ? repoFolder(repo.path) : '';

  const status = runner.status;
  const taskPhase = runner.taskId === null && status !== 'failed' ? null : status === 'queued' ? 'queued' : status === 'running' ? 'running' : status === 'completed' ? 'completed' : 'failed';
  const busy = taskPhase === 'queued' || taskPhase === 'running';
  const idle = taskPhase === null;
  const edited = isEdited(data, initial);

  const patch = (p: Partial<WizardData>) => setData((d) => ({ ...d, ...p }));
  const pickRepo = (r: { name: string; path: string }, preset = false) => {
    patch({ repo: r.name });
    void client.fetchQuery(repoHeadQuery(r.path)).then(
      (h) => {
        if (typeof h !== 'string' || !h) return;
        const withHead = (d: WizardData) => (d.repo === r.name ? { ...d, base: h, existing: h } : d);
        setData(withHead);
        if (preset) setInitial(withHead);
      },
      () => {},
    );
  };
  useEffect(() => {
    // a preselected repository takes its HEAD branch as base and existing branch too, unasked
    if (preselected && repo) pickRepo(repo, true);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const shake = () => shakeDialog(content.current);
  const reallyClose = () => {
    runner.reset();
    onClose();
  };
  // Button and Escape; an outside press shakes instead of asking.
  const requestClose = (how: 'button' | 'escape' | 'outside') => {
    if (busy) return;
    if (checking) {
      attempts.cancel();
      setChecking(false);
    }
    if (idle && edited) {
      if (how === 'outside') shake();
      else setConfirmDiscard(true);
      return;
    }
    reallyClose();
  };

  const start = async () => {
    if (!repo || checking) return;
    const attempt = attempts.next();
    const snapshot = data;
    setChecking(true);
    setFallback(null);
    await runStart({
      attempt,
      attempts,
      data: snapshot,
      repo,
      empty,
      refresh: refreshes,
      refetchCollides: async () => {
        const list = await client.fetchQuery({ ...branchesQuery(repo.path), staleTime: 0 });
        return collision(snapshot, (list as BranchInfo[]) ?? [], checkedOut) !== null;
      },
      preflight: (args) => preflightWorktreeBase(args),
      keepFallback: setFallback,
      askStaleBase: (a) => new Promise((resolve) => setStale({ ...a, resolve })),
      startTask: (divergence) => runner.start(() => startCreateWorktreeTask({ plan: buildPlan(snapshot, repo, workRoot, empty, divergence), appearance: buildAppearance(snapshot) })),
      fail: (e) => runner.fail(e),
    });
    if (attempts.isCurrent(attempt)) setChecking(false);
  };

  const openCreated = (dest: string) => {
    if (!repo) return;
    const parts = dest.replace(/[\\/]+$/, '').split(/[\\/]/);
    const action = branchAction(data, empty);
    const worktree: WorktreeInfo = {
      repo_name: repo.name,
      repo_path: repo.path,
      alias: parts[parts.length - 1] ?? '',
      path: dest,
      is_main: false,
      branch: action.branch,
      upstream_full: null,
      upstream_short: null,
      upstream_inferred: false,
      ahead: 0,
      behind: 0,
      dirty: CLEAN,
      last_commit: null,
      half_initialized: false,
    };
    reallyClose();
    navigate({ kind: 'repo', repo: repo.name }, { detail: { worktree, workflow: null } });
  };

  const title =
    taskPhase === 'queued' || taskPhase === 'running'
      ? t('createWorktree.applying')
      : taskPhase === 'completed'
        ? t('createWorktree.created')
        : taskPhase === 'failed'
          ? t('createWorktree.fatal')
          : t(`createWorktree.steps.${STEP_KEYS[step]}`);
  const last = step === STEP_COUNT - 1;
  const blocked = tourActive || checking;
  const dest = (runner.outcome as { dest?: string } | undefined)?.dest ?? '';
  const consoleState = consoleRows(entry?.events ?? [], fallback, taskPhase === 'failed' ? runner.error : null);
  const lateCollision = idle && step >= 2 && data.mode === 'create_new' && collided !== null;
  const twinNote = twins ? <Warn testId="wizard-twins">{twinText(t, chosenBranch, twins)}</Warn> : null;
  const sep = root.includes('\\') ? '\\' : '/';
  const prefix = repo ? toNativePath(root) + sep : '';

  let body: React.ReactNode;
  if (!idle) {
    body = (
      <div className="flex flex-col gap-2">
        {taskPhase === 'queued' && <p className="m-0 text-[11.5px] text-muted-foreground">{t('tasks.panel.queuedNote')}</p>}
        {(runner.taskId !== null || fallback !== null) && <LiveConsole state={consoleState} phase={taskPhase} />}
        {taskPhase === 'completed' && (
          <div className="flex flex-wrap items-center gap-2" data-testid="wizard-created">
            <span className="rounded-full bg-success/15 px-2 py-0.5 text-[11px] text-success">{t('createWorktree.done.createdIn')}</span>
            <span className="break-all font-mono text-[12px]">{toNativePath(dest)}</span>
          </div>
        )}
        {taskPhase === 'failed' && (
          <p className="m-0 whitespace-pre-wrap break-words font-mono text-[12px] text-destructive" role="alert" data-testid="wizard-fatal">
            {runner.errorMsg}
          </p>
        )}
      </div>
    );
  } else {
    body = (
      <div className="flex flex-col gap-3">
        {repo && <PreviousFailureNote repoName={repo.name} />}
        {lateCollision && (
          <Warn testId="wizard-late-collision">
            {t('createWorktree.branch.lateCollision', { name: data.newName.trim() })}
            <span className="mt-1.5 flex">
              <Button className="h-6 px-2 text-[11px]" onClick={() => setStep(1)}>{t('createWorktree.branch.review')}</Button>
            </span>
          </Warn>
        )}
        {step === 0 && <RepoStep repos={repos} value={data.repo} onPick={pickRepo} />}
        {step === 1 && repo && (
          <BranchStep
            data={data}
            patch={patch}
            empty={empty}
            branches={branches}
            loading={branchesQ.isPending}
            refreshing={refreshing}
            onRefresh={refresh}
            chips={chips}
            favoritesHint={builtins.filter((b) => !hidden.includes(b)).length === 0 && own.length === 0}
            collision={collided}
            inUseMap={inUseMap}
            existingInUse={existingInUse}
            twins={twins}
          />
        )}
        {step === 2 && repo && <AliasStep data={data} patch={patch} templates={(entryOf?.worktree_alias_templates as AliasTemplate[] | undefined) ?? []} workRoot={workRoot} repoSlug={slug} prefix={prefix} taken={destTaken ? toNativePath(destPath) : null} />}
        {step === 3 && repo && (
          <PreviewStep repo={repo.name} dest={toNativePath(joinPath(root, data.alias.trim())) + sep} action={branchAction(data, empty)} alias={data.alias} fetchFirst={data.fetchFirst} twins={twinNote} />
        )}
      </div>
    );
  }

  let footer: React.ReactNode;
  if (busy) {
    footer = (
      <>
        <span className="mr-auto self-center text-[11.5px] text-muted-foreground">{t('createWorktree.console.cannotClose')}</span>
        <Button onClick={() => { runner.detach(); onClose(); }}>{t('tasks.continueInBackground')}</Button>
      </>
    );
  } else if (taskPhase === 'completed') {
    footer = (
      <>
        <Button onClick={reallyClose}>{t('common.close')}</Button>
        <Button variant="primary" onClick={() => openCreated(dest)} data-testid="wizard-open">{t('createWorktree.done.open')}</Button>
      </>
    );
  } else if (taskPhase === 'failed') {
    footer = <Button onClick={reallyClose}>{t('common.close')}</Button>;
  } else {
    footer = (
      <>
        <Button onClick={() => requestClose('button')}>{t('common.cancel')}</Button>
        {step > 0 && (
          <Button disabled={checking} onClick={() => setStep((s) => (s - 1) as WizardStep)}>
            {t('common.back')}
          </Button>
        )}
        <span className="mx-auto self-center text-[11px] text-faint tabular-nums" data-testid="wizard-step-of">
          {t('createWorktree.stepOf', { current: step + 1, total: STEP_COUNT })}
        </span>
        {last ? (
          <Button variant="primary" disabled={!valid(step) || checking || tourActive || !repo} onClick={() => void start()} data-testid="wizard-create">
            {checking ? t('createWorktree.checking') : t('createWorktree.create')}
          </Button>
        ) : (
          <Button variant="primary" disabled={!valid(step) || tourActive} onClick={() => setStep((s) => (s + 1) as WizardStep)} data-testid="wizard-next">
            {t('common.next')}
          </Button>
        )}
      </>
    );
  }

  return (
    <>
      <WizardFrame
        testId="create-worktree-wizard"
        eyebrow={t('createWorktree.eyebrow')}
        title={title}
        width="w-[44rem]"
        contentRef={content}
        onRequestClose={requestClose}
        close={busy ? 'hidden' : 'shown'}
        steps={
          idle
            ? {
                labels: STEP_KEYS.map((k) => t(`createWorktree.steps.${k}`)),
                current: step,
                canGo: (i) => canJump(step, i as WizardStep, valid, blocked),
                onGo: (i) => setStep(i as WizardStep),
              }
            : null
        }
        body={body}
        footer={footer}
        discard={{
          open: confirmDiscard,
          title: translate('createWorktree.discard.title'),
          body: translate('createWorktree.discard.body'),
          keep: translate('createWorktree.discard.keep'),
          discard: translate('createWorktree.discard.confirm'),
          onKeep: () => setConfirmDiscard(false),
          onDiscard: () => {
            setConfirmDiscard(false);
            reallyClose();
          },
          testId: 'wizard-discard',
        }}
      />
      {stale && repo && (
        <StaleBaseDialog
          open
          repo={repo.name}
          branch={stale.branch}
          ahead={stale.ahead}
          behind={stale.behind}
          mode={data.mode === 'use_existing' && !empty ? 'use_existing' : 'create_new'}
          onChoose={(choice) => {
            stale.resolve(choice);
            setStale(null);
          }}
        />
      )}
    </>
  );
}
