import { persistQueryClientSave } from '@tanstack/react-query-persist-client';
import { describe, expect, it, vi } from 'vitest';
import type { PersistedClient } from '@tanstack/react-query-persist-client';
import { createFrameScheduler, createQueryClient, PERSIST_BUSTER, PERSIST_KEY, persistOptions, storagePersister } from './queries';

describe('persisted cache', () => {
  it('keeps only the successful listed families under its key and tag', async () => {
    const client = createQueryClient();
    for (const key of [
      ['worktrees', 'r', 'light'],
      ['branches', '/r'],
      ['workflow', 's'],
      ['workflow-repo-status', 's', 'd'],
      ['workspace'],
      ['app-state'],
      ['all_sessions', 'claude'],
      ['configurators'],
    ]) {
      client.setQueryData(key, { v: key.join('/') });
    }
    await client.prefetchQuery({ queryKey: ['worktrees', 'broken', 'light'], queryFn: () => Promise.reject(new Error('x')), retry: false });
    const mutation = client.getMutationCache().build(client, { mutationFn: () => Promise.resolve(1), mutationKey: ['save'] });
    void mutation.execute(undefined);
    await persistQueryClientSave({ queryClient: client, ...persistOptions(localStorage) });
    const stored = JSON.parse(localStorage.getItem(PERSIST_KEY)!);
    expect(stored.buster).toBe(PERSIST_BUSTER);
    expect(stored.clientState.queries.map((q: { queryKey: unknown }) => q.queryKey)).toEqual([
      ['worktrees', 'r', 'light'],
      ['branches', '/r'],
      ['workflow', 's'],
      ['workflow-repo-status', 's', 'd'],
    ]);
    expect(stored.clientState.mutations).toEqual([]);
  });

  it('writes the first copy at once and the latest one after the throttle, dropping those between', () => {
    vi.useFakeTimers();
    try {
      const persister = storagePersister(localStorage, 1000);
      const copy = (n: number) => ({ buster: PERSIST_BUSTER, timestamp: n, clientState: { queries: [], mutations: [] } }) as PersistedClient;
      const stored = () => JSON.parse(localStorage.getItem(PERSIST_KEY)!).timestamp;
      void persister.persistClient(copy(1));
      expect(stored()).toBe(1);
      void persister.persistClient(copy(2));
      void persister.persistClient(copy(3));
      vi.advanceTimersByTime(999);
      expect(stored()).toBe(1);
      vi.advanceTimersByTime(1);
      expect(stored()).toBe(3);
      // a page that goes away writes the held copy at once
      void persister.persistClient(copy(4));
      void persister.persistClient(copy(5));
      persister.flush();
      expect(stored()).toBe(5);
      vi.advanceTimersByTime(2000);
      expect(stored()).toBe(5);
      void persister.persistClient(copy(6));
      void persister.persistClient(copy(7));
      void persister.removeClient();
      vi.advanceTimersByTime(2000);
      expect(localStorage.getItem(PERSIST_KEY)).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('frame scheduler', () => {
  it('runs the callbacks of one frame together, in order, and without frames after the fallback', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    try {
      const schedule = createFrameScheduler(100);
      const ran: string[] = [];
      for (const n of ['a', 'b', 'c']) schedule(() => ran.push(n));
      expect(ran).toEqual([]);
      vi.advanceTimersToNextFrame();
      expect(ran).toEqual(['a', 'b', 'c']);
      // the frame's flush cancelled the fallback: nothing runs twice
      vi.advanceTimersByTime(200);
      expect(ran).toEqual(['a', 'b', 'c']);
      // a callback that schedules again lands in the next flush
      schedule(() => schedule(() => ran.push('e')));
      vi.advanceTimersToNextFrame();
      expect(ran).toEqual(['a', 'b', 'c']);
      vi.advanceTimersToNextFrame();
      expect(ran).toEqual(['a', 'b', 'c', 'e']);
      // no frame drawn: the fallback delivers
      const hidden = createFrameScheduler(100);
      vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0);
      hidden(() => ran.push('f'));
      vi.advanceTimersByTime(100);
      expect(ran.at(-1)).toBe('f');
    } finally {
      vi.restoreAllMocks();
      vi.useRealTimers();
    }
  });
});
