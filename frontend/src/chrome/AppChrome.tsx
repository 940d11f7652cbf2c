import { worktreesLightQuery } from '../api/worktrees';
import { branchesQuery } from '../api/repos';
import { useQueryClient } from '@tanstack/react-query';
import { Suspense, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { AppDialog, Button } from '../components/AppDialog';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { ErrorBanner } from '../components/ErrorBanner';
import { isAppDialogOpen } from '../lib/dialogs';
import { errorText, presentError } from '../lib/errors';
import { changeLanguage, currentLanguage, isLanguage, t as translate } from '../lib/i18n';
import {
  cancelPending,
  closeCreateWorktree,
  confirmPending,
  navigate,
  navStore,
  openCreateWorktree,
  useNav,
  type NavState,
  type View,
} from '../lib/navigation';
import type { AppState, WorkspaceRepo } from '../models/settings';
import { settingsKeys, useAppState, useWorkspace } from '../api/settings';
import { updateSettingsState } from '../lib/settings';
import { useStore } from '../lib/store';
import { followAllTasks } from '../lib/tasks/follow';
import { bootUpdateCheck, closeUpdateConfirm, startAvailabilityPoll, updateStore } from '../lib/update';
import { clearUnsaved, unsavedLabel, unsavedStore } from '../lib/unsaved';
import { Splash } from '../screens/splash/Splash';
import { OverviewScreen } from '../screens/overview/OverviewScreen';
import type { RepoTab } from '../screens/repo/RepoView';
import { RepoDialogHost } from '../dialogs/repo/RepoDialogHost';
import { ApplyWizardHost } from '../dialogs/configurators/ApplyWizardHost';
import { DetailHost } from '../screens/worktree-detail/DetailHost';
import { WorktreeDialogHost } from '../dialogs/worktree/WorktreeDialogHost';
import { armTour, TourHost, useTour } from '../tour';
import { lazyPart } from '../lib/lazy';
import { chooseMode } from './ModeSwitcher';
import { Sidebar } from './Sidebar';
import { TitleBar } from './TitleBar';
import { UpdateOverlay } from './UpdateOverlay';


// Everything but the overview loads when first shown (or ahead, once the page is idle).
const SettingsScreen = lazyPart(() => import('../screens/settings/SettingsScreen'), 'SettingsScreen');
const SessionsScreen = lazyPart(() => import('../screens/sessions/SessionsScreen'), 'SessionsScreen');
const WorkflowsScreen = lazyPart(() => import('../screens/workflows/WorkflowsScreen'), 'WorkflowsScreen');
const ConfiguratorsScreen = lazyPart(() => import('../screens/configurators/ConfiguratorsScreen'), 'ConfiguratorsScreen');
const RepoView = lazyPart(() => import('../screens/repo/RepoView'), 'RepoView');
const CloneRepoDialog = lazyPart(() => import('../dialogs/repo/CloneRepoDialog'), 'CloneRepoDialog');
const CreateWorktreeWizard = lazyPart(() => import('../screens/create-worktree/CreateWorktreeWizard'), 'CreateWorktreeWizard');
const FirstRunWizard = lazyPart(() => import('../screens/first-run/FirstRunWizard'), 'FirstRunWizard');

function viewTitle(view: View, detail: NavState['detail']): string | undefined {
  if (detail) return `${detail.workflow?.name ?? detail.worktree.repo_name} · ${detail.worktree.alias}`;
  switch (view.kind) {
    case 'repo':
      return view.repo;
    case 'sessions':
      return translate('sidebar.sessions');
    case 'workflows':
      return translate('sidebar.workflows');
    case 'configurators':
      return translate('sidebar.configurators');
    case 'settings':
      return translate('sidebar.settings');
    default:
      return undefined;
  }
}

function MainView(props: { view: View; tab?: RepoTab; repos: WorkspaceRepo[] }) {
  return (
    <Suspense fallback={null}>
      <ShownView {...props} />
    </Suspense>
  );
}

function ShownView({ view, tab, repos }: { view: View; tab?: RepoTab; repos: WorkspaceRepo[] }) {
  const remountKey = useNav((s) => s.remountKey);
  switch (view.kind) {
    case 'settings':
      return <SettingsScreen />;
    case 'repo':
      return <RepoView key={`${view.repo}-${remountKey}`} repo={view.repo} tab={tab} />;
    case 'sessions':
      return <SessionsScreen />;
    case 'workflows':
      return <WorkflowsScreen slug={view.slug} onOpen={(slug) => navigate({ kind: 'workflows', slug })} onBack={() => navigate({ kind: 'workflows' })} />;
    case 'configurators':
      return <ConfiguratorsScreen repos={repos} />;
    default:
      return <OverviewScreen />;
  }
}

const MAIN_CONTENT = 'main-content';

// The first Tab stop: hidden until focused, it moves the focus past the title bar and the sidebar.
function SkipLink() {
  const { t } = useTranslation();
  return (
    <a
      href={`#${MAIN_CONTENT}`}
      data-testid="skip-link"
      onClick={(e) => {
        e.preventDefault();
        document.getElementById(MAIN_CONTENT)?.focus();
      }}
      className="sr-only z-[80] rounded-md bg-primary px-3 py-1.5 text-[12.5px] font-medium text-primary-foreground focus:not-sr-only focus:fixed focus:left-2 focus:top-1.5"
    >
      {t('common.skipToContent')}
    </a>
  );
}

// The splash covers the page at start and fades out once over 0.2 s.
function SplashOverlay() {
  const [gone, setGone] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setGone(true), 400);
    return () => clearTimeout(timer);
  }, []);
  if (gone) return null;
  return (
    <div className="km-fade-out absolute inset-0 top-9 z-30 flex bg-background" onAnimationEnd={() => setGone(true)}>
      <Splash testId="splash-overlay" />
    </div>
  );
}

