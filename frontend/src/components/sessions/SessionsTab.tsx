// The "Sesiones" tab of a worktree detail or a repository: the sessions of one folder with search,
// selection and bulk delete, and the viewer beside the list.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { sessionKeys, sessionsQuery } from '../../api/sessions';
import { presentError } from '../../lib/errors';
import { useSessionTool } from '../../lib/sessionPrefs';
import { toast } from '../../lib/toast';
import type { SessionSummary } from '../../models/session';
import { Button } from '../AppDialog';
import { prefetchEditor } from '../editor/CodeEditor';
import { BackIcon, RefreshIcon } from '../Icons';
import { copySessionPaths, revealSessionLog } from './actions';
import { SessionDialogHost, type SessionDialog } from './SessionDialogs';
import { matchesSearch } from './model';
import { SessionRow } from './SessionRow';
import { SessionViewer } from './SessionViewer';
import { check, EMPTY, keepListed, SessionSelectionBar } from './selection';
import { ToolSelector } from './widgets';

export const nowSeconds = () => Math.floor(Date.now() / 1000);

export function refreshSessions(
  client: ReturnType<typeof useQueryClient>,
  listKey: readonly unknown[],
  opened: SessionSummary | null,
  t: (k: string, v?: Record<string, unknown>) => string,
): void {
  const id = 'sessions-refresh';
  toast.loading(t('sessions.tab.refreshing'), { id });
  const reads: Promise<unknown>[] = [client.invalidateQueries({ queryKey: listKey, exact: true }, { throwOnError: true })];
  if (opened) {
    const key = opened.tool === 'codex' ? sessionKeys.manifest('codex', opened.path) : sessionKeys.transcript('claude', opened.path);
    reads.push(client.invalidateQueries({ queryKey: key, exact: true }));
  }
  Promise.all(reads).then(
    () => toast.success(t('sessions.tab.refreshed'), { id }),
    (e) => toast.error(t('sessions.tab.refreshFailed', { message: presentError(e).message || String(e) }), { id }),
  );
}

// The state both session lists keep: the opened session, the open dialog, the selection and the
// status line, all dropped when the agent changes; the selection keeps only listed paths.
export function useSessionListState(tool: string, all: readonly SessionSummary[], listPending: boolean) {
  const [openedPath, setOpenedPath] = useState<string | null>(null);
  const [selection, setSelection] = useState(EMPTY);
  const [dialog, setDialog] = useState<SessionDialog>(null);
  const [status, setStatus] = useState<string | null>(null);
  const listed = useMemo(() => new Set(all.map((s) => s.path)), [all]);
  const opened = all.find((s) => s.path === openedPath) ?? null;
  useEffect(() => {
    setOpenedPath(null);
    setDialog(null);
    setSelection(EMPTY);
    setStatus(null);
  }, [tool]);
  useEffect(() => setSelection((s) => keepListed(s, listed)), [listed]);
  // the viewer's editor is loaded ahead while the list is read, or once the screen is quiet
  const pending = useRef(listPending);
  pending.current = listPending;
  useEffect(() => prefetchEditor(() => pending.current), []);
  const gone = (paths: readonly string[]) => {
    if (openedPath && paths.includes(openedPath)) setOpenedPath(null);
  };
  return { openedPath, setOpenedPath, selection, setSelection, dialog, setDialog, status, setStatus, opened, gone };
}

