// The screen the application opens on: every worktree of the shown repositories, with counters,
// filters and a refresh of everything.
import { useQueryClient } from '@tanstack/react-query';
import { memo, startTransition, useCallback, useEffect, useMemo, useState } from 'react';
import { invalidateSolutionCache } from '../../api/launch';
import { Button } from '../../components/AppDialog';
import { ErrorBanner } from '../../components/ErrorBanner';
import { ChevronIcon, RefreshIcon } from '../../components/Icons';
import { RepoGlyph } from '../../components/RepoGlyph';
import { repoEntry, type AppState, type RepoEntryView } from '../../models/settings';
import type { WorkflowSummary } from '../../models/workflow';
import { useStableCallback } from '../../components/worktrees/stable';
import { resolveColor } from '../../models/appearance';
import { cardKey, withCollapsed, type WorktreeRow } from '../../components/worktrees/model';
import { refreshRepo, useRepoListings, useStatusFeed, useWorkflows, type RepoListing, type StatusFeed } from '../../components/worktrees/rows';
import { SelectionBar } from '../../components/worktrees/SelectionBar';
import { handleSelectionKey, NO_SELECTION, pruneSelection, type Selection } from '../../components/worktrees/selection';
import { useSelectableCards, WorktreeGrid } from '../../components/worktrees/WorktreeGrid';
import { presentError } from '../../lib/errors';
import { useTexts } from '../../lib/i18n';
import { navigate, openWorktreeFromOverview } from '../../lib/navigation';
import { openFolder } from '../../lib/openFolder';
import { toNativePath } from '../../lib/paths';
import { useAppState, useWorkspace } from '../../api/settings';
import { updateSettingsState } from '../../lib/settings';
import { toast } from '../../lib/toast';
import { emptyText, refreshedText, sectionCount, sectionTitle, type Filter } from './model';

const REFRESH_TOAST = 'overview-refresh';

function Tile({ n, label, hint, tone, active, onClick }: { n: number; label: string; hint: string; tone: string; active?: boolean; onClick?: () => void }) {
  const t = useTexts();
  const body = (
    <>
      <span className={`text-2xl font-semibold tabular-nums ${tone}`} data-testid={`tile-${label}`}>
        {n}
      </span>
      <span className="text-[12.5px] font-medium">{label}</span>
      <span className="text-[11px] text-faint">{hint}</span>
    </>
  );
  const look = `flex min-w-36 flex-1 flex-col items-start gap-0.5 rounded-[var(--radius)] border px-4 py-3 text-left ${active ? 'border-ring bg-primary/10' : 'border-border bg-card'}`;
  if (!onClick) return <div className={look}>{body}</div>;
  return (
    <button type="button" aria-pressed={active} className={`${look} hover:border-border-strong`} onClick={onClick}>
      <span className="sr-only">{t('overview.filterBy', { label })}</span>
      {body}
    </button>
  );
}

function Placeholder() {
  return <div className="h-40 animate-pulse rounded-[var(--radius)] border border-border bg-card" data-testid="card-placeholder" />;
}

// The cards mount a slice at a time: the first slice (about a view's worth) paints at once, and
// status answers that arrive meanwhile are handled between slices instead of after every card.
const FIRST_CARDS = 12;
const MORE_CARDS = 24;

function useMountBudget(total: number): number {
  const [budget, setBudget] = useState(FIRST_CARDS);
  useEffect(() => {
    if (budget >= total) return;
    // the frame, or a little later when the window draws none (hidden)
    const grow = () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      // a transition: answers that arrive meanwhile are taken in between its slices
      startTransition(() => setBudget((b) => b + MORE_CARDS));
    };
    const frame = requestAnimationFrame(grow);
    const timer = setTimeout(grow, 100);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [budget, total]);
  return budget;
}

const openWorkflow = (slug: string) => navigate({ kind: 'workflows', slug });

// The cards a filter lets through, by path key; none for `all`, which lets every card through.
function filterSet(feed: StatusFeed, filter: Filter): ReadonlySet<string> | null {
  return filter === 'all' ? null : filter === 'dirty' ? feed.dirty : feed.ahead;
}

function activeModeName(s: AppState | undefined): string | null {
  const id = s?.repo_modes?.active_id;
  if (!id) return null;
  return s?.repo_modes?.modes?.find((m) => m.id === id)?.name ?? null;
}

// One repository's panel: its header and, unless collapsed, its grid. Memoised: the screen renders
// again for its counters, the panels only for what they show.
interface RepoPanelProps {
  listing: RepoListing;
  path: string;
  entry: RepoEntryView | undefined;
  shownCount: number;
  selection: Selection;
  shownBy: (row: WorktreeRow) => boolean;
  workflows: WorkflowSummary[];
  workflowColor: (slug: string) => string | null;
  onSelection: (next: Selection) => void;
  onOpen: (row: WorktreeRow) => void;
  onShiftOpen: (row: WorktreeRow) => void;
  onCollapse: (repo: string, collapsed: boolean) => void;
  onSelectMode: (repo: string) => void;
  tourAnchor: boolean;
}

