import type { QueryClient } from '@tanstack/react-query';
import { isErrorValue } from './errors';
import { t } from './i18n';
import type { AppState } from '../models/settings';
import { readAppState, saveAppState, settingsKeys, writeAppState } from '../api/settings';
import { sessionKeys } from '../api/sessions';
import { queryClient } from './queries';
import { errorToast } from './toast';

function failed(client: QueryClient, error: unknown, silent: boolean) {
  if (!silent) errorToast(error, (message) => t('common.saveError', { message }));
  void client.invalidateQueries({ queryKey: settingsKeys.appState() });
}

// The quick save every screen uses for small edits of the settings state: optimistic, with one
// retry on a conflicting write made elsewhere. A silent save shows no toast when it fails.
export async function updateSettingsState(
  edit: (state: AppState) => AppState,
  client: QueryClient = queryClient,
  { silent = false }: { silent?: boolean } = {},
): Promise<void> {
  // A read already on its way answers what the disk held before this edit: it must not land over
  // it. The first read is left alone (there is nothing to edit before it).
  if (!client.getQueryData<AppState>(settingsKeys.appState())) return;
  await client.cancelQueries({ queryKey: settingsKeys.appState() });
  const cached = client.getQueryData<AppState>(settingsKeys.appState());
  if (!cached) return;
  const result = edit(cached);
  if (result === cached) return;
  client.setQueryData<AppState>(settingsKeys.appState(), { ...result, revision: cached.revision + 1 });
  try {
    await saveAppState(result, client);
    return;
  } catch (error) {
    if (!isErrorValue(error) || error.code !== 'state_conflict') return failed(client, error, silent);
  }
  try {
    const fresh = await readAppState();
    const again = edit(fresh);
    if (again === fresh) {
      client.setQueryData(settingsKeys.appState(), fresh);
      return;
    }
    const revision = await writeAppState(again);
    client.setQueryData<AppState>(settingsKeys.appState(), { ...again, revision });
    void client.invalidateQueries({ queryKey: sessionKeys.all('claude') });
  } catch (error) {
    failed(client, error, silent);
  }
}
