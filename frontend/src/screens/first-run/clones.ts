// The wizard's clone scheduler: starts the selected team repositories in list order, at most three
// at once, and re-evaluates on every task change, start answer and selection change.
import { startCloneRepoTask } from '../../api/repos';
import { cancelTask, dismissTask } from '../../api/tasks';
import type { Invoke } from '../../lib/commands';
import { createStore, type Store } from '../../lib/store';
import { toast } from '../../lib/toast';
import type { TaskStatus } from '../../models/task';
import { type TaskStore } from '../../lib/tasks/store';
import type { BootstrapRepo } from '../../models/repo';
import { canRetry, inProgress, initialRow, isSelected, MAX_CLONES, rowStatus, type RepoRow } from './model';

export interface CloneController {
  rows: Store<RepoRow[]>;
  taskStatus(i: number): TaskStatus | undefined;
  activate(parentDir: string): void;
  schedule(): void;
  setIncluded(i: number, on: boolean): void;
  chooseFolder(i: number): void;
  setDraft(i: number, text: string): void;
  retry(i: number): void;
  // Leaves every failed repository out of the set-up.
  leaveOutFailed(): void;
  // Stops scheduling (the user went back to the root) and clears the failures, so that the
  // failed repositories are cloned again into the next root.
  deactivate(): void;
  busy(): boolean;
  // Detaches, dismisses and forgets every clone task the wizard started.
  release(): void;
  dispose(): void;
}

// A clone that ends before its start answers is announced by the task toast; the row shows it.
const dropTaskToast = (id: number) => toast.dismiss(`task-${id}`);

export function createCloneController(
  repos: BootstrapRepo[],
  tasks: TaskStore,
  invoke?: Invoke,
  dropToast: (id: number) => void = dropTaskToast,
): CloneController {
  const rows = createStore<RepoRow[]>(repos.map(initialRow));
  const attached = new Set<number>();
  let parentDir: string | null = null;
  let disposed = false;

  const status = (i: number): TaskStatus | undefined => {
    const id = rows.get()[i]?.taskId;
    return id == null ? undefined : tasks.get().tasks.get(id)?.snapshot.status;
  };
  const patch = (i: number, change: Partial<RepoRow>) =>
    rows.set((all) => all.map((r, k) => (k === i ? { ...r, ...change } : r)));
  const cancel = (id: number) => void cancelTask(id, invoke).catch(() => {});
  const forget = (id: number) => {
    if (attached.delete(id)) tasks.detach(id);
    void dismissTask(id, invoke).catch(() => {});
    tasks.dismiss(id);
  };

  const start = async (i: number) => {
    const repo = repos[i];
    const row = rows.get()[i];
    patch(i, { inFlight: true });
    try {
      const info = await startCloneRepoTask({ url: repo.url, parentDir, name: row.dest }, invoke);
      tasks.upsertSnapshot(info);
      tasks.attach(info.id);
      attached.add(info.id);
      if (tasks.get().tasks.get(info.id)?.settled) dropToast(info.id);
      patch(i, { inFlight: false, taskId: info.id });
      if (!isSelected(repo, rows.get()[i])) cancel(info.id);
    } catch (error) {
      patch(i, { inFlight: false, startError: error ?? 'error' });
    }
    schedule();
  };

  function schedule() {
    if (disposed || parentDir === null) return;
    const all = rows.get();
    let running = all.filter((r, i) => inProgress(r, status(i))).length;
    for (let i = 0; i < repos.length && running < MAX_CLONES; i += 1) {
      const r = all[i];
      if (!isSelected(repos[i], r) || r.taskId !== null || r.inFlight || r.startError != null) continue;
      void start(i);
      running += 1;
    }
  }

  const unsubscribe = tasks.subscribe(() => schedule());

  return {
    rows,
    taskStatus: status,
    activate(dir) {
      parentDir = dir;
      schedule();
    },
    schedule,
    setIncluded(i, on) {
      const row = rows.get()[i];
      if (!repos[i]?.optional || row.included === on) return;
      const s = status(i);
      patch(i, { included: on });
      if (!on && row.taskId !== null && (s === 'queued' || s === 'running')) cancel(row.taskId);
      if (on && row.taskId !== null && (s === 'failed' || s === 'cancelled')) {
        forget(row.taskId);
        patch(i, { taskId: null });
      }
      schedule();
    },
    chooseFolder(i) {
      const row = rows.get()[i];
      if (row.draft === null) patch(i, { draft: row.dest });
    },
    setDraft(i, text) {
      patch(i, { draft: text });
    },
    retry(i) {
      const row = rows.get()[i];
      if (!row || !canRetry(row, status(i))) return;
      if (row.taskId !== null) forget(row.taskId);
      patch(i, { startError: null, taskId: null, dest: row.draft ?? row.dest });
      schedule();
    },
    leaveOutFailed() {
      rows.get().forEach((r, i) => {
        if (rowStatus(repos[i], r, status(i)) === 'error') patch(i, { left: true });
      });
    },
    deactivate() {
      parentDir = null;
      rows.get().forEach((r, i) => {
        if (rowStatus(repos[i], r, status(i)) !== 'error') return;
        if (r.taskId !== null) forget(r.taskId);
        patch(i, { startError: null, taskId: null });
      });
    },
    busy() {
      return rows.get().some((r, i) => inProgress(r, status(i)));
    },
    release() {
      for (const r of rows.get()) if (r.taskId !== null) forget(r.taskId);
    },
    dispose() {
      disposed = true;
      unsubscribe();
    },
  };
}
