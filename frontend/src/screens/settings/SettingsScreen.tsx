import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/AppDialog';
import { Spinner } from '../../components/Icons';
import { SegmentedControl } from '../../components/SegmentedControl';
import { changeLanguage, type Language } from '../../lib/i18n';
import { reads, useAppState } from '../../lib/queries';
import { updateSettingsState } from '../../lib/settings';
import { useStore } from '../../lib/store';
import { toast } from '../../lib/toast';
import { checkAvailability, requestInstall, updateStore } from '../../lib/update';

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
    <section id="settings-section-locale" className="rounded-[var(--radius)] border border-border bg-card p-4">
      <h2 className="m-0 mb-3 text-sm font-semibold">{t('settings.i18nSection.title')}</h2>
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
    </section>
  );
}

function UpdatesSection() {
  const { t } = useTranslation();
  const version = useQuery(reads.appVersion());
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
    <section id="settings-section-updates" className="rounded-[var(--radius)] border border-border bg-card p-4">
      <h2 className="m-0 mb-3 text-sm font-semibold">{t('settings.update.title')}</h2>
      <p className="m-0 mb-3 text-[12.5px] text-muted-foreground">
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
    </section>
  );
}

export function SettingsScreen() {
  const { t } = useTranslation();
  const state = useAppState();
  return (
    <div className="min-h-0 flex-1 overflow-auto p-6" data-testid="settings-screen">
      <header className="mb-4">
        <p className="m-0 text-[11px] uppercase tracking-wider text-faint">{t('settings.header.eyebrow')}</p>
        <p className="m-0 mt-1 text-[13px] text-muted-foreground">{t('settings.header.subtitle')}</p>
      </header>
      {state.isPending && !state.isError ? (
        <div className="flex items-center gap-2 text-muted-foreground" role="status">
          <Spinner size={14} /> {t('settings.header.loadingTitle')}
        </div>
      ) : null}
      <div className="flex max-w-2xl flex-col gap-4">
        <LocaleSection />
        <UpdatesSection />
      </div>
    </div>
  );
}
