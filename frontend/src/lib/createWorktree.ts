// Rules of the create-worktree wizard as plain functions: step validity, collisions, quick base
// chips, the remote-refresh bookkeeping, attempts, the plan, the preview and the console rows.
import { errorText, isErrorValue } from './errors';
import { folderNameIssue, folderNameMessage, t } from './i18n';
import { joinPath } from './paths';
import { obj, str, type Obj } from './payload';
import type { StepRowData, StepStatus } from './tasks/rows';
import type { TaskEvent } from '../models/task';
import type { BranchAction } from '../models/worktree';
import { asFetchFallback, fallbackDetail, plainLine, type BranchEntry } from './worktreeDialogs';

export type BranchMode = 'create_new' | 'use_existing';
export type WizardStep = 0 | 1 | 2 | 3;
export const STEP_COUNT = 4;

export interface WizardData {
  repo: string | null;
  mode: BranchMode;
  existing: string;
  base: string;
  newName: string;
  fetchFirst: boolean;
  alias: string;
  title: string;
  color: string | null;
  prUrl: string;
}

export function initialData(repo: string | null): WizardData {
  return { repo, mode: 'create_new', existing: '', base: '', newName: '', fetchFirst: true, alias: '', title: '', color: null, prUrl: '' };
}

export function isEdited(data: WizardData, initial: WizardData): boolean {
  return (Object.keys(initial) as (keyof WizardData)[]).some((k) => data[k] !== initial[k]);
}

export const stripOrigin = (name: string): string => (name.startsWith('origin/') ? name.slice(7) : name);

// Branch (lower-cased) to the alias of the worktree that has it checked out; the main worktree included.
export function checkedOutBranches(worktrees: readonly { branch: string | null; alias: string; path: string }[], excludePath?: string): Map<string, { branch: string; alias: string }> {
  const out = new Map<string, { branch: string; alias: string }>();
  for (const w of worktrees) {
    if (!w.branch || w.branch.startsWith('(')) continue;
    if (excludePath !== undefined && w.path === excludePath) continue;
    out.set(w.branch.toLowerCase(), { branch: w.branch, alias: w.alias });
  }
  return out;
}

// The known branch (in its stored case) that a new name collides with, ignoring case and "origin/".
export function collision(data: WizardData, branches: readonly BranchEntry[], checkedOut: ReadonlyMap<string, { branch: string }>): string | null {
  if (data.mode !== 'create_new') return null;
  const wanted = data.newName.trim().toLowerCase();
  if (wanted === '') return null;
  const listed = branches.find((b) => stripOrigin(b.name).toLowerCase() === wanted);
  if (listed) return listed.name;
  return checkedOut.get(wanted)?.branch ?? null;
}

// The alias of the worktree that already has the branch checked out, or null.
export function inUseBy(branch: string, checkedOut: ReadonlyMap<string, { alias: string }>): string | null {
  if (branch.trim() === '') return null;
  return checkedOut.get(stripOrigin(branch.trim()).toLowerCase())?.alias ?? null;
}

export type AliasIssue = { kind: 'empty' } | { kind: 'placeholder' } | { kind: 'folder'; message: string };
export function aliasIssue(alias: string): AliasIssue | null {
  const a = alias.trim();
  if (a === '') return { kind: 'empty' };
  if (a.includes('{}')) return { kind: 'placeholder' };
  const issue = folderNameIssue(a);
  return issue ? { kind: 'folder', message: folderNameMessage(issue) } : null;
}

export interface ValidityContext {
  empty: boolean;
  collision: string | null;
  existingInUse: string | null;
  // the destination folder is there already, or not yet known to be free
  destBlocked?: boolean;
}

