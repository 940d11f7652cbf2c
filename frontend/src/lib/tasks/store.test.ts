import { QueryClient } from '@tanstack/react-query';
import { describe, expect, it, vi } from 'vitest';
import { handleTaskUpdate } from './follow';
import { previousFailureText } from './previousFailure';
import type { TaskInfo } from '../../models/task';
import { createTaskStore, MAX_EVENTS } from './store';

vi.mock('../toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), warning: vi.fn(), plain: vi.fn() }, errorToast: vi.fn() }));
import { toast } from '../toast';

const info = (p: Partial<TaskInfo>): TaskInfo => ({ id: 1, kind: 'clone_repo', status: 'running', version: 1, name: 'demo', ...p });
const ev = (seq: number) => ({ task_id: 1, seq, payload: { type: 'progress', line: `l${seq}` } });

describe('task store', () => {
  it('keeps the newest version whatever the arrival order', () => {
    const s = createTaskStore();
    expect(s.upsertSnapshot(info({ version: 5, status: 'completed' }))).toBe(true);
    expect(s.upsertSnapshot(info({ version: 4, status: 'running' }))).toBe(false);
    expect(s.upsertSnapshot(info({ version: 5, status: 'running' }))).toBe(false);
    expect(s.get().tasks.get(1)!.snapshot.status).toBe('completed');
  });

  it('orders events by seq, ignores duplicates and unknown tasks, and caps at 2,000', () => {
    const s = createTaskStore();
    s.addEvent(ev(1));
    expect(s.get().tasks.size).toBe(0);
    s.upsertSnapshot(info({}));
    for (const n of [1, 3, 2, 3]) s.addEvent(ev(n));
    let e = s.get().tasks.get(1)!;
    expect(e.events.map((x) => x.seq)).toEqual([1, 2, 3]);
    expect(e.lastSeq).toBe(3);
    s.mergeEvents(1, [ev(2), ev(5), ev(4)], 0);
    e = s.get().tasks.get(1)!;
    expect(e.events.map((x) => x.seq)).toEqual([1, 2, 3, 4, 5]);
    expect(e.truncated).toBe(false);
    for (let n = 6; n <= 2001; n++) s.addEvent(ev(n));
    e = s.get().tasks.get(1)!;
    expect(e.events).toHaveLength(MAX_EVENTS);
    expect(e.events[0].seq).toBe(2);
    expect(e.truncated).toBe(true);
    s.detach(1);
    expect(s.get().tasks.get(1)!.attached).toBe(0);
  });

  it('handles an end once: a toast only when live and unobserved', () => {
    const s = createTaskStore();
    const client = new QueryClient();
    const invalidate = vi.spyOn(client, 'invalidateQueries');
    handleTaskUpdate(s, client, info({ version: 1 }), true);
    handleTaskUpdate(s, client, info({ version: 2, status: 'completed' }), true);
    handleTaskUpdate(s, client, info({ version: 3, status: 'completed' }), true);
    expect(toast.success).toHaveBeenCalledTimes(1);
    expect(toast.success).toHaveBeenCalledWith('Clonar demo termino', { id: 'task-1' });
    expect(invalidate.mock.calls.filter((c) => JSON.stringify(c[0]?.queryKey) === '["workspace"]')).toHaveLength(1);

    // Attached when it ends: no toast. Restored after a reload (not live): no toast, invalidations run.
    vi.mocked(toast.success).mockClear();
    handleTaskUpdate(s, client, info({ id: 2, version: 1 }), true);
    s.attach(2);
    handleTaskUpdate(s, client, info({ id: 2, version: 2, status: 'completed' }), true);
    handleTaskUpdate(s, client, info({ id: 3, version: 9, status: 'completed' }), false);
    expect(toast.success).not.toHaveBeenCalled();
    expect(s.get().tasks.get(3)!.settled).toBe(true);
  });

  it('opens the close guard once per mode', () => {
    const s = createTaskStore();
    s.openCloseGuard('close');
    s.setCloseGuardWaiting(true);
    s.openCloseGuard('close');
    expect(s.get().closeGuardWaiting).toBe(true);
    s.openCloseGuard('update');
    expect(s.get()).toMatchObject({ closeGuardMode: 'update', closeGuardWaiting: false });
  });
});

describe('previous-failure note', () => {
  it('names the newest failed task, or an update or sync that ended badly, of the repository', () => {
    const s = createTaskStore();
    expect(previousFailureText(s.get(), 'demo')).toBeNull();
    s.upsertSnapshot(info({ id: 1, kind: 'update_branch', status: 'completed', repo_name: 'demo', branch: 'main', outcome: { type: 'updated' } }));
    expect(previousFailureText(s.get(), 'demo')).toBeNull();
    s.upsertSnapshot(info({ id: 2, kind: 'sync_from_base', status: 'completed', repo_name: 'demo', outcome: { type: 'stash_pop_conflict' } }));
    expect(previousFailureText(s.get(), 'demo')).toMatch(/^Una tarea previa \(.+\) fallo: stash pop con conflictos$/);
    s.upsertSnapshot(info({ id: 3, kind: 'update_branch', status: 'completed', repo_name: 'demo', outcome: { type: 'failed', error: 'rebase conflict' } }));
    expect(previousFailureText(s.get(), 'demo')).toMatch(/fallo: rebase conflict$/);
    s.upsertSnapshot(info({ id: 4, kind: 'clone_repo', status: 'failed', repo_name: 'demo', error: { code: 'cancelled' } }));
    expect(previousFailureText(s.get(), 'demo')).toMatch(/^Una tarea previa \(.+\) fallo: .+/);
    expect(previousFailureText(s.get(), 'other')).toBeNull();
  });

  it('leaves a failed creation out of the dialogs of an existing worktree', () => {
    const s = createTaskStore();
    s.upsertSnapshot(info({ id: 1, kind: 'create_worktree', status: 'failed', repo_name: 'demo', alias: 'wt-busy', error: { code: 'dest_exists', path: '/w/wt-busy' } }));
    expect(previousFailureText(s.get(), 'demo')).toMatch(/^Una tarea previa \(.+\) fallo: Destino ya existe: \/w\/wt-busy$/);
    expect(previousFailureText(s.get(), 'demo', true)).toBeNull();
    s.upsertSnapshot(info({ id: 2, kind: 'update_branch', status: 'failed', repo_name: 'demo', error: { code: 'cancelled' } }));
    expect(previousFailureText(s.get(), 'demo', true)).toMatch(/^Una tarea previa/);
  });
});
