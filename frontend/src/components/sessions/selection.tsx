// Multi-selection of sessions by log path: toggles, Shift-ranges from the anchor over the shown
// order, the tri-state box and the bar with "Borrar {{n}}".
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { selectAllState, selectRange, toggleKey, type Selection, type TriState } from '../worktrees/selection';
import { Button } from '../AppDialog';

export const EMPTY: Selection = { repo: null, selected: new Set(), anchor: null };

export function check(s: Selection, path: string, shift: boolean, order: readonly string[]): Selection {
  return shift ? selectRange(s, path, order) : toggleKey(s, path);
}

// Every path of `paths` on, or all of them off when they all are on.
export function toggleMany(s: Selection, paths: readonly string[]): Selection {
  const on = selectAllState(s, paths) !== 'all';
  const selected = new Set(s.selected);
  for (const p of paths) {
    if (on) selected.add(p);
    else selected.delete(p);
  }
  return { ...s, selected };
}

// Keeps the paths that are still listed.
export function keepListed(s: Selection, listed: ReadonlySet<string>): Selection {
  if ([...s.selected].every((p) => listed.has(p))) return s;
  return { ...s, selected: new Set([...s.selected].filter((p) => listed.has(p))), anchor: s.anchor && listed.has(s.anchor) ? s.anchor : null };
}

export const withSelected = (paths: readonly string[]): Selection => ({ repo: null, selected: new Set(paths), anchor: null });

export function withoutPaths(s: Selection, paths: readonly string[]): Selection {
  const gone = new Set(paths);
  return keepListed(s, new Set([...s.selected].filter((p) => !gone.has(p))));
}

export function TriBox({ state, label, onToggle, testId }: { state: TriState; label: string; onToggle: () => void; testId?: string }) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = state === 'some';
  }, [state]);
  return (
    <input
      ref={ref}
      type="checkbox"
      aria-label={label}
      title={label}
      data-testid={testId}
      checked={state === 'all'}
      aria-checked={state === 'some' ? 'mixed' : state === 'all'}
      onChange={onToggle}
      onClick={(e) => e.stopPropagation()}
    />
  );
}

export function SessionSelectionBar({
  selection,
  visible,
  section,
  onSelection,
  onDelete,
}: {
  selection: Selection;
  visible: readonly string[];
  section: 'sessions' | 'sessionsScreen';
  onSelection: (s: Selection) => void;
  onDelete: () => void;
}) {
  const { t } = useTranslation();
  const n = selection.selected.size;
  return (
    <div className="flex items-center gap-2 rounded-md border border-border-soft bg-card px-2.5 py-1.5 text-[12px]" data-testid="session-selection-bar">
      <label className="flex items-center gap-1.5">
        <TriBox state={selectAllState(selection, visible)} label={t(`${section}.selection.selectAll`)} onToggle={() => onSelection(toggleMany(selection, visible))} testId="select-all" />
        {t(`${section}.selection.selectAll`)}
      </label>
      <span className="text-muted-foreground" data-testid="selected-count">
        {t(`${section}.selection.selected`, { n })}
      </span>
      <div className="ml-auto flex gap-2">
        <Button className="h-7 px-2 text-[11.5px]" disabled={n === 0} onClick={() => onSelection(EMPTY)}>
          {t(`${section}.selection.clear`)}
        </Button>
        <Button variant="destructive" className="h-7 px-2 text-[11.5px]" disabled={n === 0} onClick={onDelete} data-testid="bulk-delete">
          {t(`${section}.selection.deleteN`, { n })}
        </Button>
      </div>
    </div>
  );
}
