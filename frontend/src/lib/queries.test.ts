import { persistQueryClientSave } from '@tanstack/react-query-persist-client';
import { describe, expect, it } from 'vitest';
import { createQueryClient, PERSIST_BUSTER, PERSIST_KEY, persistOptions } from './queries';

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
});
