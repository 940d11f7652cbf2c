// Rules of the workflow creation wizard: its state, step validity, the reuse filter, the
// branch-taken check, the plan, and the base check with its queue of divergence questions.
import { normalizePathKey } from '../paths';
import { obj, str, strs } from '../payload';
import type { SuggestedRepo, WorkflowType } from '../../models/workflow';
import { fullSlugIssue, deriveSlug, NAME_MAX } from './slug';

export const STEPS = ['type', 'name', 'repos', 'branches', 'summary'] as const;
export type StepId = (typeof STEPS)[number];

export interface RepoChoice {
  enabled: boolean;
  reuse: boolean;
  reusePath: string;
}

export interface BranchChoice {
  base: string | null;
  // null: "wf/" and the slug
  branch: string | null;
}

export interface WizardState {
  typeId: string | null;
  name: string;
  slug: string;
  slugTouched: boolean;
  fetchFirst: boolean;
  repos: Record<string, RepoChoice>;
  branches: Record<string, BranchChoice>;
}

export const initialWizard = (): WizardState => ({ typeId: null, name: '', slug: '', slugTouched: false, fetchFirst: true, repos: {}, branches: {} });

// A different type rebuilds the repositories and branches; name and slug stay.
export function pickType(s: WizardState, type: WorkflowType): WizardState {
  if (s.typeId === type.id) return s;
  const repos: Record<string, RepoChoice> = {};
  const branches: Record<string, BranchChoice> = {};
  for (const r of type.suggested_repos) {
    repos[r.name] = { enabled: true, reuse: false, reusePath: '' };
    branches[r.name] = { base: r.default_base ?? null, branch: null };
  }
  return { ...s, typeId: type.id, repos, branches };
}

export function setName(s: WizardState, name: string): WizardState {
  const cut = name.slice(0, NAME_MAX);
  return { ...s, name: cut, slug: s.slugTouched ? s.slug : deriveSlug(cut) };
}

export const setSlug = (s: WizardState, slug: string): WizardState => ({ ...s, slug, slugTouched: true });

export const displayName = (r: SuggestedRepo): string => r.resolved_name ?? r.name;
export const isResolved = (r: SuggestedRepo): boolean => Boolean(r.resolved_name && r.resolved_path);
export const stripOrigin = (name: string): string => (name.startsWith('origin/') ? name.slice(7) : name);

export function effectiveBranch(choice: BranchChoice | undefined, slug: string): string {
  const typed = choice?.branch?.trim() ?? '';
  return typed !== '' ? typed : `wf/${slug}`;
}

export interface WorktreeLike {
  alias: string;
  path: string;
  branch: string | null;
  is_main: boolean;
}

// Worktrees that can move into a new workflow: not the main one, on a branch, and not inside a
// workflow folder already (whole path components compared).
export function reusableWorktrees<W extends WorktreeLike>(worktrees: readonly W[], workflowFolders: readonly string[]): W[] {
  const folders = workflowFolders.filter((f) => f !== '').map(normalizePathKey);
  return worktrees.filter((w) => {
    if (w.is_main || !w.branch || w.branch.startsWith('(')) return false;
    const key = normalizePathKey(w.path);
    return !folders.some((f) => key === f || key.startsWith(f + '/'));
  });
}

export function branchTaken(branch: string, branches: readonly { name: string }[], worktrees: readonly { branch: string | null }[]): boolean {
  const name = branch.trim().toLowerCase();
  if (name === '') return false;
  if (branches.some((b) => stripOrigin(b.name).toLowerCase() === name)) return true;
  return worktrees.some((w) => typeof w.branch === 'string' && !w.branch.startsWith('(') && w.branch.toLowerCase() === name);
}

// What the wizard knows of each enabled repository's registered clone, by suggested name.
export interface RepoFacts {
  empty: boolean;
  taken: boolean;
  worktrees: readonly WorktreeLike[];
}

export interface ValidityContext {
  type: WorkflowType | undefined;
  existingSlugs: readonly string[];
  invalidDirs: readonly string[];
  facts: (suggestedName: string) => RepoFacts | undefined;
}

export const enabledRepos = (s: WizardState, type: WorkflowType | undefined): SuggestedRepo[] =>
  (type?.suggested_repos ?? []).filter((r) => s.repos[r.name]?.enabled);

export function stepValid(step: StepId, s: WizardState, ctx: ValidityContext): boolean {
  switch (step) {
    case 'type':
      return s.typeId !== null && ctx.type !== undefined;
    case 'name': {
      const n = s.name.trim().length;
      return n >= 1 && n <= NAME_MAX && fullSlugIssue(s.slug, ctx.existingSlugs, ctx.invalidDirs) === null;
    }
    case 'repos':
      return enabledRepos(s, ctx.type).every((r) => isResolved(r) && (!s.repos[r.name].reuse || s.repos[r.name].reusePath !== ''));
    case 'branches':
      return enabledRepos(s, ctx.type).every((r) => {
        if (s.repos[r.name].reuse) return true;
        const f = ctx.facts(r.name);
        if (!f || f.taken) return false;
        if (effectiveBranch(s.branches[r.name], s.slug) === '') return false;
        return f.empty || (s.branches[r.name]?.base?.trim() ?? '') !== '';
      });
    case 'summary':
      return true;
  }
}

