// Tasks as the application reports them: snapshots, their events and a page of missed events.

export type TaskStatus = 'queued' | 'running' | 'completed' | 'failed' | 'cancelled';

export interface TaskInfo {
  id: number;
  kind: string;
  status: TaskStatus;
  version: number;
  cancellable?: boolean;
  cancel_requested?: boolean;
  created_at_ms?: number;
  started_at_ms?: number | null;
  finished_at_ms?: number | null;
  last_seq?: number;
  dropped_events?: number;
  outcome?: unknown;
  error?: unknown;
  [field: string]: unknown;
}

export interface TaskEvent {
  task_id: number;
  seq: number;
  payload: unknown;
}

export interface EventPage {
  events: TaskEvent[];
  dropped_events: number;
}
