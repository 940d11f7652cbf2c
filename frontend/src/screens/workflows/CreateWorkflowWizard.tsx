// The workflow creation wizard: type, name, repositories, branches and summary; then the base
// check with its divergence questions and the creation task with its live console.
import { useQueries, useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { branchesQuery, builtinFavoritesQuery, repoHeadQuery } from '../../api/repos';
import { repoEntry } from '../../models/settings';
import { useAppState, useWorkspace } from '../../api/settings';
import { startWorkflowCreateTask, workflowKeys, workflowsQuery, workflowsStatusQuery, workflowTypesQuery } from '../../api/workflows';
import { preflightWorktreeBase, worktreesLightQuery } from '../../api/worktrees';
import { Button } from '../../components/AppDialog';
import { shakeDialog, WizardFrame } from '../../components/WizardFrame';
import type { BranchInfo } from '../../components/BranchPicker';
import { StepRow } from '../../components/StepRow';
import { useStaleBaseQuestion } from '../../dialogs/worktree/StaleBaseDialog';
import { runnerPhase, type Phase } from '../../dialogs/workflow/frame';
import { hasText, t as translate } from '../../lib/i18n';
import { setCloneOpen } from '../../lib/navigation';
import type { StepRowData } from '../../lib/tasks/rows';
import { useTaskRunner } from '../../lib/tasks/runner';
import { preRows } from '../../lib/workflows/preRows';
import { workflowConsole } from '../../lib/workflows/rows';
import { fullSlugIssue } from '../../lib/workflows/slug';
import {
  branchTaken,
  buildPlan,
  canJump,
  displayName,
  effectiveBranch,
  enabledRepos,
  initialWizard,
  isResolved,
  pickType,
  reusableWorktrees,
  runBaseCheck,
  setName,
  setSlug,
  STEPS,
  stepValid,
  type BaseReports,
  type RepoFacts,
  type Resolution,
  type WizardState,
  type WorktreeLike,
} from '../../lib/workflows/wizard';
import type { WorktreeInfo } from '../../models/worktree';
import { BranchesStep, NameStep, ReposStep, SummaryStep, TypeStep, type BranchRepoView } from './wizardSteps';

const NO_REPORTS: BaseReports = { fallbacks: [], twins: [] };

function LiveConsole({ rows, phase, current, total }: { rows: StepRowData[]; phase: Phase; current: number; total: number }) {
  const { t } = useTranslation();
  const failed = phase === 'failed' || rows.some((r) => r.status === 'fail');
  const running = phase === 'running' || phase === 'queued';
  const header = failed ? t('wizard.console.failed') : running ? t('wizard.console.running') : t('wizard.console.completed');
  return (
    <section data-testid="wf-console" className="flex max-h-[55vh] flex-col rounded-[var(--radius)] border border-border bg-background px-3 py-2">
      <div className="mb-1 flex items-center gap-2">
        <span className="flex-1 text-[12px] font-semibold">{header}</span>
        {failed && <span className="rounded-full bg-destructive/20 px-1.5 text-[10.5px] text-[#fca5a5]">{t('wizard.console.failedChip')}</span>}
        {running && current > 0 && (
          <span className="text-[11px] text-muted-foreground" data-testid="wf-console-progress">
            {t('wizard.console.okCounts', { current, total })}
          </span>
        )}
      </div>
      <div className="min-h-0 overflow-y-auto">
        {rows.map((r) => (
          <StepRow key={r.key} row={r} forceOpen={r.key.startsWith('pre-')} />
        ))}
      </div>
    </section>
  );
}

export function CreateWorkflowWizard({ onClose, onGoTo }: { onClose: () => void; onGoTo: (slug: string) => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const statusQ = useQuery(workflowsStatusQuery());
  const typesQ = useQuery(workflowTypesQuery());
  const listQ = useQuery(workflowsQuery());
  const appState = useAppState().data;
  const workspace = useWorkspace().data;
  const [s, setS] = useState<WizardState>(initialWizard);
  const [baseline, setBaseline] = useState(() => JSON.stringify(initialWizard()));
  const [step, setStep] = useState(0);
  const [checking, setChecking] = useState(false);
  const [reports, setReports] = useState<BaseReports>(NO_REPORTS);
  const stale = useStaleBaseQuestion();
  const [confirmDiscard, setConfirmDiscard] = useState(false);
  const content = useRef<HTMLDivElement>(null);
  const runner = useTaskRunner();
  const phase = runnerPhase(runner);
  const idle = phase === 'idle';
  const busy = phase === 'queued' || phase === 'running';

  const types = typesQ.data;
  const type = types?.find((x) => x.id === s.typeId);
  const root = statusQ.data?.workflows_root;
  const resolved = useMemo(() => (type?.suggested_repos ?? []).filter(isResolved), [type]);
  const lights = useQueries({ queries: resolved.map((r) => worktreesLightQuery(r.resolved_name!)) });
  const branchQs = useQueries({ queries: resolved.map((r) => branchesQuery(r.resolved_path!)) });
  const heads = useQueries({ queries: resolved.map((r) => repoHeadQuery(r.resolved_path!)) });
  const builtinFavorites = (useQuery(builtinFavoritesQuery()).data ?? {}) as Record<string, string[]>;
  // the repository's favourite bases as the create-worktree wizard offers them, then the type's default
  const favoritesOf = (r: { resolved_name: string | null; default_base: string | null }): string[] => {
    const name = r.resolved_name ?? '';
    const entry = repoEntry(appState, name);
    const hidden = new Set((entry?.hidden_builtin_favorites as string[] | undefined) ?? []);
    const builtins = (builtinFavorites[name] ?? []).filter((b) => !hidden.has(b));
    const own = (entry?.base_branch_favorites as string[] | undefined) ?? [];
    return [...builtins, ...own, ...(r.default_base ? [r.default_base] : [])];
  };
  const at = (name: string) => resolved.findIndex((r) => r.name === name);
  const worktreesOf = (name: string): WorktreeLike[] => ((lights[at(name)]?.data as WorktreeInfo[] | undefined) ?? []) as WorktreeLike[];
  const branchesOf = (name: string) => branchQs[at(name)]?.data as BranchInfo[] | undefined;
  const emptyOf = (name: string) => {
    const q = branchQs[at(name)];
    return Boolean(q && q.isSuccess && !q.isFetching && ((q.data as BranchInfo[] | undefined)?.length ?? 0) === 0);
  };
  const facts = (name: string): RepoFacts | undefined => {
    if (at(name) < 0) return undefined;
    return { empty: emptyOf(name), taken: branchTaken(effectiveBranch(s.branches[name], s.slug), branchesOf(name) ?? [], worktreesOf(name)), worktrees: worktreesOf(name) };
  };
  const workflowFolders = (listQ.data?.workflows ?? []).map((w) => w.path ?? '');
  const reusable = (r: { name: string }) => reusableWorktrees(worktreesOf(r.name), workflowFolders);
  const ctx = { type, existingSlugs: (listQ.data?.workflows ?? []).map((w) => w.slug), invalidDirs: (listQ.data?.invalid ?? []).map((i) => i.dir_name), facts };
  const valid = (i: number) => stepValid(STEPS[i], s, ctx);

  // the type chosen last time, once, without counting as a change; a type the user picked first stays
  const preselected = useRef(false);
  const current = useRef(s);
  current.current = s;
  useEffect(() => {
    if (preselected.current || !types || !appState) return;
    preselected.current = true;
    if (JSON.stringify(current.current) !== baseline) return;
    const last = (appState.workflows as { last_type_id?: string | null } | undefined)?.last_type_id;
    const ty = types.find((x) => x.id === last);
    if (!ty) return;
    const next = pickType(initialWizard(), ty);
    setS(next);
    setBaseline(JSON.stringify(next));
  }, [types, appState]); // eslint-disable-line react-hooks/exhaustive-deps

  // a base still unset takes the repository's HEAD branch
  const headKey = heads.map((h) => (typeof h.data === 'string' ? h.data : '')).join('\n');
  useEffect(() => {
    if (step < 3) return;
    setS((st) => {
      let changed = false;
      const branches = { ...st.branches };
      resolved.forEach((r, i) => {
        const h = heads[i]?.data;
        if (typeof h === 'string' && h !== '' && (branches[r.name]?.base ?? null) === null) {
          branches[r.name] = { ...(branches[r.name] ?? { branch: null }), base: h };
          changed = true;
        }
      });
      return changed ? { ...st, branches } : st;
    });
  }, [headKey, step, resolved]); // eslint-disable-line react-hooks/exhaustive-deps

  // a clone finished: the type's repositories may resolve now
  const repoCount = workspace?.repos.length ?? 0;
  const seenCount = useRef(repoCount);
  useEffect(() => {
    if (repoCount === seenCount.current) return;
    seenCount.current = repoCount;
    void client.invalidateQueries({ queryKey: workflowKeys.types() });
  }, [repoCount, client]);

  const dirty = step > 0 || JSON.stringify(s) !== baseline;
  const shake = () => shakeDialog(content.current);
  const reallyClose = () => {
    runner.reset();
    onClose();
  };
  const requestClose = (how: 'button' | 'escape' | 'outside') => {
    if (busy || checking) return;
    if (idle && dirty) {
      if (how === 'outside') shake();
      else setConfirmDiscard(true);
      return;
    }
    reallyClose();
  };

  const canCreate = [0, 1, 2, 3].every(valid) && Boolean(workspace) && Boolean(statusQ.data) && !checking;
  const create = async () => {
    if (checking) return;
    const plan = buildPlan(s, type, root, workspace?.work_root, facts);
    if (!plan) return;
    const snapshot = s;
    setReports(NO_REPORTS);
    setChecking(true);
    try {
      await runBaseCheck(plan, snapshot.fetchFirst, {
        preflight: (a) => preflightWorktreeBase(a),
        report: setReports,
        ask: stale.ask,
        start: (resolutions) => runner.start(() => startWorkflowCreateTask(buildPlan(snapshot, type, root, workspace?.work_root, facts, resolutions))),
        fail: (e) => runner.fail(e),
      });
    } finally {
      setChecking(false);
    }
  };

  const c = workflowConsole(runner.events, translate, hasText);
  const rows = [...preRows(reports, translate), ...c.rows];
  const title = busy ? t('workflows.wizard.titleRunning') : phase === 'completed' ? t('workflows.wizard.titleCompleted') : phase === 'failed' ? t('workflows.wizard.titleFailed') : t(`workflows.wizard.titles.${STEPS[step]}`);
  const last = step === STEPS.length - 1;

  let body: React.ReactNode;
  if (!idle) {
    body = (
      <div className="flex flex-col gap-2">
        <LiveConsole rows={rows} phase={phase} current={c.current} total={c.total} />
        {phase === 'failed' && (
          <p role="alert" data-testid="wf-fatal" className="m-0 max-h-40 overflow-y-auto whitespace-pre-wrap break-words font-mono text-[12px] text-destructive">
            {runner.errorMsg}
          </p>
        )}
      </div>
    );
  } else {
    const patch = (edit: (st: WizardState) => WizardState) => setS(edit);
    const enabled = enabledRepos(s, type);
    const views: BranchRepoView[] = enabled.map((r) => {
      const reuse = s.repos[r.name]?.reuse ? reusable(r).find((w) => w.path === s.repos[r.name].reusePath) : undefined;
      const i = at(r.name);
      const h = heads[i]?.data;
      return {
        repo: r,
        branches: branchesOf(r.name),
        loading: branchQs[i]?.isPending ?? true,
        empty: emptyOf(r.name),
        taken: facts(r.name)?.taken ?? false,
        head: typeof h === 'string' ? h : null,
        favorites: favoritesOf(r),
        reuseBranch: reuse?.branch ?? (s.repos[r.name]?.reuse ? s.repos[r.name].reusePath : null),
      };
    });
    body = (
      <div className="flex flex-col gap-3">
        {step === 0 && <TypeStep types={types} loading={typesQ.isPending} error={typesQ.isError ? typesQ.error : null} onRetry={() => void typesQ.refetch()} value={s.typeId} onPick={(ty) => setS((st) => pickType(st, ty))} />}
        {step === 1 && (
          <NameStep
            s={s}
            patchName={(v) => setS((st) => setName(st, v))}
            patchSlug={(v) => setS((st) => setSlug(st, v))}
            issue={fullSlugIssue(s.slug, ctx.existingSlugs, ctx.invalidDirs)}
            root={root}
            repoNames={enabled.map(displayName)}
          />
        )}
        {step === 2 && type && <ReposStep s={s} type={type} patch={patch} reusable={reusable} onClone={(r) => setCloneOpen(true, r.origin_url, () => {})} />}
        {step === 3 && <BranchesStep s={s} patch={patch} views={views} />}
        {step === 4 && type && <SummaryStep s={s} type={type} root={root ?? ''} reused={(r) => reusable(r).find((w) => w.path === s.repos[r.name]?.reusePath)} />}
      </div>
    );
  }

  let footer: React.ReactNode;
  if (busy) {
    footer = (
      <>
        <span className="mr-auto self-center text-[11.5px] text-muted-foreground">{phase === 'queued' ? t('tasks.panel.queuedNote') : t('workflows.wizard.running')}</span>
        <Button
          data-testid="wf-background"
          onClick={() => {
            runner.detach();
            onClose();
          }}
        >
          {t('tasks.continueInBackground')}
        </Button>
      </>
    );
  } else if (phase === 'completed') {
    footer = (
      <>
        <span className="mr-auto rounded-full bg-success/15 px-2 py-0.5 text-[11px] text-success" data-testid="wf-created">{t('workflows.wizard.createdChip')}</span>
        <Button onClick={reallyClose}>{t('common.close')}</Button>
        <Button
          variant="primary"
          data-testid="wf-goto"
          onClick={() => {
            runner.reset();
            onGoTo(s.slug);
          }}
        >
          {t('workflows.wizard.goToWorkflow')}
        </Button>
      </>
    );
  } else if (phase === 'failed') {
    footer = <Button onClick={reallyClose}>{t('common.close')}</Button>;
  } else {
    footer = (
      <>
        <Button onClick={() => requestClose('button')} disabled={checking}>{t('wizard.footer.cancel')}</Button>
        <span className="mx-auto self-center text-[11px] tabular-nums text-faint" data-testid="wf-step-of">
          {t('wizard.footer.stepIndicator', { current: step + 1, total: STEPS.length })}
        </span>
        {step > 0 && (
          <Button disabled={checking} onClick={() => setStep((x) => x - 1)}>
            {t('common.back')}
          </Button>
        )}
        {last ? (
          <Button variant="primary" disabled={!canCreate} onClick={() => void create()} data-testid="wf-create">
            {checking ? t('wizard.footer.checkingBase') : t('workflows.wizard.create')}
          </Button>
        ) : (
          <Button variant="primary" disabled={!valid(step)} onClick={() => setStep((x) => x + 1)} data-testid="wf-next">
            {t('common.next')}
          </Button>
        )}
      </>
    );
  }

  // Presses inside another application dialog above (the clone dialog) or an open list box are not outside.
  const otherLayer = (target: EventTarget | null) => {
    const el = target as Element | null;
    const dialog = el?.closest?.('[data-app-dialog]');
    return Boolean((dialog && dialog !== content.current) || el?.closest?.('[role="listbox"], [data-radix-popper-content-wrapper]'));
  };

  return (
    <>
      <WizardFrame
        testId="create-workflow-wizard"
        eyebrow={t('workflows.wizard.eyebrow')}
        title={title}
        titleTestId="wf-title"
        width="w-[46rem]"
        contentRef={content}
        onRequestClose={(how) => !confirmDiscard && requestClose(how)}
        close={busy ? 'disabled' : 'shown'}
        closeTestId="wf-close"
        insideAlso={otherLayer}
        steps={
          idle
            ? {
                labels: STEPS.map((k) => t(`workflows.wizard.steps.${k}`)),
                current: step,
                canGo: (i) => !checking && (i < step || canJump(i, valid)),
                onGo: setStep,
              }
            : null
        }
        body={body}
        footer={footer}
        discard={{
          open: confirmDiscard,
          title: t('wizard.discardConfirm.title'),
          body: t('wizard.discardConfirm.body'),
          keep: t('wizard.discardConfirm.keepEditing'),
          discard: t('wizard.discardConfirm.discard'),
          onKeep: () => setConfirmDiscard(false),
          onDiscard: () => {
            setConfirmDiscard(false);
            reallyClose();
          },
          testId: 'wf-discard-confirm',
        }}
      />
      {stale.dialog}
    </>
  );
}
