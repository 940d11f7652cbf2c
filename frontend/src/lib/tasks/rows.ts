import { t } from '../i18n';
import type { TaskEntry } from './store';

export type StepStatus = 'pending' | 'running' | 'ok' | 'fail' | 'warn' | 'skip';

export interface StepRowData {
  key: string;
  status: StepStatus;
  label: string;
  meta?: string;
  sub?: string;
  output?: string;
}

type Obj = Record<string, unknown>;

function payloadText(p: unknown): string {
  if (typeof p === 'string') return p;
  const o = p as Obj | null;
  if (o && typeof o.line === 'string') return o.line;
  if (o && typeof o.message === 'string') return o.message;
  return JSON.stringify(p);
}

// Builders of the screens that own a console register here by kind (or workflow op).
export type RowBuilder = (entry: TaskEntry) => StepRowData[];
const builders = new Map<string, RowBuilder>();

export function registerRowBuilder(kind: string, build: RowBuilder): void {
  builders.set(kind, build);
}

export function taskRows(entry: TaskEntry): StepRowData[] {
  const { kind } = entry.snapshot;
  const custom = builders.get(kind === 'workflow' ? `workflow:${String(entry.snapshot.op)}` : kind) ?? builders.get(kind);
  if (custom) return custom(entry);
  return entry.events.flatMap((ev): StepRowData[] => {
    const p = ev.payload as Obj;
    const key = String(ev.seq);
    if (kind === 'clean_worktree') return [{ key, status: 'ok', label: payloadText(ev.payload) }];
    if (kind === 'clone_repo') return p?.type === 'progress' ? [{ key, status: 'ok', label: payloadText(p) }] : [];
    if (kind === 'repair_worktree') {
      if (p?.type === 'started') return [{ key, status: 'running', label: t('dialogs.repairWorktree.consoleStarted') }];
      if (p?.type === 'completed') return [{ key, status: 'ok', label: t('dialogs.repairWorktree.consoleCompleted') }];
      return [{ key, status: 'fail', label: t('dialogs.repairWorktree.consoleFailed'), output: payloadText(p?.error ?? p) }];
    }
    return [{ key, status: 'ok', label: payloadText(ev.payload) }];
  });
}
