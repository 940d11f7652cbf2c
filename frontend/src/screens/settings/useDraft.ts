import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { reconcileRepoExcludes } from '../../api/repos';
import { sessionKeys } from '../../api/sessions';
import { readAppState, settingsKeys, writeAppState } from '../../api/settings';
import { isErrorValue } from '../../lib/errors';
import { t } from '../../lib/i18n';
import type { AppState } from '../../models/settings';
import { registerUnsaved, unregisterUnsaved } from '../../lib/unsaved';
import { isDirty, rebaseDraft, saveDraft } from './draft';
import { reposOf } from './repoRules';

const UNSAVED_ID = 'settings-screen';

interface Held {
  base: AppState;
  draft: AppState;
}

// The screen's draft over the cached settings state: it follows changes saved elsewhere and saves
// only the user's own edits.
export function useSettingsDraft(cached: AppState | undefined) {
  const client = useQueryClient();
  const [held, setHeld] = useState<Held | null>(null);
  const [saving, setSaving] = useState(false);
  const [justSaved, setJustSaved] = useState(false);
  const [error, setError] = useState<unknown>(null);

  useEffect(() => {
    if (!cached) return;
    setHeld((h) => {
      if (!h) return { base: cached, draft: structuredClone(cached) };
      if (h.base === cached) return h;
      return { base: cached, draft: rebaseDraft(h.base, h.draft, cached) };
    });
  }, [cached]);

  const current = held && cached ? held : null;
  const dirty = current !== null && isDirty(current.draft, cached!);

  useEffect(() => {
    if (!dirty) return;
    setJustSaved(false);
    registerUnsaved(UNSAVED_ID, t('sidebar.settings'));
    return () => unregisterUnsaved(UNSAVED_ID);
  }, [dirty]);

  const setDraft = (edit: (s: AppState) => AppState) => setHeld((h) => (h ? { ...h, draft: edit(h.draft) } : h));

  const save = async () => {
    if (!held) return;
    setSaving(true);
    setError(null);
    try {
      const latest = client.getQueryData<AppState>(settingsKeys.appState()) ?? held.base;
      const saved = await saveDraft(held.base, held.draft, latest, {
        save: (newState) => writeAppState(newState),
        read: () => readAppState(),
        isConflict: (e) => isErrorValue(e) && e.code === 'state_conflict',
      });
      client.setQueryData(settingsKeys.appState(), saved);
      setHeld({ base: saved, draft: structuredClone(saved) });
      setJustSaved(true);
      void client.invalidateQueries({ queryKey: settingsKeys.workspace() });
      void client.invalidateQueries({ queryKey: sessionKeys.all('claude') });
      for (const repo of reposOf(saved)) {
        reconcileRepoExcludes(repo.name).catch(() => console.error(`reconcile de excludes de ${repo.name} fallo`));
      }
    } catch (e) {
      setError(e);
    } finally {
      setSaving(false);
    }
  };

  return { draft: current?.draft ?? null, dirty, saving, justSaved, error, setDraft, save };
}
