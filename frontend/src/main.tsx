import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { PersistQueryClientProvider } from '@tanstack/react-query-persist-client';
import { App } from './App';
import { i18n } from './lib/i18n';
import { persistOptions, queryClient } from './lib/queries';
import './index.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <PersistQueryClientProvider client={queryClient} persistOptions={persistOptions()}>
      <I18nextProvider i18n={i18n}>
        <App />
      </I18nextProvider>
    </PersistQueryClientProvider>
  </StrictMode>,
);
