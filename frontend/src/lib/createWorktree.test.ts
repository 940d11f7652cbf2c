import { describe, expect, it, vi } from 'vitest';
import { buildAppearance, buildPlan, canJump, checkedOutBranches, collision, consoleRows, createAttempts, createRefreshTracker, FRESH_MS, initialData, isEdited, previewSteps, quickChips, runStart, stepValid, type StartDeps, type WizardData } from './createWorktree';
import type { BranchEntry } from './worktreeDialogs';

const data = (o: Partial<WizardData> = {}): WizardData => ({ ...initialData('alpha'), ...o });
const branches: BranchEntry[] = [
  { name: 'main', scope: 'local_and_remote' },
  { name: 'origin/Feature-A', scope: 'remote' },
  { name: 'topic', scope: 'local' },
];
const worktrees = [
  { branch: 'main', alias: 'alpha', path: '/r/alpha' },
  { branch: 'busy', alias: 'wt-busy', path: '/w/busy' },
  { branch: '(detached)', alias: 'wt-d', path: '/w/d' },
];
const checked = checkedOutBranches(worktrees);

describe('collisions', () => {
  it('ignore case and "origin/", include checked-out branches and answer the stored case', () => {
    expect(collision(data({ newName: ' feature-a ' }), branches, checked)).toBe('origin/Feature-A');
    expect(collision(data({ newName: 'BUSY' }), branches, checked)).toBe('busy');
    expect(collision(data({ newName: 'fresh' }), branches, checked)).toBeNull();
    expect(collision(data({ newName: 'main', mode: 'use_existing' }), branches, checked)).toBeNull();
  });
});

describe('step validity', () => {
  const ctx = { empty: false, collision: null, existingInUse: null };
  it.each([
    [0, data({ repo: null }), ctx, false],
    [0, data(), ctx, true],
    [1, data({ base: 'main', newName: 'x' }), ctx, true],
    [1, data({ base: ' ', newName: 'x' }), ctx, false],
    [1, data({ base: 'main', newName: 'x' }), { ...ctx, collision: 'x' }, false],
    [1, data({ newName: 'x' }), { ...ctx, empty: true }, true],
    [1, data({ newName: ' ' }), { ...ctx, empty: true }, false],
    [1, data({ mode: 'use_existing', existing: 'topic' }), ctx, true],
    [1, data({ mode: 'use_existing', existing: 'busy' }), { ...ctx, existingInUse: 'wt-busy' }, false],
    [2, data({ alias: 'wt-{}' }), ctx, false],
    [2, data({ alias: '   ' }), ctx, false],
    [2, data({ alias: 'con' }), ctx, false],
    [2, data({ alias: 'wt-1' }), ctx, true],
    [3, data({ alias: 'wt-1' }), { ...ctx, collision: 'x' }, false],
    [3, data({ alias: 'wt-1', mode: 'use_existing' }), { ...ctx, collision: 'x' }, true],
  ] as const)('step %i of %o', (step, d, c, want) => {
    expect(stepValid(step, d, c)).toBe(want);
  });

  it('jumps back always, forward only across valid steps, never while blocked', () => {
    const valid = (s: number) => s !== 1;
    expect(canJump(2, 0, valid, false)).toBe(true);
    expect(canJump(0, 1, valid, false)).toBe(true);
    expect(canJump(0, 2, valid, false)).toBe(false);
    expect(canJump(2, 0, valid, true)).toBe(false);
  });

  it('sees any edit of the data', () => {
    expect(isEdited(data(), data())).toBe(false);
    expect(isEdited(data({ alias: 'x' }), data())).toBe(true);
  });
});

describe('quick chips', () => {
  it('keeps the order head, visible built-ins, own favourites without duplicates or blanks', () => {
    const chips = quickChips('main', ['origin/main', 'develop', 'hidden'], ['hidden'], ['origin/Feature-A', ' ', 'develop', 'origin/topic'], branches);
    expect(chips.map((c) => [c.name, c.isDefault, c.enabled])).toEqual([
      ['main', true, true],
      ['develop', false, false],
      ['origin/Feature-A', false, true],
      ['origin/topic', false, false],
    ]);
    expect(quickChips('main', ['develop'], [], [], undefined).every((c) => c.enabled)).toBe(true);
  });
});

