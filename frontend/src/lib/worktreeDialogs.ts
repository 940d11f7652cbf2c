// Rules of the worktree dialogs (remove, rename, update, sync, export, stale base) as plain
// functions, and the console rows of their tasks.
import type { DirtyMode, FetchAnswer, UpdateBranchPlan, UpdateStrategy } from '../models/worktree';
import { folderNameIssue, folderNameMessage, t } from './i18n';
import { joinPath, parentFolder } from './paths';
import { obj, str, strs, type Obj } from './payload';
import type { StepRowData, StepStatus } from './tasks/rows';
import type { TaskEntry } from './tasks/store';

// ---- fetch fallback ----

export interface FetchFallback {
  branch: string;
  error: string;
  collided: string[];
  rejected: string[];
  heal_error?: string | null;
}

export function asFetchFallback(v: unknown): FetchFallback | null {
  if (typeof v !== 'object' || v === null) return null;
  const o = v as Obj;
  return { branch: str(o.branch), error: str(o.error), collided: strs(o.collided), rejected: strs(o.rejected), heal_error: o.heal_error == null ? null : str(o.heal_error) };
}

export function remoteOf(upstreamFull: string | null | undefined): string {
  const u = upstreamFull ?? '';
  const cut = u.indexOf('/');
  return cut > 0 ? u.slice(0, cut) : 'origin';
}

// "otras ramas", up to three names, or three names and the count of the rest.
export function branchListText(names: string[]): string {
  if (names.length === 0) return t('worktreeDialogs.fallback.otherBranches');
  if (names.length <= 3) return names.join(', ');
  return t('worktreeDialogs.fallback.andMore', { names: names.slice(0, 3).join(', '), count: names.length - 3 });
}

export function fallbackDetail(fb: FetchFallback): string {
  const hint = fb.collided.length > 0 ? t('worktreeDialogs.fallback.hintCollided') : t('worktreeDialogs.fallback.hintRejected');
  let out = `${fb.error}\n${hint}`;
  if (fb.heal_error) out += `\ngit pack-refs --include refs/remotes/*: ${fb.heal_error}`;
  return out;
}

export function fetchFallbackText(fb: FetchFallback, upstreamFull: string | null | undefined): { title: string; detail: string } {
  const remote = remoteOf(upstreamFull);
  const affected = [...fb.collided, ...fb.rejected].map((b) => `${remote}/${b}`);
  const branches = branchListText(affected);
  const onlyCollisions = fb.collided.length > 0 && fb.rejected.length === 0;
  const title = onlyCollisions
    ? t('worktreeDialogs.fallback.collidedTitle', { branches })
    : t('worktreeDialogs.fallback.rejectedTitle', { branches, upstream: upstreamFull ?? '' });
  return { title, detail: fallbackDetail(fb) };
}

// ---- remote fetch before an update ----

export type FetchNext = { kind: 'fallback_only' } | { kind: 'up_to_date' } | { kind: 'open' };

export function afterFetch(a: FetchAnswer): FetchNext {
  const zero = a.ahead === 0 && a.behind === 0 && a.dirty_count === 0;
  if (zero && asFetchFallback(a.fetch_fallback)) return { kind: 'fallback_only' };
  return zero ? { kind: 'up_to_date' } : { kind: 'open' };
}

// ---- update ----

export interface UpdateRow {
  path: string;
  repo_name: string;
  branch: string | null;
  upstream_full: string | null;
}

export function updatePlan(row: UpdateRow, answer: FetchAnswer, strategy: UpdateStrategy, dirty: DirtyMode): UpdateBranchPlan {
  const keepsDirty = answer.dirty_count > 0 && strategy !== 'reset_hard_to_remote';
  return {
    worktree_path: row.path,
    repo_name: row.repo_name,
    branch: row.branch ?? '',
    upstream: answer.upstream_full ?? row.upstream_full ?? '',
    strategy,
    dirty: keepsDirty ? dirty : null,
  };
}

