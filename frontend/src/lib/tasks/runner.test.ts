import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { startCloneRepoTask } from '../../api/repos';
import type { KorvaneBridge } from '../../platform/bridge';
import { START_IN_FLIGHT, useTaskRunner } from './runner';
import { taskStore } from './store';

let invoke: ReturnType<typeof vi.fn>;
function bridgeAnswering(start: () => Promise<unknown>) {
  invoke = vi.fn((cmd: string) => {
    if (cmd === 'get_task_events') return Promise.resolve({ events: [{ task_id: 5, seq: 1, payload: { type: 'progress', line: 'x' } }], dropped_events: 3 });
    if (cmd.startsWith('start_')) return start();
    return Promise.resolve(null);
  });
  window.__KORVANE__ = { core: { invoke } } as unknown as KorvaneBridge;
}

const clone = () => startCloneRepoTask({ url: 'u', parentDir: null, name: null });

afterEach(() => {
  delete window.__KORVANE__;
  for (const id of taskStore.get().tasks.keys()) taskStore.dismiss(id);
});

describe('task runner', () => {
  it('starts once at a time, follows the task and catches up its events', async () => {
    let answer!: (v: unknown) => void;
    bridgeAnswering(() => new Promise((r) => (answer = r)));
    const { result } = renderHook(() => useTaskRunner());
    let first!: Promise<number>;
    act(() => {
      first = result.current.start(clone);
    });
    await expect(result.current.start(clone)).rejects.toThrow(START_IN_FLIGHT);
    await act(async () => {
      answer({ id: 5, kind: 'clone_repo', status: 'queued', version: 1 });
      await first;
    });
    await vi.waitFor(() => expect(result.current.events).toHaveLength(1));
    expect(result.current).toMatchObject({ taskId: 5, status: 'queued', queued: true, attached: true });
    expect(taskStore.get().tasks.get(5)!.truncated).toBe(true);
  });

  it('records a failed start, and on reset keeps a failed task but drops a completed one', async () => {
    bridgeAnswering(() => Promise.reject({ code: 'dest_exists', path: '/x' }));
    const { result } = renderHook(() => useTaskRunner());
    await act(async () => {
      await result.current.start(clone).catch(() => {});
    });
    expect(result.current.status).toBe('failed');
    expect(result.current.errorMsg).toBe('Destino ya existe: /x');

    for (const [status, kept] of [['failed', true], ['completed', false]] as const) {
      bridgeAnswering(() => Promise.resolve({ id: 6, kind: 'clone_repo', status: 'running', version: 1 }));
      await act(async () => {
        await result.current.start(clone);
      });
      act(() => {
        taskStore.upsertSnapshot({ id: 6, kind: 'clone_repo', status, version: 2 });
      });
      act(() => result.current.reset());
      expect(taskStore.get().tasks.has(6)).toBe(kept);
      expect(invoke.mock.calls.some((c) => c[0] === 'dismiss_task')).toBe(!kept);
      expect(result.current.taskId).toBeNull();
      taskStore.dismiss(6);
    }
  });
});
