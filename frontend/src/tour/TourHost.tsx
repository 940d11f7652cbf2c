import { useEffect } from 'react';
import type { AppState, Workspace } from '../models/settings';
import { useStore } from '../lib/store';
import { runAutoStart, tourArmed } from './autostart';
import { lazyDriverView } from './lazyView';

// Starts the armed tour once the settings state and the workspace after the first run are loaded.
export function TourHost({ appState, workspace }: { appState: AppState | undefined; workspace: Workspace | undefined }) {
  const armed = useStore(tourArmed, (a) => a);
  useEffect(() => {
    if (armed) runAutoStart(appState, workspace, lazyDriverView);
  }, [armed, appState, workspace]);
  return null;
}
