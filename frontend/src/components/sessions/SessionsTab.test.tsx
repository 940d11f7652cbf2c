import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { Toaster } from 'sonner';
import { setSessionTool } from '../../lib/sessionPrefs';
import type { SessionSummary } from '../../models/session';
import type { KorvaneBridge } from '../../platform/bridge';
import { renderInApp } from '../../testing/render';
import { SessionsTab } from './SessionsTab';

const rows: SessionSummary[] = ['uno', 'dos', 'tres', 'cuatro', 'cinco'].map((title, i) => ({
  id: `id-${i}`,
  tool: 'claude',
  title,
  titleSource: 'first_prompt',
  firstPrompt: title,
  lastPrompt: null,
  branch: 'main',
  cwd: '/w/a',
  subpath: null,
  created: 0,
  lastActivity: 1000 - i,
  path: `/logs/${title}.jsonl`,
}));

function bridge(failed: string[]) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  let deleted = new Set<string>();
  const invoke = (cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    if (cmd === 'list_sessions') return Promise.resolve(rows.filter((r) => !deleted.has(r.path)));
    if (cmd === 'delete_sessions') {
      deleted = new Set((args.paths as string[]).filter((p) => !failed.includes(p)));
      return Promise.resolve(failed);
    }
    return Promise.resolve(null);
  };
  window.__KORVANE__ = { core: { invoke } } as unknown as KorvaneBridge;
  return calls;
}

afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
  setSessionTool('claude');
});

describe('sessions tab bulk delete', () => {
  it('reports "3 borradas, 2 con error" and keeps the two failed paths selected', async () => {
    const calls = bridge(['/logs/dos.jsonl', '/logs/cuatro.jsonl']);
    renderInApp(
      <>
        <Toaster />
        <SessionsTab folder="/w/a" kind="worktree" />
      </>,
    );
    expect(await screen.findByText('uno')).toBeTruthy();
    fireEvent.click(screen.getByTestId('select-all'));
    expect(screen.getByTestId('selected-count').textContent).toBe('5 seleccionadas');
    fireEvent.click(screen.getByTestId('bulk-delete'));
    const dialog = await screen.findByTestId('session-bulk-dialog');
    expect(within(dialog).getByText('Borrar las 5 sesiones seleccionadas?')).toBeTruthy();
    await act(async () => fireEvent.click(within(dialog).getByText('Borrar 5 permanentemente')));
    expect((await screen.findByTestId('sessions-status')).textContent).toBe('3 borradas, 2 con error');
    expect(calls.find((c) => c.cmd === 'delete_sessions')?.args).toEqual({ tool: 'claude', paths: rows.map((r) => r.path) });
    const checked = () =>
      screen
        .getAllByTestId('session-row')
        .filter((r) => (r.querySelector('input[type=checkbox]') as HTMLInputElement).checked)
        .map((r) => r.dataset.path);
    await screen.findByText('2 seleccionadas');
    expect(checked()).toEqual(['/logs/dos.jsonl', '/logs/cuatro.jsonl']);
  });

  it('Shift-click checks the range, and a search narrows the rows', async () => {
    bridge([]);
    renderInApp(<SessionsTab folder="/w/a" kind="worktree" />);
    await screen.findByText('uno');
    const box = (title: string) => screen.getByLabelText(`Seleccionar ${title}`);
    fireEvent.click(box('dos'));
    fireEvent.click(box('cuatro'), { shiftKey: true });
    expect(screen.getByTestId('selected-count').textContent).toBe('3 seleccionadas');
    fireEvent.change(screen.getByPlaceholderText('Buscar sesiones...'), { target: { value: 'CIN' } });
    expect(screen.getAllByTestId('session-row').map((r) => r.dataset.path)).toEqual(['/logs/cinco.jsonl']);
    fireEvent.change(screen.getByPlaceholderText('Buscar sesiones...'), { target: { value: 'zzz' } });
    expect(screen.getByText('Ninguna sesion coincide con la busqueda.')).toBeTruthy();
    expect(screen.queryByText('Elegi una sesion para leer su transcript.')).toBeNull();
  });
});

describe('sessions tab without sessions', () => {
  it.each([
    ['worktree', 'Todavia no hay sesiones de agente en este worktree.'],
    ['repo', 'Todavia no hay sesiones de agente en este repositorio.'],
  ] as const)('the %s tab says it has none and asks for no pick', async (kind, empty) => {
    window.__KORVANE__ = { core: { invoke: (cmd: string) => Promise.resolve(cmd === 'list_sessions' ? [] : null) } } as unknown as KorvaneBridge;
    renderInApp(<SessionsTab folder="/w/a" kind={kind} />);
    await screen.findByText(empty);
    expect(screen.queryByTestId('viewer-empty')).toBeNull();
  });

  it('a tab with sessions asks for a pick', async () => {
    bridge([]);
    renderInApp(<SessionsTab folder="/w/a" kind="worktree" />);
    expect((await screen.findByTestId('viewer-empty')).textContent).toBe('Elegi una sesion para leer su transcript.');
  });
});
