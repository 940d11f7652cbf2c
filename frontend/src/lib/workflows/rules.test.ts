import { describe, expect, it, vi } from 'vitest';
import { hasText, t } from '../i18n';
import type { TaskInfo } from '../../models/task';
import type { WorkflowSummary, WorkflowType } from '../../models/workflow';
import { cardAge, cardState, droppedOrder, footerKey, orderWorkflows } from './cards';
import { createdBranches, dirtyLines, readDirtySummary, removeArgs, removeRepoArgs, removeRepoBranchSwitch } from './removal';
import { workflowConsole } from './rows';
import { deriveSlug, estimatedPathLength, fullSlugIssue, pathAdvisory, slugIssue } from './slug';
import { branchTaken, buildPlan, initialWizard, pickType, reusableWorktrees, runBaseCheck, setName, setSlug, stepValid, type RepoFacts } from './wizard';

describe('slug', () => {
  it.each([
    ['Árbol de Ventas', 'arbol-de-ventas'],
    ['  Ñandú -- ágil!! ', 'nandu-agil'],
    ['a__b', 'a__b'],
    ['x'.repeat(39) + ' y', 'x'.repeat(39)],
    ['***', ''],
  ])('derives %j as %j', (name, slug) => expect(deriveSlug(name)).toBe(slug));

  it.each([
    ['', 'empty'],
    ['a'.repeat(41), 'tooLong'],
    ['Demo', 'invalidChar'],
    ['a--b', 'doubleDash'],
    ['-ab', 'edgeDash'],
    ['ab-', 'edgeDash'],
    ['com1', 'windowsReserved'],
    ['lpt9', 'windowsReserved'],
    ['nul', 'windowsReserved'],
    ['com0', null],
    ['lpt10', null],
    ['ok_slug-1', null],
  ])('validates %j as %j', (slug, kind) => expect(slugIssue(slug)?.kind ?? null).toBe(kind));

  it('reports the first failing rule and the bad character', () => {
    expect(slugIssue('A--b')).toEqual({ kind: 'invalidChar', char: 'A' });
    expect(slugIssue('a'.repeat(41) + 'X')).toEqual({ kind: 'tooLong', max: 40 });
  });

  it('is taken by an existing slug or an invalid folder in another case', () => {
    expect(fullSlugIssue('demo', [], ['Demo'])?.kind).toBe('taken');
    expect(fullSlugIssue('alpha', ['alpha'], [])?.kind).toBe('taken');
    expect(fullSlugIssue('beta', ['alpha'], ['Demo'])).toBeNull();
  });

  it('keeps the slug once the user edited it', () => {
    let s = setName(initialWizard(), 'Uno Dos');
    expect(s.slug).toBe('uno-dos');
    s = setName(setSlug(s, 'mio'), 'Tres');
    expect(s.slug).toBe('mio');
  });

  it('warns above 200 characters of estimated path, counting the longest repository', () => {
    const root = 'r'.repeat(150);
    expect(estimatedPathLength(root, 'abc', [])).toBe(154);
    expect(estimatedPathLength(root, 'abc', ['ab', 'abcdef'])).toBe(161);
    expect(pathAdvisory(root, 'a'.repeat(40), ['x'.repeat(8)])).toBe(false); // 150+1+40+1+8 = 200
    expect(pathAdvisory(root, 'a'.repeat(40), ['x'.repeat(9)])).toBe(true);
    expect(pathAdvisory(root + 'r'.repeat(100), 'Bad', [])).toBe(false);
    expect(pathAdvisory(undefined, 'abc', [])).toBe(false);
  });
});

const wf = (slug: string, created_at: string, extra: Partial<WorkflowSummary> = {}): WorkflowSummary => ({ slug, name: slug, created_at, status: 'ready', repos: [], ...extra });
const task = (op: string, status: TaskInfo['status'], id = 1): TaskInfo => ({ id, kind: 'workflow', status, version: 1, op, slug: 'a' });

