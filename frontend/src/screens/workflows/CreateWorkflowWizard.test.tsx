import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import type { KorvaneBridge } from '../../platform/bridge';
import { renderInApp } from '../../testing/render';
import { CreateWorkflowWizard } from './CreateWorkflowWizard';

const type = (id: string, name: string) => ({ id, context: 'c', name, description: '', suggested_repos: [] });

afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
});

it('keeps a type picked before the last one is known, and guards its close', async () => {
  let answerState: (s: unknown) => void = () => {};
  const invoke = (cmd: string) => {
    if (cmd === 'list_workflow_types_cmd') return Promise.resolve([type('feat', 'Funcionalidad'), type('fix', 'Arreglo')]);
    if (cmd === 'get_app_state') return new Promise((resolve) => (answerState = resolve));
    if (cmd === 'workflows_status_cmd') return Promise.resolve({ tralvex_detected: false, types_state: 'ok', workflows_root: '/w' });
    if (cmd === 'list_workflows_cmd') return Promise.resolve({ workflows: [], invalid: [] });
    return Promise.resolve(null);
  };
  window.__KORVANE__ = { core: { invoke } } as unknown as KorvaneBridge;
  renderInApp(<CreateWorkflowWizard onClose={() => {}} onGoTo={() => {}} />);
  const fix = (await screen.findByText('Arreglo')).closest('button')!;
  fireEvent.click(fix);
  // the last type arrives after the pick; the pick stays and still counts as a change
  await act(async () => {
    answerState({ workflows: { last_type_id: 'feat' } });
    await new Promise((r) => setTimeout(r, 50));
  });
  expect(fix.getAttribute('aria-pressed')).toBe('true');
  fireEvent.click(screen.getByTestId('wf-close'));
  expect(await screen.findByText('Descartar los cambios?')).toBeTruthy();
});
