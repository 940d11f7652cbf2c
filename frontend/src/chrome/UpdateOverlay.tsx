import * as Dialog from '@radix-ui/react-dialog';
import { useTranslation } from 'react-i18next';
import { Spinner } from '../components/Icons';
import { useStore } from '../lib/store';
import { updateStore } from '../lib/update';

// Replaces the page below the title bar while an update downloads or installs; it cannot be closed.
// Its title is the page's one top heading while it shows.
export function UpdateOverlay() {
  const { t } = useTranslation();
  const { phase, pct } = useStore(updateStore, (s) => s);
  const installing = phase === 'installing';
  return (
    <div className="relative flex flex-1 items-center justify-center">
      <Dialog.Root open modal={false}>
        <Dialog.Content
          data-app-dialog="fullscreen"
          aria-describedby={undefined}
          onEscapeKeyDown={(e) => e.preventDefault()}
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
          className="w-[26rem] rounded-[var(--radius)] border border-border bg-card p-5 outline-none"
          data-testid="update-overlay"
        >
          <Dialog.Title asChild>
            <h1 className="m-0 text-sm font-semibold">{t('update.updating')}</h1>
          </Dialog.Title>
          <p className="m-0 mt-1 text-[12.5px] text-muted-foreground">{installing ? t('update.installingDesc') : t('update.downloadingDesc')}</p>
          <div className="mt-4 h-1.5 overflow-hidden rounded-full bg-secondary">
            <div className="h-full bg-primary transition-[width] duration-200" style={{ width: `${installing ? 100 : pct}%` }} />
          </div>
          <div className="mt-3 flex items-center gap-2 text-[12px] text-muted-foreground">
            <Spinner size={14} className="text-primary" />
            <span>{installing ? t('update.installing') : t('update.downloadingPct', { pct })}</span>
          </div>
        </Dialog.Content>
      </Dialog.Root>
    </div>
  );
}