describe('cards', () => {
  it('puts unordered cards first, newest first, and drops stale slugs', () => {
    const list = [wf('a', '2026-01-01T00:00:00Z'), wf('b', '2026-03-01T00:00:00Z'), wf('c', '2026-02-01T00:00:00Z'), wf('d', '2026-01-05T00:00:00Z')];
    expect(orderWorkflows(list, ['gone', 'd', 'a']).map((w) => w.slug)).toEqual(['b', 'c', 'd', 'a']);
    expect(orderWorkflows(list, undefined).map((w) => w.slug)).toEqual(['b', 'c', 'd', 'a']);
  });

  it('saves the whole displayed list on a drop, nothing when dropped on itself or outside', () => {
    expect(droppedOrder(['b', 'c', 'd', 'a'], 'a', 'b')).toEqual(['a', 'b', 'c', 'd']);
    expect(droppedOrder(['b', 'c', 'd'], 'b', 'd')).toEqual(['c', 'd', 'b']);
    expect(droppedOrder(['b', 'c'], 'b', 'b')).toBeNull();
    expect(droppedOrder(['b', 'c'], 'b', null)).toBeNull();
  });

  it.each([
    ['ready, no task', 'ready', undefined, { busy: false, creating: false, creatingBusy: false }, 'sessionsNone'],
    ['ready, running pull', 'ready', task('pull', 'running'), { busy: true, creating: false, creatingBusy: false }, 'sessionsNone'],
    ['ready, completed task', 'ready', task('pull', 'completed'), { busy: false, creating: false, creatingBusy: false }, 'sessionsNone'],
    ['creating, no task', 'creating', undefined, { busy: false, creating: true, creatingBusy: false }, 'creatingFooter'],
    ['creating, queued retry', 'creating', task('retry', 'queued'), { busy: true, creating: true, creatingBusy: true }, 'creatingBusyFooter'],
    ['creating, just-completed create', 'creating', task('create', 'completed'), { busy: true, creating: true, creatingBusy: true }, 'creatingBusyFooter'],
    ['creating, failed retry', 'creating', task('retry', 'failed'), { busy: false, creating: true, creatingBusy: false }, 'creatingFooter'],
    ['creating, running removal', 'creating', task('remove', 'running'), { busy: true, creating: true, creatingBusy: false }, 'busyFooter'],
  ] as const)('%s', (_, status, latest, expected, footer) => {
    const w = wf('a', '2026-01-01T00:00:00Z', { status });
    const s = cardState(w, latest);
    expect({ busy: s.busy, creating: s.creating, creatingBusy: s.creatingBusy }).toEqual(expected);
    expect(footerKey(w, s)).toBe(footer);
  });

  it('counts sessions and ages from the last activity, else the creation, never negative', () => {
    const now = Date.parse('2026-01-01T01:00:00Z') / 1000;
    expect(footerKey(wf('a', '', { session_count: 2 }), cardState(wf('a', ''), undefined))).toBe('sessions');
    expect(cardAge(wf('a', '2026-01-01T00:00:00Z'), now)).toBe('1h');
    expect(cardAge(wf('a', '2026-01-01T00:00:00Z', { last_session_activity: now - 90 }), now)).toBe('1m');
    expect(cardAge(wf('a', '2026-01-01T02:00:00Z'), now)).toBe('0s');
    expect(cardAge(wf('a', 'not a time'), now)).toBeNull();
  });
});

const type: WorkflowType = {
  id: 'feat',
  context: 'ctx',
  name: 'Feature',
  description: '',
  suggested_repos: [
    { name: 'api', origin_url: 'u1', required: true, default_base: 'main', resolved_name: 'api-local', resolved_path: '/w/repos/api' },
    { name: 'web', origin_url: 'u2', required: false, default_base: null, resolved_name: 'web', resolved_path: '/w/repos/web' },
    { name: 'docs', origin_url: 'u3', required: false, default_base: 'main', resolved_name: null, resolved_path: null },
    { name: 'blank', origin_url: 'u4', required: false, default_base: null, resolved_name: 'blank', resolved_path: '/w/repos/blank' },
  ],
};
const wts = [
  { alias: 'api', path: '/w/repos/api', branch: 'main', is_main: true },
  { alias: 'feat-x', path: '/w/wt/api/feat-x', branch: 'feat-x', is_main: false },
  { alias: 'det', path: '/w/wt/api/det', branch: '(detached)', is_main: false },
  { alias: 'inwf', path: '/w/workflows/flow/api', branch: 'wf/flow', is_main: false },
  { alias: 'near', path: '/w/workflows/flow-2/api', branch: 'other', is_main: false },
];
const facts = (over: Partial<Record<string, Partial<RepoFacts>>> = {}) => (name: string): RepoFacts => ({ empty: false, taken: false, worktrees: wts, ...over[name] });

