// The choice among several IDE solutions of a worktree.
import { useTranslation } from 'react-i18next';
import { AppDialog } from '../AppDialog';
import { PickList } from './PickList';
import type { SolutionEntry } from '../../models/launch';

export function SolutionPicker({ alias, list, onPick }: { alias: string; list: SolutionEntry[]; onPick: (s: SolutionEntry | null) => void }) {
  const { t } = useTranslation();
  return (
    <AppDialog open onClose={() => onPick(null)} title={t('commands.ide.pickTitle', { alias })} testId="solution-picker">
      <PickList items={list} keyOf={(s) => s.abs_path} name={(s) => s.name} detail={(s) => s.rel_path} onPick={onPick} />
    </AppDialog>
  );
}