export function stepValid(step: WizardStep, d: WizardData, ctx: ValidityContext): boolean {
  if (step === 0) return d.repo !== null;
  if (step === 1) {
    if (ctx.empty) return d.newName.trim() !== '' && ctx.collision === null;
    if (d.mode === 'create_new') return d.base.trim() !== '' && d.newName.trim() !== '' && ctx.collision === null;
    return d.existing.trim() !== '' && ctx.existingInUse === null;
  }
  return aliasIssue(d.alias) === null && !ctx.destBlocked && (d.mode !== 'create_new' || ctx.collision === null);
}

// Forwards only when every step from the current one up to the target is valid.
export function canJump(from: WizardStep, to: WizardStep, valid: (s: WizardStep) => boolean, blocked: boolean): boolean {
  if (blocked) return false;
  if (to <= from) return true;
  for (let s = from; s < to; s++) if (!valid(s as WizardStep)) return false;
  return true;
}

// ---- quick chips ----

export interface QuickChip {
  name: string;
  isDefault: boolean;
  enabled: boolean;
}

export function branchExists(name: string, branches: readonly BranchEntry[]): boolean {
  if (name.startsWith('origin/')) {
    const bare = stripOrigin(name);
    return branches.some((b) => (b.scope === 'remote' && b.name === name) || (b.scope === 'local_and_remote' && stripOrigin(b.name) === bare));
  }
  return branches.some((b) => stripOrigin(b.name) === name);
}

export function quickChips(
  head: string | null,
  builtins: readonly string[],
  hidden: readonly string[],
  own: readonly string[],
  branches: readonly BranchEntry[] | undefined,
): QuickChip[] {
  const seen = new Set<string>();
  const out: QuickChip[] = [];
  const hiddenSet = new Set(hidden);
  const add = (raw: string | null | undefined, isDefault: boolean) => {
    const name = (raw ?? '').trim();
    if (name === '') return;
    const key = stripOrigin(name);
    if (seen.has(key)) return;
    seen.add(key);
    out.push({ name, isDefault, enabled: branches === undefined || branchExists(name, branches) });
  };
  add(head, true);
  for (const b of builtins) if (!hiddenSet.has(b)) add(b, false);
  for (const f of own) add(f, false);
  return out;
}

// ---- remote-branch refresh bookkeeping ----

export const FRESH_MS = 300_000;

// Successful refresh times live as long as the window; a failed refresh is forgotten; a refresh
// already running is shared by every caller.
export function createRefreshTracker(run: (path: string) => Promise<unknown>, now: () => number = Date.now) {
  const lastOk = new Map<string, number>();
  const running = new Map<string, Promise<boolean>>();
  return {
    refresh(path: string): Promise<boolean> {
      const cur = running.get(path);
      if (cur) return cur;
      const p = run(path).then(
        () => {
          lastOk.set(path, now());
          return true;
        },
        () => {
          lastOk.delete(path);
          return false;
        },
      );
      const shared = p.finally(() => running.delete(path));
      running.set(path, shared);
      return shared;
    },
    running: (path: string): Promise<boolean> | undefined => running.get(path),
    isRunning: (path: string) => running.has(path),
    isFresh(path: string): boolean {
      const at = lastOk.get(path);
      return at !== undefined && now() - at < FRESH_MS;
    },
  };
}
export type RefreshTracker = ReturnType<typeof createRefreshTracker>;

// Each start takes a number; a newer start or a cancel voids the older ones.
export function createAttempts() {
  let current = 0;
  return {
    next: () => ++current,
    cancel: () => void ++current,
    isCurrent: (n: number) => n === current,
  };
}
export type Attempts = ReturnType<typeof createAttempts>;

// ---- plan ----

export type Divergence = 'reset_to_remote' | 'keep_local' | null;

export const repoFolder = (repoPath: string): string => {
  const parts = repoPath.replace(/[\\/]+$/, '').split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
};

export const worktreeRoot = (workRoot: string, repoPath: string): string => joinPath(joinPath(workRoot, 'worktrees'), repoFolder(repoPath));