// `setup`: the workspace is still loading or the first-run wizard is shown, so no screen is behind.
function useShortcuts(appState: AppState | undefined, setup: boolean) {
  const client = useQueryClient();
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Shift') document.body.classList.add('shift-held');
      const nav = navStore.get();
      // The page never reloads from the keyboard.
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'r') e.preventDefault();
      const ctrl = e.ctrlKey && !e.altKey && !e.shiftKey;
      if (ctrl && e.key.toLowerCase() === 'n' && !nav.tourActive) {
        e.preventDefault();
        // nothing is queued for when the set-up ends
        if (setup) return;
        openCreateWorktree(nav.view.kind === 'repo' ? nav.view.repo : null);
        return;
      }
      const digit = /^(Digit|Numpad)([0-9])$/.exec(e.code);
      if (ctrl && !e.metaKey && digit && !nav.tourActive && nav.view.kind !== 'settings' && !setup) {
        const modes = appState?.repo_modes?.modes ?? [];
        if (modes.length === 0) return;
        const n = Number(digit[2]);
        if (n === 0) {
          e.preventDefault();
          if (appState?.repo_modes?.active_id) void chooseMode(client, appState, null);
        } else if (modes[n - 1]) {
          e.preventDefault();
          void chooseMode(client, appState, modes[n - 1].id);
        }
        return;
      }
      if (e.key === 'Escape' && !e.defaultPrevented && !isAppDialogOpen()) {
        if (nav.view.kind === 'workflows' && nav.view.slug) navigate({ kind: 'workflows' });
      }
    };
    const onUp = (e: KeyboardEvent) => {
      if (e.key === 'Shift') document.body.classList.remove('shift-held');
    };
    const onBlur = () => document.body.classList.remove('shift-held');
    window.addEventListener('keydown', onKey);
    window.addEventListener('keyup', onUp);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('keyup', onUp);
      window.removeEventListener('blur', onBlur);
    };
  }, [appState, setup, client]);
}

