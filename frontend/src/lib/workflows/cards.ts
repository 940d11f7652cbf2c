// The workflow cards: their order, busy and creating states, footer and age.
import { formatAge } from '../../components/worktrees/model';
import type { TaskInfo } from '../../models/task';
import type { WorkflowSummary } from '../../models/workflow';
import { isTerminal } from '../tasks/store';

const createdSeconds = (w: WorkflowSummary): number => {
  const ms = Date.parse(String(w.created_at ?? ''));
  return Number.isFinite(ms) ? ms / 1000 : NaN;
};

// Cards missing from the saved order first, newest first; then the saved order; unknown slugs dropped.
export function orderWorkflows(list: readonly WorkflowSummary[], order: readonly string[] | undefined): WorkflowSummary[] {
  const saved = order ?? [];
  const bySlug = new Map(list.map((w) => [w.slug, w]));
  const unordered = list
    .filter((w) => !saved.includes(w.slug))
    .sort((a, b) => (createdSeconds(b) || 0) - (createdSeconds(a) || 0));
  const ordered = saved.flatMap((s) => (bySlug.has(s) ? [bySlug.get(s)!] : []));
  return [...unordered, ...ordered];
}

// The whole displayed list with the dragged slug moved to the drop place; null when nothing moves.
export function droppedOrder(shown: readonly string[], dragged: string, over: string | null): string[] | null {
  if (over === null || over === dragged) return null;
  const from = shown.indexOf(dragged);
  const to = shown.indexOf(over);
  if (from < 0 || to < 0) return null;
  const out = [...shown];
  out.splice(from, 1);
  out.splice(to, 0, dragged);
  return out;
}

export interface CardState {
  creating: boolean;
  busy: boolean;
  // the busy task makes the creation itself go on
  creatingBusy: boolean;
  task: TaskInfo | undefined;
}

// `latest`: the newest workflow task of this slug, any status.
export function cardState(w: WorkflowSummary, latest: TaskInfo | undefined): CardState {
  const creating = w.status === 'creating';
  const busy = latest !== undefined && (!isTerminal(latest.status) || (creating && latest.status === 'completed'));
  const creatingBusy = creating && busy && (latest?.op === 'create' || latest?.op === 'retry');
  return { creating, busy, creatingBusy, task: busy ? latest : undefined };
}

export type FooterKey = 'creatingBusyFooter' | 'busyFooter' | 'creatingFooter' | 'sessions' | 'sessionsNone';

export function footerKey(w: WorkflowSummary, s: CardState): FooterKey {
  if (s.creating) return s.creatingBusy ? 'creatingBusyFooter' : s.busy ? 'busyFooter' : 'creatingFooter';
  return (w.session_count ?? 0) > 0 ? 'sessions' : 'sessionsNone';
}

// "5m" for the last session activity, else the creation; null when neither gives a time.
export function cardAge(w: WorkflowSummary, nowSeconds: number): string | null {
  const at = typeof w.last_session_activity === 'number' ? w.last_session_activity : createdSeconds(w);
  if (!Number.isFinite(at)) return null;
  return formatAge(Math.max(0, nowSeconds - at));
}

export function withWorkflowOrder<S extends Record<string, unknown>>(s: S, order: string[]): S {
  const wf = (s.workflows ?? {}) as Record<string, unknown>;
  const cur = Array.isArray(wf.order) ? (wf.order as string[]) : [];
  if (cur.length === order.length && cur.every((x, i) => x === order[i])) return s;
  return { ...s, workflows: { ...wf, order } };
}

export function withWorkflowAppearance<S extends Record<string, unknown>>(s: S, slug: string, title: string | null, color: string | null): S {
  const wf = (s.workflows ?? {}) as Record<string, unknown>;
  const map = { ...((wf.appearance ?? {}) as Record<string, unknown>) };
  const trimmed = title?.trim() ?? '';
  map[slug] = { title: trimmed === '' ? null : trimmed, color: color ?? null, pr_url: null };
  return { ...s, workflows: { ...wf, appearance: map } };
}
