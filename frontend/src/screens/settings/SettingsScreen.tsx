import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { scanReposQuery } from '../../api/repos';
import { appVersionQuery } from '../../api/app';
import { Button } from '../../components/AppDialog';
import { ErrorBanner } from '../../components/ErrorBanner';
import { Spinner } from '../../components/Icons';
import { SegmentedControl } from '../../components/SegmentedControl';
import { changeLanguage, formatList, type Language } from '../../lib/i18n';
import { navStore, useNav, type SettingsSection } from '../../lib/navigation';
import { joinPath } from '../../lib/paths';
import { useAppState, useWorkspace } from '../../api/settings';
import { updateSettingsState } from '../../lib/settings';
import { useStore } from '../../lib/store';
import { toast } from '../../lib/toast';
import { checkAvailability, requestInstall, updateStore } from '../../lib/update';
import { canSave, dirtySections, footerState, SECTION_GROUPS, SECTIONS } from './draft';
import { SectionCard } from './controls';
import { PacksSection } from './packs/PacksSection';
import { LogsSection, usePolicySubscription } from './LogsSection';
import { ModesSection } from './ModesSection';
import { ReposSection } from './ReposSection';
import { activeIndex, SpyHold } from './scrollSpy';
import { CleanSection, ClaudeSection, GeneralSection, RootSection, TortoiseGitSection } from './sections';
import { useSettingsDraft } from './useDraft';
import { openTourFromSettings } from '../../tour';

// Language choice: switches at once and saves only the locale, apart from any draft.
function LocaleSection() {
  const { t, i18n } = useTranslation();
  const [saving, setSaving] = useState(false);
  const lang = (i18n.language === 'en' ? 'en' : 'es') as Language;
  const choose = async (code: Language) => {
    await changeLanguage(code);
    setSaving(true);
    try {
      await updateSettingsState((s) => (s.locale === code ? s : { ...s, locale: code }));
    } finally {
      setSaving(false);
    }
  };
  return (
    <SegmentedControl
      label={t('settings.i18nSection.title')}
      value={lang}
      disabled={saving}
      onChange={(v) => void choose(v)}
      options={[
        { value: 'es', label: 'Español' },
        { value: 'en', label: 'English' },
      ]}
    />
  );
}

function UpdatesSection() {
  const { t } = useTranslation();
  const version = useQuery(appVersionQuery());
  const available = useStore(updateStore, (s) => s.available);
  const [checking, setChecking] = useState(false);
  const check = async () => {
    setChecking(true);
    try {
      const update = await checkAvailability();
      if (!update) toast.success(t('settings.update.upToDate'));
    } catch {
      toast.error(t('settings.update.error'));
    } finally {
      setChecking(false);
    }
  };
  return (
    <>
      <p className="m-0 text-[12.5px] text-muted-foreground">
        {t('settings.update.versionLabel')}: <span className="font-mono text-foreground">{version.data ?? '...'}</span>
      </p>
      <div className="flex gap-2">
        {available && (
          <Button variant="primary" onClick={requestInstall}>
            {t('update.install')}
          </Button>
        )}
        <Button disabled={checking} onClick={() => void check()}>
          {checking && <Spinner size={12} />}
          {checking ? t('settings.update.checking') : t('settings.update.check')}
        </Button>
      </div>
    </>
  );
}

const reducedMotion = () => typeof window !== 'undefined' && window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
const dialogOpen = () => document.querySelector('[role="dialog"]') !== null;

// Tracks the active section while the area scrolls; a chosen section is held for a moment.
function useScrollSpy(area: React.RefObject<HTMLDivElement | null>, ready: boolean) {
  const [active, setActive] = useState<SettingsSection>(SECTIONS[0].id);
  const recompute = useRef<() => void>(() => {});
  const hold = useRef<SpyHold<SettingsSection> | null>(null);
  if (!hold.current) hold.current = new SpyHold<SettingsSection>(() => recompute.current());
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    let frame = 0;
    recompute.current = () => {
      const held = hold.current!.current();
      if (held) return setActive(held);
      const top = el.getBoundingClientRect().top;
      const tops = SECTIONS.map((s) => (document.getElementById(`settings-section-${s.id}`)?.getBoundingClientRect().top ?? Infinity) - top);
      const i = activeIndex({ tops, scrollTop: el.scrollTop, scrollHeight: el.scrollHeight, clientHeight: el.clientHeight });
      if (i >= 0) setActive(SECTIONS[i].id);
    };
    const schedule = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => recompute.current());
    };
    const release = () => hold.current!.release();
    el.addEventListener('scroll', schedule, { passive: true });
    el.addEventListener('scrollend', release);
    el.addEventListener('wheel', release, { passive: true });
    el.addEventListener('touchstart', release, { passive: true });
    window.addEventListener('keydown', release);
    const resize = new ResizeObserver(schedule);
    resize.observe(el);
    schedule();
    return () => {
      cancelAnimationFrame(frame);
      el.removeEventListener('scroll', schedule);
      el.removeEventListener('scrollend', release);
      el.removeEventListener('wheel', release);
      el.removeEventListener('touchstart', release);
      window.removeEventListener('keydown', release);
      resize.disconnect();
      hold.current!.release();
    };
  }, [area, ready]);
  const jump = useCallback((id: SettingsSection) => {
    hold.current!.hold(id);
    setActive(id);
    const target = document.getElementById(`settings-section-${id}`);
    target?.scrollIntoView({ behavior: reducedMotion() ? 'auto' : 'smooth', block: 'start' });
    if (!dialogOpen()) target?.focus({ preventScroll: true });
  }, []);
  return { active, jump };
}

