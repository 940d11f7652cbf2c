// The task manager's commands: the running list, missed events, cancel and dismiss.
import { invokeCommand, type Invoke } from '../lib/commands';
import type { EventPage, TaskInfo } from '../models/task';

export const listTasks = () => invokeCommand<TaskInfo[]>('list_tasks', {});

export const getTaskEvents = (taskId: number, afterSeq: number) => invokeCommand<EventPage>('get_task_events', { taskId, afterSeq });

export const cancelTask = (taskId: number, send: Invoke = invokeCommand) => send<null>('cancel_task', { taskId });

export const dismissTask = (taskId: number, send: Invoke = invokeCommand) => send<null>('dismiss_task', { taskId });

// Ends the processes of every running task (before a forced close or an update).
export const killActiveTaskProcesses = () => invokeCommand<null>('kill_active_task_processes', {});
