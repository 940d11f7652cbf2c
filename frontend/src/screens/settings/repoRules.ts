// Edits of the repository list and the sidebar modes inside the settings draft.
import type { ScannedRepo } from '../../models/repo';
import { folderNameIssue, type FolderNameIssue } from '../../lib/i18n';
import type { AppState, RepoMode } from '../../models/settings';
import type { RepoAppearance } from '../../lib/repoGlyph';

export const SELF_REPO = 'korvane-manager';
export const MAX_TEMPLATES = 5;

export interface AliasTemplate {
  pattern: string;
  default_color?: string | null;
}
export interface RepoEntry {
  name: string;
  path: string;
  enabled?: boolean;
  appearance?: Partial<RepoAppearance> | null;
  base_branch_favorites?: string[];
  hidden_builtin_favorites?: string[];
  custom_excludes?: string[];
  hidden_builtin_excludes?: string[];
  worktree_alias_templates?: AliasTemplate[];
  [k: string]: unknown;
}

export const reposOf = (s: AppState): RepoEntry[] => (Array.isArray(s.repos) ? (s.repos as RepoEntry[]) : []);
export const modesOf = (s: AppState): RepoMode[] => s.repo_modes?.modes ?? [];

const withRepos = (s: AppState, repos: RepoEntry[]): AppState => ({ ...s, repos });
const withModes = (s: AppState, modes: RepoMode[], activeId = s.repo_modes?.active_id ?? null): AppState => ({
  ...s,
  repo_modes: { ...s.repo_modes, modes, active_id: activeId },
});

