// The choice among several IDE solutions of a worktree.
import { useTranslation } from 'react-i18next';
import { AppDialog } from '../AppDialog';
import type { SolutionEntry } from '../../lib/launch';

export function SolutionPicker({ alias, list, onPick }: { alias: string; list: SolutionEntry[]; onPick: (s: SolutionEntry | null) => void }) {
  const { t } = useTranslation();
  return (
    <AppDialog open onClose={() => onPick(null)} title={t('commands.ide.pickTitle', { alias })} testId="solution-picker">
      <ul className="m-0 flex list-none flex-col gap-1 p-0">
        {list.map((s) => (
          <li key={s.abs_path}>
            <button type="button" onClick={() => onPick(s)} className="flex w-full flex-col items-start rounded-md border border-border bg-secondary px-3 py-2 text-left hover:bg-hover">
              <span className="text-[12.5px] font-medium">{s.name}</span>
              <span className="font-mono text-[11px] text-muted-foreground">{s.rel_path}</span>
            </button>
          </li>
        ))}
      </ul>
    </AppDialog>
  );
}
