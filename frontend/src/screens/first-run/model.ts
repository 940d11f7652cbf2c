// The first-run wizard's rules: steps and their numbering, the row status of a team repository,
// the retry rule and the settings state written when the wizard finishes.
import type { BootstrapRepo } from '../../models/repo';
import type { AppState } from '../../models/settings';
import { folderNameIssue } from '../../lib/i18n';
import { joinPath, normalizePathKey } from '../../lib/paths';
import type { TaskStatus } from '../../models/task';

export type Step = 'choose' | 'step1' | 'step2' | 'step3';
export type Mode = 'full' | 'blank';
export type RowStatus = 'skipped' | 'error' | 'cloning' | 'registered' | 'pending';

// One team repository's part of the wizard state.
export interface RepoRow {
  inFlight: boolean;
  dest: string;
  draft: string | null;
  taskId: number | null;
  startError: unknown;
  included: boolean;
  // left out by the user after its clone failed, so that the wizard can go on without it
  left: boolean;
}

export const MAX_CLONES = 3;

export function initialRow(repo: BootstrapRepo): RepoRow {
  return { inFlight: false, dest: repo.name, draft: null, taskId: null, startError: null, included: false, left: false };
}

export function isSelected(repo: BootstrapRepo, row: RepoRow): boolean {
  return (!repo.optional || row.included) && !row.left;
}

// Step 2 is stuck when no selected clone still runs or waits and some failed: the user may go back
// to the root or on without the failed ones.
export function stuckOnFailures(statuses: readonly RowStatus[]): boolean {
  return statuses.includes('error') && !statuses.includes('cloning') && !statuses.includes('pending');
}

export function rowStatus(repo: BootstrapRepo, row: RepoRow, task: TaskStatus | undefined): RowStatus {
  if (!isSelected(repo, row)) return 'skipped';
  if (row.startError != null || task === 'failed' || task === 'cancelled') return 'error';
  if (row.inFlight || task === 'queued' || task === 'running') return 'cloning';
  if (task === 'completed') return 'registered';
  return 'pending';
}

export function inProgress(row: RepoRow, task: TaskStatus | undefined): boolean {
  return row.inFlight || task === 'queued' || task === 'running';
}

// The number shown in "Paso n de total"; the choice has none.
export function stepNumber(step: Step, mode: Mode): { n: number; total: number } | null {
  const total = mode === 'full' ? 3 : 2;
  switch (step) {
    case 'step1':
      return { n: 1, total };
    case 'step2':
      return { n: 2, total };
    case 'step3':
      return { n: mode === 'full' ? 3 : 2, total };
    default:
      return null;
  }
}

export function reposFolder(root: string): string {
  return joinPath(root.trim(), 'repos');
}

export function validFolderName(name: string): boolean {
  return name !== '' && folderNameIssue(name) === null;
}

// Retry needs the start answered, the task (if any) ended and, when the folder-name field is shown,
// a valid name in it.
export function canRetry(row: RepoRow, task: TaskStatus | undefined): boolean {
  if (row.inFlight) return false;
  if (row.taskId !== null && task !== undefined && task !== 'completed' && task !== 'failed' && task !== 'cancelled') return false;
  return row.draft === null || validFolderName(row.draft);
}

export function isDestinationConflict(error: unknown): boolean {
  const code = (error as { code?: unknown } | null)?.code;
  return code === 'dest_exists' || code === 'repo_name_taken';
}

interface RepoEntryLike {
  name?: unknown;
  path?: unknown;
  [k: string]: unknown;
}

export interface Registration {
  dest: string;
  outcome: unknown;
}

// Finds, for each cloned repository, the entry the clone registered; the first one missing names
// its destination.
export function findRegistrations(
  state: AppState,
  wanted: Registration[],
): { entries: RepoEntryLike[] } | { missing: string } {
  const repos = (Array.isArray(state.repos) ? state.repos : []) as RepoEntryLike[];
  const entries: RepoEntryLike[] = [];
  for (const w of wanted) {
    const o = (w.outcome ?? {}) as { name?: unknown; repo_path?: unknown };
    const found =
      typeof o.name === 'string' && typeof o.repo_path === 'string'
        ? repos.find((r) => r.name === o.name && typeof r.path === 'string' && normalizePathKey(r.path) === normalizePathKey(o.repo_path as string))
        : undefined;
    if (!found) return { missing: w.dest };
    entries.push(found);
  }
  return { entries };
}

// The state written on finishing: the read state with the wizard's choices, the wizard's
// repositories first and every other registered repository after them, unchanged.
export function finishedState(
  read: AppState,
  entries: RepoEntryLike[],
  choices: { root: string; reveal: boolean; locale: 'es' | 'en' },
): AppState {
  const repos = (Array.isArray(read.repos) ? read.repos : []) as RepoEntryLike[];
  const rest = repos.filter((r) => !entries.includes(r));
  return {
    ...read,
    root: choices.root,
    repos: [...entries, ...rest],
    reveal_worktree_in_explorer: choices.reveal,
    locale: choices.locale,
    tour_seen: false,
    // a first run has no built-ins of its own to move into a configuration pack
    config_packs_migration_seen: true,
  };
}
