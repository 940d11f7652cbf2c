// Arguments and warning lines of the workflow removal and remove-repository dialogs.
import { obj, str } from '../payload';

export interface DirtyRepo {
  repo_name: string;
  dirty: { modified: number; staged: number; untracked: number } | null;
  created: boolean;
  branch: string | null;
  worktree_missing: boolean;
}

export function readDirtySummary(v: unknown): { repos: DirtyRepo[]; docs_files: number } {
  const o = obj(v);
  const repos = (Array.isArray(o.repos) ? o.repos : []).map((r) => {
    const e = obj(r);
    const d = e.dirty == null ? null : obj(e.dirty);
    return {
      repo_name: str(e.repo_name),
      dirty: d ? { modified: Number(d.modified) || 0, staged: Number(d.staged) || 0, untracked: Number(d.untracked) || 0 } : null,
      created: e.created === true,
      branch: typeof e.branch === 'string' && e.branch !== '' ? e.branch : null,
      worktree_missing: e.worktree_missing === true,
    };
  });
  return { repos, docs_files: Number(o.docs_files) || 0 };
}

export type DirtyLine = { kind: 'dirty'; repo: string; count: number } | { kind: 'unknown'; repo: string };

// A repository whose changes could not be read while its folder exists is never shown as clean.
export function dirtyLines(repos: readonly DirtyRepo[]): DirtyLine[] {
  return repos.flatMap((r): DirtyLine[] => {
    if (r.dirty === null) return r.worktree_missing ? [] : [{ kind: 'unknown', repo: r.repo_name }];
    const n = r.dirty.modified + r.dirty.staged + r.dirty.untracked;
    return n > 0 ? [{ kind: 'dirty', repo: r.repo_name, count: n }] : [];
  });
}

// Each created branch with its repository: a workflow's branches usually share one name.
export const createdBranches = (repos: readonly DirtyRepo[]): { repo: string; branch: string }[] =>
  repos.filter((r) => r.created && r.branch).map((r) => ({ repo: r.repo_name, branch: r.branch! }));

export interface RemoveArgs {
  slug: string;
  force: true;
  deleteBranches: boolean;
  deleteSessions: boolean;
  repoNames: string[];
  branchRepoPaths: string[];
  allBranches: boolean;
}

// `mainRepoPaths`: known in the remove variant (from the detail), absent when discarding from the list.
export function removeArgs(slug: string, repoNames: readonly string[], deleteBranches: boolean, deleteSessions: boolean, mainRepoPaths: readonly string[] | undefined): RemoveArgs {
  const known = mainRepoPaths !== undefined && mainRepoPaths.length > 0;
  return {
    slug,
    force: true,
    deleteBranches,
    deleteSessions,
    repoNames: [...repoNames],
    branchRepoPaths: deleteBranches && known ? [...mainRepoPaths!] : [],
    allBranches: deleteBranches && !known,
  };
}

export type BranchSwitch = { allowed: true; branch: string } | { allowed: false; reason: 'notCreated' | 'detached' };

export function removeRepoBranchSwitch(entry: { branch?: string | null; created?: boolean }): BranchSwitch {
  if (!entry.branch) return { allowed: false, reason: 'detached' };
  return entry.created === true ? { allowed: true, branch: entry.branch } : { allowed: false, reason: 'notCreated' };
}

export function removeRepoArgs(slug: string, repoName: string, deleteBranch: boolean, force: boolean, mainRepoPath: string | null | undefined) {
  return { slug, repoName, deleteBranch, force, branchRepoPaths: deleteBranch && mainRepoPath ? [mainRepoPath] : [] };
}