export function resetConfirmText(ahead: number, dirty: number, upstream: string): string {
  const key = ahead === 1 && dirty === 1 ? 'worktreeDialogs.update.resetConfirmOne' : 'worktreeDialogs.update.resetConfirmMany';
  return t(key, { ahead, dirty, upstream });
}

export function countsLine(a: FetchAnswer): string {
  const key = a.dirty_count === 1 ? 'worktreeDialogs.update.countsOne' : 'worktreeDialogs.update.countsMany';
  return t(key, { behind: a.behind, ahead: a.ahead, count: a.dirty_count });
}

// ---- sync ----

export interface BranchEntry {
  name: string;
  scope: 'local' | 'remote' | 'local_and_remote';
  commit?: string;
  message?: string;
  age_seconds?: number;
  case_twins?: string[] | null;
}

export function stripRemote(name: string, remote: string): string {
  return name.startsWith(remote + '/') ? name.slice(remote.length + 1) : name;
}

export function syncRemote(upstreamShort: string | null | undefined): string {
  return upstreamShort && upstreamShort.trim() !== '' ? upstreamShort : 'origin';
}

export function syncCandidates<B extends BranchEntry>(branches: readonly B[], worktreeBranch: string | null, remote: string): B[] {
  return branches.filter((b) => (b.scope === 'remote' || b.scope === 'local_and_remote') && stripRemote(b.name, remote) !== (worktreeBranch ?? ''));
}

// The candidate to preselect for a recorded base, or null (also when it is no longer remote).
export function recordedCandidate(candidates: readonly BranchEntry[], recorded: string | null, remote: string): string | null {
  if (!recorded) return null;
  const wanted = stripRemote(recorded, remote);
  return candidates.find((c) => stripRemote(c.name, remote) === wanted)?.name ?? null;
}

// ---- remove ----

export type BranchBlock = 'unborn' | 'detached' | 'main';

export function removeBranchBlock(row: { branch: string | null; is_main: boolean }): BranchBlock | null {
  const b = row.branch ?? '';
  if (b === '(unborn)') return 'unborn';
  if (b === '' || b.startsWith('(')) return 'detached';
  if (row.is_main) return 'main';
  return null;
}

// ---- rename ----

export interface RenameCheck {
  trimmed: string;
  error: string | null;
  warnings: string[];
  enabled: boolean;
  newPath: string;
}

export function renameCheck(name: string, row: { alias: string; path: string }, siblings: readonly string[], dirty: number, running: boolean): RenameCheck {
  const trimmed = name.trim();
  const parent = parentFolder(row.path);
  const newPath = joinPath(parent, trimmed === '' ? '...' : trimmed);
  const issue = folderNameIssue(trimmed);
  let error: string | null = null;
  if (issue) error = folderNameMessage(issue);
  else if (trimmed !== row.alias && siblings.includes(trimmed)) error = t('worktreeDialogs.rename.exists');
  const warnings: string[] = [];
  if ([...trimmed].some((c) => c < ' ' || c > '~')) warnings.push(t('worktreeDialogs.rename.nonAscii'));
  if (dirty > 0) warnings.push(t('worktreeDialogs.rename.dirty', { count: dirty }));
  const enabled = trimmed !== '' && trimmed !== row.alias && error === null && !running;
  return { trimmed, error, warnings, enabled, newPath };
}

// The repository entry after a rename: the alias replaced in the order, the appearance moved.
export function renamedEntry<E extends { worktree_order?: string[]; worktree_appearance?: Record<string, unknown> }>(entry: E, from: string, to: string): E {
  const order = entry.worktree_order?.map((a) => (a === from ? to : a));
  let appearance = entry.worktree_appearance;
  if (appearance && from in appearance) {
    const next: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(appearance)) {
      if (k === to) continue;
      next[k === from ? to : k] = v;
    }
    appearance = next;
  }
  return { ...entry, ...(order ? { worktree_order: order } : {}), ...(appearance ? { worktree_appearance: appearance } : {}) };
}

// ---- export ----

