import * as Tooltip from '@radix-ui/react-tooltip';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { Toaster } from 'sonner';
import { ErrorDetailDialog } from './components/ErrorDetailDialog';
import { logFrontendEvent } from './lib/log';
import { CloseGuard } from './shell/CloseGuard';
import { Shell } from './shell/Shell';

export function App() {
  const { t } = useTranslation();
  useEffect(() => {
    void logFrontendEvent('info', 'app', 'interface mounted');
  }, []);
  return (
    <Tooltip.Provider delayDuration={250} skipDelayDuration={100}>
      <Shell />
      <CloseGuard />
      <ErrorDetailDialog />
      <Toaster
        theme="dark"
        position="bottom-right"
        closeButton
        richColors
        style={{ pointerEvents: 'auto' }}
        containerAriaLabel={t('app.toastArea')}
        toastOptions={{ closeButtonAriaLabel: t('app.toastClose'), classNames: { title: 'break-all', description: 'break-all' } }}
      />
    </Tooltip.Provider>
  );
}
