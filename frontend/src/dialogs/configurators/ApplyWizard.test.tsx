import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { taskStore } from '../../lib/tasks/store';
import type { ConfiguratorInfo } from '../../models/configurator';
import type { TaskInfo } from '../../models/task';
import type { KorvaneBridge } from '../../platform/bridge';
import { renderInApp } from '../../testing/render';
import { ApplyWizard } from './ApplyWizard';

vi.setConfig({ testTimeout: 30_000 });
const slow = { timeout: 8000 };

const info: ConfiguratorInfo = {
  id: 'sb',
  name: 'Sandbox',
  version: '1.0.0',
  description: '',
  targets: ['Api'],
  has_readme: false,
  manifest: {
    kind: 'apply',
    detect: null,
    inputs: [
      { key: 'apiPort', label: 'Puerto', type: 'text', default: '5080', pattern: '^[0-9]{2,5}$' },
      { key: 'seed', label: 'Sembrar datos', type: 'boolean', default: true },
      { key: 'profile', label: 'Perfil', type: 'select', default: 'dev', options: [{ value: 'dev', label: 'Desarrollo' }, { value: 'qa', label: 'Pruebas' }] },
    ],
    credentials: [
      { key: 'dbPassword', label: 'Clave', type: 'string' },
      { key: 'tlsCert', label: 'Certificado', type: 'file', name: 'dev-cert.pfx' },
    ],
    steps: [
      { type: 'template', name: 'Config' },
      { type: 'script', name: 'Hosts', elevated: true },
    ],
  },
};

let calls: { cmd: string; args: Record<string, unknown> }[];
let presence: { key: string; present: boolean }[];
const snapshot = (over: Partial<TaskInfo>): TaskInfo => ({ id: 7, kind: 'apply_configurator', status: 'queued', version: 1, cancellable: true, ...over });

beforeEach(() => {
  calls = [];
  presence = [
    { key: 'dbPassword', present: true },
    { key: 'tlsCert', present: false },
  ];
  window.__KORVANE__ = {
    core: {
      invoke: async (cmd: string, args: Record<string, unknown>) => {
        calls.push({ cmd, args });
        switch (cmd) {
          case 'get_app_state':
            return { revision: 1, configurators: { remembered_inputs: { sb: { apiPort: '6000' } }, credentials_files: { sb: '/home/ana/creds.yaml' } } };
          case 'inspect_configurator_credentials':
            return presence;
          case 'list_worktrees_light_cmd':
            return [
              { repo_name: 'api', repo_path: '/r/api', alias: 'feat', path: '/w/api-feat', is_main: false },
              { repo_name: 'api', repo_path: '/r/api', alias: 'api', path: '/r/api', is_main: true },
            ];
          case 'start_apply_configurator_task':
            return snapshot({});
          case 'get_task_events':
            return { events: [], dropped_events: 0 };
          case 'cancel_task':
            return null;
          default:
            throw { code: 'internal', context: cmd, cause: 'not implemented' };
        }
      },
    },
    event: { listen: async () => () => {} },
  } as unknown as KorvaneBridge;
});
afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
});

let seq = 0;
const emit = (payload: Record<string, unknown>) => act(() => taskStore.addEvent({ task_id: 7, seq: ++seq, payload }));

