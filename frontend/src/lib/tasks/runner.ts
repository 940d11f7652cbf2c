import { useCallback, useEffect, useRef, useState } from 'react';
import { dismissTask } from '../../api/tasks';
import { errorText } from '../errors';
import { catchUp, startTask } from './follow';
import type { TaskInfo } from '../../models/task';
import { taskStore, useTaskState } from './store';

export const START_IN_FLIGHT = 'task start already in flight';

// Starts one task at a time for a screen and follows it while the screen shows it.
export function useTaskRunner() {
  const [taskId, setTaskId] = useState<number | null>(null);
  const [startError, setStartError] = useState<unknown>(null);
  const inFlight = useRef(false);
  const attachedTo = useRef<number | null>(null);
  const entry = useTaskState((s) => (taskId === null ? undefined : s.tasks.get(taskId)));

  const detach = useCallback(() => {
    if (attachedTo.current !== null) taskStore.detach(attachedTo.current);
    attachedTo.current = null;
    setTaskId(null);
  }, []);

  useEffect(() => () => {
    if (attachedTo.current !== null) taskStore.detach(attachedTo.current);
  }, []);

  const start = useCallback(
    async (send: () => Promise<TaskInfo>, options: { attach?: boolean } = {}) => {
      if (inFlight.current) throw new Error(START_IN_FLIGHT);
      inFlight.current = true;
      setStartError(null);
      detach();
      try {
        const info = await startTask(taskStore, send, (i) => {
          if (options.attach === false) return;
          taskStore.attach(i.id);
          attachedTo.current = i.id;
          void catchUp(taskStore, i.id, 0);
        });
        setTaskId(info.id);
        return info.id;
      } catch (error) {
        setStartError(error);
        throw error;
      } finally {
        inFlight.current = false;
      }
    },
    [detach],
  );

  const reset = useCallback(() => {
    const id = taskId;
    detach();
    if (id !== null) {
      const status = taskStore.get().tasks.get(id)?.snapshot.status;
      if (status === 'completed' || status === 'cancelled') {
        void dismissTask(id).catch(() => {});
        taskStore.dismiss(id);
      }
    }
    setStartError(null);
  }, [taskId, detach]);

  const snapshot = entry?.snapshot;
  const error = startError ?? snapshot?.error ?? null;
  return {
    taskId,
    snapshot,
    status: startError ? 'failed' : (snapshot?.status ?? 'idle'),
    queued: snapshot?.status === 'queued',
    events: entry?.events.map((e) => e.payload) ?? [],
    outcome: snapshot?.outcome,
    error,
    errorMsg: error ? errorText(error) : '',
    attached: (entry?.attached ?? 0) > 0,
    start,
    fail: (e: unknown) => setStartError(e),
    detach,
    reset,
  };
}