export function SettingsScreen() {
  const { t } = useTranslation();
  const state = useAppState();
  const workspace = useWorkspace();
  const { draft, saving, justSaved, error, setDraft, save } = useSettingsDraft(state.data);
  const area = useRef<HTMLDivElement>(null);
  const { active, jump } = useScrollSpy(area, draft !== null);
  const requested = useNav((s) => s.settingsSection);
  const [flash, setFlash] = useState<SettingsSection | null>(null);
  const [scanFolder, setScanFolder] = useState<string | null>(null);
  const workRoot = workspace.data?.work_root ?? '';
  const scan = useQuery({
    ...scanReposQuery(scanFolder),
    enabled: scanFolder !== null,
    staleTime: 0,
    retry: false,
  });
  usePolicySubscription();

  useLayoutEffect(() => {
    if (!requested || !draft) return;
    jump(requested);
    setFlash(requested);
    navStore.set((s) => ({ ...s, settingsSection: null }));
    const timer = setTimeout(() => setFlash(null), 1200);
    return () => clearTimeout(timer);
  }, [requested, draft !== null, jump]); // eslint-disable-line react-hooks/exhaustive-deps

  const runScan = () => {
    const folder = joinPath(workRoot, 'repos');
    if (folder === scanFolder) void scan.refetch();
    else setScanFolder(folder);
  };
  const startTour = openTourFromSettings;

  if (!draft || !state.data) {
    return (
      <div className="flex min-h-0 flex-1 items-center justify-center gap-2 text-muted-foreground" role="status" data-testid="settings-screen">
        <Spinner size={14} /> {t('settings.header.loadingTitle')}
      </div>
    );
  }
  const cached = state.data;
  const dirty = new Set(dirtySections(draft, cached));
  const footer = footerState(draft, cached, justSaved);
  const title = (id: SettingsSection) => t(SECTIONS.find((s) => s.id === id)!.titleKey);
  const footerText =
    footer.kind === 'saved'
      ? t('settings.footer.saved')
      : footer.kind === 'unsavedIn'
        ? t('settings.footer.unsavedIn', { sections: formatList(footer.sections.map(title)) })
        : footer.kind === 'unsaved'
          ? t('settings.footer.unsaved')
          : t('settings.footer.none');
  const props = { draft, setDraft };
  const body: Record<SettingsSection, React.ReactNode> = {
    root: <RootSection workRoot={workRoot} scanning={scan.isFetching} onScan={runScan} />,
    repos: <ReposSection {...props} scans={scan.isError ? undefined : scan.data} />,
    modes: <ModesSection {...props} />,
    packs: <PacksSection />,
    general: <GeneralSection {...props} onTour={startTour} />,
    clean: <CleanSection {...props} />,
    locale: <LocaleSection />,
    claude: <ClaudeSection {...props} />,
    tortoisegit: <TortoiseGitSection {...props} />,
    updates: <UpdatesSection />,
    logs: <LogsSection />,
  };
  return (
    <div className="@container flex min-h-0 flex-1 flex-col" data-testid="settings-screen">
      <h1 className="sr-only">{t('sidebar.settings')}</h1>
      <div className="flex min-h-0 flex-1 flex-col @3xl:flex-row">
        <nav aria-label={t('settings.nav.label')} className="flex shrink-0 gap-3 overflow-x-auto border-b border-border p-2 @3xl:w-56 @3xl:flex-col @3xl:overflow-y-auto @3xl:border-b-0 @3xl:border-r @3xl:p-4" data-testid="settings-nav">
          {SECTION_GROUPS.map((g) => (
            <div key={g.labelKey} className="flex shrink-0 items-center gap-1 @3xl:flex-col @3xl:items-stretch">
              <p className="m-0 px-2 text-[10.5px] uppercase tracking-wider text-faint">{t(g.labelKey)}</p>
              {g.sections.map((s) => (
                <button
                  key={s.id}
                  type="button"
                  aria-current={active === s.id ? 'true' : undefined}
                  onClick={() => jump(s.id)}
                  className={`flex items-center gap-1.5 whitespace-nowrap rounded-md px-2 py-1 text-left text-[12.5px] ${active === s.id ? 'bg-hover text-foreground' : 'text-muted-foreground hover:text-foreground'}`}
                >
                  {t(s.titleKey)}
                  {dirty.has(s.id) && (
                    <span className="h-1.5 w-1.5 rounded-full bg-warning" role="img" aria-label={t('settings.nav.dirtyDot', { section: t(s.titleKey) })} data-testid="dirty-dot" />
                  )}
                </button>
              ))}
            </div>
          ))}
        </nav>
        <div ref={area} className="min-h-0 flex-1 overflow-auto p-6" data-testid="settings-scroll">
          <header className="mb-4">
            <p className="m-0 text-[11px] uppercase tracking-wider text-faint">{t('settings.header.eyebrow')}</p>
            <p className="m-0 mt-1 text-[13px] text-muted-foreground">{t('settings.header.subtitle')}</p>
          </header>
          <div className="flex max-w-3xl flex-col gap-4">
            {SECTIONS.map((s) => (
              <SectionCard key={s.id} id={s.id} title={t(s.titleKey)} flash={flash === s.id}>
                {body[s.id]}
              </SectionCard>
            ))}
            {error != null && <ErrorBanner error={error} size="callout" />}
          </div>
        </div>
      </div>
      <footer className="flex items-center justify-between gap-3 border-t border-border px-6 py-3" data-testid="settings-footer">
        <span className="text-[12.5px] text-muted-foreground" data-testid="settings-footer-text">
          {footerText}
        </span>
        <Button variant="primary" disabled={!canSave(draft, cached, saving)} onClick={() => void save()}>
          {saving && <Spinner size={12} />}
          {saving ? t('settings.footer.saving') : t('settings.footer.save')}
        </Button>
      </footer>
    </div>
  );
}
