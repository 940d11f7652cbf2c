// The screen of one repository: its header and actions, and the worktrees, sessions and commands
// tabs.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invalidateSolutionCache } from '../../api/launch';
import { sessionsQuery } from '../../api/sessions';
import { Button } from '../../components/AppDialog';
import { ErrorBanner } from '../../components/ErrorBanner';
import { BroomIcon, PencilIcon, PlusIcon, RefreshIcon } from '../../components/Icons';
import { RepoGlyph } from '../../components/RepoGlyph';
import { SegmentedControl } from '../../components/SegmentedControl';
import { TabBar, type TabSpec } from '../../components/TabBar';
import { PathCopyControl } from '../../components/worktrees/CopyControl';
import { repoEntry } from '../../models/settings';
import { resolveColor } from '../../models/appearance';
import { gridLayout, type WorktreeRow } from '../../components/worktrees/model';
import { refreshRepo, useWorkflows, useWorktreeRows } from '../../components/worktrees/rows';
import { SelectionBar } from '../../components/worktrees/SelectionBar';
import { handleSelectionKey, NO_SELECTION, pruneSelection, type Selection } from '../../components/worktrees/selection';
import { useSelectableCards, WorktreeGrid } from '../../components/worktrees/WorktreeGrid';
import { presentError } from '../../lib/errors';
import { navigate, openCreateWorktree, openDetail, setRepoDialog, useNav } from '../../lib/navigation';
import { openFolder } from '../../lib/openFolder';
import { toNativePath } from '../../lib/paths';
import { useAppState, useWorkspace } from '../../api/settings';
import { toast } from '../../lib/toast';
import { passes } from '../overview/model';
import { SELF_HOST } from '../../lib/repoNames';
import { CommandsTab } from './CommandsTab';
import { SessionsTab } from '../../components/sessions/SessionsTab';
import { colorChips, inOtherWorktree, mainSessionCount, passesFilters, type Filter } from './model';

export type RepoTab = 'worktrees' | 'sessions' | 'commands';

const REFRESH_TOAST = 'repo-refresh';

function Placeholder() {
  return <div className="h-40 animate-pulse rounded-[var(--radius)] border border-border bg-card" data-testid="card-placeholder" />;
}

function Chip({ children, testId }: { children: React.ReactNode; testId?: string }) {
  return (
    <span data-testid={testId} className="rounded-full border border-border px-2 py-0.5 font-mono text-[11px] text-muted-foreground">
      {children}
    </span>
  );
}