it('checks the credentials file, presets the main worktree, lists elevated steps, and draws the run from its events', async () => {
  renderInApp(<ApplyWizard info={info} repos={[{ name: 'api', path: '/r/api' }]} onClose={() => {}} />);
  const next = () => screen.getByTestId('apply-next') as HTMLButtonElement;
  await waitFor(() => expect((screen.getByLabelText('Puerto') as HTMLInputElement).value).toBe('6000'), slow);
  expect((screen.getByTestId('apply-credentials-path') as HTMLInputElement).value).toBe('/home/ana/creds.yaml');
  await waitFor(() => expect(screen.getAllByTestId('apply-credential').map((e) => e.dataset.state)).toEqual(['present', 'missing']));
  expect(next().disabled).toBe(true);
  presence = presence.map((p) => ({ ...p, present: true }));
  fireEvent.click(screen.getByTestId('apply-credentials-recheck'));
  await waitFor(() => expect(next().disabled).toBe(false));
  expect(screen.getAllByTestId('apply-credential')[1].textContent).toContain('dev-cert.pfx');
  fireEvent.click(next());
  await waitFor(() => expect((screen.getByLabelText('Worktree para Api') as HTMLSelectElement).value).toBe('/r/api'));
  expect(screen.getByLabelText('Worktree para Api').textContent).toContain('api (main)');
  fireEvent.click(next());
  const summary = screen.getByTestId('apply-summary');
  expect(within(summary).getAllByTestId('apply-summary-step').map((s) => s.textContent)).toEqual(['Plantilla Config', 'Script HostsElevado']);
  // A boolean reads as a word of the interface, never as `true`.
  expect(within(summary).getByText('Sembrar datos').nextElementSibling?.textContent).toBe('Si');
  // A choice reads as the label the form offered, never as its value.
  expect(within(summary).getByText('Perfil').nextElementSibling?.textContent).toBe('Desarrollo');
  fireEvent.click(screen.getByTestId('apply-apply'));
  await waitFor(() => expect(calls.some((c) => c.cmd === 'start_apply_configurator_task')).toBe(true));
  expect(calls.find((c) => c.cmd === 'start_apply_configurator_task')!.args).toEqual({
    plan: { configurator_id: 'sb', values: { apiPort: '6000', seed: 'true', profile: 'dev' }, target_worktrees: { Api: '/r/api' }, credentials_file: '/home/ana/creds.yaml' },
  });
  // queued: the placeholder row with its timer, the queued note and the guard
  const placeholder = await screen.findByText('En cola: esperando otra operacion sobre este repo', { selector: 'span.font-mono' });
  expect(placeholder.parentElement?.textContent).toMatch(/0:0\d/);
  expect((screen.getByTestId('apply-wizard-close') as HTMLButtonElement).disabled).toBe(true);
  act(() => void taskStore.upsertSnapshot(snapshot({ status: 'running', version: 2 })));
  emit({ type: 'started', step_count: 2 });
  emit({ type: 'check_started', name: 'Credenciales completas' });
  emit({ type: 'check_ok', name: 'Credenciales completas' });
  emit({ type: 'step_started', idx: 0, name: 'Config', kind: 'template' });
  emit({ type: 'step_warning', name: 'Config', files: ['/r/api/config/a.json'] });
  // the wizard follows the task once its start has answered, which may come after these events
  expect((await screen.findByTestId('apply-progress')).textContent).toBe('Paso 1 de 2');
  const rows = () => screen.getAllByTestId('step-row').map((r) => [r.dataset.status, r.textContent]);
  expect(rows()[0]).toEqual(['ok', 'Credenciales completas']);
  expect(rows()[1][1]).toContain("Se pisan cambios locales de 'Config' (1 archivo(s))");
  expect(rows()[2][1]).toMatch(/^ConfigPlantilla0:0\d$/);
  emit({ type: 'step_completed', idx: 0 });
  emit({ type: 'step_started', idx: 1, name: 'Hosts', kind: 'script' });
  emit({ type: 'step_failed', idx: 1, error: { code: 'elevation_declined', script: 'scripts/add-hosts-entry.ps1' } });
  emit({ type: 'rollback_started' });
  emit({ type: 'rollback_log', line: 'Restaurado config/a.json' });
  emit({ type: 'rollback_completed', incomplete_step: null });
  emit({ type: 'failed', error: { code: 'elevation_declined', script: 'scripts/add-hosts-entry.ps1' } });
  act(() => void taskStore.upsertSnapshot(snapshot({ status: 'completed', version: 3 })));
  expect(screen.getByTestId('apply-failed').textContent).toBe("Se rechazo la elevacion del script 'scripts/add-hosts-entry.ps1'.");
  expect(screen.getByTestId('apply-rollback').textContent).toBe('Fallo a mitad de camino; los cambios se revirtieron.');
  expect(screen.queryByTestId('apply-completed')).toBeNull();
  expect(rows().map((r) => r[0])).toEqual(['ok', 'warn', 'ok', 'fail', 'warn']);
  expect((screen.getByTestId('apply-back') as HTMLButtonElement).disabled).toBe(true);
  expect(screen.getByTestId('apply-close')).toBeTruthy();
});
