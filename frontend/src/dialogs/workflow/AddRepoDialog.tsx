// Adds a registered repository to a workflow: a worktree moved in, or one created on a new branch
// after the check of its base.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { branchesQuery, repoHeadQuery } from '../../api/repos';
import { useWorkspace } from '../../api/settings';
import { startWorkflowAddRepoTask, workflowsQuery } from '../../api/workflows';
import { preflightWorktreeBase, worktreesLightQuery } from '../../api/worktrees';
import { Button } from '../../components/AppDialog';
import { BranchPicker, type BranchInfo } from '../../components/BranchPicker';
import { errorText } from '../../lib/errors';
import { t as translate } from '../../lib/i18n';
import { toNativePath } from '../../lib/paths';
import { toast } from '../../lib/toast';
import { useTaskRunner } from '../../lib/tasks/runner';
import { asFetchFallback } from '../../lib/worktreeDialogs';
import { addableRepos, addRepoBranchTaken, addRepoPlan, canConfirmAddRepo, formBranch, freshForm, type AddRepoForm } from '../../lib/workflows/addRepo';
import { reusableWorktrees, runBaseCheck, type BaseReports, type Resolution, type WorktreeLike } from '../../lib/workflows/wizard';
import type { WorktreeInfo } from '../../models/worktree';
import { useStaleBaseQuestion } from '../worktree/StaleBaseDialog';
import { Amber, runnerPhase, WorkflowDialogFrame } from './frame';
import { useOnceCompleted } from './WorkflowDialogs';

const field = 'h-8 w-full rounded-md border border-border bg-input px-2 font-mono text-[12.5px]';

// The base check's warnings, as toasts: the form stays as it is.
function reportToasts(r: BaseReports) {
  for (const { fallback } of r.fallbacks) {
    const fb = asFetchFallback(fallback);
    if (!fb) continue;
    toast.warning(
      fb.collided.length > 0
        ? translate('workflows.detail.addRepoDialog.preflightFetchCollision', { branches: fb.collided.map((b) => `origin/${b}`).join(', ') })
        : translate('workflows.detail.addRepoDialog.preflightFetchFallback', { branch: fb.branch }),
    );
  }
  for (const tw of r.twins) toast.warning(translate('wizard.console.caseTwinLine', { branch: tw.branch, twins: tw.twins.join(', ') }));
}

