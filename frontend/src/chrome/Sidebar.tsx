import * as Tooltip from '@radix-ui/react-tooltip';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { allSessionsQuery } from '../api/sessions';
import { worktreesLightQuery } from '../api/worktrees';
import { branchesQuery } from '../api/repos';
import { CloneIcon, ConfiguratorsIcon, HomeIcon, PlusIcon, SessionsIcon, WorkflowsIcon } from '../components/Icons';
import { navigate, openCreateWorktree, setCloneOpen, useNav, type View } from '../lib/navigation';
import type { AppState, Workspace } from '../models/settings';
import { openFolder } from '../lib/openFolder';
import { useSessionTool } from '../lib/sessionPrefs';
import { ModeSwitcher } from './ModeSwitcher';
import { RepoList } from './RepoList';
import { RepoGlyph } from '../components/RepoGlyph';

const COUNT_KEY = 'korvane.sessions.count';
type Counts = { claude?: number; codex?: number };

export function readStoredSessionCounts(raw: string | null): Counts {
  if (raw === null) return {};
  try {
    const v: unknown = JSON.parse(raw);
    const ok = (n: unknown) => typeof n === 'number' && Number.isInteger(n) && n >= 0;
    if (ok(v)) return { claude: v as number };
    if (typeof v === 'object' && v !== null) {
      const o = v as Record<string, unknown>;
      const out: Counts = {};
      if (ok(o.claude)) out.claude = o.claude as number;
      if (ok(o.codex)) out.codex = o.codex as number;
      return out;
    }
  } catch {
    // unreadable: no value
  }
  return {};
}

function SideButton({
  label,
  active,
  onClick,
  children,
  badge,
  primary,
  testId,
  onHover,
}: {
  label: string;
  active?: boolean;
  onClick: (e: React.MouseEvent) => void;
  children: ReactNode;
  badge?: number;
  primary?: boolean;
  testId?: string;
  onHover?: () => void;
}) {
  return (
    <Tooltip.Root delayDuration={0}>
      <Tooltip.Trigger asChild>
        <button
          type="button"
          aria-current={active ? 'page' : undefined}
          data-testid={testId}
          data-name={label}
          onClick={onClick}
          onPointerEnter={onHover}
          onFocus={onHover}
          className={`relative flex size-10 shrink-0 items-center justify-center rounded-lg border-0 transition-colors duration-[120ms] ${
            primary
              ? 'bg-primary text-primary-foreground hover:brightness-110'
              : active
                ? 'bg-primary/15 text-primary'
                : 'bg-transparent text-muted-foreground hover:bg-hover hover:text-foreground'
          }`}
        >
          {active && <span className="absolute -left-2 top-2 h-6 w-[3px] rounded-r bg-primary" />}
          {/* the name is the tooltip's text; the glyph or icon beside it is only drawn */}
          <span className="sr-only">{label}</span>
          {children}
          {badge !== undefined && badge > 0 && (
            <span className="absolute -right-0.5 -top-0.5 min-w-4 rounded-full bg-primary px-1 text-center text-[9.5px] font-semibold leading-4 text-primary-foreground">
              {badge}
            </span>
          )}
        </button>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content side="right" sideOffset={8} className="z-[80] rounded-md border border-border bg-popover px-2 py-1 text-[12px] text-foreground">
          {label}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

export function Sidebar({ workspace, appState }: { workspace: Workspace; appState: AppState | undefined }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const view = useNav((s) => s.view);
  const is = (kind: View['kind']) => view.kind === kind;
  const tool = useSessionTool();
  const onSessions = is('sessions');
  const sessions = useQuery({ ...allSessionsQuery(tool), enabled: onSessions });
  const [stored, setStored] = useState(() => readStoredSessionCounts(localStorage.getItem(COUNT_KEY)));
  const listLength = Array.isArray(sessions.data) ? sessions.data.length : undefined;
  useEffect(() => {
    if (listLength === undefined) return;
    setStored((prev) => {
      if (prev[tool] === listLength) return prev;
      const next = { ...prev, [tool]: listLength };
      localStorage.setItem(COUNT_KEY, JSON.stringify(next));
      return next;
    });
  }, [listLength, tool]);
  const modes = appState?.repo_modes?.modes ?? [];
  const prefetch = (repo: { name: string; path: string }) => {
    void client.prefetchQuery(worktreesLightQuery(repo.name));
    void client.prefetchQuery(branchesQuery(repo.path));
  };
  const currentRepo = view.kind === 'repo' ? view.repo : null;
  const tourActive = useNav((s) => s.tourActive);
  const dragging = useRef(false);
  return (
    <nav className="flex w-14 shrink-0 flex-col items-center gap-1 border-r border-border bg-background py-2" data-testid="sidebar">
      <SideButton label={t('sidebar.overview')} active={is('home')} onClick={() => navigate({ kind: 'home' })}>
        <HomeIcon size={18} />
      </SideButton>
      <div className="my-1 h-px w-8 bg-border" />
      {!is('settings') && appState && modes.length > 0 && <ModeSwitcher state={appState} />}
      <div className="flex min-h-0 w-full flex-1 flex-col items-center gap-1 overflow-y-auto" data-tour="sidebar-repos">
        <RepoList
          workspace={workspace}
          appState={appState}
          editable={!is('settings') && !tourActive}
          onDragging={(d) => (dragging.current = d)}
          render={(r) => (
            <SideButton
              label={r.name}
              active={currentRepo === r.name}
              testId="sidebar-repo"
              onHover={() => !dragging.current && prefetch(r)}
              onClick={(e) => (e.shiftKey ? openFolder(r.path, appState) : navigate({ kind: 'repo', repo: r.name }))}
            >
              <RepoGlyph name={r.name} />
            </SideButton>
          )}
        />
        <SideButton label={t('sidebar.addRepoTitle')} onClick={() => setCloneOpen(true)}>
          <CloneIcon size={16} />
        </SideButton>
      </div>
      <SideButton
        label={`${t('sidebar.sessions')} · ${t(`sessions.tools.${tool}`)}`}
        active={onSessions}
        badge={listLength ?? stored[tool]}
        onClick={() => navigate({ kind: 'sessions' })}
      >
        <SessionsIcon size={17} />
      </SideButton>
      <SideButton label={t('sidebar.workflows')} active={is('workflows')} onClick={() => navigate({ kind: 'workflows' })}>
        <WorkflowsIcon size={17} />
      </SideButton>
      <SideButton label={t('sidebar.configurators')} active={is('configurators')} onClick={() => navigate({ kind: 'configurators' })}>
        <ConfiguratorsIcon size={17} />
      </SideButton>
      <div className="my-1 h-px w-8 bg-border" />
      <Tooltip.Root delayDuration={0}>
        <Tooltip.Trigger asChild>
          <button
            type="button"
            aria-label={t('sidebar.newWorktreeAria')}
            onClick={() => openCreateWorktree(currentRepo)}
            className="flex size-10 items-center justify-center rounded-lg border-0 bg-primary text-primary-foreground hover:brightness-110"
          >
            <PlusIcon size={18} />
          </button>
        </Tooltip.Trigger>
        <Tooltip.Portal>
          <Tooltip.Content side="right" sideOffset={8} className="z-[80] rounded-md border border-border bg-popover px-2 py-1 text-[12px] text-foreground">
            {t('sidebar.newWorktree')}
          </Tooltip.Content>
        </Tooltip.Portal>
      </Tooltip.Root>
    </nav>
  );
}
