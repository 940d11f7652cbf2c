// Rules of the add-repository dialog: which repositories it offers, when the new branch is taken,
// when it can start and the plan it sends.
import { normalizePathKey } from '../paths';
import { stripOrigin, type RepoPlan, type Resolution, type WorktreeLike } from './wizard';

export interface AddRepoForm {
  repo: string;
  reuse: boolean;
  reusePath: string;
  base: string;
  // null until edited: "wf/" and the slug
  branch: string | null;
  fetchFirst: boolean;
}

// Choosing a repository starts the form over, with the repository's head branch as base.
export const freshForm = (repo: string, head: string | null): AddRepoForm => ({ repo, reuse: false, reusePath: '', base: head ?? '', branch: null, fetchFirst: true });

export const formBranch = (f: AddRepoForm, slug: string): string => (f.branch === null ? `wf/${slug}` : f.branch).trim();

// The registered repositories not yet in the workflow (names compared without case).
export function addableRepos<R extends { name: string }>(repos: readonly R[], inWorkflow: readonly string[]): R[] {
  const taken = new Set(inWorkflow.map((n) => n.toLowerCase()));
  return repos.filter((r) => !taken.has(r.name.toLowerCase()));
}

// Unlike the creation wizard, case counts here: only an exact name is taken.
export function addRepoBranchTaken(branch: string, branches: readonly { name: string }[], worktrees: readonly { branch: string | null }[]): boolean {
  const name = branch.trim();
  if (name === '') return false;
  return branches.some((b) => stripOrigin(b.name) === name) || worktrees.some((w) => w.branch === name);
}

export interface AddRepoFacts {
  empty: boolean;
  taken: boolean;
}

export function canConfirmAddRepo(f: AddRepoForm | null, slug: string, facts: AddRepoFacts): boolean {
  if (!f || f.repo === '') return false;
  if (f.reuse) return f.reusePath !== '';
  return (facts.empty || f.base.trim() !== '') && formBranch(f, slug) !== '' && !facts.taken;
}

// The plan of the task; `fetch_first` is false because the base check already fetched.
export function addRepoPlan(f: AddRepoForm, repoPath: string, slug: string, worktrees: readonly WorktreeLike[], empty: boolean, resolution: Resolution | null = null): RepoPlan | null {
  if (f.reuse) {
    const key = normalizePathKey(f.reusePath);
    const wt = worktrees.find((w) => normalizePathKey(w.path) === key);
    if (!wt || !wt.branch) return null;
    return { repo_name: f.repo, main_repo_path: repoPath, dir: null, mode: { mode: 'move_existing', current_path: wt.path, branch: wt.branch } };
  }
  return {
    repo_name: f.repo,
    main_repo_path: repoPath,
    dir: null,
    mode: {
      mode: 'create',
      branch_action: { mode: 'create_new', branch: formBranch(f, slug), base: empty ? '' : f.base.trim() },
      fetch_first: false,
      divergence_resolution: resolution,
    },
  };
}
