import { afterEach, expect, it } from 'vitest';
import { cleanup, screen } from '@testing-library/react';
import { App } from './App';
import { renderInApp } from './testing/render';

afterEach(cleanup);

it('shows the title bar and the error banner when the workspace cannot be read outside the application window', async () => {
  renderInApp(<App />);
  expect(screen.getByText('Korvane Manager')).toBeTruthy();
  expect(screen.queryByRole('button', { name: 'Cerrar' })).toBeNull();
  expect(await screen.findByText(/^No se pudo cargar el workspace: /, undefined, { timeout: 4000 })).toBeTruthy();
});
