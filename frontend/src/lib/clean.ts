// The rules of the clean-space dialogs, apart from their components: categories, the selection,
// the cleaning rules of a repository, the repository dialog's totals and the console rows.
import { errorText } from './errors';
import { formatBytes, t } from './i18n';
import { groupState, type TriState } from './worktreeDialogs';
import { editRepo, repoEntry, type AppState } from '../models/settings';
import type { StepRowData } from './tasks/rows';
import type { TaskEntry } from './tasks/store';

export interface CleanCandidate {
  rel: string;
  is_dir: boolean;
  known_build: boolean;
  local_exclude: boolean;
  bytes: number;
}

export interface CleanRules {
  always_delete: string[];
  never_touch: string[];
}

export interface RepoCleanWorktree {
  path: string;
  alias: string;
  is_main: boolean;
  rels: string[];
  bytes: number;
  failed: boolean;
}

export type CleanCategory = 'dependencies' | 'builds' | 'ide' | 'review' | 'local';
export const CATEGORY_ORDER: readonly CleanCategory[] = ['dependencies', 'builds', 'ide', 'review', 'local'];

export type CleanPhase = 'idle' | 'queued' | 'running' | 'completed' | 'cancelled' | 'failed';

export function cleanPhase(status: string, hasTask: boolean): CleanPhase {
  if (status === 'failed') return 'failed';
  if (!hasTask) return 'idle';
  if (status === 'queued' || status === 'running' || status === 'completed' || status === 'cancelled') return status;
  return 'idle';
}

const EMPTY_RULES: CleanRules = { always_delete: [], never_touch: [] };

function textList(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}

export function rulesOf(state: AppState | undefined, repo: string): CleanRules {
  const raw = repoEntry(state, repo)?.clean_rules as Partial<Record<keyof CleanRules, unknown>> | undefined;
  if (!raw) return EMPTY_RULES;
  return { always_delete: textList(raw.always_delete), never_touch: textList(raw.never_touch) };
}

function lastSegment(rel: string): string {
  const parts = rel.split(/[\\/]/).filter((p) => p !== '');
  return (parts[parts.length - 1] ?? '').toLowerCase();
}

export function categoryOf(c: CleanCandidate): CleanCategory {
  if (c.local_exclude) return 'local';
  if (!c.known_build) return 'review';
  const name = lastSegment(c.rel);
  if (name === 'node_modules' || name === 'packages') return 'dependencies';
  if (name === '.vite' || name === '.vs') return 'ide';
  if ((name.length > 5 && name.endsWith('.user')) || (name.length > 4 && name.endsWith('.suo'))) return 'ide';
  return 'builds';
}

export function groupByCategory(candidates: readonly CleanCandidate[]): [CleanCategory, CleanCandidate[]][] {
  const groups = new Map<CleanCategory, CleanCandidate[]>();
  for (const c of candidates) {
    const cat = categoryOf(c);
    const list = groups.get(cat);
    if (list) list.push(c);
    else groups.set(cat, [c]);
  }
  return CATEGORY_ORDER.filter((cat) => groups.has(cat)).map((cat) => [cat, groups.get(cat)!]);
}

const kept = (rules: CleanRules, rel: string) => rules.never_touch.includes(rel);

export function initialSelection(candidates: readonly CleanCandidate[], rules: CleanRules): Set<string> {
  return new Set(
    candidates
      .filter((c) => !c.local_exclude && (c.known_build || rules.always_delete.includes(c.rel)) && !kept(rules, c.rel))
      .map((c) => c.rel),
  );
}

// What "Seleccionar todo" acts on: neither kept by a rule nor locally excluded.
export function selectAllPaths(candidates: readonly CleanCandidate[], rules: CleanRules): string[] {
  return candidates.filter((c) => !c.local_exclude && !kept(rules, c.rel)).map((c) => c.rel);
}

// What a category's box acts on: its candidates outside `never_touch`.
export function categoryPaths(list: readonly CleanCandidate[], rules: CleanRules): string[] {
  return list.filter((c) => !kept(rules, c.rel)).map((c) => c.rel);
}

export function boxState(selected: ReadonlySet<string>, paths: readonly string[]): TriState {
  return paths.length === 0 ? 'none' : groupState(selected, paths);
}

