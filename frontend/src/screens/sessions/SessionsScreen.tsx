// The sessions screen: every session of the chosen agent on this computer, grouped by working
// folder, with search, filter, selection and bulk delete; an opened session replaces the list.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { memo, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { allSessionsQuery, sessionKeys, sessionsRootQuery } from '../../api/sessions';
import { Button } from '../../components/AppDialog';
import { BackIcon, ChevronIcon, FolderIcon, PlayIcon, RefreshIcon, WarningIcon } from '../../components/Icons';
import { SegmentedControl } from '../../components/SegmentedControl';
import { copySessionPath, copySessionPaths, resumeSession, revealWorkingFolder } from '../../components/sessions/actions';
import { SessionDialogHost, type SessionDialog } from '../../components/sessions/SessionDialogs';
import { ageOf, filterCounts, folderName, groupSessions, matchesSearch, passesFilter, type SessionGroup } from '../../components/sessions/model';
import { check, SessionSelectionBar, toggleMany, TriBox } from '../../components/sessions/selection';
import { nowSeconds, refreshSessions, useSessionListState } from '../../components/sessions/SessionsTab';
import { SessionViewer } from '../../components/sessions/SessionViewer';
import { ActionsMenu, Chip, ToolSelector } from '../../components/sessions/widgets';
import { copyText } from '../../components/worktrees/CopyControl';
import { formatAge } from '../../components/worktrees/model';
import { selectAllState, type Selection } from '../../components/worktrees/selection';
import { presentError } from '../../lib/errors';
import { toNativePath } from '../../lib/paths';
import { setSessionFilter, useSessionFilter, useSessionTool, type SessionFilter } from '../../lib/sessionPrefs';
import { toast } from '../../lib/toast';
import type { SessionSummary } from '../../models/session';
import { opener } from '../../platform/bridge';

const FILTERS: SessionFilter[] = ['all', 'unmanaged', 'managed'];

interface RowHandlers {
  onCheck: (path: string, shift: boolean) => void;
  onOpen: (path: string) => void;
  onDialog: (d: SessionDialog) => void;
}

const ScreenRow = memo(function ScreenRow({ session, now, checked, handlers }: { session: SessionSummary; now: number; checked: boolean; handlers: RowHandlers }) {
  const { t } = useTranslation();
  const gone = session.cwdExists === false;
  return (
    <div
      data-testid="session-row"
      data-path={session.path}
      onClick={() => handlers.onOpen(session.path)}
      className="flex min-w-0 items-center gap-2 rounded-md px-2 py-1.5 outline-none hover:bg-hover"
    >
      <input
        type="checkbox"
        aria-label={t('sessions.row.select', { title: session.title })}
        checked={checked}
        onChange={() => {}}
        onClick={(e) => {
          e.stopPropagation();
          handlers.onCheck(session.path, e.shiftKey);
        }}
        onKeyDown={(e) => e.stopPropagation()}
      />
      {/* the row's press, reached from the keyboard: its click reaches the row */}
      <button type="button" className="min-w-0 flex-1 truncate border-0 bg-transparent p-0 text-left text-[12.5px] text-foreground" data-testid="session-title">
        {session.title}
      </button>
      {session.branch && <Chip>{session.branch}</Chip>}
      <span className="w-10 shrink-0 text-right font-mono text-[11px] text-faint">{formatAge(ageOf(session.lastActivity, now))}</span>
      <span title={gone ? t('sessionsScreen.row.cwdGone') : undefined} className="inline-flex">
        <Button
          className="h-7 px-2 text-[11.5px]"
          disabled={gone}
          data-testid="row-continue"
          onClick={(e) => {
            e.stopPropagation();
            resumeSession(session);
          }}
          onKeyDown={(e) => e.stopPropagation()}
        >
          <PlayIcon size={11} />
          {t('sessionsScreen.row.continue')}
        </Button>
      </span>
      <ActionsMenu
        label={t('sessionsScreen.row.moreActions')}
        testId="row-menu"
        actions={[
          { label: t('sessionsScreen.row.showFolder'), onSelect: () => revealWorkingFolder(session), disabled: gone },
          { label: t('sessionsScreen.row.copyPath'), onSelect: () => void copySessionPath(session) },
          ...(session.tool === 'claude' ? [{ label: t('sessionsScreen.row.rename'), onSelect: () => handlers.onDialog({ kind: 'rename', session }) }] : []),
          { label: t('sessionsScreen.row.delete'), onSelect: () => handlers.onDialog({ kind: 'delete', session }), destructive: true },
        ]}
      />
    </div>
  );
});

