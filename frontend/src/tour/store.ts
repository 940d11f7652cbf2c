// The guided tour's page-wide state: what the app chrome must show while the tour runs.
import { navStore } from '../lib/navigation';
import { createStore, useStore } from '../lib/store';

export interface TourState {
  tourActive: boolean;
  activeRepoName: string | null;
  activeTab: string | null;
  createWorktreeDialogOpen: boolean;
}

export type TourNeeds = Omit<TourState, 'tourActive'>;

export const IDLE: TourState = { tourActive: false, activeRepoName: null, activeTab: null, createWorktreeDialogOpen: false };

export const tourStore = createStore<TourState>(IDLE);

export function useTour<S>(select: (s: TourState) => S): S {
  return useStore(tourStore, select);
}

// Navigation reads the flag from its own state; both follow this one call.
export function setTourActive(on: boolean): void {
  tourStore.set((s) => (s.tourActive === on ? s : { ...s, tourActive: on }));
  navStore.set((s) => (s.tourActive === on ? s : { ...s, tourActive: on }));
}

// Changes only the fields that differ, so views that read an unchanged field keep their state.
export function applyNeeds(needs: TourNeeds): void {
  const cur = tourStore.get();
  const changed: Partial<TourState> = {};
  for (const key of Object.keys(needs) as (keyof TourNeeds)[]) {
    if (cur[key] !== needs[key]) (changed as Record<string, unknown>)[key] = needs[key];
  }
  if (Object.keys(changed).length > 0) tourStore.set({ ...cur, ...changed });
}