// Forward only when every step before the target is valid.
export function canJump(to: number, valid: (i: number) => boolean): boolean {
  for (let i = 0; i < to; i++) if (!valid(i)) return false;
  return true;
}

export type Resolution = 'reset_to_remote' | 'keep_local';

export type RepoMode =
  | { mode: 'move_existing'; current_path: string; branch: string }
  | {
      mode: 'create';
      branch_action: { mode: 'create_new'; branch: string; base: string };
      fetch_first: boolean;
      divergence_resolution: Resolution | null;
    };

export interface RepoPlan {
  repo_name: string;
  main_repo_path: string;
  dir: null;
  mode: RepoMode;
}

export interface CreatePlan {
  name: string;
  slug: string;
  type_id: string;
  type_name: string;
  context: string;
  workflows_root: string;
  work_root: string;
  repos: RepoPlan[];
}

// Null when the type, the roots or a chosen worktree are missing. `fetch_first` is always false:
// the base check already fetched when the user asked for it.
export function buildPlan(
  s: WizardState,
  type: WorkflowType | undefined,
  workflowsRoot: string | undefined,
  workRoot: string | undefined,
  facts: (suggestedName: string) => RepoFacts | undefined,
  resolutions: Readonly<Record<string, Resolution>> = {},
): CreatePlan | null {
  if (!type || type.id !== s.typeId || !workflowsRoot || !workRoot) return null;
  const repos: RepoPlan[] = [];
  for (const r of type.suggested_repos) {
    const choice = s.repos[r.name];
    if (!choice?.enabled || !isResolved(r)) continue;
    const name = r.resolved_name!;
    let mode: RepoMode;
    if (choice.reuse) {
      const key = normalizePathKey(choice.reusePath);
      const wt = facts(r.name)?.worktrees.find((w) => normalizePathKey(w.path) === key);
      if (!wt || !wt.branch) return null;
      mode = { mode: 'move_existing', current_path: wt.path, branch: wt.branch };
    } else {
      const empty = facts(r.name)?.empty ?? false;
      const base = empty ? '' : (s.branches[r.name]?.base ?? '').trim();
      mode = {
        mode: 'create',
        branch_action: { mode: 'create_new', branch: effectiveBranch(s.branches[r.name], s.slug), base },
        fetch_first: false,
        divergence_resolution: resolutions[name] ?? null,
      };
    }
    repos.push({ repo_name: name, main_repo_path: r.resolved_path!, dir: null, mode });
  }
  return { name: s.name.trim(), slug: s.slug, type_id: type.id, type_name: type.name, context: type.context, workflows_root: workflowsRoot, work_root: workRoot, repos };
}

export interface Divergence {
  repo: string;
  branch: string;
  ahead: number;
  behind: number;
}

export interface BaseReports {
  fallbacks: { repo: string; fallback: unknown }[];
  twins: { repo: string; branch: string; twins: string[] }[];
}

export interface BaseCheckDeps {
  preflight: (args: { repoPath: string; branchAction: { mode: 'create_new'; branch: string; base: string }; fetchFirst: boolean }) => Promise<unknown>;
  report: (r: BaseReports) => void;
  // undefined: the question was dismissed
  ask: (d: Divergence) => Promise<Resolution | undefined>;
  start: (resolutions: Record<string, Resolution>) => Promise<unknown>;
  fail: (error: unknown) => void;
}

export type BaseCheckResult = 'failed' | 'dismissed' | 'started';

// Checks every new branch's base in plan order, asks the divergence questions one after another,
// then starts the task with the answers.
export async function runBaseCheck(plan: Pick<CreatePlan, 'repos'>, fetchFirst: boolean, d: BaseCheckDeps): Promise<BaseCheckResult> {
  const reports: BaseReports = { fallbacks: [], twins: [] };
  const queue: Divergence[] = [];
  for (const r of plan.repos) {
    if (r.mode.mode !== 'create') continue;
    let answer;
    try {
      answer = obj(await d.preflight({ repoPath: r.main_repo_path, branchAction: r.mode.branch_action, fetchFirst }));
    } catch (error) {
      d.report(reports);
      d.fail(error);
      return 'failed';
    }
    if (answer.fetch_fallback != null) reports.fallbacks.push({ repo: r.repo_name, fallback: answer.fetch_fallback });
    const twins = strs(answer.case_twins);
    if (twins.length > 0) reports.twins.push({ repo: r.repo_name, branch: stripOrigin(r.mode.branch_action.base), twins });
    if (answer.kind === 'needs_decision') queue.push({ repo: r.repo_name, branch: str(answer.branch), ahead: Number(answer.ahead ?? 0), behind: Number(answer.behind ?? 0) });
  }
  d.report(reports);
  const resolutions: Record<string, Resolution> = {};
  for (const q of queue) {
    const choice = await d.ask(q);
    if (choice === undefined) return 'dismissed';
    resolutions[q.repo] = choice;
  }
  try {
    await d.start(resolutions);
  } catch (error) {
    d.fail(error);
    return 'failed';
  }
  return 'started';
}