function ConfigPackNotice({ workspaceReady, appState }: { workspaceReady: boolean; appState: AppState | undefined }) {
  const { t } = useTranslation();
  const [shown, setShown] = useState(false);
  const decided = useRef(false);
  useEffect(() => {
    if (decided.current || !appState || !workspaceReady) return;
    decided.current = true;
    if (appState.config_packs_migration_seen === false) setShown(true);
  }, [appState, workspaceReady]);
  const done = (importPack: boolean) => {
    setShown(false);
    void updateSettingsState((s) => (s.config_packs_migration_seen ? s : { ...s, config_packs_migration_seen: true }));
    if (importPack) navigate({ kind: 'settings' }, { section: 'packs' });
  };
  // The notice waits for a running tour to end, and goes once the state read says it was seen (the
  // first run's own write can land after the decision was taken on the state read before it).
  const tourActive = useNav((s) => s.tourActive);
  return (
    <AppDialog
      open={shown && !tourActive && appState?.config_packs_migration_seen === false}
      onClose={() => done(false)}
      title={t('configPacks.migration.title')}
      testId="config-pack-notice"
      footer={
        <>
          <Button onClick={() => done(false)}>{t('configPacks.migration.later')}</Button>
          <Button variant="primary" onClick={() => done(true)}>
            {t('configPacks.migration.import')}
          </Button>
        </>
      }
    >
      <p className="m-0 text-muted-foreground">{t('configPacks.migration.body')}</p>
    </AppDialog>
  );
}

