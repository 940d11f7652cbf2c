import { QueryClient } from '@tanstack/react-query';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { TaskInfo } from '../../models/task';
import { handleTaskUpdate, startTask } from './follow';
import { createTaskStore } from './store';

const ended = vi.hoisted(() => ({ toasts: [] as TaskInfo[] }));
vi.mock('./ended', () => ({
  invalidateForEndedTask: () => {},
  toastForEndedTask: (info: TaskInfo) => void ended.toasts.push(info),
}));

const running = { id: 4, kind: 'create_worktree', status: 'running', version: 1 } as TaskInfo;
const failed = { ...running, status: 'failed', version: 3, error: { code: 'dest_exists', path: '/x' } } as TaskInfo;

beforeEach(() => {
  ended.toasts.length = 0;
});

describe('end toasts around a start', () => {
  it.each([
    ['ends before the answer, the starter follows it', 'before', true, 0],
    ['ends before the answer, nobody follows it', 'before', false, 1],
    ['ends after the answer, the starter follows it', 'after', true, 0],
    ['ends after the answer, nobody follows it', 'after', false, 1],
  ])('%s', async (_name, when, attach, toasts) => {
    const store = createTaskStore();
    const client = new QueryClient();
    let answer!: (i: TaskInfo) => void;
    const started = startTask(store, () => new Promise<TaskInfo>((r) => (answer = r)), (i) => attach && store.attach(i.id));
    if (when === 'before') handleTaskUpdate(store, client, failed, true);
    expect(ended.toasts).toHaveLength(0);
    answer(running);
    await started;
    if (when === 'after') handleTaskUpdate(store, client, failed, true);
    expect(ended.toasts).toHaveLength(toasts);
    // the toast tells the end, never the older start answer
    for (const info of ended.toasts) expect(info.status).toBe('failed');
    expect(store.get().tasks.get(4)!.snapshot.version).toBe(3);
  });

  it('lets a held end of another task toast once no start is left, also when the start failed', async () => {
    const store = createTaskStore();
    let reject!: (e: unknown) => void;
    const started = startTask(store, () => new Promise<TaskInfo>((_r, j) => (reject = j)), () => {});
    handleTaskUpdate(store, new QueryClient(), { ...failed, id: 9 }, true);
    expect(ended.toasts).toHaveLength(0);
    reject({ code: 'io' });
    await expect(started).rejects.toEqual({ code: 'io' });
    expect(ended.toasts.map((i) => i.id)).toEqual([9]);
  });
});
