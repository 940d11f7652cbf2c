import type { AppState, RepoMode } from '../models/settings';

interface RepoEntryLike {
  name: string;
  enabled?: boolean;
  [k: string]: unknown;
}

function repos(state: AppState): RepoEntryLike[] {
  return Array.isArray(state.repos) ? (state.repos as RepoEntryLike[]) : [];
}

function activeMode(state: AppState): RepoMode | undefined {
  const id = state.repo_modes?.active_id;
  return id ? state.repo_modes?.modes?.find((m) => m.id === id) : undefined;
}

// The repositories the sidebar shows: the active mode's that still exist, else the enabled ones.
export function visibleRepoNames(state: AppState): string[] {
  const all = repos(state);
  const mode = activeMode(state);
  if (mode) {
    const existing = new Set(all.map((r) => r.name));
    return (mode.repos ?? []).filter((n) => existing.has(n));
  }
  return all.filter((r) => r.enabled !== false).map((r) => r.name);
}

const sameSet = (a: string[], b: string[]) => a.length === b.length && a.every((x) => b.includes(x));

// Writes a sidebar reorder into the settings: into the active mode's list, or into the repository
// list where the visible repositories take the new order in the slots they hold.
export function reorderRepos(state: AppState, order: string[]): AppState {
  const visible = visibleRepoNames(state);
  if (!sameSet(visible, order)) return state;
  const mode = activeMode(state);
  if (mode) {
    const existing = new Set(repos(state).map((r) => r.name));
    const queue = [...order];
    const list = (mode.repos ?? []).map((n) => (existing.has(n) ? queue.shift()! : n));
    if (list.every((n, i) => n === mode.repos?.[i])) return state;
    const modes = state.repo_modes!.modes!.map((m) => (m.id === mode.id ? { ...m, repos: list } : m));
    return { ...state, repo_modes: { ...state.repo_modes, modes } };
  }
  const all = repos(state);
  const byName = new Map(all.map((r) => [r.name, r]));
  const queue = [...order];
  const next = all.map((r) => (visible.includes(r.name) ? byName.get(queue.shift()!)! : r));
  if (next.every((r, i) => r === all[i])) return state;
  return { ...state, repos: next };
}

export function removeFromActiveMode(state: AppState, name: string): AppState {
  const mode = activeMode(state);
  if (!mode || !(mode.repos ?? []).includes(name)) return state;
  const modes = state.repo_modes!.modes!.map((m) => (m.id === mode.id ? { ...m, repos: (m.repos ?? []).filter((n) => n !== name) } : m));
  return { ...state, repo_modes: { ...state.repo_modes, modes } };
}