// Paths compare in Windows form: backslashes, no trailing one, lower case.
export function scanPathKey(path: string): string {
  return path.replace(/\//g, '\\').replace(/\\+$/, '').toLowerCase();
}

// Scanned folders registered neither by name (any letter case) nor by path.
export function unregisteredScans(scans: ScannedRepo[], repos: RepoEntry[]): ScannedRepo[] {
  const names = new Set(repos.map((r) => r.name.toLowerCase()));
  const paths = new Set(repos.map((r) => scanPathKey(r.path)));
  return scans.filter((s) => !names.has(s.name.toLowerCase()) && !paths.has(scanPathKey(s.path)));
}

export function newRepoEntry(name: string, path: string): RepoEntry {
  return {
    name,
    path,
    enabled: true,
    appearance: { letters: null, color: null, text_color: null, fill: null },
    previous_paths: [],
    base_branch_favorites: [],
    worktree_alias_templates: [],
    worktree_order: [],
    worktree_appearance: {},
    commands: [],
    hidden_builtins: [],
    hidden_builtin_favorites: [],
    custom_excludes: [],
    hidden_builtin_excludes: [],
    collapsed: false,
    clean_rules: { always_delete: [], never_touch: [] },
  };
}

export function addScanned(s: AppState, scan: ScannedRepo): AppState {
  const repos = reposOf(s);
  if (repos.some((r) => r.name.toLowerCase() === scan.name.toLowerCase())) return s;
  return withRepos(s, [...repos, newRepoEntry(scan.name, scan.path)]);
}

export function updateRepo(s: AppState, name: string, edit: (r: RepoEntry) => RepoEntry): AppState {
  return withRepos(
    s,
    reposOf(s).map((r) => (r.name === name ? edit(r) : r)),
  );
}

// Dropping a repository also takes it out of every mode.
export function removeRepo(s: AppState, name: string): AppState {
  if (name === SELF_REPO) return s;
  const next = withRepos(
    s,
    reposOf(s).filter((r) => r.name !== name),
  );
  if (!s.repo_modes) return next;
  return withModes(
    next,
    modesOf(s).map((m) => ({ ...m, repos: (m.repos ?? []).filter((n) => n !== name) })),
  );
}

export function moveItem<T>(list: T[], from: number, to: number): T[] {
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return list;
  const out = [...list];
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

export function reorderRepos(s: AppState, from: number, to: number): AppState {
  return withRepos(s, moveItem(reposOf(s), from, to));
}

const stripOrigin = (name: string) => name.replace(/^origin\//, '');

// User favourites that no built-in favourite claims ("origin/" ignored on both sides).
export function userFavorites(repo: RepoEntry, builtins: string[]): string[] {
  const claimed = new Set(builtins.map(stripOrigin));
  return (repo.base_branch_favorites ?? []).filter((f) => !claimed.has(stripOrigin(f)));
}

export function favoriteCount(repo: RepoEntry, builtins: string[]): number {
  const hidden = new Set(repo.hidden_builtin_favorites ?? []);
  return builtins.filter((b) => !hidden.has(b)).length + userFavorites(repo, builtins).length;
}

export function addFavorite(repo: RepoEntry, name: string, builtins: string[]): RepoEntry {
  const trimmed = name.trim();
  const list = repo.base_branch_favorites ?? [];
  if (trimmed === '' || builtins.some((b) => stripOrigin(b) === stripOrigin(trimmed)) || list.includes(trimmed)) return repo;
  return { ...repo, base_branch_favorites: [...list, trimmed] };
}

export function removeFromList(list: string[] | undefined, item: string): string[] {
  return (list ?? []).filter((x) => x !== item);
}

export function toggleInList(list: string[] | undefined, item: string): string[] {
  const l = list ?? [];
  return l.includes(item) ? l.filter((x) => x !== item) : [...l, item];
}

export function userExcludes(repo: RepoEntry, builtins: string[]): string[] {
  const b = new Set(builtins);
  return (repo.custom_excludes ?? []).filter((p) => !b.has(p));
}

export function excludeCount(repo: RepoEntry, builtins: string[]): number {
  const hidden = new Set(repo.hidden_builtin_excludes ?? []);
  return builtins.filter((b) => !hidden.has(b)).length + userExcludes(repo, builtins).length;
}

export function addExclude(repo: RepoEntry, pattern: string, builtins: string[]): RepoEntry {
  const p = pattern.trim();
  const list = repo.custom_excludes ?? [];
  if (p === '' || /[\r\n]/.test(p) || builtins.includes(p) || list.includes(p)) return repo;
  return { ...repo, custom_excludes: [...list, p] };
}

export type TemplateIssue = { kind: 'empty' } | { kind: 'cap' } | { kind: 'exists' } | { kind: 'missingPlaceholder' } | { kind: 'folder'; issue: FolderNameIssue };

export function templateIssue(repo: RepoEntry, pattern: string): TemplateIssue | null {
  const p = pattern.trim();
  const list = repo.worktree_alias_templates ?? [];
  if (p === '') return { kind: 'empty' };
  if (list.length >= MAX_TEMPLATES) return { kind: 'cap' };
  if (list.some((t) => t.pattern === p)) return { kind: 'exists' };
  if (!p.includes('{}')) return { kind: 'missingPlaceholder' };
  const issue = folderNameIssue(p);
  return issue ? { kind: 'folder', issue } : null;
}

export function addTemplate(repo: RepoEntry, pattern: string): RepoEntry {
  if (templateIssue(repo, pattern)) return repo;
  return { ...repo, worktree_alias_templates: [...(repo.worktree_alias_templates ?? []), { pattern: pattern.trim(), default_color: null }] };
}

export function setTemplateColor(repo: RepoEntry, pattern: string, color: string | null): RepoEntry {
  return {
    ...repo,
    worktree_alias_templates: (repo.worktree_alias_templates ?? []).map((t) => (t.pattern === pattern ? { ...t, default_color: color } : t)),
  };
}

export function removeTemplate(repo: RepoEntry, pattern: string): RepoEntry {
  return { ...repo, worktree_alias_templates: (repo.worktree_alias_templates ?? []).filter((t) => t.pattern !== pattern) };
}

const nameKey = (n: string) => n.trim().toLowerCase();

// Ids of modes whose trimmed name another mode also uses, ignoring case.
export function duplicateModeIds(modes: RepoMode[]): Set<string> {
  const counts = new Map<string, number>();
  for (const m of modes) counts.set(nameKey(m.name), (counts.get(nameKey(m.name)) ?? 0) + 1);
  return new Set(modes.filter((m) => (counts.get(nameKey(m.name)) ?? 0) > 1).map((m) => m.id));
}

export function canAddMode(modes: RepoMode[], name: string): boolean {
  const key = nameKey(name);
  return key !== '' && !modes.some((m) => nameKey(m.name) === key);
}

export function addMode(s: AppState, name: string, id: string, capture: boolean): AppState {
  const modes = modesOf(s);
  if (!canAddMode(modes, name)) return s;
  const repos = capture ? reposOf(s).filter((r) => r.enabled !== false).map((r) => r.name) : [];
  return withModes(s, [...modes, { id, name: name.trim(), repos }]);
}

// A rename is committed when the trimmed name is not empty and differs; duplicates only warn.
export function renameMode(s: AppState, id: string, name: string): AppState {
  const trimmed = name.trim();
  const mode = modesOf(s).find((m) => m.id === id);
  if (!mode || trimmed === '' || trimmed === mode.name) return s;
  return withModes(
    s,
    modesOf(s).map((m) => (m.id === id ? { ...m, name: trimmed } : m)),
  );
}

export function removeMode(s: AppState, id: string): AppState {
  const active = s.repo_modes?.active_id ?? null;
  return withModes(
    s,
    modesOf(s).filter((m) => m.id !== id),
    active === id ? null : active,
  );
}

export function reorderModes(s: AppState, from: number, to: number): AppState {
  return withModes(s, moveItem(modesOf(s), from, to));
}

export function setModeRepos(s: AppState, id: string, repos: string[]): AppState {
  return withModes(
    s,
    modesOf(s).map((m) => (m.id === id ? { ...m, repos } : m)),
  );
}

// The mode's members that still exist (in the mode's order) and the other repositories.
export function membership(mode: RepoMode, repos: RepoEntry[]): { members: string[]; others: string[] } {
  const existing = new Set(repos.map((r) => r.name));
  const members = (mode.repos ?? []).filter((n) => existing.has(n));
  const inMode = new Set(members);
  return { members, others: repos.map((r) => r.name).filter((n) => !inMode.has(n)) };
}