export function branchAction(d: WizardData, empty: boolean): BranchAction {
  if (d.mode === 'use_existing' && !empty) return { mode: 'use_existing', branch: d.existing.trim() };
  return { mode: 'create_new', branch: d.newName.trim(), base: empty ? '' : d.base.trim() };
}

export function buildPlan(d: WizardData, repo: { name: string; path: string }, workRoot: string, empty: boolean, divergence: Divergence) {
  return {
    repo_path: repo.path,
    repo_name: repo.name,
    branch_action: branchAction(d, empty),
    fetch_first: false,
    worktree_root: worktreeRoot(workRoot, repo.path),
    worktree_alias: d.alias.trim(),
    work_root: workRoot,
    divergence_resolution: divergence,
  };
}

export function buildAppearance(d: WizardData): { title: string | null; color: string | null; pr_url: string | null } | null {
  const title = d.title.trim() || null;
  const pr = d.prUrl.trim() || null;
  if (!title && !d.color && !pr) return null;
  return { title, color: d.color, pr_url: pr };
}

// ---- preview ----

export function branchPreview(action: BranchAction): string {
  if (action.mode === 'use_existing') return t('createWorktree.preview.existing', { name: action.branch });
  if (action.base === '') return t('createWorktree.preview.orphan', { name: action.branch });
  return t('createWorktree.preview.fromBase', { name: action.branch, base: action.base });
}

export interface PreviewStep {
  number: string;
  title: string;
  detail: string;
}

export function previewSteps(action: BranchAction, alias: string, fetchFirst: boolean): PreviewStep[] {
  const steps: Omit<PreviewStep, 'number'>[] = [];
  if (fetchFirst) steps.push({ title: 'git fetch', detail: t('createWorktree.preview.fetchDetail') });
  const a = alias.trim();
  const command =
    action.mode === 'use_existing'
      ? `git worktree add ${a} ${action.branch}`
      : action.base === ''
        ? `git worktree add --orphan -b ${action.branch} ${a}`
        : `git worktree add -b ${action.branch} ${a} ${action.base}`;
  steps.push({ title: 'git worktree add', detail: command });
  return steps.map((s, i) => ({ ...s, number: String(i + 1).padStart(2, '0') }));
}

// ---- console ----

export function fallbackRow(raw: unknown): StepRowData | null {
  const fb = asFetchFallback(raw);
  if (!fb) return null;
  const label =
    fb.collided.length > 0
      ? t('worktreeDialogs.fallback.collidedTitle', { branches: fb.collided.map((b) => `origin/${b}`).join(', ') })
      : t('createWorktree.console.fallbackTargeted', { branch: fb.branch });
  return { key: 'fetch-fallback', status: 'warn', label, output: fallbackDetail(fb) };
}

export interface ConsoleState {
  rows: StepRowData[];
  current: number;
  total: number;
  failed: number;
}

// Hints of the catalog for the errors whose event carries one, by error code.
const HINT_KEYS: Record<string, string> = {
  dest_exists: 'createWorktree.console.hints.dest_exists',
  branch_already_exists: 'createWorktree.console.hints.branch_already_exists',
};