export interface PendingEntry {
  relPath: string;
  status: string;
  bytes: number;
}

export type ExportGroup = 'modified' | 'untracked';
export const groupOf = (e: PendingEntry): ExportGroup => (e.status === 'untracked' ? 'untracked' : 'modified');

export function initialSelection(entries: readonly PendingEntry[]): Set<string> {
  return new Set(entries.filter((e) => groupOf(e) === 'modified').map((e) => e.relPath));
}

// A click toggles one row; a shift click selects the range from the group's anchor to the row.
export function clickSelection(
  selected: ReadonlySet<string>,
  group: readonly string[],
  anchor: string | null,
  clicked: string,
  shift: boolean,
): Set<string> {
  const next = new Set(selected);
  const from = anchor === null ? -1 : group.indexOf(anchor);
  const to = group.indexOf(clicked);
  if (shift && from >= 0 && to >= 0) {
    const [a, b] = from < to ? [from, to] : [to, from];
    for (const p of group.slice(a, b + 1)) next.add(p);
    return next;
  }
  if (!selected.has(clicked)) next.add(clicked);
  else next.delete(clicked);
  return next;
}

export type TriState = 'all' | 'none' | 'some';
export function groupState(selected: ReadonlySet<string>, group: readonly string[]): TriState {
  const n = group.filter((p) => selected.has(p)).length;
  return n === 0 ? 'none' : n === group.length ? 'all' : 'some';
}

