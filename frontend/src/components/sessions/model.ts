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

// Codex sections: the kept section when it still exists, else the manifest's initial one.
export function chooseSection(manifest: Pick<SessionManifest, 'sections' | 'initialSection'>, current: string | null): string {
  if (current !== null && manifest.sections.some((s) => s.id === current)) return current;
  return manifest.initialSection;
}

export const isSetupSection = (id: string): boolean => id.startsWith('setup');

// Position of a section in the manifest's list, or -1.
export const sectionIndex = (manifest: Pick<SessionManifest, 'sections'>, id: string): number => manifest.sections.findIndex((s) => s.id === id);

export interface TurnMoves {
  previous: string | null;
  next: string | null;
}

// "Turno anterior" stops at index 1, "Turno siguiente" at the last section.
export function turnMoves(manifest: Pick<SessionManifest, 'sections'>, id: string): TurnMoves {
  const i = sectionIndex(manifest, id);
  const n = manifest.sections.length;
  return {
    previous: i > 1 ? manifest.sections[i - 1].id : null,
    next: i >= 1 && i < n - 1 ? manifest.sections[i + 1].id : null,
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
