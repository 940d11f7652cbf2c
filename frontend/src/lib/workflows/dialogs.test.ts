import { describe, expect, it } from 'vitest';
import { t } from '../i18n';
import { addableRepos, addRepoBranchTaken, addRepoPlan, canConfirmAddRepo, freshForm } from './addRepo';
import { cleanRows, nothingToClean, readCleanEstimate } from './clean';
import { pullHintKey, pullPreset, pullRows, readPullOutcome } from './pull';

const byLabel = <R extends { label: string }>(rows: R[], label: string) => rows.find((r) => r.label === label);

describe('pull rows', () => {
  it.each([
    ['updated', 'ok', 'Actualizado'],
    ['up_to_date', 'ok', 'Al dia'],
    ['no_base', 'ok', 'Sin rama base'],
    ['worktree_missing', 'warn', 'Worktree inexistente'],
    ['worktree_incomplete', 'warn', 'Worktree incompleto'],
    ['index_locked', 'warn', 'Indice bloqueado'],
    ['branch_mismatch', 'warn', 'En otra rama'],
    ['operation_in_progress', 'warn', 'Operacion de git en curso'],
    ['diverged', 'warn', 'Divergio de la base'],
    ['merge_conflicts', 'warn', 'Conflictos al combinar'],
    ['stash_conflict', 'warn', 'Conflicto al restaurar tus cambios'],
    ['failed', 'fail', 'Fallo'],
  ])('%s reads %s with its status text', (kind, status, sub) => {
    const rows = pullRows([{ type: 'repo_started', repo: 'api', dir: 'api' }, { type: 'repo_completed', repo: 'api', result: { kind } }], t);
    expect(rows).toEqual([{ key: 'repo-api', status, label: 'api', sub }]);
  });

  it('keeps the repositories in order of appearance with their logs, a failure adding its error', () => {
    const rows = pullRows(
      [
        { type: 'started', slug: 'x', repo_count: 2, strategy: 'merge' },
        { type: 'repo_started', repo: 'web', dir: 'web' },
        { type: 'repo_log', repo: 'web', line: 'From origin' },
        { type: 'repo_completed', repo: 'web', result: { kind: 'failed', error: 'fetch failed' } },
        { type: 'repo_completed', repo: 'api', result: { kind: 'no_base' } },
      ],
      t,
    );
    expect(rows.map((r) => [r.label, r.status, r.output])).toEqual([
      ['web', 'fail', 'From origin\nfetch failed'],
      ['api', 'ok', undefined],
    ]);
  });

  it.each([
    [{ updated: 1, up_to_date: 2, attention: 0 }, 'ok', '1 actualizados - 2 al dia - 0 requieren atencion'],
    [{ updated: 0, up_to_date: 0, attention: 3 }, 'warn', '0 actualizados - 0 al dia - 3 requieren atencion'],
  ])('summarises %j as %s', (counts, status, label) => {
    expect(pullRows([{ type: 'completed', ...counts }], t)).toEqual([{ key: 'summary', status, label }]);
  });

  it('has hints for the kinds that need one and reads the outcome', () => {
    expect(pullHintKey('diverged')).toBe('dialogs.workflowPull.hint.diverged');
    expect(pullHintKey('updated')).toBeNull();
    expect(pullHintKey('stash_conflict')).toBeNull();
    const o = readPullOutcome({ strategy: 'merge', repos: [{ dir: 'api', repo: 'api', main_repo_path: '/m', worktree_path: '/w', result: { kind: 'index_locked', lock_path: null } }] });
    expect(o?.strategy).toBe('merge');
    expect(o?.repos[0].result).toEqual({ kind: 'index_locked', lock_path: null });
    expect(readPullOutcome(null)).toBeNull();
  });
});

describe('pull preset', () => {
  it.each([
    ['fast_forward_only', 'fast_forward_only'],
    ['merge', 'merge'],
    // the hard reset is never preselected: it discards uncommitted work everywhere
    ['reset_hard', 'fast_forward_only'],
    [undefined, 'fast_forward_only'],
    ['rebase', 'fast_forward_only'],
    [{ merge: null }, 'fast_forward_only'],
  ])('%j presets %s', (last, method) => expect(pullPreset(last)).toBe(method));
});

