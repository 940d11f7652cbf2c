// Pure rules of the session views: search, the screen's filter and groups, the Codex section and
// page history, and the bulk-delete outcome.
import type { SessionFilter } from '../../lib/sessionPrefs';
import type { SessionManifest, SessionSummary } from '../../models/session';

const has = (field: string | null | undefined, needle: string) => typeof field === 'string' && field.toLowerCase().includes(needle);

// The trimmed, lower-cased query must occur in one of the fields; the screen adds the working
// folder and the repository name.
export function matchesSearch(s: SessionSummary, query: string, screen = false): boolean {
  const needle = query.trim().toLowerCase();
  if (needle === '') return true;
  if (has(s.title, needle) || has(s.firstPrompt, needle) || has(s.lastPrompt, needle) || has(s.branch, needle)) return true;
  return screen && (has(s.cwd, needle) || has(s.repoName, needle));
}

export function passesFilter(s: SessionSummary, filter: SessionFilter): boolean {
  if (filter === 'unmanaged') return s.repoName == null;
  if (filter === 'managed') return s.repoName != null;
  return true;
}

export function filterCounts(list: readonly SessionSummary[]): Record<SessionFilter, number> {
  let unmanaged = 0;
  for (const s of list) if (s.repoName == null) unmanaged += 1;
  return { all: list.length, unmanaged, managed: list.length - unmanaged };
}

export interface SessionGroup {
  cwd: string;
  sessions: SessionSummary[];
  newest: number;
  repoName: string | null;
  cwdExists: boolean;
}

const byNewest = (a: SessionSummary, b: SessionSummary) => b.lastActivity - a.lastActivity;

// Sessions by working folder; newest first inside a group, groups by their newest session.
export function groupSessions(list: readonly SessionSummary[]): SessionGroup[] {
  const groups = new Map<string, SessionSummary[]>();
  for (const s of list) {
    const g = groups.get(s.cwd);
    if (g) g.push(s);
    else groups.set(s.cwd, [s]);
  }
  const out: SessionGroup[] = [];
  for (const [cwd, sessions] of groups) {
    sessions.sort(byNewest);
    const first = sessions[0];
    out.push({ cwd, sessions, newest: first.lastActivity, repoName: first.repoName ?? null, cwdExists: sessions.every((s) => s.cwdExists !== false) });
  }
  out.sort((a, b) => b.newest - a.newest || (a.cwd < b.cwd ? -1 : a.cwd > b.cwd ? 1 : 0));
  return out;
}

// The last name of a folder, whatever its separators.
export function folderName(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return cut < 0 ? trimmed : trimmed.slice(cut + 1) || trimmed;
}

// A session's age in seconds, never negative.
export const ageOf = (lastActivity: number, nowSeconds: number): number => Math.max(0, nowSeconds - lastActivity);

// One line per session: title, a tab and the path.
export const pathLines = (list: readonly SessionSummary[], native: (p: string) => string): string =>
  list.map((s) => `${s.title}\t${native(s.path)}`).join('\n');

// Codex sections are walked by their place in the manifest, so every section is reached whatever
// its id. The place and the id together name the section being read.
export interface SectionRef {
  index: number;
  id: string;
}

type Sections = Pick<SessionManifest, 'sections'>;

const refAt = (manifest: Sections, index: number): SectionRef | null =>
  index >= 0 && index < manifest.sections.length ? { index, id: manifest.sections[index].id } : null;

// After a (re)load: the kept section when it is still there (at its place, else the first with its
// id), else the manifest's initial one, else the first.
export function chooseSection(manifest: Pick<SessionManifest, 'sections' | 'initialSection'>, current: SectionRef | null): SectionRef {
  const { sections } = manifest;
  if (current !== null) {
    if (sections[current.index]?.id === current.id) return current;
    const moved = refAt(manifest, sections.findIndex((s) => s.id === current.id));
    if (moved) return moved;
  }
  return refAt(manifest, sections.findIndex((s) => s.id === manifest.initialSection)) ?? { index: 0, id: sections[0]?.id ?? '' };
}

export interface TurnMoves {
  previous: SectionRef | null;
  next: SectionRef | null;
}

// "Turno anterior" stops at the first turn (place 1), "Turno siguiente" at the last section; from
// the set-up neither moves.
export function turnMoves(manifest: Sections, index: number): TurnMoves {
  const n = manifest.sections.length;
  return {
    previous: index > 1 ? refAt(manifest, index - 1) : null,
    next: index >= 1 && index < n - 1 ? refAt(manifest, index + 1) : null,
  };
}

export const PAGE_HISTORY = 20;

// The cursors of the pages before the current one; the oldest is forgotten past 20.
export interface PageState {
  cursor: number | null;
  history: (number | null)[];
}

export const FIRST_PAGE: PageState = { cursor: null, history: [] };

export function nextPage(s: PageState, nextCursor: number): PageState {
  const history = [...s.history, s.cursor];
  if (history.length > PAGE_HISTORY) history.splice(0, history.length - PAGE_HISTORY);
  return { cursor: nextCursor, history };
}

export function previousPage(s: PageState): PageState {
  if (s.history.length === 0) return s;
  return { cursor: s.history[s.history.length - 1], history: s.history.slice(0, -1) };
}

export interface BulkOutcome {
  deleted: string[];
  failed: string[];
}

// What a bulk delete did: the answered paths failed, every other requested one is gone.
export function bulkOutcome(requested: readonly string[], failedAnswer: readonly string[]): BulkOutcome {
  const failedSet = new Set(failedAnswer);
  const failed = requested.filter((p) => failedSet.has(p));
  return { deleted: requested.filter((p) => !failedSet.has(p)), failed };
}
