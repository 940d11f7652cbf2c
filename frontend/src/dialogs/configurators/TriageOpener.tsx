// The title bar's triage button: refused while a dialog is open; otherwise the configurators are
// read and the triage dialog opens.
import { useQueryClient } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { configuratorKeys, getConfigurators } from '../../api/configurators';
import { TriageIcon } from '../../components/Icons';
import { openTriage } from '../../lib/configurators/triage';
import { focusTopDialog, isAppDialogOpen } from '../../lib/dialogs';
import { presentError } from '../../lib/errors';
import { toast } from '../../lib/toast';
import type { ConfiguratorInfo } from '../../models/configurator';
import { TriageDialog } from './TriageDialog';

export function TriageOpener({ className }: { className: string }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const [open, setOpen] = useState<ConfiguratorInfo | null>(null);
  const click = async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await openTriage({
        dialogOpen: () => isAppDialogOpen({ ignoreFullScreen: true }),
        focusTopDialog,
        fetchListing: () => getConfigurators(),
        store: (listing) => client.setQueryData(configuratorKeys.list(), listing),
        open: setOpen,
        blocked: () => toast.info(t('triage.blockedByModal'), { id: 'app-modal-block-triage' }),
        unavailable: () => toast.error(t('triage.unavailable')),
        failed: (e) => toast.error(t('triage.openFailed', { message: presentError(e).message || String(e) })),
      });
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return (
    <>
      <button type="button" className={className} title={t('triage.buttonAria')} aria-label={t('triage.buttonAria')} aria-busy={busy} data-testid="titlebar-triage" onClick={() => void click()}>
        <TriageIcon size={15} />
      </button>
      {open && <TriageDialog info={open} onClose={() => setOpen(null)} />}
    </>
  );
}
