// Changes to the repository list: the settings edits, mirrored at once into the cached workspace.
import type { QueryClient } from '@tanstack/react-query';
import { repoKeys } from '../../api/repos';
import { worktreeKeys } from '../../api/worktrees';
import { appStateQuery, settingsKeys } from '../../api/settings';
import { editRepo, type AppState, type Workspace } from '../../models/settings';
import { navStore } from '../../lib/navigation';
import type { RepoAppearance } from '../../lib/repoGlyph';
import { updateSettingsState } from '../../lib/settings';

type Entry = { name: string; [k: string]: unknown };
const entries = (s: AppState): Entry[] => (Array.isArray(s.repos) ? (s.repos as Entry[]) : []);

function mirror(client: QueryClient, edit: (w: Workspace) => Workspace) {
  const w = client.getQueryData<Workspace>(settingsKeys.workspace());
  if (w) client.setQueryData<Workspace>(settingsKeys.workspace(), edit(w));
}

export const withRepoAppearance = (s: AppState, repo: string, appearance: RepoAppearance): AppState =>
  editRepo(s, repo, (r) => ({ ...r, appearance }));

export async function saveRepoAppearance(client: QueryClient, repo: string, appearance: RepoAppearance): Promise<void> {
  mirror(client, (w) => ({ ...w, repos: w.repos.map((r) => (r.name === repo ? { ...r, appearance: { ...appearance } } : r)) }));
  await updateSettingsState((s) => withRepoAppearance(s, repo, appearance), client);
  void client.invalidateQueries({ queryKey: settingsKeys.workspace() });
}

// The entry and the repository's place in every mode go; nothing on disk is touched.
export function withoutRepo(s: AppState, repo: string): AppState {
  const list = entries(s);
  if (!list.some((r) => r.name === repo)) return s;
  const modes = s.repo_modes?.modes;
  return {
    ...s,
    repos: list.filter((r) => r.name !== repo),
    repo_modes: s.repo_modes && modes ? { ...s.repo_modes, modes: modes.map((m) => (m.repos?.includes(repo) ? { ...m, repos: m.repos.filter((x) => x !== repo) } : m)) } : s.repo_modes,
  };
}

// Answers whether the settings no longer hold the repository once the save has finished.
export async function removeRepo(client: QueryClient, repo: string, path: string): Promise<boolean> {
  mirror(client, (w) => ({ ...w, repos: w.repos.filter((r) => r.name !== repo) }));
  client.removeQueries({ queryKey: worktreeKeys.repo(repo) });
  client.removeQueries({ queryKey: repoKeys.branches(path) });
  await updateSettingsState((s) => withoutRepo(s, repo), client);
  void client.invalidateQueries({ queryKey: settingsKeys.workspace() });
  try {
    const fresh = await client.fetchQuery({ ...appStateQuery(), staleTime: 0 });
    return !entries(fresh).some((r) => r.name === repo);
  } catch {
    return false;
  }
}

// After a rename the repository's view follows the new name and a detail of the old one closes.
export function followRename(client: QueryClient, oldName: string, newName: string, newPath: string): void {
  navStore.set((s) => {
    const onRepo = s.view.kind === 'repo' && s.view.repo === oldName;
    const detailGone = s.detail?.worktree.repo_name === oldName;
    if (!onRepo && !detailGone) return s;
    return { ...s, view: onRepo ? { kind: 'repo', repo: newName } : s.view, detail: detailGone ? null : s.detail, remountKey: s.remountKey + 1 };
  });
  mirror(client, (w) => ({ ...w, repos: w.repos.map((r) => (r.name === oldName ? { ...r, name: newName, path: newPath } : r)) }));
}
