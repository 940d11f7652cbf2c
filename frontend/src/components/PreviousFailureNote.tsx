import { previousFailureText } from '../lib/tasks/previousFailure';
import { useTaskState } from '../lib/tasks/store';
import { WarningIcon } from './Icons';

// Shown by a dialog while it is idle; `ofWorktree` for the dialogs of one existing worktree.
export function PreviousFailureNote({ repoName, ofWorktree = false }: { repoName: string; ofWorktree?: boolean }) {
  const text = useTaskState((s) => previousFailureText(s, repoName, ofWorktree));
  if (!text) return null;
  return (
    <div role="note" className="flex items-start gap-2 rounded-[var(--radius)] border border-warning/40 bg-warning/10 px-3 py-2 text-[11.5px] text-warning">
      <WarningIcon size={14} className="mt-0.5 shrink-0" />
      <span className="min-w-0 whitespace-pre-wrap break-words">{text}</span>
    </div>
  );
}
