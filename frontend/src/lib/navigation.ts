import { createStore, useStore } from './store';
import { clearUnsaved, unsavedStore } from './unsaved';
import type { WorktreeInfo } from '../models/worktree';

export type View =
  | { kind: 'home' }
  | { kind: 'repo'; repo: string }
  | { kind: 'sessions' }
  | { kind: 'workflows'; slug?: string }
  | { kind: 'configurators' }
  | { kind: 'settings' };

export type SettingsSection =
  | 'root'
  | 'repos'
  | 'modes'
  | 'packs'
  | 'general'
  | 'clean'
  | 'locale'
  | 'claude'
  | 'tortoisegit'
  | 'updates'
  | 'logs';

// The worktree whose detail panel is open, and the workflow it was opened from.
export interface OpenDetail {
  worktree: WorktreeInfo;
  workflow: { slug: string; name: string } | null;
}

export interface NavState {
  view: View;
  remountKey: number;
  pending: (() => void) | null;
  settingsSection: SettingsSection | null;
  createWorktree: { open: boolean; repo: string | null };
  cloneOpen: boolean;
  // what the clone dialog's address field starts with when it opens
  cloneUrl: string;
  // called after a successful clone in place of opening the new repository (the caller stays)
  cloneDone: (() => void) | null;
  repoDialog: { kind: 'edit' | 'remove'; repo: string } | { kind: 'clean'; repo: string; path: string } | null;
  tourActive: boolean;
  detail: OpenDetail | null;
}

export const navStore = createStore<NavState>({
  view: { kind: 'home' },
  remountKey: 0,
  pending: null,
  settingsSection: null,
  createWorktree: { open: false, repo: null },
  cloneOpen: false,
  cloneUrl: '',
  cloneDone: null,
  repoDialog: null,
  tourActive: false,
  detail: null,
});

export function useNav<S>(select: (s: NavState) => S): S {
  return useStore(navStore, select);
}

export function sameView(a: View, b: View): boolean {
  if (a.kind !== b.kind) return false;
  if (a.kind === 'repo') return false;
  if (a.kind === 'workflows' && b.kind === 'workflows') return (a.slug ?? null) === (b.slug ?? null);
  return true;
}

function perform(view: View, detail: OpenDetail | null = null) {
  navStore.set((s) => ({ ...s, view, detail, remountKey: s.remountKey + 1 }));
}

// Moves to a view, asking first when an editor holds unsaved changes.
export function navigate(view: View, options: { section?: SettingsSection; detail?: OpenDetail } = {}): void {
  const s = navStore.get();
  if (sameView(s.view, view) && !options.detail) {
    if (options.section) navStore.set((x) => ({ ...x, settingsSection: options.section ?? null }));
    return;
  }
  const run = () => {
    if (options.section) navStore.set((x) => ({ ...x, settingsSection: options.section ?? null }));
    perform(view, options.detail ?? null);
  };
  if (s.tourActive || unsavedStore.get().size === 0) return run();
  navStore.set((x) => ({ ...x, pending: run, settingsSection: options.section ?? x.settingsSection }));
}

export function confirmPending(): void {
  const { pending } = navStore.get();
  clearUnsaved();
  navStore.set((x) => ({ ...x, pending: null }));
  pending?.();
}

export function cancelPending(): void {
  navStore.set((x) => ({ ...x, pending: null, settingsSection: null }));
}

export function openCreateWorktree(repo: string | null): void {
  navStore.set((x) => ({ ...x, createWorktree: { open: true, repo } }));
}

export function closeCreateWorktree(): void {
  navStore.set((x) => ({ ...x, createWorktree: { open: false, repo: null } }));
}

export function setCloneOpen(open: boolean, initialUrl = '', onCloned: (() => void) | null = null): void {
  navStore.set((x) => ({ ...x, cloneOpen: open, cloneUrl: open ? initialUrl : '', cloneDone: open ? onCloned : null }));
}

export function setRepoDialog(dialog: NavState['repoDialog']): void {
  navStore.set((x) => ({ ...x, repoDialog: dialog }));
}

// A worktree opened from the overview shows its repository's view with the detail over it.
export function openWorktreeFromOverview(worktree: WorktreeInfo): void {
  if (navStore.get().tourActive) return;
  navigate({ kind: 'repo', repo: worktree.repo_name }, { detail: { worktree, workflow: null } });
}

export function openDetail(worktree: WorktreeInfo, workflow: OpenDetail['workflow'] = null): void {
  navStore.set((x) => ({ ...x, detail: { worktree, workflow } }));
}

export function closeDetail(): void {
  navStore.set((x) => (x.detail ? { ...x, detail: null } : x));
}
