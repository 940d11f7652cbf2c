// What the command tab and the run dialog share: a repository's commands and the category tabs.
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { builtinCommandsQuery } from '../../api/repos';
import { useAppState } from '../../api/settings';
import { CATEGORIES, packCommandsOf, type CommandCategory, type CommandEntry } from '../../lib/repoCommands';

export function useRepoCommands(repo: string) {
  const appState = useAppState().data;
  const pack = packCommandsOf(useQuery({ ...builtinCommandsQuery(), retry: false }).data, repo);
  const entry = (Array.isArray(appState?.repos) ? (appState.repos as CommandEntry[]) : []).find((r) => r.name === repo);
  return { entry, pack };
}

export function CategoryTabs({ value, onChange, counts, testIdPrefix }: { value: CommandCategory; onChange: (c: CommandCategory) => void; counts?: Record<CommandCategory, number>; testIdPrefix: string }) {
  const { t } = useTranslation();
  return (
    <div role="tablist" className="flex gap-1">
      {CATEGORIES.map((c) => (
        <button
          key={c}
          type="button"
          role="tab"
          aria-selected={value === c}
          data-testid={`${testIdPrefix}-${c}`}
          onClick={() => onChange(c)}
          className={`flex h-7 items-center gap-1.5 rounded-full border px-3 text-[12px] ${value === c ? 'border-ring bg-primary/10 text-foreground' : 'border-border text-muted-foreground hover:text-foreground'}`}
        >
          {t(`commands.tabs.${c}`)}
          {counts && <span className="rounded-full bg-secondary px-1.5 text-[10.5px] tabular-nums">{counts[c]}</span>}
        </button>
      ))}
    </div>
  );
}
