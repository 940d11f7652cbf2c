import { afterEach, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { App } from './App';

afterEach(cleanup);

it('mounts the splash copy with its status text and no window buttons outside the shell', () => {
  render(<App />);
  expect(screen.getByRole('status').getAttribute('aria-busy')).toBe('true');
  expect(screen.getByText('Cargando espacio de trabajo')).toBeTruthy();
  expect(screen.getByText('Korvane Manager')).toBeTruthy();
  expect(screen.queryByRole('button', { name: 'Cerrar' })).toBeNull();
});