describe('wizard rules', () => {
  it('offers worktrees off the main one, on a branch and outside workflow folders by whole components', () => {
    expect(reusableWorktrees(wts, ['/w/workflows/flow']).map((w) => w.alias)).toEqual(['feat-x', 'near']);
    expect(reusableWorktrees(wts, ['/w/workflows/flow/']).map((w) => w.alias)).toEqual(['feat-x', 'near']);
  });

  it('finds a taken branch among local, remote and worktree branches, ignoring case', () => {
    const branches = [{ name: 'main' }, { name: 'origin/Feature/A' }];
    expect(branchTaken(' feature/a ', branches, [])).toBe(true);
    expect(branchTaken('MAIN', branches, [])).toBe(true);
    expect(branchTaken('feat-x', [], wts)).toBe(true);
    expect(branchTaken('(detached)', [], wts)).toBe(false);
    expect(branchTaken('wf/new', branches, wts)).toBe(false);
  });

  it('builds the plan without disabled and unresolved repositories, fetch off, empty base, move mode', () => {
    let s = setName(pickType(initialWizard(), type), ' Mi Flujo ');
    s = { ...s, repos: { ...s.repos, web: { enabled: true, reuse: true, reusePath: '/w/wt/api/feat-x/' }, blank: { enabled: false, reuse: false, reusePath: '' } } };
    const plan = buildPlan(s, type, '/w/workflows', '/w', facts(), { 'api-local': 'keep_local' })!;
    expect(plan).toMatchObject({ name: 'Mi Flujo', slug: 'mi-flujo', type_id: 'feat', type_name: 'Feature', context: 'ctx', workflows_root: '/w/workflows', work_root: '/w' });
    expect(plan.repos).toEqual([
      { repo_name: 'api-local', main_repo_path: '/w/repos/api', dir: null, mode: { mode: 'create', branch_action: { mode: 'create_new', branch: 'wf/mi-flujo', base: 'main' }, fetch_first: false, divergence_resolution: 'keep_local' } },
      { repo_name: 'web', main_repo_path: '/w/repos/web', dir: null, mode: { mode: 'move_existing', current_path: '/w/wt/api/feat-x', branch: 'feat-x' } },
    ]);
    const blank = { ...s, repos: { ...s.repos, web: { enabled: false, reuse: false, reusePath: '' }, blank: { enabled: true, reuse: false, reusePath: '' } } };
    const withEmpty = buildPlan(blank, type, '/w/workflows', '/w', facts({ blank: { empty: true } }))!;
    expect(withEmpty.repos[1].mode).toMatchObject({ branch_action: { base: '' }, divergence_resolution: null });
    expect(buildPlan({ ...s, repos: { ...s.repos, web: { enabled: true, reuse: true, reusePath: '/gone' } } }, type, '/w/workflows', '/w', facts())).toBeNull();
    expect(buildPlan(s, type, undefined, '/w', facts())).toBeNull();
    const none = { ...type, suggested_repos: [] };
    expect(buildPlan(pickType(setName(initialWizard(), 'x'), none), none, '/r', '/w', facts())!.repos).toEqual([]);
  });

  it('checks each step', () => {
    const ctx = { type, existingSlugs: ['taken'], invalidDirs: [], facts: facts() };
    let s = pickType(initialWizard(), type);
    expect(stepValid('type', initialWizard(), { ...ctx, type: undefined })).toBe(false);
    expect(stepValid('type', s, ctx)).toBe(true);
    expect(stepValid('name', setName(s, 'taken'), ctx)).toBe(false);
    expect(stepValid('name', setName(s, 'Bien'), ctx)).toBe(true);
    // docs is enabled and not cloned
    expect(stepValid('repos', s, ctx)).toBe(false);
    s = setName({ ...s, repos: { ...s.repos, docs: { enabled: false, reuse: false, reusePath: '' } } }, 'f');
    expect(stepValid('repos', s, ctx)).toBe(true);
    expect(stepValid('repos', { ...s, repos: { ...s.repos, web: { enabled: true, reuse: true, reusePath: '' } } }, ctx)).toBe(false);
    // web and blank have no base yet; blank is empty and needs none
    expect(stepValid('branches', s, ctx)).toBe(false);
    const based = { ...s, branches: { ...s.branches, web: { base: 'main', branch: null } } };
    expect(stepValid('branches', based, { ...ctx, facts: facts({ blank: { empty: true } }) })).toBe(true);
    expect(stepValid('branches', based, { ...ctx, facts: facts({ blank: { empty: true, taken: true } }) })).toBe(false);
    expect(stepValid('summary', s, ctx)).toBe(true);
  });
});

