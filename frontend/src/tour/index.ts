export { armTour } from './autostart';
export { TourHost } from './TourHost';
export { useTour } from './store';
import { settingsKeys } from '../api/settings';
import type { Workspace } from '../models/settings';
import { queryClient } from '../lib/queries';
import { startTourFromSettings } from './autostart';
import { lazyDriverView } from './lazyView';

export function openTourFromSettings(): void {
  startTourFromSettings(() => queryClient.getQueryData<Workspace>(settingsKeys.workspace())?.repos.map((r) => r.name) ?? [], lazyDriverView);
}
