import type { QueryClient } from '@tanstack/react-query';
import { invokeCommand } from './commands';
import { isErrorValue } from './errors';
import { t } from './i18n';
import type { AppState } from '../models/settings';
import { queryClient, saveAppState } from './queries';
import { errorToast } from './toast';

function failed(client: QueryClient, error: unknown, silent: boolean) {
  if (!silent) errorToast(error, (message) => t('common.saveError', { message }));
  void client.invalidateQueries({ queryKey: ['app-state'] });
}

// The quick save every screen uses for small edits of the settings state: optimistic, with one
// retry on a conflicting write made elsewhere. A silent save shows no toast when it fails.
export async function updateSettingsState(
  edit: (state: AppState) => AppState,
  client: QueryClient = queryClient,
  { silent = false }: { silent?: boolean } = {},
): Promise<void> {
  const cached = client.getQueryData<AppState>(['app-state']);
  if (!cached) return;
  const result = edit(cached);
  if (result === cached) return;
  client.setQueryData<AppState>(['app-state'], { ...result, revision: cached.revision + 1 });
  try {
    await saveAppState(result, client);
    return;
  } catch (error) {
    if (!isErrorValue(error) || error.code !== 'state_conflict') return failed(client, error, silent);
  }
  try {
    const fresh = await invokeCommand<AppState>('get_app_state');
    const again = edit(fresh);
    if (again === fresh) {
      client.setQueryData(['app-state'], fresh);
      return;
    }
    const revision = await invokeCommand<number>('save_app_state', { newState: again });
    client.setQueryData<AppState>(['app-state'], { ...again, revision });
    void client.invalidateQueries({ queryKey: ['all_sessions', 'claude'] });
  } catch (error) {
    failed(client, error, silent);
  }
}