// `failure` is the failed task's error: the failing step then reads it, and its hint, in the
// interface's language instead of the English text the event carries.
export function consoleRows(events: readonly TaskEvent[], fetchFallback: unknown, failure: unknown = null): ConsoleState {
  const payloads = events.map((e) => obj(e.payload));
  const started = payloads.find((p) => p.type === 'started');
  const total = Math.max(1, Number(started?.step_count ?? 1) || 1);
  const expected = total >= 2 ? ['git fetch --all --prune', 'git worktree add'] : ['git worktree add'];
  const steps: StepRowData[] = Array.from({ length: total }, (_, i) => ({ key: `step-${i}`, status: 'pending' as StepStatus, label: expected[i] ?? `#${i}` }));
  let highest = -1;
  const logs = new Map<number, string[]>();
  for (const p of payloads) {
    const idx = Number(p.idx);
    if (!Number.isInteger(idx) || idx < 0) continue;
    while (steps.length <= idx) steps.push({ key: `step-${steps.length}`, status: 'pending', label: `#${steps.length}` });
    const row = steps[idx];
    if (p.type === 'step_started') {
      highest = Math.max(highest, idx);
      row.label = str(p.message) || row.label;
      row.sub = str(p.kind);
      row.status = 'running';
    } else if (p.type === 'step_log') {
      logs.set(idx, [...(logs.get(idx) ?? []), plainLine(str(p.line))]);
    } else if (p.type === 'step_completed') {
      row.status = 'ok';
    } else if (p.type === 'step_failed') {
      row.status = 'fail';
      row.sub = str(p.kind) || row.sub;
      const coded = isErrorValue(failure) ? failure : null;
      const error = coded ? errorText(coded) : str(p.error);
      const hint = coded ? HINT_KEYS[coded.code] : undefined;
      const suggestion = hint ? t(hint) : p.suggestion == null ? '' : str(p.suggestion);
      logs.set(idx, [...(logs.get(idx) ?? []), suggestion ? `${error}\n${suggestion}` : error]);
    }
  }
  for (const [idx, lines] of logs) steps[idx].output = lines.join('\n');
  const fb = fallbackRow(fetchFallback);
  const rows = fb ? [fb, ...steps] : steps;
  return { rows, current: highest + 1, total, failed: steps.filter((r) => r.status === 'fail').length };
}

// ---- the start ----

export interface StartDeps {
  attempt: number;
  attempts: Attempts;
  data: WizardData;
  repo: { name: string; path: string };
  empty: boolean;
  refresh: RefreshTracker;
  // Refetches the branch list and answers whether the new name now collides.
  refetchCollides: () => Promise<boolean>;
  preflight: (args: { repoPath: string; branchAction: BranchAction; fetchFirst: boolean }) => Promise<unknown>;
  keepFallback: (fb: unknown) => void;
  askStaleBase: (answer: { branch: string; ahead: number; behind: number }) => Promise<Divergence | undefined>;
  startTask: (divergence: Divergence) => Promise<unknown>;
  fail: (error: unknown) => void;
}

export type StartResult = 'void' | 'collided' | 'failed' | 'dismissed' | 'started';

// Pre-flight and start, every await checked against newer attempts.
export async function runStart(d: StartDeps): Promise<StartResult> {
  const live = () => d.attempts.isCurrent(d.attempt);
  const action = branchAction(d.data, d.empty);
  let fetchFirst = false;
  if (d.data.fetchFirst) {
    const pending = d.refresh.running(d.repo.path);
    if (pending) await pending;
    if (!live()) return 'void';
    if (d.refresh.isFresh(d.repo.path)) {
      const collides = await d.refetchCollides();
      if (!live()) return 'void';
      if (action.mode === 'create_new' && collides) return 'collided';
    } else {
      fetchFirst = true;
    }
  }
  let answer: Obj;
  try {
    answer = obj(await d.preflight({ repoPath: d.repo.path, branchAction: action, fetchFirst }));
  } catch (error) {
    if (!live()) return 'void';
    d.fail(error);
    return 'failed';
  }
  if (!live()) return 'void';
  d.keepFallback(answer.fetch_fallback ?? null);
  let divergence: Divergence = null;
  if (answer.kind === 'needs_decision') {
    const choice = await d.askStaleBase({ branch: str(answer.branch), ahead: Number(answer.ahead ?? 0), behind: Number(answer.behind ?? 0) });
    if (!live()) return 'void';
    if (choice === undefined) return 'dismissed';
    divergence = choice;
  }
  try {
    await d.startTask(divergence);
  } catch (error) {
    if (live()) d.fail(error);
    return 'failed';
  }
  return 'started';
}