describe('clean rows', () => {
  const done = (over: object) => ({ type: 'repo_completed', repo: 'api', files: 3, dirs: 1, bytes_freed: 0, recycled: 0, bytes_recycled: 0, skipped: 0, ...over });

  it.each([
    [1536, '1.5 KB'],
    [102_400, '100 KB'],
  ])('reports %i freed bytes as %s', (bytes, text) => {
    const [row] = cleanRows([{ type: 'repo_started', repo: 'api', dir: 'api-dir' }, done({ bytes_freed: bytes })], t);
    expect(row).toEqual({ key: 'repo-api', status: 'ok', label: 'api', sub: text, output: `3 archivos y 1 carpetas eliminados (${text})` });
  });

  it('adds the recycled and skipped lines, warning when something was kept', () => {
    const [row] = cleanRows([{ type: 'repo_started', repo: 'api', dir: 'api' }, { type: 'repo_log', repo: 'api', line: 'borrando bin' }, done({ bytes_freed: 2048, recycled: 2, bytes_recycled: 1536, skipped: 1 })], t);
    expect(row.status).toBe('warn');
    expect(row.output).toBe(['borrando bin', '3 archivos y 1 carpetas eliminados (2 KB)', '2 entradas movidas a la Papelera (1.5 KB)', '1 entradas en uso no se pudieron eliminar'].join('\n'));
  });

  it('fails a repository with its error and totals the run', () => {
    const rows = cleanRows(
      [
        { type: 'started', slug: 'x', repo_count: 2 },
        { type: 'repo_started', repo: 'web', dir: 'web' },
        { type: 'repo_failed', repo: 'web', error: 'no responde' },
        { type: 'completed', total_bytes_freed: 1536, total_bytes_recycled: 0 },
      ],
      t,
    );
    expect(rows.map((r) => [r.label, r.status, r.output])).toEqual([
      ['web', 'fail', 'no responde'],
      ['Espacio recuperado: 1.5 KB', 'ok', undefined],
    ]);
    expect(byLabel(cleanRows([{ type: 'completed', total_bytes_freed: 102_400, total_bytes_recycled: 1536 }], t), 'Espacio recuperado: 100 KB (1.5 KB en la Papelera)')?.status).toBe('ok');
    expect(cleanRows([{ type: 'failed', error: 'boom' }], t)).toEqual([{ key: 'failed', status: 'fail', label: 'La operacion fallo', output: 'boom' }]);
  });

  it('reads the estimate and sees when there is nothing to clean', () => {
    const lines = readCleanEstimate({ repos: [{ dir: 'api', repo_name: 'api', entries: 0, bytes: 0 }], total_bytes: 0 });
    expect(nothingToClean(lines)).toBe(true);
    expect(nothingToClean(readCleanEstimate({ repos: [{ dir: 'a', repo_name: 'a', entries: 0, bytes: 0 }, { dir: 'b', repo_name: 'b', entries: 2, bytes: 9 }] }))).toBe(false);
  });
});

describe('add repository', () => {
  const worktrees = [
    { alias: 'main', path: '/r/api', branch: 'main', is_main: true },
    { alias: 'feat', path: '/r/api-feat', branch: 'Feature/X', is_main: false },
  ];

  it('offers the registered repositories not yet in the workflow, any case', () => {
    expect(addableRepos([{ name: 'API' }, { name: 'web' }, { name: 'db' }], ['api', 'Web']).map((r) => r.name)).toEqual(['db']);
  });

  it.each([
    ['Feature/X', true],
    ['feature/x', false],
    ['main', true],
    ['release', true],
    ['Release', false],
    ['  main  ', true],
    ['', false],
  ])('branch %j taken: %s (exact case)', (branch, taken) => {
    expect(addRepoBranchTaken(branch, [{ name: 'origin/release' }, { name: 'main' }], worktrees)).toBe(taken);
  });

  it('can start with a chosen worktree, or a base and a free branch (no base for an empty repository)', () => {
    const f = freshForm('api', 'main');
    expect(canConfirmAddRepo(null, 'x', { empty: false, taken: false })).toBe(false);
    expect(canConfirmAddRepo(f, 'x', { empty: false, taken: false })).toBe(true);
    expect(canConfirmAddRepo(f, 'x', { empty: false, taken: true })).toBe(false);
    expect(canConfirmAddRepo({ ...f, base: ' ' }, 'x', { empty: false, taken: false })).toBe(false);
    expect(canConfirmAddRepo({ ...f, base: '' }, 'x', { empty: true, taken: false })).toBe(true);
    expect(canConfirmAddRepo({ ...f, branch: ' ' }, 'x', { empty: false, taken: false })).toBe(false);
    expect(canConfirmAddRepo({ ...f, reuse: true }, 'x', { empty: false, taken: false })).toBe(false);
    expect(canConfirmAddRepo({ ...f, reuse: true, reusePath: '/r/api-feat' }, 'x', { empty: false, taken: true })).toBe(true);
  });

  it('plans a new branch with fetch_first false and no folder, or the move of a worktree', () => {
    const f = freshForm('api', 'main');
    expect(addRepoPlan(f, '/r/api', 'demo', worktrees, false, 'keep_local')).toEqual({
      repo_name: 'api',
      main_repo_path: '/r/api',
      dir: null,
      mode: { mode: 'create', branch_action: { mode: 'create_new', branch: 'wf/demo', base: 'main' }, fetch_first: false, divergence_resolution: 'keep_local' },
    });
    expect(addRepoPlan({ ...f, base: 'main' }, '/r/api', 'demo', worktrees, true)?.mode).toMatchObject({ branch_action: { base: '' }, divergence_resolution: null });
    expect(addRepoPlan({ ...f, reuse: true, reusePath: '/r/api-feat/' }, '/r/api', 'demo', worktrees, false)).toEqual({
      repo_name: 'api',
      main_repo_path: '/r/api',
      dir: null,
      mode: { mode: 'move_existing', current_path: '/r/api-feat', branch: 'Feature/X' },
    });
    expect(addRepoPlan({ ...f, reuse: true, reusePath: '/gone' }, '/r/api', 'demo', worktrees, false)).toBeNull();
  });
});
