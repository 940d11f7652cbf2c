// "Ejecutar comando en {{alias}}": the visible saved commands of a repository, by category.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { AppDialog } from '../AppDialog';
import { PickList } from './PickList';
import { CategoryTabs, useRepoCommands } from './repoCommandViews';
import { categoryView, type CommandCategory, type RepoCommand } from '../../lib/repoCommands';

export function runDialogEmptyText(hiddenCount: number, t: (k: string, v?: Record<string, unknown>) => string): string {
  return hiddenCount > 0 ? t('commands.run.hiddenNote', { count: hiddenCount }) : t('commands.run.empty');
}

export function RunCommandDialog({ repo, alias, onRun, onClose }: { repo: string; alias: string; onRun: (c: RepoCommand) => void; onClose: () => void }) {
  const { t } = useTranslation();
  const { entry, pack } = useRepoCommands(repo);
  const [cat, setCat] = useState<CommandCategory>('debug');
  const view = categoryView(entry, pack, cat);
  return (
    <AppDialog open onClose={onClose} title={t('commands.run.title', { alias })} width="w-[32rem]" testId="run-command-dialog">
      <div className="flex flex-col gap-3">
        <CategoryTabs value={cat} onChange={setCat} testIdPrefix="run-tab" />
        {view.visible.length === 0 ? (
          <p className="m-0 py-4 text-center text-[12.5px] text-muted-foreground" data-testid="run-command-empty">
            {runDialogEmptyText(view.hiddenPack.length, t)}
          </p>
        ) : (
          <PickList items={view.visible} keyOf={(c) => c.id} name={(c) => c.name} detail={(c) => c.command} onPick={onRun} itemTestId="run-command-item" />
        )}
      </div>
    </AppDialog>
  );
}
