// The apply console: rows built from the apply task's events, the step counter, the end notes and
// the running timer.
import type { StepRowData, StepStatus } from '../tasks/rows';

type Obj = Record<string, unknown>;
type Translate = (key: string, values?: Record<string, unknown>) => string;
type ErrorText = (error: unknown) => string;

export const CREDENTIALS_CHECK = 'Credenciales completas';

export interface ApplyConsole {
  rows: StepRowData[];
  stepCount: number;
  // highest step index started, -1 before any
  highestStarted: number;
  failedError: unknown;
  hasFailedEvent: boolean;
  rollbackStarted: boolean;
  rollbackCompleted: boolean;
  incompleteStep: string | null;
}

const str = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v));

const STEP_KINDS = new Set(['template', 'copy', 'script', 'script_elevated']);

// A step's kind in words of the interface; a kind this build does not know shows as sent.
export function stepKindText(kind: string, t: Translate): string | undefined {
  const k = kind.toLowerCase();
  if (STEP_KINDS.has(k)) return t(`configurators.wizard.stepKinds.${k}`);
  return kind || undefined;
}

export function applyConsole(events: readonly unknown[], t: Translate, errorText: ErrorText): ApplyConsole {
  const checks: StepRowData[] = [];
  const warnings: StepRowData[] = [];
  const steps = new Map<number, StepRowData & { lines: string[]; error?: string }>();
  const rollback: StepRowData[] = [];
  let stepCount = 0;
  let highestStarted = -1;
  let failedError: unknown = undefined;
  let hasFailedEvent = false;
  let rollbackStarted = false;
  let rollbackCompleted = false;
  let incompleteStep: string | null = null;
  let logs = 0;

  const checkLabel = (name: string) => (name === CREDENTIALS_CHECK ? t('configurators.wizard.credentials.completeCheck') : name);
  const checkRow = (name: string) => checks.find((r) => r.key === `check:${name}`);
  const markCheck = (name: string, status: StepStatus, output?: string) => {
    const row = checkRow(name);
    if (row) {
      row.status = status;
      if (output !== undefined) row.output = output;
    } else {
      checks.push({ key: `check:${name}`, status, label: checkLabel(name), ...(output !== undefined ? { output } : {}) });
    }
  };

  for (const ev of events) {
    const p = (ev ?? {}) as Obj;
    switch (p.type) {
      case 'started':
        stepCount = Number(p.step_count) || 0;
        break;
      case 'check_log':
        checks.push({ key: `check-log:${logs++}`, status: 'ok', label: str(p.line) });
        break;
      case 'check_started':
        markCheck(str(p.name), 'running');
        break;
      case 'check_ok':
        markCheck(str(p.name), 'ok');
        break;
      case 'check_failed':
        markCheck(str(p.name), 'fail', errorText(p.error));
        break;
      case 'step_warning': {
        const files = Array.isArray(p.files) ? p.files.map(str) : [];
        warnings.push({
          key: `warn:${warnings.length}`,
          status: 'warn',
          label: t('configurators.wizard.dirtyOverwrite', { name: str(p.name), count: files.length }),
          output: files.join('\n'),
        });
        break;
      }
      case 'step_started': {
        const idx = Number(p.idx);
        highestStarted = Math.max(highestStarted, idx);
        const row = steps.get(idx);
        if (row) row.status = 'running';
        else steps.set(idx, { key: `step:${idx}`, status: 'running', label: str(p.name), sub: stepKindText(str(p.kind), t), lines: [] });
        break;
      }
      case 'step_log':
        steps.get(Number(p.idx))?.lines.push(str(p.line));
        break;
      case 'step_completed': {
        const row = steps.get(Number(p.idx));
        if (row) row.status = 'ok';
        break;
      }
      case 'step_failed': {
        const row = steps.get(Number(p.idx));
        if (row) {
          row.status = 'fail';
          row.error = errorText(p.error);
        }
        break;
      }
      case 'rollback_started':
        rollbackStarted = true;
        break;
      case 'rollback_log':
        rollback.push({ key: `rollback:${rollback.length}`, status: 'warn', label: str(p.line) });
        break;
      case 'rollback_completed':
        rollbackCompleted = true;
        incompleteStep = typeof p.incomplete_step === 'string' && p.incomplete_step !== '' ? p.incomplete_step : null;
        break;
      case 'failed':
        hasFailedEvent = true;
        failedError = p.error;
        break;
    }
  }

  // steps in the order they first started, which the map keeps
  const stepRows: StepRowData[] = [...steps.values()].map(({ lines, error, ...row }) => {
    const output = [...lines, ...(error ? [error] : [])].join('\n');
    return output === '' ? row : { ...row, output };
  });
  return {
    rows: [...checks, ...warnings, ...stepRows, ...rollback],
    stepCount,
    highestStarted,
    failedError,
    hasFailedEvent,
    rollbackStarted,
    rollbackCompleted,
    incompleteStep,
  };
}

export type RunStatus = 'queued' | 'running' | 'completed' | 'failed' | 'cancelled';

export interface EndNote {
  kind: 'error' | 'warn' | 'ok' | 'info';
  text: string;
  testId: string;
}

// The lines under the rows: the failure, the rollback outcome, the cancel note or the success.
export function endNotes(c: ApplyConsole, status: RunStatus, runnerError: string, t: Translate, errorText: ErrorText): EndNote[] {
  const notes: EndNote[] = [];
  const ended = status === 'completed' || status === 'failed' || status === 'cancelled';
  if (c.hasFailedEvent) notes.push({ kind: 'error', text: errorText(c.failedError), testId: 'apply-failed' });
  else if (status === 'failed' && runnerError !== '') notes.push({ kind: 'error', text: runnerError, testId: 'apply-failed' });
  if (c.rollbackStarted && (c.rollbackCompleted || ended)) {
    if (c.incompleteStep) notes.push({ kind: 'warn', text: t('configurators.wizard.rollbackIncomplete', { step: c.incompleteStep }), testId: 'apply-rollback' });
    else if (status !== 'cancelled') notes.push({ kind: 'warn', text: t('configurators.wizard.rollbackOk'), testId: 'apply-rollback' });
  }
  if (status === 'cancelled') notes.push({ kind: 'info', text: t('configurators.wizard.cancelledNote'), testId: 'apply-cancelled' });
  if (status === 'completed' && !c.rollbackStarted && !c.hasFailedEvent) notes.push({ kind: 'ok', text: t('configurators.wizard.completed'), testId: 'apply-completed' });
  return notes;
}

// "Paso i de n" while a step runs.
export function stepProgress(c: ApplyConsole): { i: number; n: number } | null {
  if (c.highestStarted < 0) return null;
  return { i: c.highestStarted + 1, n: c.stepCount };
}

// Minutes and two-digit seconds.
export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const m = Math.floor(total / 60);
  const s = total % 60;
  return `${m}:${String(s).padStart(2, '0')}`;
}
