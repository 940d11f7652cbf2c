// When the tour starts by itself (once, after the first-run wizard) and from the settings screen.
import type { QueryClient } from '@tanstack/react-query';
import { navigate } from '../lib/navigation';
import type { AppState, Workspace } from '../models/settings';
import { updateSettingsState } from '../lib/settings';
import { createStore } from '../lib/store';
import { unsavedStore } from '../lib/unsaved';
import { startTour, type TourViewFactory } from './tour';

export const tourArmed = createStore(false);

export function armTour(): void {
  tourArmed.set(true);
}

export type AutoStart = 'wait' | 'disarm' | 'start';

export function autoStartDecision(armed: boolean, appState: AppState | undefined, workspace: Workspace | undefined): AutoStart {
  if (!armed || !appState || appState.tour_seen !== false || !workspace || workspace.first_run) return 'wait';
  return workspace.repos.length === 0 ? 'disarm' : 'start';
}

// Runs the armed start when its conditions hold; closing that tour records it as seen through the
// quick save (one field, with its conflict retry).
export function runAutoStart(
  appState: AppState | undefined,
  workspace: Workspace | undefined,
  createView: TourViewFactory,
  client?: QueryClient,
): void {
  const decision = autoStartDecision(tourArmed.get(), appState, workspace);
  if (decision === 'wait') return;
  tourArmed.set(false);
  if (decision === 'disarm' || !workspace) return;
  startTour(
    workspace.repos.map((r) => r.name),
    () => void updateSettingsState((s) => (s.tour_seen === false ? { ...s, tour_seen: true } : s), client, { silent: true }),
    createView,
  );
}

// The settings screen's tour button: home first, then, in the next turn, the tour unless an editor
// still holds unsaved changes. It never changes tour_seen.
export function startTourFromSettings(repoNames: () => string[], createView: TourViewFactory): void {
  navigate({ kind: 'home' });
  setTimeout(() => {
    if (unsavedStore.get().size > 0) return;
    startTour(repoNames(), () => {}, createView);
  }, 0);
}
