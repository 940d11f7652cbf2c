import { invoke } from '../platform/bridge';

export type LogLevel = 'info' | 'warn' | 'error';

// Sends one line to the application's log; a failure to log is not the interface's concern.
export function logFrontendEvent(level: LogLevel, scope: string, message: string): Promise<void> {
  return invoke<null>('log_frontend_event', { level, scope, message }).then(
    () => undefined,
    () => undefined,
  );
}
