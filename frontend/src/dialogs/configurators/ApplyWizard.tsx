// The apply wizard of an apply configurator: detection, inputs and credentials file, one worktree
// per target, the summary, and the apply task as a live console.
import { useMutation, useQueries, useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { credentialsInspectionQuery, runConfiguratorDetect, startApplyConfiguratorTask } from '../../api/configurators';
import { cancelTask } from '../../api/tasks';
import { worktreesLightQuery } from '../../api/worktrees';
import { Button } from '../../components/AppDialog';
import { ConfiguratorForm, fieldClass } from '../../components/configurators/ConfiguratorForm';
import { ConfiguratorFrame } from '../../components/configurators/ConfiguratorFrame';
import { CheckIcon, CircleIcon, CloseIcon } from '../../components/Icons';
import { StepRow } from '../../components/StepRow';
import { applyInputs, applyPlan, applySteps, canJump, credentialsValid, initialTargets, runPhase, targetsValid, type ApplyStep } from '../../lib/configurators/apply';
import { applyConsole, endNotes, formatElapsed, stepKindText, stepProgress } from '../../lib/configurators/applyRows';
import { useFormValues, usePathChecks } from '../../lib/configurators/hooks';
import { validate } from '../../lib/configurators/forms';
import { repoForTarget } from '../../lib/configurators/screen';
import { displayValue } from '../../lib/configurators/guided';
import { errorText } from '../../lib/errors';
import { t as translate } from '../../lib/i18n';
import { registerRowBuilder, type StepRowData } from '../../lib/tasks/rows';
import { useTaskRunner } from '../../lib/tasks/runner';
import type { ConfiguratorInfo, DetectCandidate } from '../../models/configurator';
import type { WorkspaceRepo } from '../../models/settings';
import type { WorktreeInfo } from '../../models/worktree';
import { dialogs } from '../../platform/bridge';
import { Amber } from '../workflow/frame';

// Apply tasks in the tasks panel draw the same console.
registerRowBuilder('apply_configurator', (entry) => applyConsole(entry.events.map((e) => e.payload), translate, errorText).rows);

const CREDENTIAL_FILTER = { name: 'YAML, JSON, XML', extensions: ['yaml', 'yml', 'json', 'xml'] };

function DetectStep({ info, state, onPick, onManual }: { info: ConfiguratorInfo; state: ReturnType<typeof useMutation<DetectCandidate[], unknown, void>>; onPick: (c: DetectCandidate) => void; onManual: () => void }) {
  const { t } = useTranslation();
  if (state.isPending || state.isIdle) return <p className="m-0 text-muted-foreground" data-testid="apply-detecting">{t('configurators.wizard.detectRunning')}</p>;
  const manual = (
    <div>
      <Button onClick={onManual} data-testid="apply-manual">
        {t('configurators.wizard.enterManually')}
      </Button>
    </div>
  );
  if (state.isError) {
    return (
      <div className="flex flex-col gap-2">
        <Amber testId="apply-detect-failed">{t('configurators.wizard.detectFailed')}</Amber>
        {manual}
      </div>
    );
  }
  const candidates = state.data ?? [];
  if (candidates.length === 0) {
    return (
      <div className="flex flex-col gap-2">
        <p className="m-0 text-muted-foreground" data-testid="apply-detect-none">{t('configurators.wizard.detectNone')}</p>
        {manual}
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-2">
      <p className="m-0 font-semibold">{info.manifest.detect?.label || t('configurators.wizard.steps.detect')}</p>
      {candidates.map((c, i) => (
        <button
          key={i}
          type="button"
          data-testid="apply-candidate"
          onClick={() => onPick(c)}
          className="flex flex-col items-start gap-0.5 rounded-md border border-border bg-secondary px-3 py-2 text-left hover:bg-hover"
        >
          <span className="text-[12.5px] font-medium">{c.label}</span>
          <span className="whitespace-pre font-mono text-[11px] text-muted-foreground">
            {Object.entries(c.values)
              .map(([k, v]) => `${k}=${v}`)
              .join('  ')}
          </span>
        </button>
      ))}
      <button type="button" onClick={onManual} data-testid="apply-manual" className="self-start border-0 bg-transparent p-0 text-[11.5px] text-primary underline">
        {t('configurators.wizard.enterManually')}
      </button>
    </div>
  );
}

function useTick(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

export interface ApplyWizardProps {
  info: ConfiguratorInfo;
  repos: readonly WorkspaceRepo[];
  // target name -> worktree path, for a wizard opened from a workflow
  initialTargets?: Record<string, string>;
  onClose: () => void;
}

export function ApplyWizard({ info, repos, initialTargets: preset, onClose }: ApplyWizardProps) {
  const { t } = useTranslation();
  const steps = useMemo(() => applySteps(info), [info]);
  const specs = useMemo(() => applyInputs(info), [info]);
  const credentials = info.manifest.credentials ?? [];
  const form = useFormValues(info.id, specs);
  const checks = usePathChecks(specs, form.values);
  const validation = validate(specs, form.values, checks);
  const path = form.credentialsPath.trim();
  const inspection = useQuery({ ...credentialsInspectionQuery(info.id, path), enabled: credentials.length > 0 && path !== '' });
  const detect = useMutation({ mutationFn: () => runConfiguratorDetect(info.id) });
  const runner = useTaskRunner();
  const [starting, setStarting] = useState(false);
  const [step, setStep] = useState(0);
  const [picked, setPicked] = useState<Record<string, string>>({});

  const targetRepos = info.targets.map((target) => ({ target, repo: repoForTarget(target, repos) }));
  const lists = useQueries({ queries: targetRepos.map((x) => ({ ...worktreesLightQuery(x.repo?.name ?? ''), enabled: Boolean(x.repo) })) });
  const worktreesOf = (target: string) => {
    const i = targetRepos.findIndex((x) => x.target === target);
    return i >= 0 && targetRepos[i].repo ? (lists[i]?.data as WorktreeInfo[] | undefined) : undefined;
  };
  const initial = initialTargets(info.targets, preset, worktreesOf);
  const targetMap = { ...initial, ...picked };
  const targetsDirty = Object.entries(picked).some(([k, v]) => initial[k] !== v);

  const phase = runPhase(runner, starting);
  const started = phase !== 'idle';
  const busy = phase === 'queued' || phase === 'running';
  const ended = phase === 'completed' || phase === 'failed' || phase === 'cancelled';
  const current: ApplyStep = steps[step];

  // detection runs once, on entering its step
  const detected = useRef(false);
  useEffect(() => {
    if (current === 'detect' && !detected.current) {
      detected.current = true;
      detect.mutate();
    }
  }, [current, detect]);

  const valid = (i: number): boolean => {
    switch (steps[i]) {
      case 'inputs':
        return !form.pending && validation.valid && credentialsValid(credentials.length, inspection);
      case 'targets':
        return targetsValid(info.targets, repos, targetMap);
      default:
        return true;
    }
  };

  const apply = async () => {
    if (started) return;
    setStep(steps.indexOf('run'));
    setStarting(true);
    try {
      await runner.start(() => startApplyConfiguratorTask(applyPlan(info, form.values, targetMap, form.credentialsPath)));
    } catch {
      // the runner keeps the error
    } finally {
      setStarting(false);
    }
  };

  const c = applyConsole(runner.events, t, errorText);
  const now = useTick(busy);
  const firstRunning = useRef(new Map<string, number>());
  const rows: StepRowData[] = c.rows.length > 0 || !busy ? c.rows : [{ key: 'placeholder', status: 'running', label: phase === 'queued' ? t('tasks.panel.queuedNote') : t('configurators.wizard.preparing') }];
  for (const r of rows) if (r.status === 'running' && !firstRunning.current.has(r.key)) firstRunning.current.set(r.key, Date.now());
  const timed = rows.map((r) => (r.status === 'running' && busy ? { ...r, meta: formatElapsed(now - (firstRunning.current.get(r.key) ?? now)) } : r));
  const progress = phase === 'running' ? stepProgress(c) : null;
  const notes = endNotes(c, phase === 'idle' ? 'queued' : phase, runner.errorMsg, t, errorText);
  const cancelRequested = runner.snapshot?.cancel_requested === true;

  let body: React.ReactNode;
  switch (current) {
    case 'detect':
      body = <DetectStep info={info} state={detect} onManual={() => setStep((s) => s + 1)} onPick={(cand) => {
        form.setValues(cand.values);
        setStep((s) => s + 1);
      }} />;
      break;
    case 'inputs':
      body = (
        <div className="flex flex-col gap-4">
          {(specs.length > 0 || credentials.length === 0) && <ConfiguratorForm specs={specs} values={form.values} onChange={form.setValue} validation={validation} />}
          {credentials.length > 0 && (
            <section className="flex flex-col gap-2" data-testid="apply-credentials">
              <h3 className="m-0 text-[12.5px] font-semibold">{t('configurators.wizard.credentials.title')}</h3>
              <label htmlFor="apply-credentials-file" className="text-[12px] text-muted-foreground">
                {t('configurators.wizard.credentials.file')}
              </label>
              <div className="flex items-center gap-2">
                <input id="apply-credentials-file" className={fieldClass} value={form.credentialsPath} spellCheck={false} onChange={(e) => form.setCredentialsPath(e.target.value)} data-testid="apply-credentials-path" />
                <Button
                  onClick={() => {
                    void dialogs
                      .open({ multiple: false, filters: [CREDENTIAL_FILTER] })
                      .then((p) => typeof p === 'string' && form.setCredentialsPath(p))
                      .catch(() => {});
                  }}
                  data-testid="apply-credentials-browse"
                >
                  {t('configurators.wizard.browse')}
                </Button>
                <Button disabled={path === '' || inspection.isFetching} onClick={() => void inspection.refetch()} data-testid="apply-credentials-recheck">
                  {t('configurators.wizard.credentials.recheck')}
                </Button>
              </div>
              {inspection.isError ? (
                <p className="m-0 whitespace-pre-wrap break-words text-[11.5px] text-[#fca5a5]" data-testid="apply-credentials-error">
                  {errorText(inspection.error)}
                </p>
              ) : (
                <p className="m-0 text-[11.5px] text-faint">{t('configurators.wizard.credentials.hint')}</p>
              )}
              <ul className="m-0 flex list-none flex-col gap-1 p-0">
                {credentials.map((cred) => {
                  const found = inspection.isSuccess && path !== '' ? inspection.data?.find((x) => x.key === cred.key) : undefined;
                  const state = found === undefined ? 'unchecked' : found.present ? 'present' : 'missing';
                  return (
                    <li key={cred.key} className="flex items-center gap-2 text-[12px]" data-testid="apply-credential" data-state={state}>
                      {state === 'present' ? <CheckIcon size={12} className="text-success" /> : state === 'missing' ? <CloseIcon size={12} className="text-destructive" /> : <CircleIcon size={10} className="text-faint" />}
                      <span>{cred.label}</span>
                      {cred.type === 'file' && cred.name && <span className="font-mono text-[11px] text-faint">{cred.name}</span>}
                      <span className={`ml-auto ${state === 'missing' ? 'text-[#fca5a5]' : 'text-muted-foreground'}`}>{t(`configurators.wizard.credentials.${state}`)}</span>
                    </li>
                  );
                })}
              </ul>
            </section>
          )}
        </div>
      );
      break;
    case 'targets':
      body = (
        <div className="flex flex-col gap-3" data-testid="apply-targets">
          {targetRepos.map(({ target, repo }) => {
            if (!repo) return <Amber key={target} testId="apply-target-missing">{t('configurators.wizard.targetMissing', { target })}</Amber>;
            const list = worktreesOf(target) ?? [];
            const value = targetMap[target] ?? '';
            return (
              <div key={target} className="flex flex-col gap-1">
                <label htmlFor={`apply-target-${target}`} className="text-[12px] text-muted-foreground">
                  {t('configurators.wizard.worktreeFor', { repo: target })}
                </label>
                <select id={`apply-target-${target}`} data-target={target} className={fieldClass} value={value} onChange={(e) => setPicked((p) => ({ ...p, [target]: e.target.value }))}>
                  {value === '' && <option value="">{t('configurators.wizard.selectWorktree')}</option>}
                  {list.map((w) => (
                    <option key={w.path} value={w.path}>
                      {w.alias}
                      {w.is_main ? ` (${t('worktrees.main')})` : ''}
                    </option>
                  ))}
                </select>
              </div>
            );
          })}
        </div>
      );
      break;
    case 'summary':
      body = (
        <div className="flex flex-col gap-3 text-[12.5px]" data-testid="apply-summary">
          <section>
            <h3 className="m-0 mb-1 text-[12px] font-semibold">{t('configurators.wizard.summaryInputs')}</h3>
            <dl className="m-0 grid grid-cols-[max-content_1fr] gap-x-3 gap-y-0.5">
              {specs.map((s) => (
                <div key={s.key} className="contents">
                  <dt className="text-muted-foreground">{s.label}</dt>
                  <dd className="m-0 break-all font-mono text-[12px]">{s.type === 'boolean' ? t(`configurators.wizard.booleanValue.${form.values[s.key] === 'true'}`) : displayValue(s, form.values[s.key], [], t)}</dd>
                </div>
              ))}
              {credentials.length > 0 && (
                <div className="contents">
                  <dt className="text-muted-foreground">{t('configurators.wizard.credentials.file')}</dt>
                  <dd className="m-0 break-all font-mono text-[12px]">{path || '-'}</dd>
                </div>
              )}
            </dl>
          </section>
          <section>
            <h3 className="m-0 mb-1 text-[12px] font-semibold">{t('configurators.wizard.summaryTargets')}</h3>
            <dl className="m-0 grid grid-cols-[max-content_1fr] gap-x-3 gap-y-0.5">
              {info.targets.map((target) => (
                <div key={target} className="contents">
                  <dt className="text-muted-foreground">{target}</dt>
                  <dd className="m-0 break-all font-mono text-[12px]">{targetMap[target] || '-'}</dd>
                </div>
              ))}
            </dl>
          </section>
          <section>
            <h3 className="m-0 mb-1 text-[12px] font-semibold">{t('configurators.wizard.summarySteps')}</h3>
            <ol className="m-0 flex list-decimal flex-col gap-0.5 pl-5">
              {(info.manifest.steps ?? []).map((s, i) => (
                <li key={i} data-testid="apply-summary-step">
                  <span className="text-[11px] text-muted-foreground">{stepKindText(s.type, t)}</span> {s.name}
                  {s.type === 'script' && s.elevated === true && (
                    <span className="ml-2 rounded-full bg-warning/15 px-1.5 py-px text-[10.5px] text-warning" data-testid="apply-elevated">
                      {t('configurators.wizard.elevatedBadge')}
                    </span>
                  )}
                </li>
              ))}
            </ol>
          </section>
          <Amber>{t('configurators.wizard.cleanWorktreeNotice')}</Amber>
        </div>
      );
      break;
    case 'run':
      body = (
        <div className="flex flex-col gap-2" data-testid="apply-run">
          {progress && (
            <span className="text-[11.5px] text-muted-foreground" data-testid="apply-progress">
              {t('configurators.wizard.stepProgress', progress)}
            </span>
          )}
          {(started || rows.length > 0) && (
            <section data-testid="apply-console" className="max-h-[50vh] overflow-y-auto rounded-[var(--radius)] border border-border bg-background px-3 py-2">
              {timed.map((r) => (
                <StepRow key={r.key} row={r} forceOpen={r.status === 'running' && Boolean(r.output)} />
              ))}
            </section>
          )}
          {notes.map((n) => (
            <p
              key={n.testId}
              data-testid={n.testId}
              className={`m-0 whitespace-pre-wrap break-words text-[12px] ${n.kind === 'error' ? 'text-[#fca5a5]' : n.kind === 'warn' ? 'text-warning' : n.kind === 'ok' ? 'text-success' : 'text-muted-foreground'}`}
            >
              {n.text}
            </p>
          ))}
        </div>
      );
      break;
  }

  let footer: React.ReactNode;
  const back = (
    <Button disabled={step === 0 || busy || ended} onClick={() => setStep((s) => s - 1)} data-testid="apply-back">
      {t('common.back')}
    </Button>
  );
  if (current === 'run' && busy) {
    footer = (
      <>
        {back}
        <span className="mr-auto text-[11.5px] text-muted-foreground">{phase === 'queued' ? t('tasks.panel.queuedNote') : t('configurators.wizard.running')}</span>
        <Button disabled={cancelRequested || runner.taskId === null} onClick={() => runner.taskId !== null && void cancelTask(runner.taskId).catch(() => {})} data-testid="apply-cancel">
          {cancelRequested ? t('tasks.panel.cancelling') : t('common.cancel')}
        </Button>
        <Button
          onClick={() => {
            runner.detach();
            onClose();
          }}
          data-testid="apply-background"
        >
          {t('tasks.continueInBackground')}
        </Button>
      </>
    );
  } else if (ended) {
    footer = (
      <>
        {back}
        <Button
          variant="primary"
          onClick={() => {
            runner.reset();
            onClose();
          }}
          data-testid="apply-close"
        >
          {t('common.close')}
        </Button>
      </>
    );
  } else if (current === 'summary' || current === 'run') {
    footer = (
      <>
        {back}
        <Button variant="primary" disabled={!steps.slice(0, steps.indexOf('summary')).every((_, i) => valid(i))} onClick={() => void apply()} data-testid="apply-apply">
          {t('configurators.wizard.apply')}
        </Button>
      </>
    );
  } else {
    footer = (
      <>
        {back}
        <Button variant="primary" disabled={!valid(step)} onClick={() => setStep((s) => s + 1)} data-testid="apply-next">
          {t('common.next')}
        </Button>
      </>
    );
  }

  return (
    <ConfiguratorFrame
      testId="apply-wizard"
      eyebrow={t('configurators.wizard.eyebrow')}
      title={`${info.name} v${info.version}`}
      guard={{ dirty: step > 0 || form.dirty || targetsDirty, running: busy, done: ended }}
      onClose={() => {
        runner.reset();
        onClose();
      }}
      steps={{
        labels: steps.map((s) => t(`configurators.wizard.steps.${s}`)),
        current: step,
        canGo: (i) => canJump(i, started, valid),
        onGo: setStep,
      }}
      body={body}
      footer={footer}
    />
  );
}