describe('base check', () => {
  const plan = () => {
    const s = { ...setName(pickType(initialWizard(), type), 'q'), branches: { api: { base: 'main', branch: null }, web: { base: 'origin/dev', branch: 'b2' }, blank: { base: 'main', branch: null }, docs: { base: null, branch: null } } };
    return buildPlan(s, type, '/r', '/w', facts())!;
  };
  const deps = (answers: Record<string, unknown>, choices: (string | undefined)[]) => {
    const asked: string[] = [];
    const d = {
      preflight: vi.fn(async (a: { repoPath: string }) => {
        const v = answers[a.repoPath];
        if (v instanceof Error) throw v;
        return v ?? { kind: 'ok' };
      }),
      report: vi.fn(),
      ask: vi.fn(async (q: { repo: string }) => {
        asked.push(q.repo);
        return choices.shift() as never;
      }),
      start: vi.fn(async () => {}),
      fail: vi.fn(),
    };
    return { d, asked };
  };

  it('asks two diverged bases in turn and starts with both answers', async () => {
    const { d, asked } = deps({ '/w/repos/api': { kind: 'needs_decision', branch: 'main', ahead: 1, behind: 2 }, '/w/repos/web': { kind: 'needs_decision', branch: 'dev', ahead: 0, behind: 3, case_twins: ['Dev'] } }, ['reset_to_remote', 'keep_local']);
    expect(await runBaseCheck(plan(), true, d)).toBe('started');
    expect(asked).toEqual(['api-local', 'web']);
    expect(d.preflight.mock.calls.map((c) => c[0])).toEqual([
      { repoPath: '/w/repos/api', branchAction: { mode: 'create_new', branch: 'wf/q', base: 'main' }, fetchFirst: true },
      { repoPath: '/w/repos/web', branchAction: { mode: 'create_new', branch: 'b2', base: 'origin/dev' }, fetchFirst: true },
      { repoPath: '/w/repos/blank', branchAction: { mode: 'create_new', branch: 'wf/q', base: 'main' }, fetchFirst: true },
    ]);
    expect(d.start).toHaveBeenCalledWith({ 'api-local': 'reset_to_remote', web: 'keep_local' });
    expect(d.report.mock.calls[0][0].twins).toEqual([{ repo: 'web', branch: 'dev', twins: ['Dev'] }]);
  });

  it('starts nothing when the second question is dismissed', async () => {
    const { d, asked } = deps({ '/w/repos/api': { kind: 'needs_decision' }, '/w/repos/web': { kind: 'needs_decision' } }, ['keep_local', undefined]);
    expect(await runBaseCheck(plan(), false, d)).toBe('dismissed');
    expect(asked).toEqual(['api-local', 'web']);
    expect(d.start).not.toHaveBeenCalled();
  });

  it('fails on a base-check error without asking or starting', async () => {
    const boom = { code: 'git_failed' };
    const { d } = deps({ '/w/repos/web': Object.assign(new Error('x'), boom), '/w/repos/api': { kind: 'needs_decision' } }, []);
    expect(await runBaseCheck(plan(), false, d)).toBe('failed');
    expect(d.fail).toHaveBeenCalledTimes(1);
    expect(d.ask).not.toHaveBeenCalled();
    expect(d.start).not.toHaveBeenCalled();
    expect(d.preflight).toHaveBeenCalledTimes(2);
  });
});

