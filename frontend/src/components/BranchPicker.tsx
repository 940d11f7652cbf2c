import { useMemo, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from './AppDialog';

export interface BranchInfo {
  name: string;
  scope: 'local' | 'remote' | 'local_and_remote';
  commit: string;
  message: string;
  age_seconds: number;
  case_twins?: string[] | null;
}

export function formatAge(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h`;
  return `${Math.floor(s / 86400)}d`;
}

// Rows whose name contains the filter (any case); with `twinsOnly`, the case twins without a limit.
export function pickerRows(branches: BranchInfo[], filter: string, twinsOnly: boolean, limit: number) {
  const needle = filter.toLowerCase();
  const matches = branches.filter((b) => b.name.toLowerCase().includes(needle));
  const twins = matches.filter((b) => (b.case_twins?.length ?? 0) > 0);
  return { matches: matches.length, twins: branches.filter((b) => (b.case_twins?.length ?? 0) > 0).length, rows: twinsOnly ? twins : matches.slice(0, limit) };
}

const BranchGlyph = ({ remote }: { remote: boolean }) => (
  <svg width={12} height={12} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} className={remote ? 'text-info' : 'text-faint'} aria-hidden>
    <circle cx="6" cy="5" r="2" />
    <circle cx="6" cy="19" r="2" />
    <circle cx="18" cy="7" r="2" />
    <path d="M6 7v10M18 9a6 6 0 0 1-6 6H8" />
  </svg>
);

// The branch list with filter, twin toggle and rows; choosing a row sets the value to its name.
// Each row is a toggle button in a plain list, pressed when its branch is the value.
export function BranchPicker({
  branches,
  loading,
  value,
  onChange,
  limit = 8,
  noMatchHint,
  onRefresh,
  inUse,
}: {
  branches: BranchInfo[] | undefined;
  loading: boolean;
  value: string;
  onChange: (name: string) => void;
  limit?: number;
  noMatchHint?: ReactNode;
  onRefresh?: () => void;
  inUse?: ReadonlyMap<string, string>;
}) {
  const { t } = useTranslation();
  const [filter, setFilter] = useState('');
  const [twinsOnly, setTwinsOnly] = useState(false);
  const list = branches ?? [];
  const { matches, twins, rows } = useMemo(() => pickerRows(list, filter, twinsOnly, limit), [list, filter, twinsOnly, limit]);
  return (
    <div className="flex flex-col gap-1.5" data-testid="branch-picker">
      <div className="flex items-center gap-2">
        <input
          className="h-7 min-w-0 flex-1 rounded-md border border-border bg-input px-2 font-mono text-[12px]"
          placeholder={t('branchPicker.filterPlaceholder')}
          value={filter}
          spellCheck={false}
          onChange={(e) => setFilter(e.target.value)}
        />
        <span className="text-[11px] text-faint tabular-nums">
          {matches}/{list.length}
        </span>
        {twins > 0 && (
          <Button variant={twinsOnly ? 'primary' : 'ghost'} className="h-6 px-2 text-[11px]" aria-pressed={twinsOnly} onClick={() => setTwinsOnly((v) => !v)}>
            {t('branchPicker.twins', { count: twins })}
          </Button>
        )}
      </div>
      {loading && !branches ? (
        <p className="m-0 text-[12px] text-muted-foreground">{t('branchPicker.loading')}</p>
      ) : list.length === 0 ? (
        <p className="m-0 text-[12px] text-muted-foreground">{t('branchPicker.empty')}</p>
      ) : rows.length === 0 ? (
        <div className="flex items-center gap-2 text-[12px] text-muted-foreground">
          <span>{noMatchHint}</span>
          {onRefresh && (
            <Button variant="ghost" className="h-6 px-2 text-[11px]" onClick={onRefresh}>
              {t('branchPicker.refresh')}
            </Button>
          )}
        </div>
      ) : (
        <ul className="m-0 flex list-none flex-col gap-0.5 p-0" data-testid="branch-rows">
          {rows.map((b) => {
            const alias = inUse?.get(b.name);
            const twinNames = b.case_twins ?? [];
            const tips = [alias !== undefined ? t('branchPicker.inUseTooltip', { name: b.name, alias }) : b.name];
            if (twinNames.length > 0) tips.push(t('branchPicker.twinTooltip', { twins: twinNames.join(', ') }));
            return (
              <li key={b.name} data-branch={b.name}>
                <button
                  type="button"
                  aria-pressed={value === b.name}
                  disabled={alias !== undefined}
                  title={tips.join(' ')}
                  onClick={() => onChange(b.name)}
                  className={`flex w-full items-center gap-2 rounded px-2 py-1 text-left text-[12px] hover:bg-hover disabled:opacity-50 ${value === b.name ? 'bg-hover' : ''}`}
                >
                  <BranchGlyph remote={b.scope !== 'local'} />
                  <span className="font-mono">{b.name}</span>
                  <span className={`rounded px-1 text-[10px] ${b.scope === 'local_and_remote' ? 'bg-info/15 text-info-foreground' : 'bg-secondary text-faint'}`}>{b.scope.replace(/_/g, '+')}</span>
                  {twinNames.length > 0 && <span className="rounded bg-warning/15 px-1 text-[10px] text-warning">{t('branchPicker.twinChip')}</span>}
                  {alias !== undefined ? (
                    <span className="ml-auto text-[11px] text-faint">{t('branchPicker.inUse', { alias })}</span>
                  ) : (
                    <>
                      <span className="font-mono text-[11px] text-faint">{b.commit}</span>
                      <span className="min-w-0 flex-1 truncate text-muted-foreground">{b.message}</span>
                      <span className="text-[11px] text-faint tabular-nums">{formatAge(b.age_seconds)}</span>
                    </>
                  )}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
