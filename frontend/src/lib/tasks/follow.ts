import type { QueryClient } from '@tanstack/react-query';
import { getTaskEvents, listTasks } from '../../api/tasks';
import { listen } from '../../platform/bridge';
import { logFrontendEvent } from '../../api/diagnostics';
import { invalidateForEndedTask, toastForEndedTask } from './ended';
import type { TaskEvent, TaskInfo } from '../../models/task';
import { isTerminal, taskStore, type TaskStore } from './store';

// A task may end before its start is answered; while a start is unanswered, end toasts of
// unfollowed tasks wait, since the screen that started the task may be about to follow it.
interface Starts {
  pending: number;
  held: Set<number>;
}
const startsByStore = new WeakMap<TaskStore, Starts>();

function startsOf(store: TaskStore): Starts {
  let s = startsByStore.get(store);
  if (!s) {
    s = { pending: 0, held: new Set() };
    startsByStore.set(store, s);
  }
  return s;
}

// The end toast of a held task, unless a screen follows it by now.
function releaseHeld(store: TaskStore, starts: Starts, id: number): void {
  starts.held.delete(id);
  const entry = store.get().tasks.get(id);
  if (entry && entry.attached === 0) toastForEndedTask(entry.snapshot);
}

// Stores one snapshot; the first time a task is seen ended its invalidations run, and its toast
// shows when the end arrived live and no screen follows the task.
export function handleTaskUpdate(store: TaskStore, client: QueryClient, info: TaskInfo, live: boolean): void {
  if (!store.upsertSnapshot(info)) return;
  const entry = store.get().tasks.get(info.id);
  if (!entry || !isTerminal(info.status) || entry.settled) return;
  store.markSettled(info.id);
  try {
    invalidateForEndedTask(client, info);
  } catch {
    // a cache refresh that cannot run changes nothing the user sees
  }
  if (!live || entry.attached > 0) return;
  const starts = startsOf(store);
  if (starts.pending > 0) starts.held.add(info.id);
  else toastForEndedTask(info);
}

// Sends a task's start and stores its snapshot; `follow` attaches a screen or shows a progress
// notice. An end that arrived before the answer toasts afterwards, unless `follow` attached.
export async function startTask(store: TaskStore, send: () => Promise<TaskInfo>, follow: (info: TaskInfo) => void): Promise<TaskInfo> {
  const starts = startsOf(store);
  starts.pending += 1;
  try {
    const info = await send();
    store.upsertSnapshot(info);
    follow(info);
    if (starts.held.has(info.id)) releaseHeld(store, starts, info.id);
    return info;
  } finally {
    starts.pending -= 1;
    if (starts.pending === 0) for (const id of [...starts.held]) releaseHeld(store, starts, id);
  }
}

export async function catchUp(store: TaskStore, id: number, afterSeq = 0): Promise<void> {
  try {
    const page = await getTaskEvents(id, afterSeq);
    store.mergeEvents(id, page.events ?? [], page.dropped_events ?? 0);
  } catch {
    // missed events stay missed; the snapshot still tells the end
  }
}

export function followAllTasks(client: QueryClient, store: TaskStore = taskStore, onCloseBlocked?: () => void): () => void {
  let stopped = false;
  const unlisteners = [
    listen<TaskInfo>('task-update', (e) => handleTaskUpdate(store, client, e.payload, true)),
    listen<TaskEvent>('task-event', (e) => store.addEvent(e.payload)),
    listen<null>('task-close-blocked', () => {
      void logFrontendEvent('info', 'close-guard', 'task-close-blocked received');
      if (onCloseBlocked) onCloseBlocked();
      else store.openCloseGuard('close');
    }),
  ];
  void Promise.all(unlisteners).then(() => {
    if (stopped) return;
    listTasks().then(
      (list) => {
        for (const info of list ?? []) handleTaskUpdate(store, client, info, false);
      },
      () => {},
    );
  });
  return () => {
    stopped = true;
    for (const u of unlisteners) void u.then((fn) => fn());
  };
}
