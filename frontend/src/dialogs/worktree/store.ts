// Which worktree dialog is open, for which row. The card, the detail and the wizard open them here.
import type { WorktreeRow } from '../../components/worktrees/model';
import { createStore, useStore } from '../../lib/store';
import type { FetchAnswer } from '../../models/worktree';

export type WorktreeDialog =
  | { kind: 'remove'; row: WorktreeRow }
  | { kind: 'rename'; row: WorktreeRow }
  | { kind: 'update'; row: WorktreeRow; answer: FetchAnswer }
  | { kind: 'sync'; row: WorktreeRow }
  | { kind: 'export'; row: WorktreeRow }
  | { kind: 'clean'; row: WorktreeRow };

export const worktreeDialogStore = createStore<WorktreeDialog | null>(null);

export function openWorktreeDialog(dialog: WorktreeDialog): void {
  worktreeDialogStore.set(dialog);
}

export function closeWorktreeDialog(): void {
  worktreeDialogStore.set(null);
}

export function useWorktreeDialog(): WorktreeDialog | null {
  return useStore(worktreeDialogStore, (s) => s);
}