describe('refresh bookkeeping', () => {
  it('is fresh for five minutes, forgets a failure and shares a refresh in flight', async () => {
    let now = 1_000;
    let fail = false;
    const run = vi.fn(() => (fail ? Promise.reject(new Error('x')) : Promise.resolve()));
    const tracker = createRefreshTracker(run, () => now);
    const [a, b] = [tracker.refresh('/r'), tracker.refresh('/r')];
    expect(a).toBe(b);
    expect(await a).toBe(true);
    expect(run).toHaveBeenCalledTimes(1);
    expect(tracker.isFresh('/r')).toBe(true);
    now += FRESH_MS - 1;
    expect(tracker.isFresh('/r')).toBe(true);
    now += 1;
    expect(tracker.isFresh('/r')).toBe(false);
    await tracker.refresh('/r');
    fail = true;
    expect(await tracker.refresh('/r')).toBe(false);
    expect(tracker.isFresh('/r')).toBe(false);
  });
});

describe('start', () => {
  const deps = (o: Partial<StartDeps> = {}): StartDeps & { calls: unknown[] } => {
    const calls: unknown[] = [];
    const attempts = createAttempts();
    return {
      calls,
      attempt: attempts.next(),
      attempts,
      data: data({ base: 'main', newName: 'feat', alias: 'wt' }),
      repo: { name: 'alpha', path: '/r/alpha' },
      empty: false,
      refresh: createRefreshTracker(() => Promise.resolve()),
      refetchCollides: async () => false,
      preflight: async (args) => {
        calls.push(args);
        return { kind: 'ready', fetch_fallback: null };
      },
      keepFallback: () => {},
      askStaleBase: async () => 'keep_local',
      startTask: async (d) => void calls.push({ divergence: d }),
      fail: (e) => calls.push({ failed: e }),
      ...o,
    };
  };

  it('asks the pre-flight to fetch unless a fresh refresh spared it, or fetch first is off', async () => {
    const d = deps();
    expect(await runStart(d)).toBe('started');
    expect(d.calls[0]).toMatchObject({ fetchFirst: true, branchAction: { mode: 'create_new', branch: 'feat', base: 'main' } });
    const fresh = deps();
    await fresh.refresh.refresh('/r/alpha');
    await runStart(fresh);
    expect(fresh.calls[0]).toMatchObject({ fetchFirst: false });
    const off = deps({ data: data({ base: 'main', newName: 'feat', alias: 'wt', fetchFirst: false }) });
    await runStart(off);
    expect(off.calls[0]).toMatchObject({ fetchFirst: false });
  });

  it('stops silently on a late collision and passes the stale-base answer on', async () => {
    const late = deps({ refetchCollides: async () => true });
    await late.refresh.refresh('/r/alpha');
    expect(await runStart(late)).toBe('collided');
    expect(late.calls).toEqual([]);
    const stale = deps({ preflight: async () => ({ kind: 'needs_decision', branch: 'main', ahead: 2, behind: 0 }) });
    expect(await runStart(stale)).toBe('started');
    expect(stale.calls).toEqual([{ divergence: 'keep_local' }]);
    const dismissed = deps({ preflight: async () => ({ kind: 'needs_decision', branch: 'main', ahead: 2, behind: 0 }), askStaleBase: async () => undefined });
    expect(await runStart(dismissed)).toBe('dismissed');
  });

  it('voids an attempt overtaken by a newer one or a cancel', async () => {
    let release!: () => void;
    const d = deps({ preflight: () => new Promise((r) => (release = () => r({ kind: 'ready' }))) });
    const run = runStart(d);
    await Promise.resolve();
    await Promise.resolve();
    d.attempts.cancel();
    release();
    expect(await run).toBe('void');
    expect(d.calls).toEqual([]);
  });
});

