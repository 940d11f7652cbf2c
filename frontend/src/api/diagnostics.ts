// The log (folder, tail, the page's own lines) and the agent-policy status.
import { queryOptions } from '@tanstack/react-query';
import { invokeCommand } from '../lib/commands';
import type { LogDir, PolicyStatuses } from '../models/diagnostics';

export const diagnosticsKeys = {
  logDir: () => ['log-dir'] as const,
  tailLog: (lines: number) => ['tail-log', lines] as const,
  policy: () => ['policy-override-statuses'] as const,
};

export type LogLevel = 'info' | 'warn' | 'error';

// Sends one line to the application's log; a failure to log is not the interface's concern.
export function logFrontendEvent(level: LogLevel, scope: string, message: string): Promise<void> {
  return invokeCommand<null>('log_frontend_event', { level, scope, message }).then(
    () => undefined,
    () => undefined,
  );
}

export const logDirQuery = () =>
  queryOptions({ queryKey: diagnosticsKeys.logDir(), queryFn: () => invokeCommand<LogDir>('get_log_dir', {}), staleTime: 60_000, refetchOnWindowFocus: false });

export const tailLogQuery = (lines: number) =>
  queryOptions({ queryKey: diagnosticsKeys.tailLog(lines), queryFn: () => invokeCommand<string>('tail_log_file', { lines }), staleTime: 0, refetchOnWindowFocus: false });

export const readPolicyStatuses = () => invokeCommand<PolicyStatuses>('get_policy_override_statuses', {});
