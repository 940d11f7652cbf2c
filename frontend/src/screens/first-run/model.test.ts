import { describe, expect, it, vi } from 'vitest';
import type { AppState } from '../../models/settings';
import { createTaskStore } from '../../lib/tasks/store';
import { finishWizard, RegistrationMissing } from './finish';
import type { BootstrapRepo } from '../../models/repo';
import { canRetry, initialRow, reposFolder, rowStatus, stepNumber, type RepoRow } from './model';

const plain: BootstrapRepo = { name: 'core', url: 'u', default_branch: 'main' };
const optional: BootstrapRepo = { ...plain, optional: true };
const row = (over: Partial<RepoRow> = {}): RepoRow => ({ ...initialRow(plain), ...over });

describe('wizard rules', () => {
  it('gives each row its status', () => {
    const cases: [BootstrapRepo, Partial<RepoRow>, string | undefined, string][] = [
      [optional, {}, undefined, 'skipped'],
      [optional, { taskId: 1 }, 'running', 'skipped'],
      [optional, { included: true }, undefined, 'pending'],
      [plain, {}, undefined, 'pending'],
      [plain, { inFlight: true }, undefined, 'cloning'],
      [plain, { taskId: 1 }, 'queued', 'cloning'],
      [plain, { taskId: 1 }, 'running', 'cloning'],
      [plain, { taskId: 1 }, 'completed', 'registered'],
      [plain, { taskId: 1 }, 'failed', 'error'],
      [plain, { taskId: 1 }, 'cancelled', 'error'],
      [plain, { startError: { code: 'dest_exists' } }, undefined, 'error'],
    ];
    for (const [repo, over, task, want] of cases) {
      expect(rowStatus(repo, row(over), task as never), JSON.stringify([over, task])).toBe(want);
    }
  });

  it('numbers the steps in full and blank mode', () => {
    expect(['choose', 'step1', 'step2', 'step3'].map((s) => stepNumber(s as never, 'full'))).toEqual([
      null,
      { n: 1, total: 3 },
      { n: 2, total: 3 },
      { n: 3, total: 3 },
    ]);
    expect(stepNumber('step1', 'blank')).toEqual({ n: 1, total: 2 });
    expect(stepNumber('step3', 'blank')).toEqual({ n: 2, total: 2 });
  });

  it('joins the repositories folder with the separator of the root', () => {
    expect(reposFolder(' C:\\Dev ')).toBe('C:\\Dev\\repos');
    expect(reposFolder('/home/ana/dev/')).toBe('/home/ana/dev/repos');
  });

  it('allows retry only with the start answered, the task ended and a valid draft', () => {
    expect(canRetry(row({ inFlight: true }), undefined)).toBe(false);
    expect(canRetry(row({ taskId: 1 }), 'running')).toBe(false);
    expect(canRetry(row({ taskId: 1 }), 'failed')).toBe(true);
    expect(canRetry(row({ taskId: 1, draft: '' }), 'failed')).toBe(false);
    expect(canRetry(row({ taskId: 1, draft: 'a|b' }), 'failed')).toBe(false);
    expect(canRetry(row({ startError: 'x', draft: 'core-2' }), undefined)).toBe(true);
  });
});

describe('finishing', () => {
  const own = { name: 'korvane-manager', path: '/w/korvane-manager', enabled: true };
  const core = { name: 'core', path: '/w/repos/core', enabled: true };
  const web = { name: 'web', path: '/w/repos/web', enabled: true };
  const read: AppState = {
    schema_version: 1,
    revision: 3,
    root: '',
    repos: [own, core, web],
    recent: ['x'],
    locale: 'es',
    tour_seen: true,
    default_ide: 'code',
    config_packs_migration_seen: false,
  };
  const repos: BootstrapRepo[] = [
    { name: 'web', url: 'u1', default_branch: 'main' },
    { name: 'core', url: 'u2', default_branch: 'main' },
    { name: 'docs', url: 'u3', default_branch: 'main', optional: true },
  ];
  const setup = (outcomes: unknown[]) => {
    const tasks = createTaskStore();
    outcomes.forEach((outcome, i) => tasks.upsertSnapshot({ id: i + 1, kind: 'clone_repo', status: 'completed', version: 1, outcome }));
    const rows = repos.map((r, i) => ({ ...initialRow(r), taskId: i < outcomes.length ? i + 1 : null }));
    const save = vi.fn(() => Promise.resolve(4));
    const invoke = vi.fn(() => Promise.resolve(structuredClone(read))) as never;
    return { tasks, rows, save, invoke };
  };
  const choices = { root: ' /w ', reveal: false, locale: 'en' as const };

  it('puts the wizard repositories first and keeps every other entry and field', async () => {
    const f = setup([
      { name: 'web', repo_path: '/w/repos/web/' },
      { name: 'core', repo_path: '/w/repos/core' },
    ]);
    await finishWizard({ mode: 'full', repos, rows: f.rows, ...choices }, f);
    expect(f.save).toHaveBeenCalledWith({
      ...read,
      root: '/w',
      repos: [web, core, own],
      reveal_worktree_in_explorer: false,
      locale: 'en',
      tour_seen: false,
      config_packs_migration_seen: true,
    });
  });

  it('looks up no registration for a failed repository the user went on without', async () => {
    const f = setup([{ name: 'web', repo_path: '/w/repos/web' }]);
    f.rows[1].left = true;
    await finishWizard({ mode: 'full', repos, rows: f.rows, ...choices }, f);
    expect(f.save).toHaveBeenCalledWith(expect.objectContaining({ repos: [web, own, core] }));
  });

  it('stops with the missing registration naming the destination, writing nothing', async () => {
    const f = setup([
      { name: 'web', repo_path: '/w/repos/web' },
      { name: 'core', repo_path: '/elsewhere/core' },
    ]);
    f.rows[1].dest = 'core-2';
    const done = finishWizard({ mode: 'full', repos, rows: f.rows, ...choices }, f);
    await expect(done).rejects.toEqual(new RegistrationMissing('core-2'));
    await expect(done).rejects.toMatchObject({ repoName: 'core-2' });
    expect(f.save).not.toHaveBeenCalled();
  });

  it('adds no repository in blank mode', async () => {
    const f = setup([]);
    await finishWizard({ mode: 'blank', repos, rows: f.rows, ...choices }, f);
    expect(f.save).toHaveBeenCalledWith(expect.objectContaining({ repos: read.repos, root: '/w', tour_seen: false }));
  });
});
