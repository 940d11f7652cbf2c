// Worktree rows as the interface shows them: the listing merged with its status reads, their order,
// their appearance and the workflows they belong to.
import type { DirtyStats, StatusAnswer, WorktreeInfo } from '../../models/worktree';
import { normalAppearance, type WorktreeAppearance } from '../../models/appearance';
import { editRepo, type AppState } from '../../models/settings';
import type { WorkflowSummary } from '../../models/workflow';
import { normalizePathKey } from '../../lib/paths';

export type RowStatus =
  | { kind: 'ready'; answer: StatusAnswer }
  | { kind: 'pending' }
  | { kind: 'error'; error: unknown }
  | { kind: 'incomplete' };
export interface WorktreeRow extends WorktreeInfo {
  ahead: number;
  behind: number;
  dirty: DirtyStats;
  status: RowStatus;
}

// What the cache holds for one status read.
export interface StatusRead {
  data?: StatusAnswer;
  failed: boolean;
  error?: unknown;
}

export const CLEAN: DirtyStats = { modified: 0, staged: 0, untracked: 0 };

export function mergeRow(info: WorktreeInfo, read: StatusRead | undefined, older: WorktreeInfo | undefined): WorktreeRow {
  if (info.half_initialized) {
    return { ...info, ahead: info.ahead ?? 0, behind: info.behind ?? 0, dirty: info.dirty ?? CLEAN, status: { kind: 'incomplete' } };
  }
  if (read && !read.failed && read.data) {
    const a = read.data;
    return { ...info, ahead: a.ahead, behind: a.behind, dirty: a.dirty, status: { kind: 'ready', answer: a } };
  }
  const counts = {
    ahead: older?.ahead ?? 0,
    behind: older?.behind ?? 0,
    dirty: older?.dirty ?? CLEAN,
  };
  return { ...info, ...counts, status: read?.failed ? { kind: 'error', error: read.error } : { kind: 'pending' } };
}

export function mergeRows(
  light: WorktreeInfo[],
  readOf: (path: string) => StatusRead | undefined,
  olderFull: WorktreeInfo[] | undefined,
): WorktreeRow[] {
  const older = new Map((olderFull ?? []).map((w) => [normalizePathKey(w.path), w]));
  return light.map((w) => mergeRow(w, readOf(w.path), older.get(normalizePathKey(w.path))));
}

export function dirtyTotal(d: DirtyStats): number {
  return d.modified + d.staged + d.untracked;
}

export function dirtyCount(row: WorktreeRow): number {
  if (row.status.kind !== 'ready') return 0;
  return dirtyTotal(row.dirty);
}

export type StatusDot = 'active' | 'idle' | 'dirty';
export function statusDot(row: WorktreeRow): StatusDot {
  if (row.status.kind !== 'ready') return 'idle';
  return dirtyCount(row) > 0 ? 'dirty' : 'active';
}

// Main first; then by the saved order; unlisted aliases after, in listing order.
export function orderRows<T extends { alias: string; is_main: boolean }>(rows: T[], order: readonly string[]): T[] {
  const at = new Map(order.map((a, i) => [a, i]));
  return rows
    .map((row, i) => ({ row, i }))
    .sort((x, y) => {
      if (x.row.is_main !== y.row.is_main) return x.row.is_main ? -1 : 1;
      const a = at.get(x.row.alias) ?? Infinity;
      const b = at.get(y.row.alias) ?? Infinity;
      return a === b ? x.i - y.i : a - b;
    })
    .map((x) => x.row);
}

// The order to save after the shown cards were rearranged: every draggable alias in its current
// place, the shown ones refilled in their new order.
export function refillOrder(full: readonly string[], shownInNewOrder: readonly string[]): string[] {
  const shown = new Set(shownInNewOrder);
  let i = 0;
  return full.map((a) => (shown.has(a) ? shownInNewOrder[i++] : a));
}

