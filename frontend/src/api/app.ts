// The application itself: its version and its exit.
import { queryOptions } from '@tanstack/react-query';
import { invokeCommand } from '../lib/commands';
import { app } from '../platform/bridge';

export const appKeys = {
  version: () => ['app-version'] as const,
};

export const appVersionQuery = () =>
  queryOptions({ queryKey: appKeys.version(), queryFn: () => app.version(), staleTime: Infinity, refetchOnWindowFocus: false });

export const exitApp = () => invokeCommand<null>('exit_app', {});
