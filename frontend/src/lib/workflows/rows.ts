// Console rows of the workflow build-up and take-down tasks, from their progress events.
import { obj, str } from '../payload';
import type { StepRowData, StepStatus } from '../tasks/rows';

type Tr = (key: string, values?: Record<string, unknown>) => string;
type Has = (key: string) => boolean;

interface StepAcc {
  row: StepRowData;
  log: string[];
  warned: boolean;
}

export interface WorkflowConsole {
  rows: StepRowData[];
  // 1-based number of the step running now (0 before the first); total from `started`
  current: number;
  total: number;
  failed: boolean;
}

export function stepLabel(kind: string, t: Tr, has: Has): string {
  const key = `workflows.steps.${kind}`;
  return has(key) ? t(key) : kind;
}

export function workflowConsole(payloads: readonly unknown[], t: Tr, has: Has): WorkflowConsole {
  const steps = new Map<number, StepAcc>();
  const trailing: StepRowData[] = [];
  let total = 0;
  let highest = -1;
  const trail = (status: StepStatus, label: string, output?: string) =>
    trailing.push({ key: `trail-${trailing.length}`, status, label, ...(output ? { output } : {}) });
  const ensure = (idx: number, kind: string, repo: unknown): StepAcc => {
    let acc = steps.get(idx);
    if (!acc) {
      acc = { row: { key: `step-${idx}`, status: 'running', label: stepLabel(kind, t, has), ...(typeof repo === 'string' && repo ? { sub: repo } : {}) }, log: [], warned: false };
      steps.set(idx, acc);
    }
    return acc;
  };
  for (const raw of payloads) {
    const p = obj(raw);
    const idx = Number(p.idx);
    const at = Number.isInteger(idx) ? steps.get(idx) : undefined;
    switch (p.type) {
      case 'started':
        total = Number(p.step_count) || 0;
        break;
      case 'step_started': {
        if (!Number.isInteger(idx)) break;
        highest = Math.max(highest, idx);
        const acc = ensure(idx, str(p.kind), p.repo);
        if (str(p.message) !== '') acc.log.push(str(p.message));
        break;
      }
      case 'step_log':
        at?.log.push(str(p.line));
        break;
      case 'step_warning':
        if (!at) break;
        at.warned = true;
        at.row.status = 'warn';
        at.log.push(str(p.line));
        break;
      case 'step_completed':
        if (at) at.row.status = at.warned ? 'warn' : 'ok';
        break;
      case 'step_failed': {
        if (!Number.isInteger(idx)) break;
        const acc = ensure(idx, str(p.kind), null);
        acc.row.status = 'fail';
        acc.log.push(str(p.error));
        if (p.suggestion != null && str(p.suggestion) !== '') acc.log.push(str(p.suggestion));
        break;
      }
      case 'rollback_started':
        trail('warn', t('workflows.console.rollbackStarted'));
        break;
      case 'rollback_log':
        trail('warn', str(p.line));
        break;
      case 'rollback_completed':
        if (p.ok === true) trail('warn', t('workflows.console.rollbackOk'));
        else trail('fail', t('workflows.console.rollbackIncomplete'));
        break;
      case 'completed':
        trail('ok', t('workflows.console.completed'));
        if (p.tralvex_pending === true) trail('warn', t('workflows.console.tralvexPending'));
        break;
      case 'failed':
        trail('fail', t('workflows.console.failed'), str(p.error));
        break;
    }
  }
  const rows = [...steps.values()].map((a) => (a.log.length > 0 ? { ...a.row, output: a.log.join('\n') } : a.row));
  const all = [...rows, ...trailing];
  return { rows: all, current: highest + 1, total, failed: all.some((r) => r.status === 'fail') };
}

export function workflowRows(payloads: readonly unknown[], t: Tr, has: Has): StepRowData[] {
  return workflowConsole(payloads, t, has).rows;
}