function GroupView({
  group,
  open,
  onToggleOpen,
  selection,
  onSelection,
  now,
  handlers,
}: {
  group: SessionGroup;
  open: boolean;
  onToggleOpen: () => void;
  selection: Selection;
  onSelection: (update: (s: Selection) => Selection) => void;
  now: number;
  handlers: RowHandlers;
}) {
  const { t } = useTranslation();
  const paths = group.sessions.map((s) => s.path);
  const label = group.repoName ?? folderName(group.cwd);
  const shownPath = toNativePath(group.cwd);
  return (
    <section className="rounded-md border border-border-soft bg-card" data-testid="session-group" data-cwd={group.cwd} data-open={open ? 'true' : 'false'}>
      <div className="flex min-w-0 items-center gap-2 px-2.5 py-2">
        <TriBox state={selectAllState(selection, paths)} label={t('sessionsScreen.group.selectAll')} onToggle={() => onSelection((s) => toggleMany(s, paths))} />
        <button
          type="button"
          aria-expanded={open}
          aria-label={open ? t('sessionsScreen.group.collapse') : t('sessionsScreen.group.expand')}
          title={open ? t('sessionsScreen.group.collapse') : t('sessionsScreen.group.expand')}
          onClick={onToggleOpen}
          data-testid="group-toggle"
          className="flex size-6 items-center justify-center rounded border-0 bg-transparent text-muted-foreground hover:bg-hover"
        >
          <ChevronIcon size={13} className={`transition-transform duration-[120ms] ${open ? 'rotate-90' : ''}`} />
        </button>
        {group.cwdExists ? <FolderIcon size={15} className="shrink-0 text-muted-foreground" /> : <WarningIcon size={15} className="shrink-0 text-warning" />}
        <div className="flex min-w-0 flex-1 flex-col">
          <span className="truncate text-[12.5px] font-medium" data-testid="group-label">
            {label}
          </span>
          <span className="truncate font-mono text-[11px] text-faint" title={shownPath}>
            {shownPath}
          </span>
        </div>
        {group.repoName && <Chip tone="primary">{group.repoName}</Chip>}
        {!group.cwdExists ? (
          <Chip tone="warning" testId="group-deleted">
            {t('sessionsScreen.group.deleted')}
          </Chip>
        ) : (
          !group.repoName && <Chip testId="group-exists">{t('sessionsScreen.group.exists')}</Chip>
        )}
        <span className="shrink-0 text-[11.5px] text-muted-foreground">{t('sessionsScreen.group.count', { n: group.sessions.length })}</span>
        <Button className="h-7 px-2 text-[11px]" title={t('sessionsScreen.group.copyPaths')} onClick={() => void copySessionPaths(group.sessions)}>
          {t('sessions.row.copyPath')}
        </Button>
      </div>
      {open && (
        <div className="flex flex-col border-t border-border-soft px-1 py-1">
          {group.sessions.map((s) => (
            <ScreenRow key={s.path} session={s} now={now} checked={selection.selected.has(s.path)} handlers={handlers} />
          ))}
        </div>
      )}
    </section>
  );
}

