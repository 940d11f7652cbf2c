// What the repository view filters and counts: the state, colour and search filters over its
// worktree rows, and the sessions of its main folder.
import { resolveColor, type WorktreeAppearance } from '../../models/appearance';
import { type WorktreeRow } from '../../components/worktrees/model';
import { normalizePathKey } from '../../lib/paths';
import { passes, type Filter } from '../overview/model';

export type { Filter };

export interface RepoFilters {
  state: Filter;
  colors: ReadonlySet<string>;
  search: string;
}

type Appearances = Record<string, WorktreeAppearance | undefined> | undefined;

// The distinct colours in use, in card order, each once.
export function colorChips(cards: readonly WorktreeRow[], appearances: Appearances): string[] {
  const out: string[] = [];
  for (const r of cards) {
    const c = appearances?.[r.alias]?.color;
    if (c && resolveColor(c) && !out.includes(c)) out.push(c);
  }
  return out;
}

export function matchesSearch(row: WorktreeRow, appearance: WorktreeAppearance | undefined, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (q === '') return true;
  const fields = [row.alias, appearance?.title ?? '', row.branch ?? '', row.last_commit?.message ?? ''];
  return fields.some((f) => f.toLowerCase().includes(q));
}

// State filter, then colour, then search.
export function passesFilters(row: WorktreeRow, appearances: Appearances, f: RepoFilters): boolean {
  if (!passes(row, f.state)) return false;
  const a = appearances?.[row.alias];
  if (f.colors.size > 0 && !(a?.color && f.colors.has(a.color))) return false;
  return matchesSearch(row, a, f.search);
}

export interface SessionLike {
  cwd?: string | null;
}

function within(path: string, folder: string): boolean {
  const p = normalizePathKey(path);
  const f = normalizePathKey(folder);
  return p === f || p.startsWith(f + '/');
}

// Whether a session was started inside one of the repository's other (non-main) worktrees.
export function inOtherWorktree(rows: readonly { path: string; is_main: boolean }[]): (s: SessionLike) => boolean {
  const others = rows.filter((r) => !r.is_main).map((r) => r.path);
  return (s) => typeof s.cwd === 'string' && others.some((o) => within(s.cwd as string, o));
}

// Sessions of the main folder, leaving out those started inside one of its other worktrees.
export function mainSessionCount(sessions: readonly SessionLike[], rows: readonly { path: string; is_main: boolean }[]): number {
  const other = inOtherWorktree(rows);
  return sessions.filter((s) => !other(s)).length;
}