describe('workflow rows', () => {
  const rows = (events: unknown[]) => workflowConsole(events, t, hasText);

  it('builds step rows by idx and the trailing rows in arrival order', () => {
    const c = rows([
      { type: 'started', slug: 's', step_count: 7 },
      { type: 'step_started', idx: 0, kind: 'validate', repo: null, message: 'Validando el plan' },
      { type: 'step_completed', idx: 0 },
      { type: 'step_started', idx: 1, kind: 'create_worktree', repo: 'api', message: '' },
      { type: 'step_log', idx: 1, line: '<b>linea</b>' },
      { type: 'step_warning', idx: 1, line: 'cuidado' },
      { type: 'step_log', idx: 9, line: 'sin fila' },
      { type: 'step_completed', idx: 1 },
      { type: 'step_started', idx: 2, kind: 'brand_new_kind', repo: null, message: 'x' },
      { type: 'completed', tralvex_pending: true },
    ]);
    expect(c.rows.map((r) => [r.status, r.label, r.sub ?? null, r.output ?? null])).toEqual([
      ['ok', 'Validar', null, 'Validando el plan'],
      ['warn', 'Crear worktree', 'api', '<b>linea</b>\ncuidado'],
      ['running', 'brand_new_kind', null, 'x'],
      ['ok', 'Operacion completada', null, null],
      ['warn', 'Sincronizacion con Tralvex pendiente: se reintentara automaticamente', null, null],
    ]);
    expect([c.current, c.total, c.failed]).toEqual([3, 7, false]);
  });

  it('shows a failed step that never started, the rollback rows and the failure', () => {
    const c = rows([
      { type: 'started', slug: 's', step_count: 3 },
      { type: 'step_failed', idx: 4, kind: 'create_worktree', error: 'git failed', suggestion: 'try again' },
      { type: 'step_failed', idx: 5, kind: 'move_worktree', error: 'no', suggestion: null },
      { type: 'rollback_started' },
      { type: 'rollback_log', line: 'borrando carpeta' },
      { type: 'rollback_completed', ok: true },
      { type: 'rollback_completed', ok: false },
      { type: 'failed', error: 'git failed' },
    ]);
    expect(c.rows.map((r) => [r.status, r.label, r.output ?? null])).toEqual([
      ['fail', 'Crear worktree', 'git failed\ntry again'],
      ['fail', 'Mover worktree', 'no'],
      ['warn', 'Revirtiendo los cambios', null],
      ['warn', 'borrando carpeta', null],
      ['warn', 'Rollback completado', null],
      ['fail', 'Rollback incompleto: el workflow quedo con la creacion incompleta', null],
      ['fail', 'La operacion fallo', 'git failed'],
    ]);
    expect(c.failed).toBe(true);
    expect(c.current).toBe(0);
  });
});

describe('removal', () => {
  it('sends the known main repository paths, else all branches, only when deleting branches', () => {
    expect(removeArgs('s', ['a', 'b'], true, false, ['/r/a', '/r/b'])).toEqual({ slug: 's', force: true, deleteBranches: true, deleteSessions: false, repoNames: ['a', 'b'], branchRepoPaths: ['/r/a', '/r/b'], allBranches: false });
    expect(removeArgs('s', ['a'], true, true, undefined)).toMatchObject({ branchRepoPaths: [], allBranches: true, deleteSessions: true });
    expect(removeArgs('s', ['a'], false, false, undefined)).toMatchObject({ branchRepoPaths: [], allBranches: false });
    expect(removeArgs('s', ['a'], false, false, ['/r/a'])).toMatchObject({ branchRepoPaths: [], allBranches: false });
  });

  it('allows the remove-repository branch switch only for a branch the workflow created', () => {
    expect(removeRepoBranchSwitch({ branch: 'wf/x', created: true })).toEqual({ allowed: true, branch: 'wf/x' });
    expect(removeRepoBranchSwitch({ branch: 'wf/x', created: false })).toEqual({ allowed: false, reason: 'notCreated' });
    expect(removeRepoBranchSwitch({ branch: null, created: true })).toEqual({ allowed: false, reason: 'detached' });
    expect(removeRepoArgs('s', 'api', true, false, '/r/api')).toEqual({ slug: 's', repoName: 'api', deleteBranch: true, force: false, branchRepoPaths: ['/r/api'] });
    expect(removeRepoArgs('s', 'api', false, true, '/r/api').branchRepoPaths).toEqual([]);
  });

  it('never shows unread changes as clean, and lists the created branches', () => {
    const summary = readDirtySummary({
      repos: [
        { repo_name: 'a', dirty: { modified: 1, staged: 0, untracked: 2 }, created: true, branch: 'wf/a' },
        { repo_name: 'b', dirty: null, created: false, branch: 'x' },
        { repo_name: 'c', dirty: null, worktree_missing: true, created: true, branch: 'wf/c' },
        { repo_name: 'd', dirty: { modified: 0, staged: 0, untracked: 0 }, created: true, branch: '' },
      ],
      docs_files: 3,
    });
    expect(dirtyLines(summary.repos)).toEqual([{ kind: 'dirty', repo: 'a', count: 3 }, { kind: 'unknown', repo: 'b' }]);
    expect(createdBranches(summary.repos)).toEqual([{ repo: 'a', branch: 'wf/a' }, { repo: 'c', branch: 'wf/c' }]);
    expect(summary.docs_files).toBe(3);
  });
});