export function setPaths(selected: ReadonlySet<string>, paths: readonly string[], on: boolean): Set<string> {
  const next = new Set(selected);
  for (const p of paths) {
    if (on) next.add(p);
    else next.delete(p);
  }
  return next;
}

// The checked candidates, in estimate order, leaving out what a rule keeps.
export function selectedCandidates(candidates: readonly CleanCandidate[], selected: ReadonlySet<string>, rules: CleanRules): CleanCandidate[] {
  return candidates.filter((c) => selected.has(c.rel) && !kept(rules, c.rel));
}

export function selectionSummary(candidates: readonly CleanCandidate[], selected: ReadonlySet<string>, rules: CleanRules) {
  const chosen = selectedCandidates(candidates, selected, rules);
  return {
    count: chosen.length,
    total: candidates.length,
    bytes: chosen.reduce((n, c) => n + c.bytes, 0),
    local: chosen.filter((c) => c.local_exclude),
  };
}

// A category goes to the recycle bin when none of it is a known build outside the local rules.
export function goesToTrash(list: readonly CleanCandidate[]): boolean {
  return list.length > 0 && list.every((c) => !c.known_build || c.local_exclude);
}

export type RowChip = 'unrecognised' | 'local' | 'ruleDelete' | 'ruleKeep' | null;

export function rowChip(c: CleanCandidate, rules: CleanRules): RowChip {
  const cat = categoryOf(c);
  if (kept(rules, c.rel)) return 'ruleKeep';
  if (cat !== 'local' && rules.always_delete.includes(c.rel)) return 'ruleDelete';
  if (cat === 'review') return 'unrecognised';
  if (cat === 'local') return 'local';
  return null;
}

export type RuleList = keyof CleanRules;

export function rowRuleActions(c: CleanCandidate): RuleList[] {
  const cat = categoryOf(c);
  if (cat === 'review') return ['always_delete', 'never_touch'];
  if (cat === 'local') return ['never_touch'];
  return [];
}

// Pressing a rule again removes it; setting one takes the path out of the other list first.
export function toggleRule(rules: CleanRules, rel: string, list: RuleList): CleanRules {
  const other: RuleList = list === 'always_delete' ? 'never_touch' : 'always_delete';
  if (rules[list].includes(rel)) return { ...rules, [list]: rules[list].filter((p) => p !== rel) };
  return { ...rules, [other]: rules[other].filter((p) => p !== rel), [list]: [...rules[list], rel] } as CleanRules;
}

// The settings edit of one rule change: only that repository's `clean_rules`, onto the state given.
export function withRuleToggled(state: AppState, repo: string, rel: string, list: RuleList): AppState {
  return editRepo(state, repo, (r) => ({ ...r, clean_rules: toggleRule(rulesOf(state, repo), rel, list) }));
}

// The repository dialog.
export function repoNothingToClean(worktrees: readonly RepoCleanWorktree[]): boolean {
  return worktrees.every((w) => w.rels.length === 0 && !w.failed);
}

export function repoSelection(worktrees: readonly RepoCleanWorktree[], checked: ReadonlySet<string>) {
  const chosen = worktrees.filter((w) => checked.has(w.path));
  return { count: chosen.length, total: worktrees.length, bytes: chosen.reduce((n, w) => n + w.bytes, 0), paths: chosen.map((w) => w.path) };
}

// Texts of a finished clean.
export function freedText(freed: number, recycled: number, bytesRecycled: number): string {
  const head = t('cleanDialogs.freed', { freed: formatBytes(freed) });
  return recycled > 0 ? `${head}; ${t('cleanDialogs.recycled', { count: recycled, bytes: formatBytes(bytesRecycled) })}` : head;
}

type Obj = Record<string, unknown>;
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === 'string' ? v : '');

export function worktreeOutcome(outcome: unknown) {
  const o = (outcome ?? {}) as Obj;
  return { bytesFreed: num(o.bytes_freed), recycled: num(o.recycled), bytesRecycled: num(o.bytes_recycled) };
}

function eventLine(p: unknown): string {
  if (typeof p === 'string') return p;
  const o = p as Obj | null;
  return o && typeof o.line === 'string' ? o.line : JSON.stringify(p);
}

