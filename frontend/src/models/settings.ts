// The settings state (state.yaml as the application answers it) and the workspace read.
import type { WorktreeAppearance } from './appearance';

export interface RepoMode {
  id: string;
  name: string;
  repos?: string[];
  [k: string]: unknown;
}
export interface AppState {
  revision: number;
  locale?: string | null;
  tour_seen?: boolean;
  config_packs_migration_seen?: boolean;
  reveal_worktree_in_explorer?: boolean;
  repo_modes?: { active_id?: string | null; modes?: RepoMode[] } | null;
  [k: string]: unknown;
}

export interface RepoEntryView {
  name: string;
  path: string;
  collapsed?: boolean;
  worktree_order?: string[];
  worktree_appearance?: Record<string, WorktreeAppearance>;
  [k: string]: unknown;
}

export const repoEntries = (s: AppState | undefined): RepoEntryView[] => (Array.isArray(s?.repos) ? (s.repos as RepoEntryView[]) : []);
export const repoEntry = (s: AppState | undefined, repo: string): RepoEntryView | undefined => repoEntries(s).find((r) => r.name === repo);

export function editRepo(s: AppState, repo: string, edit: (r: RepoEntryView) => RepoEntryView): AppState {
  const list = repoEntries(s);
  const i = list.findIndex((r) => r.name === repo);
  if (i < 0) return s;
  const next = edit(list[i]);
  if (next === list[i]) return s;
  const repos = [...list];
  repos[i] = next;
  return { ...s, repos };
}

export interface RepoAppearance {
  [k: string]: unknown;
}
export interface WorkspaceRepo {
  name: string;
  path: string;
  appearance?: RepoAppearance | null;
}
export interface Workspace {
  work_root: string;
  first_run: boolean;
  repos: WorkspaceRepo[];
}
