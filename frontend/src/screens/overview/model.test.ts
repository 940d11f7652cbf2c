import { afterEach, describe, expect, it } from 'vitest';
import { changeLanguage } from '../../lib/i18n';
import type { WorktreeInfo } from '../../models/worktree';
import { mergeRow, type StatusRead } from '../../components/worktrees/model';
import * as O from './model';

const row = (alias: string, read: StatusRead | undefined, half = false) =>
  mergeRow(
    { repo_name: 'r', repo_path: '/r', alias, path: `/r/${alias}`, is_main: false, branch: alias, upstream_full: null, upstream_short: null, upstream_inferred: false, last_commit: null, half_initialized: half } as WorktreeInfo,
    read,
    { alias, path: `/r/${alias}`, ahead: 4, dirty: { modified: 3, staged: 0, untracked: 0 } } as WorktreeInfo,
  );
const ready = (ahead: number, modified: number): StatusRead => ({ failed: false, data: { ahead, behind: 0, dirty: { modified, staged: 0, untracked: 0 } } });

afterEach(() => changeLanguage('es'));

describe('overview', () => {
  const rows = [row('clean', ready(0, 0)), row('dirty', ready(0, 2)), row('ahead', ready(3, 0)), row('both', ready(1, 1)), row('failed', { failed: true }), row('pending', undefined), row('half', undefined, true)];

  it('counts tiles and filters only ready rows into dirty and ahead', () => {
    expect(O.tiles(rows, 2)).toEqual({ worktrees: 7, dirty: 2, ahead: 2, repos: 2 });
    expect(rows.filter((r) => O.passes(r, 'dirty')).map((r) => r.alias)).toEqual(['dirty', 'both']);
    expect(rows.filter((r) => O.passes(r, 'ahead')).map((r) => r.alias)).toEqual(['ahead', 'both']);
    expect([O.filterNoteShown('all', rows), O.filterNoteShown('dirty', rows), O.filterNoteShown('dirty', rows.slice(0, 4))]).toEqual([false, true, false]);
  });

  it('names the section, its count and the empty text', async () => {
    expect([O.sectionTitle('all'), O.sectionTitle('dirty'), O.sectionTitle('ahead')]).toEqual(['Worktrees activos - todos los repos', 'Worktrees dirty - cross-repo', 'Worktrees ahead - cross-repo']);
    expect([O.sectionCount(3, false, false), O.sectionCount(0, true, true), O.sectionCount(5, false, true)]).toEqual(['3 visibles', '0 visibles · cargando...', '5 visibles · refrescando...']);
    expect(O.emptyText('all', 'Front', 0)).toBe('El modo "Front" no muestra repos. Presiona Ctrl+0 o elegi "Sin modo" para ver todos los repos.');
    expect([O.emptyText('all', null, 0), O.emptyText('dirty', 'Front', 2), O.emptyText('ahead', null, 1)]).toEqual([
      'Todavia no hay worktrees. Crea uno con Ctrl+N.',
      'Ningun worktree dirty en este momento.',
      'Ningun worktree con commits sin pushear.',
    ]);
    await changeLanguage('en');
    expect(O.emptyText('all', 'Front', 0)).toBe('The mode "Front" shows no repos. Press Ctrl+0 or choose "No mode" to see every repo.');
  });

  it.each([
    [1, '1 repo actualizado'],
    [3, '3 repos actualizados'],
    [0, '0 repos actualizados'],
  ])('refresh toast for %d', (n, text) => expect(O.refreshedText(n)).toBe(text));
});
