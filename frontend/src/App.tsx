import * as Tooltip from '@radix-ui/react-tooltip';
import { useEffect } from 'react';
import { Toaster } from 'sonner';
import { ErrorDetailDialog } from './components/ErrorDetailDialog';
import { logFrontendEvent } from './lib/log';
import { CloseGuard } from './shell/CloseGuard';
import { Shell } from './shell/Shell';

export function App() {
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
        toastOptions={{ classNames: { title: 'break-all', description: 'break-all' } }}
      />
    </Tooltip.Provider>
  );
}