const RepoPanel = memo(function RepoPanel({ listing: r, path, entry, shownCount, selection, shownBy, workflows, workflowColor, onSelection, onOpen, onShiftOpen, onCollapse, onSelectMode, tourAnchor }: RepoPanelProps) {
  const t = useTexts();
  const collapsed = Boolean(entry?.collapsed);
  return (
    <section data-testid="repo-panel" data-repo={r.repo} className="flex flex-col gap-2">
      <header className="flex min-w-0 items-center gap-2">
        <button
          type="button"
          aria-label={collapsed ? t('overview.expand', { name: r.repo }) : t('overview.collapse', { name: r.repo })}
          aria-expanded={!collapsed}
          className="flex size-6 items-center justify-center rounded border-0 bg-transparent text-muted-foreground hover:bg-hover"
          onClick={() => onCollapse(r.repo, !collapsed)}
        >
          <ChevronIcon size={14} className={`transition-transform duration-[120ms] ${collapsed ? '' : 'rotate-90'}`} />
        </button>
        <RepoGlyph name={r.repo} />
        <button type="button" className="border-0 bg-transparent p-0 text-[13.5px] font-semibold text-foreground hover:underline" onClick={() => navigate({ kind: 'repo', repo: r.repo })}>
          {r.repo}
        </button>
        <span className="rounded-full bg-secondary px-1.5 text-[11px] tabular-nums text-muted-foreground">{shownCount}</span>
        <span title={t('worktrees.selectModeTip')} className="inline-flex">
          <Button className="h-6 px-2 text-[11.5px]" disabled={collapsed} aria-pressed={selection.repo === r.repo} onClick={() => onSelectMode(r.repo)}>
            {t('worktrees.selectMode')}
          </Button>
        </span>
        <span className="min-w-0 truncate font-mono text-[11px] text-faint">{toNativePath(path)}</span>
      </header>
      {!collapsed && (
        <WorktreeGrid
          repo={r.repo}
          rows={r.rows}
          shown={shownBy}
          entry={entry}
          workflows={workflows}
          workflowColor={workflowColor}
          listedAt={r.listedAt}
          selection={selection}
          onSelection={onSelection}
          onOpen={onOpen}
          onShiftOpen={onShiftOpen}
          onOpenWorkflow={openWorkflow}
          tourAnchor={tourAnchor}
        />
      )}
    </section>
  );
});

