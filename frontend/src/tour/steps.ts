import type { TourNeeds } from './store';

export type Side = 'top' | 'right' | 'bottom' | 'left';

export interface TourStep {
  anchor: string;
  side: Side;
  // whether the step shows the first repository's view on its worktrees tab
  inRepo: boolean;
}

export const TOUR_STEPS: readonly TourStep[] = [
  { anchor: 'sidebar-repos', side: 'right', inRepo: true },
  { anchor: 'repo-detail-header', side: 'bottom', inRepo: true },
  { anchor: 'repo-tab-worktrees', side: 'bottom', inRepo: true },
  { anchor: 'create-worktree-btn', side: 'left', inRepo: true },
  { anchor: 'worktree-card', side: 'bottom', inRepo: true },
  { anchor: 'worktree-card', side: 'bottom', inRepo: true },
  { anchor: 'worktree-card', side: 'bottom', inRepo: true },
  { anchor: 'sidebar-settings-btn', side: 'bottom', inRepo: false },
];

export function needsOf(step: TourStep, firstRepo: string | null): TourNeeds {
  return step.inRepo
    ? { activeRepoName: firstRepo, activeTab: 'worktrees', createWorktreeDialogOpen: false }
    : { activeRepoName: null, activeTab: null, createWorktreeDialogOpen: false };
}

export function anchorSelector(anchor: string): string {
  return `[data-tour="${anchor}"]`;
}
