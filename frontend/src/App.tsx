import * as Tooltip from '@radix-ui/react-tooltip';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { Toaster } from 'sonner';
import { ErrorDetailDialog } from './components/ErrorDetailDialog';
import { logFrontendEvent } from './api/diagnostics';
import { CloseGuard } from './chrome/CloseGuard';
import { AppChrome } from './chrome/AppChrome';

export function App() {
  const { t } = useTranslation();
  useEffect(() => {
    void logFrontendEvent('info', 'app', 'interface mounted');
  }, []);
  return (
    <Tooltip.Provider delayDuration={250} skipDelayDuration={100}>
      <AppChrome />
      <CloseGuard />
      <ErrorDetailDialog />
      <Toaster
        theme="dark"
        position="bottom-right"
        closeButton
        richColors
        style={{ pointerEvents: 'auto' }}
        containerAriaLabel={t('app.toastArea')}
        toastOptions={{ closeButtonAriaLabel: t('app.toastClose'), classNames: { title: 'break-words', description: 'break-words' } }}
      />
    </Tooltip.Provider>
  );
}