export function OverviewScreen() {
  const t = useTexts();
  const client = useQueryClient();
  const workspace = useWorkspace().data;
  const appState = useAppState().data;
  const repos = useMemo(() => workspace?.repos ?? [], [workspace]);
  const names = useMemo(() => repos.map((r) => r.name), [repos]);
  const perRepo = useRepoListings(names, client);
  const feed = useStatusFeed(perRepo, client);
  const workflows = useWorkflows();
  const [filter, setFilter] = useState<Filter>('all');
  const [selection, setSelection] = useState<Selection>(NO_SELECTION);

  const allRows = perRepo.flatMap((r) => r.rows);
  const counts = { worktrees: allRows.length, dirty: feed.dirty.size, ahead: feed.ahead.size, repos: repos.length };
  const loading = perRepo.some((r) => r.loading);
  const allLoading = perRepo.length > 0 && perRepo.every((r) => r.loading && r.rows.length === 0);
  const fetching = perRepo.some((r) => r.fetching) || feed.fetching;
  const failed = perRepo.find((r) => r.error);
  const passing = filterSet(feed, filter);
  const passes = (row: WorktreeRow) => !passing || passing.has(cardKey(row));
  const visible = allRows.filter(passes).length;
  const entryOf = (repo: string) => repoEntry(appState, repo);
  const panels = perRepo.filter((r) => r.rows.some(passes));
  const budget = useMountBudget(visible);
  // whole panels, while the cards before them are within the budget
  let before = 0;
  const mounted = panels.filter((r) => {
    const within = before < budget;
    before += r.rows.filter(passes).length;
    return within;
  });
  const workflowAppearance = appState?.workflow_appearance as Record<string, { color?: string | null } | undefined> | undefined;
  // Stable props for the memoised grids: a status answer re-renders only the grid it changes.
  const shownBy = useCallback((row: WorktreeRow) => !passing || passing.has(cardKey(row)), [passing]);
  const workflowColor = useCallback((slug: string) => resolveColor(workflowAppearance?.[slug]?.color ?? null), [workflowAppearance]);
  const shiftOpen = useCallback((row: WorktreeRow) => openFolder(row.path, appState), [appState]);

  const selRepo = perRepo.find((r) => r.repo === selection.repo);
  const selCards = useSelectableCards(selRepo?.rows ?? [], selection.repo ? entryOf(selection.repo) : undefined, workflows, selRepo?.listedAt);

  // Selection mode ends with its panel: collapsed, filtered out, gone or empty.
  const selPanelShown = Boolean(selection.repo && panels.some((p) => p.repo === selection.repo) && !entryOf(selection.repo)?.collapsed);
  useEffect(() => {
    if (selection.repo && !selPanelShown) setSelection(NO_SELECTION);
  }, [selection.repo, selPanelShown]);
  const selectableKey = selCards.selectable.join('\u0000');
  useEffect(() => {
    setSelection((s) => (s.repo ? pruneSelection(s, selCards.selectable) : s));
    // the key stands for the list
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectableKey]);

  const refreshAll = () => {
    toast.loading(t('overview.refreshingToast'), { id: REFRESH_TOAST });
    const work = Promise.all([Promise.all(names.map((n) => refreshRepo(client, n))), invalidateSolutionCache(null)]);
    work.then(
      () => toast.success(refreshedText(names.length), { id: REFRESH_TOAST }),
      (e) => toast.error(presentError(e).message, { id: REFRESH_TOAST }),
    );
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'r') {
        e.preventDefault();
        refreshAll();
        return;
      }
      handleSelectionKey(e, selection, selCards.selectable, setSelection);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const collapse = (repo: string, collapsed: boolean) => {
    if (collapsed && selection.repo === repo) setSelection(NO_SELECTION);
    void updateSettingsState((s) => withCollapsed(s, repo, collapsed));
  };
  const open = useCallback((row: WorktreeRow) => {
    setSelection(NO_SELECTION);
    openWorktreeFromOverview(row);
  }, []);

  const selectMode = useStableCallback((repo: string) => setSelection((cur) => (cur.repo === repo ? NO_SELECTION : { repo, selected: new Set(), anchor: null })));
  const onCollapse = useStableCallback(collapse);

  return (
    <div data-scroll-area="" data-testid="overview" className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-6 py-5 pb-24">
      <h1 className="sr-only">{t('sidebar.overview')}</h1>
      <div className="font-mono text-[11.5px] text-muted-foreground">
        {t('overview.rootLabel')} · {toNativePath(workspace?.work_root ?? '')}
      </div>
      <div className="flex flex-wrap gap-3">
        <Tile n={counts.worktrees} label={t('overview.tiles.worktrees')} hint={t('overview.tiles.worktreesHint', { count: repos.length })} tone="text-foreground" active={filter === 'all'} onClick={() => setFilter('all')} />
        <Tile n={counts.dirty} label={t('overview.tiles.dirty')} hint={t('overview.tiles.dirtyHint')} tone="text-warning" active={filter === 'dirty'} onClick={() => setFilter('dirty')} />
        <Tile n={counts.ahead} label={t('overview.tiles.ahead')} hint={t('overview.tiles.aheadHint')} tone="text-success" active={filter === 'ahead'} onClick={() => setFilter('ahead')} />
        <Tile n={counts.repos} label={t('overview.tiles.repos')} hint={t('overview.tiles.reposHint')} tone="text-muted-foreground" />
      </div>
      <div className="flex items-center gap-3">
        <span title={t('overview.refreshAllTip')} className="inline-flex">
          <Button disabled={fetching} onClick={refreshAll}>
            <RefreshIcon size={14} className={fetching ? 'animate-spin' : ''} />
            {t('overview.refreshAll')}
            <kbd className="rounded border border-border px-1 font-mono text-[10.5px] text-faint">{t('overview.refreshShortcut')}</kbd>
          </Button>
        </span>
      </div>
      <div className="flex items-baseline gap-2">
        <h2 className="m-0 text-[14px] font-semibold">{sectionTitle(filter)}</h2>
        <span className="text-[12px] text-muted-foreground" data-testid="section-count">
          {sectionCount(visible, loading, fetching && !loading)}
        </span>
      </div>
      {failed && <ErrorBanner error={failed.error} message={t('worktrees.loadError', { message: presentError(failed.error).message })} />}
      {filter !== 'all' && feed.unready && <p className="m-0 text-[12px] text-faint">{t('overview.filterNote')}</p>}
      {allLoading ? (
        <div className="grid gap-2.5" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(340px, 1fr))' }}>
          {Array.from({ length: 6 }, (_, i) => (
            <Placeholder key={i} />
          ))}
        </div>
      ) : visible === 0 && !loading ? (
        <p className="m-0 py-10 text-center text-[13px] text-muted-foreground" data-testid="overview-empty">
          {emptyText(filter, activeModeName(appState), repos.length)}
        </p>
      ) : (
        mounted.map((r) => {
          const entry = entryOf(r.repo);
          return (
            <RepoPanel
              key={r.repo}
              listing={r}
              path={repos.find((x) => x.name === r.repo)?.path ?? ''}
              entry={entry}
              shownCount={r.rows.filter(passes).length}
              selection={selection.repo === r.repo ? selection : NO_SELECTION}
              shownBy={shownBy}
              workflows={workflows}
              workflowColor={workflowColor}
              onSelection={setSelection}
              onOpen={open}
              onShiftOpen={shiftOpen}
              onCollapse={onCollapse}
              onSelectMode={selectMode}
              tourAnchor={panels[0]?.repo === r.repo}
            />
          );
        })
      )}
      {selection.repo && selPanelShown && (
        <SelectionBar selection={selection} order={selCards.order} selectable={selCards.selectable} aliasOf={selCards.aliasOf} onSelection={setSelection} onDone={() => setSelection(NO_SELECTION)} />
      )}
    </div>
  );
}