export function exportChanges(entries: readonly PendingEntry[], selected: ReadonlySet<string>, truncated: boolean): string[] {
  return truncated ? [] : entries.filter((e) => selected.has(e.relPath)).map((e) => e.relPath);
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0');
export function defaultExportName(repo: string, alias: string, now: Date): string {
  const date = `${pad(now.getFullYear(), 4)}${pad(now.getMonth() + 1)}${pad(now.getDate())}`;
  const time = `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  return `${repo}-${alias}-${date}-${time}.zip`;
}

// ---- stale base ----

export function staleBaseTexts(branch: string, ahead: number, behind: number, mode: 'use_existing' | 'create_new') {
  const k = mode === 'use_existing' ? 'existing' : 'new';
  const body = t(`worktreeDialogs.staleBase.body_${k}`, { branch, ahead });
  const behindText = behind > 0 ? t('worktreeDialogs.staleBase.behind', { branch, behind }) : '';
  return {
    body: behindText ? `${body} ${behindText}` : body,
    reset: t(`worktreeDialogs.staleBase.reset_${k}`, { branch, ahead }),
    keep: t(`worktreeDialogs.staleBase.keep_${k}`, { branch }),
  };
}

// ---- console rows ----

// git writes terminal control sequences (erase to end of line) into its progress output.
export const plainLine = (line: string): string => line.replace(/\x1b\[[0-9;?]*[A-Za-z]/g, '');

interface StepState {
  done: Set<number>;
  failed: Set<number>;
}

function stepStates(events: readonly Obj[]): StepState {
  const done = new Set<number>();
  const failed = new Set<number>();
  for (const e of events) {
    if (e.type === 'step_completed') done.add(Number(e.idx));
    if (e.type === 'step_failed') failed.add(Number(e.idx));
  }
  return { done, failed };
}

type Vocabulary = {
  stepLabel: (kind: string, idx: number) => string;
  completedStep: (idx: number) => string;
  ends: Record<string, { label: string; status: StepStatus }>;
  started?: (count: number) => string;
};

// One row per event; the log lines of a step join the output under its started row.
function eventRows(entry: TaskEntry, v: Vocabulary): StepRowData[] {
  const events = entry.events.map((e) => obj(e.payload));
  const st = stepStates(events);
  const rows: StepRowData[] = [];
  const startedRow = new Map<number, StepRowData>();
  entry.events.forEach((ev, i) => {
    const p = events[i];
    const key = String(ev.seq);
    const type = str(p.type);
    const idx = Number(p.idx);
    if (type === 'started') {
      if (v.started) rows.push({ key, status: 'ok', label: v.started(Number(p.step_count ?? 1)) });
    } else if (type === 'step_started') {
      const status: StepStatus = st.failed.has(idx) ? 'fail' : st.done.has(idx) ? 'ok' : 'running';
      const row: StepRowData = { key, status, label: v.stepLabel(str(p.kind), idx), output: str(p.message) };
      startedRow.set(idx, row);
      rows.push(row);
    } else if (type === 'step_log') {
      const row = startedRow.get(idx);
      const line = plainLine(str(p.line));
      if (row) row.output = row.output ? `${row.output}\n${line}` : line;
      else rows.push({ key, status: 'ok', label: line });
    } else if (type === 'step_completed') {
      rows.push({ key, status: 'ok', label: v.completedStep(idx) });
    } else if (type === 'step_failed') {
      const suggestion = p.suggestion == null ? '' : str(p.suggestion);
      rows.push({ key, status: 'fail', label: v.stepLabel(str(p.kind), idx), output: suggestion ? `${str(p.error)}\n${suggestion}` : str(p.error) });
    } else if (v.ends[type]) {
      rows.push({ key, status: v.ends[type].status, label: v.ends[type].label });
    }
  });
  return rows;
}

const REMOVE_KINDS = ['tralvex_release', 'unlink_top_level', 'unlink_nested', 'git_worktree_remove', 'cleanup_leftovers', 'git_branch_delete'];
const UPDATE_KINDS: Record<string, string> = {
  git_stash_push: 'git stash push',
  git_discard_dirty: 'git reset --hard + clean',
  git_pull: 'git pull',
  git_stash_pop: 'git stash pop',
  git_reset_hard: 'git reset --hard',
  git_fetch: 'git fetch',
};

export function removeRows(entry: TaskEntry): StepRowData[] {
  return eventRows(entry, {
    stepLabel: (kind) => (REMOVE_KINDS.includes(kind) ? t(`worktreeDialogs.remove.kinds.${kind}`) : kind),
    completedStep: (idx) => t('worktreeDialogs.remove.stepDone', { idx }),
    ends: {
      completed: { label: t('worktreeDialogs.remove.done'), status: 'ok' },
      failed: { label: t('worktreeDialogs.remove.failedRow'), status: 'fail' },
    },
  });
}

function gitRows(entry: TaskEntry, op: 'update' | 'sync'): StepRowData[] {
  const ends: Vocabulary['ends'] = {
    completed: { label: t(`worktreeDialogs.${op}.rowCompleted`), status: 'ok' },
    failed: { label: t(`worktreeDialogs.${op}.rowFailed`), status: 'fail' },
    stash_pop_conflict: { label: t('tasks.stashPopConflicted'), status: 'warn' },
  };
  if (op === 'sync') {
    ends.worktree_incomplete = { label: t('worktreeDialogs.sync.incompleteTitle'), status: 'warn' };
    ends.index_locked = { label: t('worktreeDialogs.sync.lockedTitle'), status: 'warn' };
  }
  return eventRows(entry, {
    started: (count) => t('worktreeDialogs.console.started', { count }),
    stepLabel: (kind, idx) => `#${idx} ${UPDATE_KINDS[kind] ?? kind}`,
    completedStep: (idx) => t('worktreeDialogs.console.stepOk', { idx }),
    ends,
  });
}

export const updateRows = (entry: TaskEntry) => gitRows(entry, 'update');
export const syncRows = (entry: TaskEntry) => gitRows(entry, 'sync');

// The phase a task dialog shows.
export type DialogPhase = 'idle' | 'queued' | 'running' | 'completed' | 'fatal_error';
export function dialogPhase(status: string, hasTask: boolean): DialogPhase {
  if (status === 'failed' || status === 'cancelled') return 'fatal_error';
  if (!hasTask) return 'idle';
  if (status === 'queued') return 'queued';
  if (status === 'running') return 'running';
  if (status === 'completed') return 'completed';
  return 'idle';
}
