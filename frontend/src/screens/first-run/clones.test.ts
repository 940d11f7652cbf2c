import { describe, expect, it, vi } from 'vitest';
import type { TaskInfo, TaskStatus } from '../../models/task';
import { createTaskStore } from '../../lib/tasks/store';
import type { Invoke } from '../../lib/commands';
import { createCloneController } from './clones';
import type { BootstrapRepo } from '../../models/repo';
import { rowStatus } from './model';

const repo = (name: string, optional = false): BootstrapRepo => ({ name, url: `/srv/${name}.git`, default_branch: 'main', optional });

// A fake command layer: each start waits until the test answers it; task ids count from 1.
function fixture(repos: BootstrapRepo[]) {
  const tasks = createTaskStore();
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const pending: { name: string; answer: () => void; fail: (e: unknown) => void }[] = [];
  let nextId = 1;
  const version = new Map<number, number>();
  const invoke = ((command: string, args: Record<string, unknown>) => {
    calls.push({ command, args });
    if (command !== 'start_clone_repo_task') return Promise.resolve(null);
    return new Promise<unknown>((resolve, reject) => {
      pending.push({
        name: String(args.name),
        answer: () => {
          const id = nextId++;
          version.set(id, 1);
          resolve({ id, kind: 'clone_repo', status: 'queued', version: 1, name: args.name } satisfies TaskInfo);
        },
        fail: reject,
      });
    });
  }) as Invoke;
  const dropToast = vi.fn();
  const c = createCloneController(repos, tasks, invoke, dropToast);
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const set = (id: number, status: TaskStatus, outcome?: unknown) => {
    const v = (version.get(id) ?? 0) + 1;
    version.set(id, v);
    tasks.upsertSnapshot({ id, kind: 'clone_repo', status, version: v, outcome });
  };
  const answerAll = async () => {
    for (const p of pending.splice(0)) p.answer();
    await settle();
  };
  const starts = () => calls.filter((x) => x.command === 'start_clone_repo_task').map((x) => x.args.name);
  const statuses = () => c.rows.get().map((r, i) => rowStatus(repos[i], r, c.taskStatus(i)));
  return { c, tasks, calls, pending, set, settle, answerAll, starts, statuses, dropToast };
}

