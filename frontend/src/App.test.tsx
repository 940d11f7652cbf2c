import { QueryClientProvider } from '@tanstack/react-query';
import { afterEach, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { App } from './App';
import { i18n } from './lib/i18n';
import { createQueryClient } from './lib/queries';

afterEach(cleanup);

it('shows the title bar and the error banner when the workspace cannot be read outside the shell', async () => {
  render(
    <QueryClientProvider client={createQueryClient()}>
      <I18nextProvider i18n={i18n}>
        <App />
      </I18nextProvider>
    </QueryClientProvider>,
  );
  expect(screen.getByText('Korvane Manager')).toBeTruthy();
  expect(screen.queryByRole('button', { name: 'Cerrar' })).toBeNull();
  expect(await screen.findByText(/^No se pudo cargar el workspace: /, undefined, { timeout: 4000 })).toBeTruthy();
});
