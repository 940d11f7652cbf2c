// The frame every workflow operation dialog shares: the close guard while its task runs, the
// previous-failure and queued lines, the step console and the error box.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { AppDialog, Button } from '../../components/AppDialog';
import { Spinner, WarningIcon } from '../../components/Icons';
import { StepRow } from '../../components/StepRow';
import { errorText } from '../../lib/errors';
import { hasText, t as translate } from '../../lib/i18n';
import { taskLabel } from '../../lib/tasks/labels';
import { registerRowBuilder, type StepRowData } from '../../lib/tasks/rows';
import type { useTaskRunner } from '../../lib/tasks/runner';
import { workflowTasks, useTaskState } from '../../lib/tasks/store';
import { cleanRows } from '../../lib/workflows/clean';
import { pullRows } from '../../lib/workflows/pull';
import { workflowConsole } from '../../lib/workflows/rows';

// Workflow tasks in the tasks panel: pull and clean have rows of their own.
registerRowBuilder('workflow', (entry) => workflowConsole(entry.events.map((e) => e.payload), translate, hasText).rows);
registerRowBuilder('workflow:pull', (entry) => pullRows(entry.events.map((e) => e.payload), translate));
registerRowBuilder('workflow:clean', (entry) => cleanRows(entry.events.map((e) => e.payload), translate));

export type Runner = ReturnType<typeof useTaskRunner>;
export type Phase = 'idle' | 'queued' | 'running' | 'completed' | 'failed';

export function runnerPhase(r: Runner): Phase {
  if (r.taskId === null && r.status !== 'failed') return 'idle';
  if (r.status === 'queued' || r.status === 'running' || r.status === 'completed') return r.status;
  if (r.status === 'idle') return 'queued';
  return 'failed';
}

export function Amber({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div role="note" data-testid={testId} className="flex items-start gap-2 rounded-[var(--radius)] border border-warning/40 bg-warning/10 px-3 py-2 text-[11.5px] text-warning">
      <WarningIcon size={14} className="mt-0.5 shrink-0" />
      <div className="min-w-0 flex-1 whitespace-pre-wrap break-words">{children}</div>
    </div>
  );
}

// The newest failed task of this workflow, and the running one that is not `own`.
export function useWorkflowTasks(slug: string, own: number | null) {
  const failed = useTaskState((s) => workflowTasks(s, slug).failed?.snapshot);
  const active = useTaskState((s) => {
    const a = workflowTasks(s, slug).active?.snapshot;
    return a && a.id !== own ? a : undefined;
  });
  return {
    previousFailure: failed ? translate('tasks.previousFailure', { label: taskLabel(failed), message: errorText(failed.error) }) : null,
    busyText: active ? translate('tasks.workflowBusy', { label: taskLabel(active) }) : null,
  };
}

export type RowsOf = (events: unknown[]) => StepRowData[];
const workflowRowsOf: RowsOf = (events) => workflowConsole(events, translate, hasText).rows;

export function WorkflowConsole({ events, runningText, rows = workflowRowsOf, tail = [] }: { events: unknown[]; runningText: string; rows?: RowsOf; tail?: StepRowData[] }) {
  const c = { rows: [...rows(events), ...tail] };
  return (
    <section data-testid="workflow-console" className="max-h-[55vh] overflow-y-auto rounded-[var(--radius)] border border-border bg-background px-3 py-2">
      {c.rows.length === 0 ? (
        <div className="flex items-center gap-2 text-[11.5px] text-muted-foreground">
          <Spinner size={12} /> {runningText}
        </div>
      ) : (
        c.rows.map((r) => <StepRow key={r.key} row={r} />)
      )}
    </section>
  );
}

export interface FrameProps {
  title: string;
  testId: string;
  slug: string;
  runner: Runner;
  runningText: string;
  onClose: () => void;
  // what the idle dialog shows under the previous-failure line
  children: ReactNode;
  confirm: { label: string; onClick: () => void; disabled?: boolean; destructive?: boolean };
  // buttons beside "Cerrar" once completed, or once failed or cancelled
  doneExtra?: ReactNode;
  failedExtra?: ReactNode;
  // beside "Continuar en segundo plano" while the task runs
  busyExtra?: ReactNode;
  // text at the footer's start once the task ended
  endNote?: ReactNode;
  // outside clicks and Escape ignored although nothing runs
  holdOpen?: boolean;
  // console rows of the task's events (the workflow steps by default) and rows after them
  rows?: RowsOf;
  tail?: StepRowData[];
  width?: string;
}

export function WorkflowDialogFrame(p: FrameProps) {
  const { t } = useTranslation();
  const phase = runnerPhase(p.runner);
  const busy = phase === 'queued' || phase === 'running';
  const { previousFailure } = useWorkflowTasks(p.slug, p.runner.taskId);
  const close = () => {
    if (busy) return;
    p.runner.reset();
    p.onClose();
  };
  let footer: ReactNode;
  if (busy) {
    footer = (
      <>
        {p.busyExtra}
        <Button
          onClick={() => {
            p.runner.detach();
            p.onClose();
          }}
        >
          {t('tasks.continueInBackground')}
        </Button>
        <Button variant={p.confirm.destructive ? 'destructive' : 'primary'} disabled>
          {phase === 'queued' ? t('tasks.status.queued') : p.confirm.label}
        </Button>
      </>
    );
  } else if (phase === 'completed') {
    footer = (
      <>
        {p.endNote}
        <Button onClick={close}>{t('common.close')}</Button>
        {p.doneExtra}
      </>
    );
  } else if (phase === 'failed') {
    footer = (
      <>
        {p.endNote}
        {p.failedExtra}
        <Button onClick={close}>{t('common.close')}</Button>
      </>
    );
  } else {
    footer = (
      <>
        <Button onClick={close}>{t('common.cancel')}</Button>
        <Button variant={p.confirm.destructive ? 'destructive' : 'primary'} disabled={p.confirm.disabled} onClick={p.confirm.onClick} data-testid={`${p.testId}-confirm`}>
          {p.confirm.label}
        </Button>
      </>
    );
  }
  const showConsole = phase === 'running' || phase === 'completed' || (phase !== 'idle' && p.runner.events.length > 0);
  return (
    <AppDialog open onClose={close} dismissible={!busy && !p.holdOpen} title={p.title} testId={p.testId} width={p.width ?? 'w-[36rem]'} footer={footer}>
      <div className="flex flex-col gap-2.5">
        {phase === 'idle' && previousFailure && <Amber testId="previous-failure">{previousFailure}</Amber>}
        {p.children}
        {phase === 'queued' && (
          <div className="flex items-center gap-2 text-[11.5px] text-muted-foreground">
            <Spinner size={12} /> {t('tasks.panel.queuedNote')}
          </div>
        )}
        {showConsole && <WorkflowConsole events={p.runner.events} runningText={p.runningText} rows={p.rows} tail={p.tail} />}
        {phase === 'failed' && p.runner.errorMsg && (
          <div role="alert" className="max-h-40 overflow-y-auto whitespace-pre-wrap break-words rounded-[var(--radius)] border border-destructive/50 bg-destructive/10 px-3 py-2 font-mono text-[12px] text-[#fca5a5]">
            {p.runner.errorMsg}
          </div>
        )}
      </div>
    </AppDialog>
  );
}