describe('clone scheduler', () => {
  it('runs seven selected repositories three at a time, in list order, and starts the next when one ends', async () => {
    const repos = ['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((n) => repo(n));
    const f = fixture(repos);
    expect(f.starts()).toEqual([]);
    f.c.activate('C:\\Dev\\repos');
    expect(f.starts()).toEqual(['a', 'b', 'c']);
    expect(f.calls[0].args).toEqual({ url: '/srv/a.git', parentDir: 'C:\\Dev\\repos', name: 'a' });
    await f.answerAll();
    expect(f.starts()).toEqual(['a', 'b', 'c']);
    expect(f.statuses()).toEqual(['cloning', 'cloning', 'cloning', 'pending', 'pending', 'pending', 'pending']);
    f.set(1, 'running');
    expect(f.starts()).toHaveLength(3);
    f.set(2, 'completed', { name: 'b', repo_path: 'C:\\Dev\\repos\\b' });
    expect(f.starts()).toEqual(['a', 'b', 'c', 'd']);
    f.set(1, 'failed');
    expect(f.starts()).toEqual(['a', 'b', 'c', 'd', 'e']);
    await f.answerAll();
    expect(f.statuses().slice(0, 5)).toEqual(['error', 'registered', 'cloning', 'cloning', 'cloning']);
    expect(f.tasks.get().tasks.get(4)!.attached).toBe(1);
    expect(f.c.busy()).toBe(true);
  });

  it('skips optional repositories until included and cancels one switched off while its start is in flight', async () => {
    const f = fixture([repo('a'), repo('opt', true), repo('b')]);
    f.c.activate('/w/repos');
    expect(f.starts()).toEqual(['a', 'b']);
    expect(f.statuses()).toEqual(['cloning', 'skipped', 'cloning']);
    f.c.setIncluded(1, true);
    expect(f.starts()).toEqual(['a', 'b', 'opt']);
    f.c.setIncluded(1, false);
    await f.answerAll();
    const optTask = f.c.rows.get()[1].taskId;
    expect(f.calls).toContainEqual({ command: 'cancel_task', args: { taskId: optTask } });
    expect(f.statuses()[1]).toBe('skipped');
  });

  it('cancels a running optional clone when switched off and clears the ended task when switched on again', async () => {
    const f = fixture([repo('opt', true)]);
    f.c.activate('/w/repos');
    f.c.setIncluded(0, true);
    await f.answerAll();
    f.set(1, 'running');
    f.c.setIncluded(0, false);
    expect(f.calls).toContainEqual({ command: 'cancel_task', args: { taskId: 1 } });
    f.set(1, 'cancelled');
    f.c.setIncluded(0, true);
    expect(f.calls).toContainEqual({ command: 'dismiss_task', args: { taskId: 1 } });
    expect(f.tasks.get().tasks.has(1)).toBe(false);
    expect(f.starts()).toEqual(['opt', 'opt']);
    await f.answerAll();
    expect(f.c.rows.get()[0].taskId).toBe(2);
  });

  it('retries under a new folder name only with a valid draft and dismisses the old task', async () => {
    const f = fixture([repo('a')]);
    f.c.activate('/w/repos');
    await f.answerAll();
    f.set(1, 'failed');
    expect(f.statuses()).toEqual(['error']);
    f.c.chooseFolder(0);
    expect(f.c.rows.get()[0].draft).toBe('a');
    for (const bad of ['', 'x/y', 'con', 'dot.']) {
      f.c.setDraft(0, bad);
      f.c.retry(0);
      expect(f.starts(), bad).toEqual(['a']);
    }
    f.c.setDraft(0, 'a-2');
    f.c.retry(0);
    expect(f.calls).toContainEqual({ command: 'dismiss_task', args: { taskId: 1 } });
    expect(f.tasks.get().tasks.has(1)).toBe(false);
    expect(f.starts()).toEqual(['a', 'a-2']);
    expect(f.c.rows.get()[0].dest).toBe('a-2');
  });

  it('keeps a failed start as the row error, blocks retry while a task runs, and releases every task', async () => {
    const f = fixture([repo('a'), repo('b')]);
    f.c.activate('/w/repos');
    f.pending[0].fail({ code: 'dest_exists', path: '/w/repos/a' });
    f.pending[1].answer();
    f.pending.splice(0);
    await f.settle();
    expect(f.statuses()).toEqual(['error', 'cloning']);
    f.c.retry(1);
    expect(f.starts()).toEqual(['a', 'b']);
    f.c.retry(0);
    expect(f.starts()).toEqual(['a', 'b', 'a']);
    // the task ends (and is announced) before its start answers: the row takes over from the toast
    f.tasks.upsertSnapshot({ id: 2, kind: 'clone_repo', status: 'failed', version: 5 });
    f.tasks.markSettled(2);
    await f.answerAll();
    expect(f.dropToast).toHaveBeenCalledWith(2);
    expect(f.dropToast).toHaveBeenCalledTimes(1);
    f.c.release();
    expect(f.tasks.get().tasks.size).toBe(0);
    expect(f.calls.filter((x) => x.command === 'dismiss_task').map((x) => x.args.taskId).sort()).toEqual([1, 2]);
  });

  it('goes on without the failed repositories, or clears their failures to clone them again after going back', async () => {
    const f = fixture([repo('a'), repo('b'), repo('c')]);
    f.c.activate('/w/repos');
    f.pending[0].fail({ code: 'git_failed', command: 'clone', stderr: 'no such host' });
    f.pending.splice(0, 1);
    await f.answerAll();
    f.set(1, 'failed');
    f.set(2, 'completed', { name: 'c', repo_path: '/w/repos/c' });
    expect(f.statuses()).toEqual(['error', 'error', 'registered']);
    // back to the root: nothing starts until the step is shown again, under the new root
    f.c.deactivate();
    expect(f.statuses()).toEqual(['pending', 'pending', 'registered']);
    expect(f.calls).toContainEqual({ command: 'dismiss_task', args: { taskId: 1 } });
    expect(f.starts()).toEqual(['a', 'b', 'c']);
    f.c.activate('/v/repos');
    expect(f.calls.slice(-2).map((x) => x.args)).toEqual([
      { url: '/srv/a.git', parentDir: '/v/repos', name: 'a' },
      { url: '/srv/b.git', parentDir: '/v/repos', name: 'b' },
    ]);
    f.pending.splice(0).forEach((p) => p.fail({ code: 'io' }));
    await f.settle();
    f.c.leaveOutFailed();
    expect(f.statuses()).toEqual(['skipped', 'skipped', 'registered']);
    expect(f.c.busy()).toBe(false);
  });
});
