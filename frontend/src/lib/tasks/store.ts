import type { TaskEvent, TaskInfo, TaskStatus } from '../../models/task';
import { createStore, useStore } from '../store';

export interface TaskEntry {
  snapshot: TaskInfo;
  events: TaskEvent[];
  lastSeq: number;
  truncated: boolean;
  attached: number;
  settled: boolean;
}

export type CloseGuardMode = 'close' | 'update' | null;

export interface TaskState {
  tasks: ReadonlyMap<number, TaskEntry>;
  closeGuardMode: CloseGuardMode;
  closeGuardWaiting: boolean;
}

export const MAX_EVENTS = 2000;

export function isTerminal(status: TaskStatus): boolean {
  return status === 'completed' || status === 'failed' || status === 'cancelled';
}

export function createTaskStore() {
  const store = createStore<TaskState>({ tasks: new Map(), closeGuardMode: null, closeGuardWaiting: false });

  const change = (id: number, fn: (e: TaskEntry) => TaskEntry | null) => {
    const cur = store.get();
    const entry = cur.tasks.get(id);
    if (!entry) return;
    const next = fn(entry);
    if (next === entry) return;
    const tasks = new Map(cur.tasks);
    if (next) tasks.set(id, next);
    else tasks.delete(id);
    store.set({ ...cur, tasks });
  };

  return {
    ...store,
    upsertSnapshot(info: TaskInfo): boolean {
      const cur = store.get();
      const prev = cur.tasks.get(info.id);
      if (prev && prev.snapshot.version >= info.version) return false;
      const base: TaskEntry = prev ?? { snapshot: info, events: [], lastSeq: 0, truncated: false, attached: 0, settled: false };
      const entry = { ...base, snapshot: info, truncated: base.truncated || (info.dropped_events ?? 0) > 0 };
      const tasks = new Map(cur.tasks);
      tasks.set(info.id, entry);
      store.set({ ...cur, tasks });
      return true;
    },
    addEvent(event: TaskEvent) {
      change(event.task_id, (e) => {
        if (e.events.some((x) => x.seq === event.seq)) return e;
        let events = [...e.events];
        const at = events.findIndex((x) => x.seq > event.seq);
        if (at < 0) events.push(event);
        else events.splice(at, 0, event);
        let truncated = e.truncated;
        if (events.length > MAX_EVENTS) {
          events = events.slice(events.length - MAX_EVENTS);
          truncated = true;
        }
        return { ...e, events, truncated, lastSeq: Math.max(e.lastSeq, event.seq) };
      });
    },
    mergeEvents(id: number, given: TaskEvent[], dropped: number) {
      change(id, (e) => {
        const bySeq = new Map<number, TaskEvent>();
        for (const ev of given) bySeq.set(ev.seq, ev);
        for (const ev of e.events) bySeq.set(ev.seq, ev);
        let events = [...bySeq.values()].sort((a, b) => a.seq - b.seq);
        let truncated = e.truncated || dropped > 0;
        if (events.length > MAX_EVENTS) {
          events = events.slice(events.length - MAX_EVENTS);
          truncated = true;
        }
        const lastSeq = events.length ? events[events.length - 1].seq : e.lastSeq;
        return { ...e, events, truncated, lastSeq };
      });
    },
    attach(id: number) {
      change(id, (e) => ({ ...e, attached: e.attached + 1 }));
    },
    detach(id: number) {
      change(id, (e) => (e.attached === 0 ? e : { ...e, attached: e.attached - 1 }));
    },
    markSettled(id: number) {
      change(id, (e) => (e.settled ? e : { ...e, settled: true }));
    },
    dismiss(id: number) {
      change(id, () => null);
    },
    openCloseGuard(mode: 'close' | 'update') {
      store.set((s) => (s.closeGuardMode === mode ? s : { ...s, closeGuardMode: mode, closeGuardWaiting: false }));
    },
    dismissCloseGuard() {
      store.set((s) => (s.closeGuardMode === null ? s : { ...s, closeGuardMode: null, closeGuardWaiting: false }));
    },
    setCloseGuardWaiting(flag: boolean) {
      store.set((s) => (s.closeGuardWaiting === flag ? s : { ...s, closeGuardWaiting: flag }));
    },
  };
}

export type TaskStore = ReturnType<typeof createTaskStore>;
export const taskStore = createTaskStore();

export function entriesNewestFirst(s: TaskState): TaskEntry[] {
  return [...s.tasks.values()].sort((a, b) => b.snapshot.id - a.snapshot.id);
}

export function activeCount(s: TaskState): number {
  let n = 0;
  for (const e of s.tasks.values()) if (!isTerminal(e.snapshot.status)) n += 1;
  return n;
}

export function finishedCount(s: TaskState): number {
  return s.tasks.size - activeCount(s);
}

export function useTaskState<S>(select: (s: TaskState) => S): S {
  return useStore(taskStore, select);
}

type Obj = Record<string, unknown>;
const outcomeType = (info: TaskInfo) => (info.outcome as Obj | undefined)?.type;

function newest(s: TaskState, pick: (e: TaskEntry) => boolean): TaskEntry | undefined {
  return entriesNewestFirst(s).find(pick);
}

// The newest task of a repository that needs the user: failed, or an update that ended badly.
// A dialog of an existing worktree leaves out failed creations, which were about another folder.
export function repoAttentionTask(s: TaskState, repo: string, ofWorktree = false): TaskEntry | undefined {
  return newest(s, (e) => {
    const i = e.snapshot;
    if (i.repo_name !== repo) return false;
    if (ofWorktree && i.kind === 'create_worktree') return false;
    if (i.status === 'failed') return true;
    return (
      i.status === 'completed' &&
      (i.kind === 'update_branch' || i.kind === 'sync_from_base') &&
      (outcomeType(i) === 'failed' || outcomeType(i) === 'stash_pop_conflict')
    );
  });
}

export function workflowTasks(s: TaskState, slug: string) {
  const mine = (e: TaskEntry) => e.snapshot.kind === 'workflow' && e.snapshot.slug === slug;
  return {
    active: newest(s, (e) => mine(e) && !isTerminal(e.snapshot.status)),
    latest: newest(s, mine),
    failed: newest(s, (e) => mine(e) && e.snapshot.status === 'failed'),
  };
}

export function removalTask(s: TaskState, pathKey: string, normalize: (p: string) => string): TaskEntry | undefined {
  return newest(s, (e) => e.snapshot.kind === 'remove_worktree' && normalize(String(e.snapshot.worktree_path ?? '')) === pathKey);
}

// Worktree path key to the end time of its completed removal.
export function completedRemovals(s: TaskState, normalize: (p: string) => string): Map<string, number> {
  const out = new Map<string, number>();
  for (const e of entriesNewestFirst(s)) {
    const i = e.snapshot;
    if (i.kind !== 'remove_worktree' || i.status !== 'completed' || typeof i.finished_at_ms !== 'number') continue;
    const key = normalize(String(i.worktree_path ?? ''));
    if (!out.has(key)) out.set(key, i.finished_at_ms);
  }
  return out;
}