// One row for the worktree clean: its text lines as output, the result (or the failure) once it ended.
export function cleanWorktreeRows(entry: TaskEntry): StepRowData[] {
  const { status, outcome } = entry.snapshot;
  const output = entry.events.map((e) => eventLine(e.payload)).join('\n');
  let row: StepRowData = { key: 'clean', status: 'running', label: t('cleanDialogs.cleaning'), output };
  if (status === 'completed') {
    const o = worktreeOutcome(outcome);
    row = { ...row, status: 'ok', label: freedText(o.bytesFreed, o.recycled, o.bytesRecycled) };
  } else if (status === 'cancelled') row = { ...row, status: 'warn', label: t('cleanDialogs.cancelledRow') };
  else if (status === 'failed') row = { ...row, status: 'fail', label: entry.snapshot.error ? errorText(entry.snapshot.error) : row.label };
  return [row];
}

// One row per worktree of the repository clean, then the total.
export function cleanRepoRows(entry: TaskEntry): StepRowData[] {
  const rows: StepRowData[] = [];
  const byPath = new Map<string, StepRowData>();
  const lines = new Map<string, string[]>();
  const extra = new Map<string, string[]>();
  let total: StepRowData | null = null;
  const rowOf = (path: string, alias = ''): StepRowData => {
    let row = byPath.get(path);
    if (!row) {
      row = { key: `wt-${path}`, status: 'running', label: alias || path, meta: path };
      byPath.set(path, row);
      rows.push(row);
    }
    return row;
  };
  for (const ev of entry.events) {
    const p = (ev.payload ?? {}) as Obj;
    const path = str(p.path);
    switch (p.type) {
      case 'worktree_started':
        rowOf(path, str(p.alias)).label = str(p.alias) || path;
        break;
      case 'worktree_log':
        rowOf(path);
        lines.set(path, [...(lines.get(path) ?? []), str(p.line)]);
        break;
      case 'worktree_completed': {
        const row = rowOf(path);
        const skipped = num(p.skipped);
        row.status = skipped > 0 ? 'warn' : 'ok';
        const out = [t('cleanDialogs.repo.removed', { files: num(p.files), dirs: num(p.dirs), freed: formatBytes(num(p.bytes_freed)) })];
        if (num(p.recycled) > 0) out.push(t('cleanDialogs.repo.movedToTrash', { count: num(p.recycled), bytes: formatBytes(num(p.bytes_recycled)) }));
        if (skipped > 0) out.push(t('cleanDialogs.repo.skipped', { count: skipped }));
        extra.set(path, out);
        break;
      }
      case 'worktree_failed': {
        const row = rowOf(path);
        row.status = 'fail';
        extra.set(path, [str(p.error)]);
        break;
      }
      case 'completed': {
        const freed = formatBytes(num(p.total_bytes_freed));
        const recycled = num(p.total_bytes_recycled);
        total = {
          key: 'total',
          status: num(p.failed_worktrees) > 0 ? 'warn' : 'ok',
          label: recycled > 0 ? t('cleanDialogs.repo.totalWithTrash', { freed, recycled: formatBytes(recycled) }) : t('cleanDialogs.repo.total', { freed }),
        };
        break;
      }
      default:
        break;
    }
  }
  const ended = entry.snapshot.status;
  const over = ended === 'completed' || ended === 'cancelled' || ended === 'failed';
  for (const [path, row] of byPath) {
    const out = [...(lines.get(path) ?? []), ...(extra.get(path) ?? [])];
    if (out.length) row.output = out.join('\n');
    // a worktree the run never finished (cancelled or failed task) stops spinning
    if (over && row.status === 'running') row.status = 'skip';
  }
  if (rows.length === 0 && !total && (ended === 'queued' || ended === 'running')) rows.push({ key: 'cleaning', status: 'running', label: t('cleanDialogs.cleaning') });
  if (total) rows.push(total);
  if (ended === 'cancelled') rows.push({ key: 'cancelled', status: 'warn', label: t('cleanDialogs.cancelled') });
  return rows;
}

// The recycled entries of a repository clean, summed over its finished worktrees.
export function repoRecycledCount(entry: TaskEntry | undefined): number {
  if (!entry) return 0;
  return entry.events.reduce((n, ev) => {
    const p = (ev.payload ?? {}) as Obj;
    return p.type === 'worktree_completed' ? n + num(p.recycled) : n;
  }, 0);
}