export function RepoView({ repo, tab: forcedTab }: { repo: string; tab?: RepoTab }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const workspace = useWorkspace().data;
  const appState = useAppState().data;
  const tourActive = useNav((s) => s.tourActive);
  const info = workspace?.repos.find((r) => r.name === repo);
  const names = useMemo(() => [repo], [repo]);
  const [rowsOf] = useWorktreeRows(names, client);
  const rows = rowsOf?.rows ?? [];
  const workflows = useWorkflows();
  const entry = repoEntry(appState, repo);
  const appearances = entry?.worktree_appearance;
  const workflowAppearance = (appState?.workflow_appearance ?? {}) as Record<string, { color?: string | null } | undefined>;
  const [ownTab, setTab] = useState<RepoTab>('worktrees');
  const tab = forcedTab ?? ownTab;
  const [filter, setFilter] = useState<Filter>('all');
  const [colors, setColors] = useState<ReadonlySet<string>>(new Set());
  const [search, setSearch] = useState('');
  const [selection, setSelection] = useState<Selection>(NO_SELECTION);
  const [refreshing, setRefreshing] = useState(false);

  const main = rows.find((r) => r.is_main);
  const sessions = useQuery({ ...sessionsQuery('claude', main?.path ?? ''), enabled: tab === 'sessions' && Boolean(main), retry: false });
  const sessionCount = Array.isArray(sessions.data) ? mainSessionCount(sessions.data, rows) : null;
  const pathsKey = rows.map((r) => `${r.is_main ? 1 : 0}${r.path}`).join('\u0000');
  // the key stands for the rows
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const leaveOut = useMemo(() => inOtherWorktree(rows), [pathsKey]);

  const cards = gridLayout(rows, entry?.worktree_order, workflows).cards;
  const chips = colorChips(cards, appearances);
  const filters = { state: filter, colors, search };
  const shown = (r: WorktreeRow) => passesFilters(r, appearances, filters);
  const visible = rows.filter(shown).length;
  const count = (f: Filter) => rows.filter((r) => passes(r, f)).length;

  const selCards = useSelectableCards(rows, entry, workflows, rowsOf?.listedAt);
  const selectableKey = selCards.selectable.join('\u0000');
  useEffect(() => {
    setSelection((s) => (s.repo ? pruneSelection(s, selCards.selectable) : s));
    // the key stands for the list
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectableKey]);
  useEffect(() => {
    if (tab !== 'worktrees') setSelection(NO_SELECTION);
  }, [tab]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      handleSelectionKey(e, selection, selCards.selectable, setSelection);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const refresh = () => {
    setRefreshing(true);
    toast.loading(t('repoView.refreshingToast'), { id: REFRESH_TOAST });
    const work = Promise.all([refreshRepo(client, repo), invalidateSolutionCache(rows.map((r) => r.path))]);
    work
      .then(
        () => toast.success(t('repoView.refreshed', { name: repo }), { id: REFRESH_TOAST }),
        (e) => toast.error(t('repoView.refreshFailed', { message: presentError(e).message }), { id: REFRESH_TOAST }),
      )
      .finally(() => setRefreshing(false));
  };

  const fetching = Boolean(rowsOf?.fetching) || refreshing;
  const loading = rowsOf?.loading ?? true;
  const open = (row: WorktreeRow) => {
    if (tourActive) return;
    setSelection(NO_SELECTION);
    openDetail(row);
  };
  const toggleColor = (c: string) =>
    setColors((cur) => {
      const next = new Set(cur);
      if (next.has(c)) next.delete(c);
      else next.add(c);
      return next;
    });
  const path = toNativePath(info?.path ?? '');
  const tabs: TabSpec<RepoTab>[] = [
    ['worktrees', t('repoView.tabs.worktrees'), rows.length, 'repo-tab-worktrees'],
    ['sessions', t('repoView.tabs.sessions'), sessionCount, undefined],
    ['commands', t('repoView.tabs.commands'), null, undefined],
  ];

  return (
    <div data-scroll-area="" data-testid="repo-view" data-repo={repo} className="flex min-h-0 flex-1 flex-col overflow-y-auto">
      <header data-tour="repo-detail-header" className="flex flex-col gap-2 px-6 pb-3 pt-5">
        <div className="flex min-w-0 items-center gap-3">
          <RepoGlyph name={repo} size={32} appearance={info?.appearance as never} />
          <div className="flex min-w-0 flex-col">
            <span className="text-[11px] uppercase tracking-wide text-faint">{t('repoView.label')}</span>
            <h1 className="m-0 truncate text-[18px] font-semibold" data-testid="repo-name">
              {repo}
            </h1>
          </div>
          {repo === SELF_HOST && <Chip>{t('settings.repos.row.selfHostBadge')}</Chip>}
          {main?.branch && <Chip testId="main-branch">{main.branch}</Chip>}
          <Chip testId="worktree-count">{t('repoView.worktreeCount', { count: rows.length })}</Chip>
          {fetching && !loading && <Chip testId="refreshing-chip">{t('repoView.refreshingChip')}</Chip>}
          <div className="ml-auto flex shrink-0 items-center gap-2">
            <span title={t('repoView.refreshTip')} className="inline-flex">
              <Button disabled={fetching || tourActive} onClick={refresh} data-testid="repo-refresh">
                <RefreshIcon size={14} className={fetching ? 'animate-spin' : ''} />
                {t('repoView.refresh')}
              </Button>
            </span>
            {/* the visible way to the edit dialog that the sidebar's context menu also opens */}
            <Button disabled={tourActive} onClick={() => setRepoDialog({ kind: 'edit', repo })} data-testid="repo-edit">
              <PencilIcon size={14} />
              {t('sidebar.repoMenu.edit')}
            </Button>
            <span title={t('repoView.cleanTip')} className="inline-flex">
              <Button disabled={!info?.path || tourActive} onClick={() => info?.path && setRepoDialog({ kind: 'clean', repo, path: info.path })} data-testid="repo-clean">
                <BroomIcon size={14} />
                {t('repoView.clean')}
              </Button>
            </span>
            <Button variant="primary" data-tour="create-worktree-btn" disabled={tourActive} onClick={() => openCreateWorktree(repo)}>
              <PlusIcon size={14} />
              {t('repoView.newWorktree')}
              <kbd className="rounded border border-black/20 px-1 font-mono text-[10.5px]">{t('repoView.newWorktreeShortcut')}</kbd>
            </Button>
          </div>
        </div>
        {path && (
          <PathCopyControl path={path} className="self-start font-mono text-[11.5px] text-muted-foreground">
            {path}
          </PathCopyControl>
        )}
      </header>
      <TabBar tabs={tabs} value={tab} onChange={setTab} testIdPrefix="repo-tab-" />
      <div role="tabpanel" className="flex flex-col gap-3 px-6 py-4 pb-24">
        {tab === 'worktrees' && (
          <>
            <div className="flex flex-wrap items-center gap-3">
              <SegmentedControl
                label={t('repoView.filter.label')}
                value={filter}
                onChange={setFilter}
                options={(['all', 'dirty', 'ahead'] as const).map((f) => ({ value: f, label: `${t(`repoView.filter.${f}`)} ${count(f)}` }))}
              />
              {chips.length > 0 && (
                <div role="group" aria-label={t('repoView.colors.label')} className="flex items-center gap-1.5">
                  {chips.map((c) => (
                    <button
                      key={c}
                      type="button"
                      data-testid="color-chip"
                      data-color={c}
                      aria-pressed={colors.has(c)}
                      aria-label={t('repoView.colors.chip', { color: c })}
                      title={c}
                      onClick={() => toggleColor(c)}
                      className={`size-5 rounded-full border ${colors.has(c) ? 'border-foreground ring-2 ring-ring' : 'border-border'}`}
                      style={{ background: resolveColor(c) ?? undefined }}
                    />
                  ))}
                  {colors.size > 0 && (
                    <button type="button" className="border-0 bg-transparent text-[11.5px] text-muted-foreground underline hover:text-foreground" onClick={() => setColors(new Set())}>
                      {t('repoView.colors.clear')}
                    </button>
                  )}
                </div>
              )}
              <span title={t('worktrees.selectModeTip')} className="inline-flex">
                <Button
                  className="h-7 px-2 text-[11.5px]"
                  aria-pressed={selection.repo === repo}
                  onClick={() => setSelection(selection.repo === repo ? NO_SELECTION : { repo, selected: new Set(), anchor: null })}
                >
                  {t('worktrees.selectMode')}
                </Button>
              </span>
              <input
                type="search"
                aria-label={t('repoView.searchLabel')}
                placeholder={t('repoView.searchPlaceholder')}
                value={search}
                onChange={(e) => setSearch(e.target.value)}
                className="ml-auto h-8 w-64 rounded-md border border-input bg-background px-2 text-[12.5px] outline-none focus:border-ring"
              />
            </div>
            {rowsOf?.error != null && <ErrorBanner error={rowsOf.error} message={t('worktrees.loadError', { message: presentError(rowsOf.error).message })} />}
            {filter !== 'all' && rows.some((r) => r.status.kind !== 'ready') && <p className="m-0 text-[12px] text-faint">{t('overview.filterNote')}</p>}
            {loading && rows.length === 0 ? (
              <div className="grid gap-2.5" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(340px, 1fr))' }}>
                {Array.from({ length: 4 }, (_, i) => (
                  <Placeholder key={i} />
                ))}
              </div>
            ) : visible === 0 ? (
              !rowsOf?.error && (
                <p className="m-0 py-10 text-center text-[13px] text-muted-foreground" data-testid="repo-no-match">
                  {t('repoView.noMatch')}
                </p>
              )
            ) : (
              <WorktreeGrid
                repo={repo}
                rows={rows}
                shown={shown}
                entry={entry}
                workflows={workflows}
                workflowColor={(slug) => resolveColor(workflowAppearance[slug]?.color ?? null)}
                listedAt={rowsOf?.listedAt}
                selection={selection}
                onSelection={setSelection}
                onOpen={open}
                onShiftOpen={(row) => openFolder(row.path, appState)}
                onOpenWorkflow={(slug) => navigate({ kind: 'workflows', slug })}
                tourAnchor
              />
            )}
            {selection.repo === repo && (
              <SelectionBar selection={selection} order={selCards.order} selectable={selCards.selectable} aliasOf={selCards.aliasOf} onSelection={setSelection} onDone={() => setSelection(NO_SELECTION)} />
            )}
          </>
        )}
        {tab === 'sessions' && <SessionsTab folder={main?.path ?? ''} kind="repo" leaveOut={leaveOut} />}
        {tab === 'commands' && <CommandsTab repo={repo} />}
      </div>
    </div>
  );
}