export function arrayMove<T>(list: readonly T[], from: number, to: number): T[] {
  const out = [...list];
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

export type Edge = 'first' | 'last';

// Puts the selected aliases, in their relative order, at one end; null when they already are there.
export function moveBlock(full: readonly string[], selected: ReadonlySet<string> | readonly string[], edge: Edge): string[] | null {
  const sel = selected instanceof Set ? selected : new Set(selected as readonly string[]);
  const picked = full.filter((a) => sel.has(a));
  if (picked.length === 0) return null;
  const rest = full.filter((a) => !sel.has(a));
  const next = edge === 'first' ? [...picked, ...rest] : [...rest, ...picked];
  return next.every((a, i) => a === full[i]) ? null : next;
}

// Age of a commit in one unit: seconds, minutes, hours, days or weeks.
export function formatAge(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h`;
  if (s < 7 * 86400) return `${Math.floor(s / 86400)}d`;
  return `${Math.floor(s / (7 * 86400))}w`;
}

export function withOrder(s: AppState, repo: string, order: string[]): AppState {
  return editRepo(s, repo, (r) => {
    const cur = r.worktree_order ?? [];
    return cur.length === order.length && cur.every((a, i) => a === order[i]) ? r : { ...r, worktree_order: order };
  });
}

export function withAppearance(s: AppState, repo: string, alias: string, appearance: WorktreeAppearance | null): AppState {
  return editRepo(s, repo, (r) => {
    const map = { ...(r.worktree_appearance ?? {}) };
    if (appearance) map[alias] = appearance;
    else if (alias in map) delete map[alias];
    else return r;
    return { ...r, worktree_appearance: map };
  });
}

// Sets one colour on several aliases, touching only those whose colour differs.
export function withColor(s: AppState, repo: string, aliases: readonly string[], color: string | null): AppState {
  return editRepo(s, repo, (r) => {
    const map = { ...(r.worktree_appearance ?? {}) };
    let changed = false;
    for (const alias of aliases) {
      const cur = map[alias];
      if ((cur?.color ?? null) === color) continue;
      const next = normalAppearance({ ...(cur ?? { title: null, pr_url: null }), color });
      if (next) map[alias] = next;
      else delete map[alias];
      changed = true;
    }
    return changed ? { ...r, worktree_appearance: map } : r;
  });
}

export function withCollapsed(s: AppState, repo: string, collapsed: boolean): AppState {
  return editRepo(s, repo, (r) => (Boolean(r.collapsed) === collapsed ? r : { ...r, collapsed }));
}

export function workflowOf(path: string, workflows: readonly WorkflowSummary[] | undefined): WorkflowSummary | undefined {
  const key = normalizePathKey(path);
  return (workflows ?? []).find((w) => {
    const folder = w.path ?? w.folder;
    if (typeof folder !== 'string' || folder === '') return false;
    const base = normalizePathKey(folder);
    return key === base || key.startsWith(base + '/');
  });
}

// How one repository's grid is laid out: main cards, its own draggable cards in the saved order,
// then the worktrees its workflows manage. A card is known by its path key: a repository's main
// worktree and a workflow's worktree of it carry the same folder name, so aliases can repeat.
export interface GridLayout<T extends WorktreeRow = WorktreeRow> {
  cards: T[];
  // path keys of the draggable cards, in their order
  draggable: string[];
  workflowOfPath: Map<string, WorkflowSummary>;
  aliasOf: Map<string, string>;
}

export const cardKey = (row: { path: string }): string => normalizePathKey(row.path);

export function gridLayout<T extends WorktreeRow>(rows: readonly T[], order: readonly string[] | undefined, workflows: readonly WorkflowSummary[] | undefined): GridLayout<T> {
  const ordered = orderRows([...rows], order ?? []);
  const workflowOfPath = new Map<string, WorkflowSummary>();
  const aliasOf = new Map<string, string>();
  for (const r of ordered) {
    aliasOf.set(cardKey(r), r.alias);
    const w = r.is_main ? undefined : workflowOf(r.path, workflows);
    if (w) workflowOfPath.set(cardKey(r), w);
  }
  const main = ordered.filter((r) => r.is_main);
  const own = ordered.filter((r) => !r.is_main && !workflowOfPath.has(cardKey(r)));
  const managed = ordered.filter((r) => !r.is_main && workflowOfPath.has(cardKey(r)));
  return { cards: [...main, ...own, ...managed], draggable: own.map(cardKey), workflowOfPath, aliasOf };
}

// The alias order saved for cards given by path key, each alias once.
export function aliasOrder(keys: readonly string[], aliasOf: ReadonlyMap<string, string>): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const k of keys) {
    const a = aliasOf.get(k);
    if (a === undefined || seen.has(a)) continue;
    seen.add(a);
    out.push(a);
  }
  return out;
}
