import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { notifyManager } from '@tanstack/react-query';
import { PersistQueryClientProvider } from '@tanstack/react-query-persist-client';
import { App } from './App';
import { readListingsAtStart } from './components/worktrees/rows';
import { preloadEditorFiles } from './components/editor/CodeEditor';
import { i18n } from './lib/i18n';
import { preloadLazyParts } from './lib/lazy';
import { createFrameScheduler, persistOptions, queryClient } from './lib/queries';
import './index.css';

// Status answers arrive by the dozen: each frame renders the ones it got together.
notifyManager.setScheduler(createFrameScheduler());
readListingsAtStart(queryClient);

// The page preloads the stylesheet beside this script, so that the splash paints without waiting
// for either; the interface mounts once the stylesheet applies.
function whenStyled(): Promise<void> {
  const link = document.querySelector<HTMLLinkElement>('link[data-korvane-stylesheet]');
  if (!link || link.rel === 'stylesheet') return Promise.resolve();
  return new Promise((resolve) => {
    link.addEventListener('load', () => resolve(), { once: true });
    link.addEventListener('error', () => resolve(), { once: true });
    link.rel = 'stylesheet';
  });
}

void whenStyled().then(() =>
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <PersistQueryClientProvider client={queryClient} persistOptions={persistOptions()}>
        <I18nextProvider i18n={i18n}>
          <App />
        </I18nextProvider>
      </PersistQueryClientProvider>
    </StrictMode>,
  ),
);

// The editor's files are fetched and compiled once the page is idle after start (not run), so a
// view that shows an editor only has to run its code; the other screens, wizards and dialogs load
// one by one while the page stays idle.
const preload = () => {
  void preloadEditorFiles();
  void preloadLazyParts();
};
if ('requestIdleCallback' in window) requestIdleCallback(preload, { timeout: 3000 });
else setTimeout(preload, 1000);