export function AppChrome() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const workspace = useWorkspace();
  const appState = useAppState();
  const view = useNav((s) => s.view);
  const detail = useNav((s) => s.detail);
  const pending = useNav((s) => s.pending);
  const create = useNav((s) => s.createWorktree);
  const cloneOpen = useNav((s) => s.cloneOpen);
  const phase = useStore(updateStore, (s) => s.phase);
  const confirmOpen = useStore(updateStore, (s) => s.confirmOpen);
  const label = useStore(unsavedStore, (m) => unsavedLabel(m));
  const firstRun = workspace.data?.first_run === true;
  // While the tour runs it decides the view and the create-worktree dialog; the own state stays.
  const tour = useTour((s) => s);
  const shown: View = tour.tourActive ? (tour.activeRepoName ? { kind: 'repo', repo: tour.activeRepoName } : { kind: 'home' }) : view;
  const createOpen = tour.tourActive ? tour.createWorktreeDialogOpen : create.open;

  useEffect(() => followAllTasks(client), [client]);
  useEffect(() => {
    bootUpdateCheck();
    return startAvailabilityPoll();
  }, []);

  const locale = appState.data?.locale;
  useEffect(() => {
    if (!workspace.data || firstRun) return;
    if (isLanguage(locale) && locale !== currentLanguage()) void changeLanguage(locale);
  }, [locale, workspace.data, firstRun]);

  const names = workspace.data?.repos.map((r) => r.name).sort().join('\u0000');
  useEffect(() => {
    if (!workspace.data || firstRun) return;
    for (const r of workspace.data.repos) {
      void client.prefetchQuery(worktreesLightQuery(r.name));
      void client.prefetchQuery(branchesQuery(r.path));
    }
    // only when the set of names changes
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [names, firstRun]);

  const ready = Boolean(workspace.data) && !firstRun && phase !== 'downloading' && phase !== 'installing';
  useEffect(() => {
    if (!ready || performance.getEntriesByName('korvane-interactive').length > 0) return;
    requestAnimationFrame(() => performance.mark('korvane-interactive'));
  }, [ready]);

  useShortcuts(appState.data, firstRun || !workspace.data);

  // A repository that left the workspace takes its view (and any unsaved edits in it) along. While
  // its edit dialog is open the list can already hold a new name the rename has not reported yet:
  // the view waits, then follows the rename or the dialog's close.
  const editing = useNav((s) => (s.repoDialog?.kind === 'edit' ? s.repoDialog.repo : null));
  useEffect(() => {
    if (view.kind !== 'repo' || !workspace.data || editing === view.repo) return;
    if (workspace.data.repos.some((r) => r.name === view.repo)) return;
    clearUnsaved();
    navigate({ kind: 'home' });
  }, [view, workspace.data, editing]);

  const updating = phase === 'downloading' || phase === 'installing';
  let body: React.ReactNode;
  let full = false;
  if (updating) {
    body = <UpdateOverlay />;
  } else if (workspace.isPending) {
    body = <Splash />;
  } else if (workspace.isError) {
    const presented = presentError(workspace.error);
    body = (
      <div className="flex flex-1 items-start justify-center p-8">
        <div className="w-full max-w-2xl">
          <ErrorBanner
            size="callout"
            error={workspace.error}
            message={t('app.workspaceLoadError', { detail: presented.message || errorText(workspace.error) })}
          />
        </div>
      </div>
    );
  } else if (firstRun) {
    body = (
      <Suspense fallback={<Splash />}>
      <FirstRunWizard
        onComplete={() => {
          void client.invalidateQueries({ queryKey: settingsKeys.workspace() });
          void client.invalidateQueries({ queryKey: settingsKeys.appState() });
          armTour();
        }}
      />
      </Suspense>
    );
  } else {
    full = true;
    body = (
      <div className="flex min-h-0 flex-1">
        <Sidebar workspace={workspace.data} appState={appState.data} />
        <main id={MAIN_CONTENT} tabIndex={-1} className="flex min-w-0 flex-1 flex-col outline-none" data-testid="main-view">
          <MainView view={shown} repos={workspace.data?.repos ?? []} tab={tour.tourActive ? ((tour.activeTab ?? undefined) as RepoTab | undefined) : undefined} />
        </main>
        <DetailHost />
      </div>
    );
  }

  return (
    <div className="relative flex h-full flex-col bg-background text-foreground">
      <SkipLink />
      <TitleBar full={full} context={full ? viewTitle(shown, detail) : undefined} />
      {full ? (
        body
      ) : (
        <main id={MAIN_CONTENT} tabIndex={-1} className="flex min-h-0 flex-1 flex-col outline-none">
          {body}
        </main>
      )}
      <SplashOverlay />
      {full && (
        <>
          {createOpen && (
            <Suspense fallback={null}>
              <CreateWorktreeWizard
                initialRepo={tour.tourActive ? tour.activeRepoName : create.repo}
                onClose={() => !tour.tourActive && closeCreateWorktree()}
              />
            </Suspense>
          )}
          <WorktreeDialogHost />
          {cloneOpen && (
            <Suspense fallback={null}>
              <CloneRepoDialog />
            </Suspense>
          )}
          <RepoDialogHost />
          <ApplyWizardHost />
          <TourHost appState={appState.data} workspace={workspace.data} />
          <ConfigPackNotice workspaceReady={(workspace.data?.repos.length ?? 0) > 0} appState={appState.data} />
          <ConfirmDialog
            open={pending !== null}
            testId="unsaved-dialog"
            title={t('sidebar.confirmDiscard.title')}
            body={label ? t('sidebar.confirmDiscard.body', { label }) : t('sidebar.confirmDiscard.bodyGeneric')}
            confirmLabel={t('sidebar.confirmDiscard.confirm')}
            onConfirm={confirmPending}
            onCancel={cancelPending}
          />
          <ConfirmDialog
            open={confirmOpen}
            testId="update-unsaved-dialog"
            title={t('update.unsavedTitle')}
            body={label ? t('update.unsavedBody', { label }) : t('update.unsavedBodyGeneric')}
            confirmLabel={t('update.discardAndInstall')}
            onConfirm={() => closeUpdateConfirm(true)}
            onCancel={() => closeUpdateConfirm(false)}
          />
        </>
      )}
    </div>
  );
}