export function SessionsScreen() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const tool = useSessionTool();
  const filter = useSessionFilter();
  const query = useQuery(allSessionsQuery(tool));
  const root = useQuery(sessionsRootQuery(tool));
  const [search, setSearch] = useState('');
  const [openGroups, setOpenGroups] = useState<ReadonlySet<string>>(new Set());

  const all = useMemo(() => query.data ?? [], [query.data]);
  const counts = useMemo(() => filterCounts(all), [all]);
  const inFilter = useMemo(() => all.filter((s) => passesFilter(s, filter)), [all, filter]);
  const shown = useMemo(() => inFilter.filter((s) => matchesSearch(s, search, true)), [inFilter, search]);
  const groups = useMemo(() => groupSessions(shown), [shown]);
  const order = useMemo(() => groups.flatMap((g) => g.sessions.map((s) => s.path)), [groups]);
  const { setOpenedPath, selection, setSelection, dialog, setDialog, status, setStatus, opened, gone } = useSessionListState(tool, all, query.isPending);

  const handlers = useMemo<RowHandlers>(
    () => ({
      onCheck: (path, shift) => setSelection((cur) => check(cur, path, shift, order)),
      onOpen: setOpenedPath,
      onDialog: setDialog,
    }),
    [order],
  );
  const now = nowSeconds();
  const refreshing = query.isFetching && query.isFetched;
  const rootPath = root.data ? toNativePath(root.data) : null;
  const toggleGroup = (cwd: string) =>
    setOpenGroups((cur) => {
      const next = new Set(cur);
      if (next.has(cwd)) next.delete(cwd);
      else next.add(cwd);
      return next;
    });

  let body: React.ReactNode;
  if (opened) {
    body = (
      <div className="flex min-h-0 flex-1 flex-col gap-2">
        <div className="flex min-w-0 items-center gap-2">
          <Button variant="ghost" onClick={() => setOpenedPath(null)} data-testid="sessions-back">
            <BackIcon size={13} />
            {t('sessionsScreen.back')}
          </Button>
          <span className="truncate font-mono text-[11.5px] text-muted-foreground" data-testid="opened-folder">
            {toNativePath(opened.cwd)}
          </span>
        </div>
        <SessionViewer
          session={opened}
          canContinue={opened.cwdExists !== false}
          folderAction={{ label: t('sessionsScreen.row.showFolder'), onSelect: () => revealWorkingFolder(opened), disabled: opened.cwdExists === false }}
          onRename={() => setDialog({ kind: 'rename', session: opened })}
          onDelete={() => setDialog({ kind: 'delete', session: opened })}
        />
      </div>
    );
  } else if (query.isPending) {
    body = <p className="m-0 py-10 text-center text-[12.5px] text-muted-foreground">{t('sessionsScreen.loading')}</p>;
  } else if (query.isError && !query.data) {
    body = (
      <p className="m-0 text-[12px] text-destructive" role="alert">
        {t('sessions.tab.loadFailed', { message: presentError(query.error).message })}
      </p>
    );
  } else if (all.length === 0) {
    body = <p className="m-0 py-10 text-center text-[12.5px] text-muted-foreground" data-testid="sessions-empty">{t('sessionsScreen.empty.none')}</p>;
  } else if (inFilter.length === 0) {
    body = <p className="m-0 py-10 text-center text-[12.5px] text-muted-foreground" data-testid="sessions-empty">{t('sessionsScreen.empty.filter')}</p>;
  } else if (shown.length === 0) {
    body = <p className="m-0 py-10 text-center text-[12.5px] text-muted-foreground" data-testid="sessions-empty">{t('sessionsScreen.empty.search')}</p>;
  } else {
    body = (
      <div className="flex flex-col gap-1.5" data-testid="session-groups">
        {groups.map((g) => (
          <GroupView
            key={g.cwd}
            group={g}
            open={openGroups.has(g.cwd)}
            onToggleOpen={() => toggleGroup(g.cwd)}
            selection={selection}
            onSelection={setSelection}
            now={now}
            handlers={handlers}
          />
        ))}
      </div>
    );
  }

  return (
    <div data-scroll-area="" data-testid="sessions-screen" data-tool={tool} className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-6 pb-10 pt-5">
      <header className="flex flex-wrap items-start gap-3">
        <div className="flex min-w-0 flex-col">
          <h1 className="m-0 text-[18px] font-semibold">{t('sessionsScreen.title')}</h1>
          <p className="m-0 text-[12px] text-muted-foreground">{t('sessionsScreen.subtitle')}</p>
        </div>
        <ToolSelector />
        <span className="self-center rounded-full bg-secondary px-2 text-[11px] tabular-nums" data-testid="sessions-count">
          {all.length}
        </span>
        {refreshing && <Chip testId="refreshing-chip">{t('sessionsScreen.refreshingChip')}</Chip>}
        <div className="ml-auto flex flex-wrap gap-2">
          <Button
            disabled={!rootPath}
            onClick={() => rootPath && void copyText(rootPath, t('sessions.copy.pathCopied'), (m) => t('sessions.copy.failed', { message: m }))}
          >
            {t('sessionsScreen.copyRoot')}
          </Button>
          <Button
            disabled={!rootPath}
            onClick={() => {
              if (!rootPath) return;
              let done: Promise<void>;
              try {
                done = opener.revealItemInDir(rootPath);
              } catch (e) {
                done = Promise.reject(e);
              }
              done.catch((e) => toast.error(t('sessions.openFolderFailed', { message: presentError(e).message || String(e) })));
            }}
          >
            {t('sessionsScreen.openRoot')}
          </Button>
          <Button disabled={shown.length === 0} onClick={() => void copySessionPaths(shown)}>
            {t('sessionsScreen.copyListed')}
          </Button>
          <Button disabled={query.isFetching} onClick={() => refreshSessions(client, sessionKeys.all(tool), opened, t)} data-testid="sessions-refresh">
            <RefreshIcon size={13} className={query.isFetching ? 'animate-spin' : ''} />
            {t('sessionsScreen.refresh')}
          </Button>
        </div>
      </header>
      {status && (
        <p className="m-0 text-[12px] text-muted-foreground" role="status" data-testid="sessions-status">
          {status}
        </p>
      )}
      {!opened && (
        <div className="flex flex-wrap items-center gap-3">
          <SegmentedControl
            label={t('sessionsScreen.filter.label')}
            value={filter}
            onChange={setSessionFilter}
            options={FILTERS.map((f) => ({ value: f, label: `${t(`sessionsScreen.filter.${f}`)} ${counts[f]}` }))}
          />
          <input
            type="search"
            aria-label={t('sessionsScreen.search')}
            placeholder={t('sessionsScreen.search')}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            data-testid="sessions-search"
            className="ml-auto h-8 w-72 rounded-md border border-input bg-background px-2 text-[12.5px] outline-none focus:border-ring"
          />
        </div>
      )}
      {!opened && shown.length > 0 && (
        <SessionSelectionBar selection={selection} visible={order} section="sessionsScreen" onSelection={setSelection} onDelete={() => setDialog({ kind: 'bulk', paths: [...selection.selected] })} />
      )}
      {body}
      <SessionDialogHost dialog={dialog} tool={tool} place="screen" onClose={() => setDialog(null)} onGone={gone} onSelection={setSelection} onStatus={setStatus} />
    </div>
  );
}