describe('plan, preview and console', () => {
  it('builds the plan with native joins and the appearance only when something is set', () => {
    const d = data({ base: 'origin/main', newName: 'feat', alias: ' wt-1 ', title: ' T ' });
    const plan = buildPlan(d, { name: 'alpha', path: 'C:\\repos\\alpha' }, 'C:\\work', false, null);
    expect(plan).toEqual({
      repo_path: 'C:\\repos\\alpha',
      repo_name: 'alpha',
      branch_action: { mode: 'create_new', branch: 'feat', base: 'origin/main' },
      fetch_first: false,
      worktree_root: 'C:\\work\\worktrees\\alpha',
      worktree_alias: 'wt-1',
      work_root: 'C:\\work',
      divergence_resolution: null,
    });
    expect(buildPlan(d, { name: 'alpha', path: '/r/alpha' }, '/work', false, 'keep_local').worktree_root).toBe('/work/worktrees/alpha');
    expect(buildPlan(data({ mode: 'use_existing', existing: 'topic', base: 'main' }), { name: 'a', path: '/a' }, '/w', false, null).branch_action).toEqual({ mode: 'use_existing', branch: 'topic' });
    expect(buildAppearance(d)).toEqual({ title: 'T', color: null, pr_url: null });
    expect(buildAppearance(data())).toBeNull();
  });

  it('previews the three worktree commands and the fetch step', () => {
    expect(previewSteps({ mode: 'create_new', branch: 'n', base: '' }, 'wt', false).map((s) => s.detail)).toEqual(['git worktree add --orphan -b n wt']);
    expect(previewSteps({ mode: 'create_new', branch: 'n', base: 'main' }, 'wt', true).map((s) => [s.number, s.detail])).toEqual([
      ['01', 'Actualizar ramas remotas si hace falta'],
      ['02', 'git worktree add -b n wt main'],
    ]);
    expect(previewSteps({ mode: 'use_existing', branch: 'topic' }, 'wt', false)[0].detail).toBe('git worktree add wt topic');
  });

  it('draws one row per step (one by default), the fallback row first, and the progress', () => {
    const ev = (payloads: unknown[]) => payloads.map((payload, i) => ({ task_id: 1, seq: i + 1, payload }));
    expect(consoleRows([], null).rows.map((r) => [r.label, r.status])).toEqual([['git worktree add', 'pending']]);
    const state = consoleRows(
      ev([
        { type: 'started', step_count: 2, dest: '/w' },
        { type: 'step_started', idx: 0, kind: 'git_fetch', message: 'git fetch --all --prune (alpha)' },
        { type: 'step_completed', idx: 0 },
        { type: 'step_started', idx: 1, kind: 'git_worktree_add', message: 'git worktree add /w feat' },
        { type: 'step_failed', idx: 1, kind: 'git_worktree_add', error: 'fatal: x', suggestion: 'try y' },
      ]),
      { branch: 'main', error: 'e', collided: ['A', 'a'], rejected: [], heal_error: null },
    );
    expect(state.rows.map((r) => [r.label, r.status])).toEqual([
      ['No se pudieron actualizar origin/A, origin/a: ramas duplicadas en el remoto que solo difieren en mayusculas. El resto del remoto se actualizo.', 'warn'],
      ['git fetch --all --prune (alpha)', 'ok'],
      ['git worktree add /w feat', 'fail'],
    ]);
    expect(state.rows[2].output).toBe('fatal: x\ntry y');
    expect([state.current, state.total, state.failed]).toEqual([2, 2, 1]);
    // the task's own error reads in the interface's language, with the catalog's hint
    const taken = consoleRows(
      ev([
        { type: 'started', step_count: 1, dest: '/w/wt-busy' },
        { type: 'step_failed', idx: 0, kind: 'git_worktree_add', error: 'destination already exists: /w/wt-busy', suggestion: 'Borra la carpeta destino o usa otro alias.' },
      ]),
      null,
      { code: 'dest_exists', path: '/w/wt-busy' },
    );
    expect(taken.rows[0].output).toBe('Destino ya existe: /w/wt-busy\nBorra la carpeta destino o usa otro alias.');
    expect(consoleRows([], { branch: 'main', error: 'e', collided: [], rejected: ['x'] }).rows[0].label).toBe(
      'git fetch --all --prune fallo; origin/main se trajo con un fetch dirigido',
    );
  });
});
