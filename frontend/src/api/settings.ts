// The settings state and the workspace: their reads, the save, the sidebar modes and the work folder.
import { queryOptions, useQuery, type QueryClient } from '@tanstack/react-query';
import { invokeCommand, type Invoke } from '../lib/commands';
import { queryClient } from '../lib/queries';
import type { AppState, Workspace } from '../models/settings';
import { sessionKeys } from './sessions';

export const settingsKeys = {
  appState: () => ['app-state'] as const,
  workspace: () => ['workspace'] as const,
};

export const readAppState = (send: Invoke = invokeCommand) => send<AppState>('get_app_state', {});

// Writes the state as given and answers the new revision; a stale revision fails with state_conflict.
export const writeAppState = (newState: AppState) => invokeCommand<number>('save_app_state', { newState });

export const readWorkspace = () => invokeCommand<Workspace>('get_workspace', {});

export const appStateQuery = () =>
  queryOptions({ queryKey: settingsKeys.appState(), queryFn: () => readAppState(), staleTime: 0, refetchOnWindowFocus: false, networkMode: 'always' });

export const workspaceQuery = () => queryOptions({ queryKey: settingsKeys.workspace(), queryFn: readWorkspace, staleTime: 0 });

export function useWorkspace() {
  return useQuery(workspaceQuery());
}

export function useAppState() {
  return useQuery(appStateQuery());
}

// The save of the settings file: answers the new revision; the cache follows it.
export async function saveAppState(newState: AppState, client: QueryClient = queryClient): Promise<number> {
  const revision = await writeAppState(newState);
  const cached = client.getQueryData<AppState>(settingsKeys.appState());
  // A cache no newer than the state this save was based on holds none of its edit (a read answered
  // while the write was on its way): the written state replaces it.
  if (cached && cached.revision <= newState.revision) client.setQueryData<AppState>(settingsKeys.appState(), { ...newState, revision });
  else if (cached && revision > cached.revision) client.setQueryData<AppState>(settingsKeys.appState(), { ...cached, revision });
  void client.invalidateQueries({ queryKey: settingsKeys.appState() });
  void client.invalidateQueries({ queryKey: sessionKeys.all('claude') });
  return revision;
}

// Both answer the settings state after the change.
export const applyRepoMode = (modeId: string) => invokeCommand<AppState>('apply_repo_mode', { modeId });
export const clearRepoMode = () => invokeCommand<AppState>('clear_repo_mode', {});

// Creates the work folder when missing and answers its path.
export const ensureReposDir = () => invokeCommand<string>('ensure_repos_dir', {});

// The application wrote the settings itself (remembered values): reads in flight would bring the
// old state back, so they are dropped before the state is read again.
export async function rereadAppState(client: QueryClient = queryClient): Promise<void> {
  await client.cancelQueries({ queryKey: settingsKeys.appState() });
  void client.invalidateQueries({ queryKey: settingsKeys.appState() });
}
