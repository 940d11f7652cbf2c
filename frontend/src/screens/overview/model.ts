// What the overview shows: counters, the filter, the section line and the empty text.
import { t } from '../../lib/i18n';
import { dirtyCount, type WorktreeRow } from '../../components/worktrees/model';

export type Filter = 'all' | 'dirty' | 'ahead';

export function passes(row: WorktreeRow, filter: Filter): boolean {
  if (filter === 'all') return true;
  if (row.status.kind !== 'ready') return false;
  return filter === 'dirty' ? dirtyCount(row) > 0 : row.ahead > 0;
}

export interface Tiles {
  worktrees: number;
  dirty: number;
  ahead: number;
  repos: number;
}

export function tiles(rows: readonly WorktreeRow[], repoCount: number): Tiles {
  return {
    worktrees: rows.length,
    dirty: rows.filter((r) => passes(r, 'dirty')).length,
    ahead: rows.filter((r) => passes(r, 'ahead')).length,
    repos: repoCount,
  };
}

export function sectionTitle(filter: Filter): string {
  return t(`overview.section.${filter}`);
}

// "3 visibles", then "cargando..." or "refrescando..." after a middle dot.
export function sectionCount(visible: number, loading: boolean, fetching: boolean): string {
  const base = t('overview.visible', { count: visible });
  if (loading) return `${base} · ${t('overview.loading')}`;
  if (fetching) return `${base} · ${t('overview.refreshing')}`;
  return base;
}

export function emptyText(filter: Filter, activeModeName: string | null, repoCount: number): string {
  if (activeModeName !== null && repoCount === 0) return t('overview.empty.mode', { mode: activeModeName });
  return t(`overview.empty.${filter}`);
}

export const filterNoteShown = (filter: Filter, rows: readonly WorktreeRow[]): boolean =>
  filter !== 'all' && rows.some((r) => r.status.kind !== 'ready');

export const refreshedText = (count: number): string => t('overview.refreshed', { count });