// `leaveOut` drops sessions from the list (a repository leaves out those of its other worktrees).
export function SessionsTab({ folder, kind, leaveOut }: { folder: string; kind: 'worktree' | 'repo'; leaveOut?: (s: SessionSummary) => boolean }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const tool = useSessionTool();
  const query = useQuery({ ...sessionsQuery(tool, folder), enabled: folder !== '' });
  const [search, setSearch] = useState('');

  const all = useMemo(() => (leaveOut ? (query.data ?? []).filter((s) => !leaveOut(s)) : (query.data ?? [])), [query.data, leaveOut]);
  const shown = useMemo(() => all.filter((s) => matchesSearch(s, search)), [all, search]);
  const order = useMemo(() => shown.map((s) => s.path), [shown]);
  const { openedPath, setOpenedPath, selection, setSelection, dialog, setDialog, status, setStatus, opened, gone } = useSessionListState(tool, all, query.isPending);

  const now = nowSeconds();
  const stale = query.isFetching && query.isFetched;
  const loading = query.isPending && folder !== '';
  const empty = kind === 'repo' ? t('sessions.tab.emptyRepo') : t('sessions.tab.emptyWorktree');

  return (
    <div className="flex min-h-0 flex-col gap-3" data-testid="sessions-tab" data-tool={tool}>
      <header className="flex flex-wrap items-center gap-2">
        <h2 className="m-0 text-[13px] font-semibold">{t('sessions.tab.title')}</h2>
        <ToolSelector />
        <span className="rounded-full bg-secondary px-2 text-[11px] tabular-nums" data-testid="sessions-count">
          {all.length}
        </span>
        <div className="ml-auto flex gap-2">
          <Button disabled={all.length === 0} onClick={() => void copySessionPaths(all)}>
            {t('sessions.tab.copyAllPaths')}
          </Button>
          <span title={stale ? t('sessions.tab.refreshTipStale') : t('sessions.tab.refreshTip')} className="inline-flex">
            <Button disabled={query.isFetching} onClick={() => refreshSessions(client, sessionKeys.ofWorktree(tool, folder), opened, t)} data-testid="sessions-refresh">
              <RefreshIcon size={13} className={query.isFetching ? 'animate-spin' : ''} />
              {t('sessions.tab.refresh')}
            </Button>
          </span>
        </div>
      </header>
      {status && (
        <p className="m-0 text-[12px] text-muted-foreground" role="status" data-testid="sessions-status">
          {status}
        </p>
      )}
      <input
        type="search"
        aria-label={t('sessions.tab.search')}
        placeholder={t('sessions.tab.search')}
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        className="h-8 rounded-md border border-input bg-background px-2 text-[12.5px] outline-none focus:border-ring"
      />
      {shown.length > 0 && <SessionSelectionBar selection={selection} visible={order} section="sessions" onSelection={setSelection} onDelete={() => setDialog({ kind: 'bulk', paths: [...selection.selected] })} />}
      {query.isError && !query.data && (
        <p className="m-0 text-[12px] text-destructive" role="alert">
          {t('sessions.tab.loadFailed', { message: presentError(query.error).message })}
        </p>
      )}
      <div className="flex min-h-0 flex-1 gap-3">
        <div className={`flex min-w-0 flex-col gap-1.5 ${kind === 'repo' && opened ? 'hidden' : 'w-[44%] shrink-0'}`} data-testid="session-list">
          {loading ? (
            <>
              <span className="text-[12px] text-muted-foreground">{t('sessions.tab.loading')}</span>
              {Array.from({ length: 6 }, (_, i) => (
                <div key={i} className="h-14 animate-pulse rounded-md border border-border-soft bg-card" data-testid="session-placeholder" />
              ))}
            </>
          ) : all.length === 0 ? (
            query.isSuccess && <p className="m-0 py-6 text-center text-[12.5px] text-muted-foreground">{empty}</p>
          ) : shown.length === 0 ? (
            <p className="m-0 py-6 text-center text-[12.5px] text-muted-foreground">{t('sessions.tab.noMatch')}</p>
          ) : (
            shown.map((s) => (
              <SessionRow
                key={s.path}
                session={s}
                now={now}
                checked={selection.selected.has(s.path)}
                opened={s.path === openedPath}
                onCheck={(shift) => setSelection((cur) => check(cur, s.path, shift, order))}
                onOpen={() => setOpenedPath(s.path)}
                onRename={() => setDialog({ kind: 'rename', session: s })}
                onDelete={() => setDialog({ kind: 'delete', session: s })}
              />
            ))
          )}
        </div>
        <div className="flex min-h-[420px] min-w-0 flex-1 flex-col gap-2">
          {opened ? (
            <>
              {kind === 'repo' && (
                <Button variant="ghost" className="self-start" onClick={() => setOpenedPath(null)} data-testid="sessions-back">
                  <BackIcon size={13} />
                  {t('sessions.tab.back')}
                </Button>
              )}
              <SessionViewer
                session={opened}
                folderAction={{ label: t('sessions.row.openFolder'), onSelect: () => revealSessionLog(opened) }}
                onRename={() => setDialog({ kind: 'rename', session: opened })}
                onDelete={() => setDialog({ kind: 'delete', session: opened })}
              />
            </>
          ) : (
            // only a list with rows to pick from asks for a pick
            shown.length > 0 && (
              <p className="m-0 py-10 text-center text-[12.5px] text-muted-foreground" data-testid="viewer-empty">
                {t('sessions.tab.pickOne')}
              </p>
            )
          )}
        </div>
      </div>
      <SessionDialogHost dialog={dialog} tool={tool} place="tab" onClose={() => setDialog(null)} onGone={gone} onSelection={setSelection} onStatus={setStatus} />
    </div>
  );
}