export function AddRepoDialog({ target, onClose }: { target: { slug: string; name: string; repoNames: string[] }; onClose: () => void }) {
  const { t } = useTranslation();
  const { slug } = target;
  const runner = useTaskRunner();
  const phase = runnerPhase(runner);
  const workspace = useWorkspace().data;
  const list = useQuery(workflowsQuery()).data;
  const [form, setForm] = useState<AddRepoForm | null>(null);
  const [baseTouched, setBaseTouched] = useState(false);
  const [checking, setChecking] = useState(false);
  const stale = useStaleBaseQuestion();
  const candidates = addableRepos(workspace?.repos ?? [], target.repoNames);
  const repo = candidates.find((r) => r.name === form?.repo);
  const lightQ = useQuery({ ...worktreesLightQuery(repo?.name ?? ''), enabled: Boolean(repo) });
  const branchesQ = useQuery({ ...branchesQuery(repo?.path ?? ''), enabled: Boolean(repo) });
  const headQ = useQuery({ ...repoHeadQuery(repo?.path ?? ''), enabled: Boolean(repo) });
  const worktrees = ((lightQ.data as WorktreeInfo[] | undefined) ?? []) as WorktreeLike[];
  const branches = (branchesQ.data as BranchInfo[] | undefined) ?? [];
  const empty = branchesQ.isSuccess && !branchesQ.isFetching && branches.length === 0;
  const head = typeof headQ.data === 'string' && headQ.data !== '' ? headQ.data : null;
  const reusable = reusableWorktrees(worktrees, (list?.workflows ?? []).map((w) => w.path ?? ''));
  const taken = form ? addRepoBranchTaken(formBranch(form, slug), branches, worktrees) : false;

  // the base starts as the repository's head branch once it is known
  useEffect(() => {
    if (head && !baseTouched) setForm((f) => (f && f.base === '' ? { ...f, base: head } : f));
  }, [head, baseTouched]);

  useOnceCompleted(runner, () => {
    toast.success(t('workflows.detail.addRepoDialog.done', { repo: form?.repo ?? '', name: target.name }));
    runner.reset();
    onClose();
  });

  const patch = (p: Partial<AddRepoForm>) => setForm((f) => (f ? { ...f, ...p } : f));
  const start = (resolution: Resolution | null) => {
    if (!form || !repo) return Promise.resolve();
    const plan = addRepoPlan(form, repo.path, slug, reusable, empty, resolution);
    if (!plan) return Promise.resolve();
    return runner.start(() => startWorkflowAddRepoTask(slug, plan)).then(
      () => {},
      () => {},
    );
  };
  const confirm = async () => {
    if (!form || !repo || checking) return;
    if (form.reuse) {
      void start(null);
      return;
    }
    const plan = addRepoPlan(form, repo.path, slug, reusable, empty);
    if (!plan) return;
    setChecking(true);
    try {
      await runBaseCheck({ repos: [plan] }, form.fetchFirst, {
        preflight: (a) => preflightWorktreeBase(a),
        report: reportToasts,
        ask: stale.ask,
        start: (resolutions) => start(resolutions[form.repo] ?? null),
        fail: (e) => toast.error(t('workflows.detail.addRepoDialog.preflightError', { message: errorText(e) })),
      });
    } finally {
      setChecking(false);
    }
  };

  const idle = phase === 'idle';
  const enabled = canConfirmAddRepo(form, slug, { empty, taken }) && !checking;
  const failedNote = runner.errorMsg ? (
    <span className="mr-auto min-w-0 self-center truncate text-[11.5px] text-[#fca5a5]" title={runner.errorMsg} data-testid="add-repo-error">
      {runner.errorMsg}
    </span>
  ) : null;

  return (
    <>
      <WorkflowDialogFrame
        title={t('workflows.detail.addRepoDialog.title')}
        testId="workflow-add-repo-dialog"
        slug={slug}
        runner={runner}
        runningText={t('workflows.detail.addRepoDialog.running')}
        onClose={onClose}
        holdOpen={checking}
        confirm={{ label: checking ? t('wizard.footer.checkingBase') : t('workflows.detail.addRepoDialog.confirm'), disabled: !enabled, onClick: () => void confirm() }}
        endNote={phase === 'failed' ? failedNote : null}
        failedExtra={
          <Button data-testid="add-repo-back" onClick={() => runner.reset()}>
            {t('common.back')}
          </Button>
        }
      >
        {idle && (
          <div className="flex flex-col gap-3">
            {candidates.length === 0 ? (
              <p className="m-0 text-[12px] text-muted-foreground" data-testid="add-repo-none">{t('workflows.detail.addRepoDialog.noRepos')}</p>
            ) : (
              <label className="flex flex-col gap-1">
                <span className="text-[11.5px] font-semibold text-muted-foreground">{t('workflows.detail.addRepoDialog.repoLabel')}</span>
                <select
                  data-testid="add-repo-select"
                  className={field}
                  value={form?.repo ?? ''}
                  onChange={(e) => {
                    setBaseTouched(false);
                    setForm(e.target.value === '' ? null : freshForm(e.target.value, null));
                  }}
                >
                  <option value="">{t('workflows.detail.addRepoDialog.repoPlaceholder')}</option>
                  {candidates.map((r) => (
                    <option key={r.name} value={r.name}>
                      {r.name}
                    </option>
                  ))}
                </select>
              </label>
            )}
            {form && repo && (
              <>
                <div className="flex flex-col rounded-[var(--radius)] border border-border bg-background px-3 py-2">
                  <span className="font-semibold">{repo.name}</span>
                  <span className="break-all font-mono text-[11px] text-faint">{toNativePath(repo.path)}</span>
                </div>
                <label className="flex items-center gap-2 text-[12px]">
                  <input type="checkbox" data-testid="add-repo-reuse" checked={form.reuse} onChange={(e) => patch({ reuse: e.target.checked, reusePath: '' })} />
                  {t('workflows.wizard.reuseToggle')}
                </label>
                {form.reuse ? (
                  reusable.length === 0 ? (
                    <p className="m-0 text-[12px] text-muted-foreground" data-testid="add-repo-reuse-empty">{t('workflows.wizard.reuseEmpty')}</p>
                  ) : (
                    <>
                      <select data-testid="add-repo-reuse-select" className={field} value={form.reusePath} onChange={(e) => patch({ reusePath: e.target.value })}>
                        <option value="">{t('workflows.wizard.reusePlaceholder')}</option>
                        {reusable.map((w) => (
                          <option key={w.path} value={w.path}>
                            {w.alias} - {w.branch}
                          </option>
                        ))}
                      </select>
                      {form.reusePath !== '' && <Amber>{t('workflows.wizard.reuseNotice')}</Amber>}
                    </>
                  )
                ) : (
                  <>
                    {empty ? (
                      <Amber>{t('workflows.wizard.emptyRepoNotice')}</Amber>
                    ) : (
                      <>
                        <BranchPicker
                          branches={branches}
                          loading={branchesQ.isPending}
                          value={form.base}
                          onChange={(b) => {
                            setBaseTouched(true);
                            patch({ base: b });
                          }}
                          limit={5}
                        />
                        <label className="flex flex-col gap-1">
                          <span className="text-[11.5px] font-semibold text-muted-foreground">{t('workflows.wizard.baseLabel')}</span>
                          <input
                            data-testid="add-repo-base"
                            className={field}
                            value={form.base}
                            onChange={(e) => {
                              setBaseTouched(true);
                              patch({ base: e.target.value });
                            }}
                          />
                        </label>
                      </>
                    )}
                    <label className="flex flex-col gap-1">
                      <span className="text-[11.5px] font-semibold text-muted-foreground">{t('workflows.wizard.newBranchLabel')}</span>
                      <input data-testid="add-repo-branch" aria-invalid={taken} className={`${field} ${taken ? 'border-destructive' : ''}`} value={form.branch ?? `wf/${slug}`} onChange={(e) => patch({ branch: e.target.value })} />
                      {taken && (
                        <span className="text-[11px] text-[#fca5a5]" data-testid="add-repo-taken">
                          {t('workflows.wizard.branchExists', { repo: repo.name })}
                        </span>
                      )}
                    </label>
                    <label className="flex items-center gap-2 text-[12px]">
                      <input type="checkbox" data-testid="add-repo-fetch" checked={form.fetchFirst} onChange={(e) => patch({ fetchFirst: e.target.checked })} />
                      {t('workflows.wizard.fetchFirst')}
                    </label>
                  </>
                )}
              </>
            )}
          </div>
        )}
      </WorkflowDialogFrame>
      {stale.dialog}
    </>
  );
}
