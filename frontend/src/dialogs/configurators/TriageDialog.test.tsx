import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { createQueryClient } from '../../lib/queries';
import type { ConfiguratorInfo } from '../../models/configurator';
import type { KorvaneBridge } from '../../platform/bridge';
import { renderInApp } from '../../testing/render';
import { TriageDialog } from './TriageDialog';

vi.setConfig({ testTimeout: 30_000 });
const slow = { timeout: 8000 };
const DEFAULT = '/data/KorvaneManager/triage-inbox';

const info: ConfiguratorInfo = {
  id: 'triage',
  name: 'Informar de un problema',
  version: '1.0.0',
  description: '',
  targets: [],
  has_readme: true,
  manifest: { kind: 'guided', hidden: true, inputs: [{ key: 'inbox', label: 'Bandeja de informes', type: 'folder', must_exist: true }] },
};

let calls: { cmd: string; args: Record<string, unknown> }[];
function bridge(remembered: Record<string, string> | undefined, inbox: () => Promise<unknown>) {
  calls = [];
  window.__KORVANE__ = {
    core: {
      invoke: async (cmd: string, args: Record<string, unknown>) => {
        calls.push({ cmd, args: structuredClone(args) });
        if (cmd === 'get_app_state') return { revision: 1, configurators: { remembered_inputs: remembered ? { triage: remembered } : {}, credentials_files: {} } };
        if (cmd === 'get_triage_inbox') return inbox();
        if (cmd === 'path_exists') return true;
        if (cmd === 'start_triage_session') return { session_dir: '/data/guided-sessions/triage/1', launch_prompt: 'Lee playbook.md' };
        throw { code: 'internal', context: cmd, cause: 'not implemented' };
      },
    },
    event: { listen: async () => () => {} },
    opener: { openPath: vi.fn(async () => {}) },
  } as unknown as KorvaneBridge;
}
afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
});

const field = () => screen.findByLabelText('Bandeja de informes', {}, slow) as Promise<HTMLInputElement>;
const openEnabled = () => waitFor(() => expect((screen.getByTestId('triage-open') as HTMLButtonElement).disabled).toBe(false), slow);

it.each([
  ['nothing remembered: the data folder inbox', undefined, DEFAULT],
  ['an empty remembered inbox: the data folder inbox', { inbox: '' }, DEFAULT],
  ['a remembered inbox wins', { inbox: '/shared/informes' }, '/shared/informes'],
])('%s, sent as shown; closing asks nothing', async (_name, remembered, shown) => {
  bridge(remembered, async () => ({ inbox: DEFAULT }));
  const onClose = vi.fn();
  renderInApp(<TriageDialog info={info} onClose={onClose} />, createQueryClient());
  await waitFor(async () => expect((await field()).value).toBe(shown), slow);
  await openEnabled();
  // the offered inbox is no edit of the user's: no discard question
  fireEvent.click(screen.getByRole('button', { name: 'Cerrar' }));
  expect(onClose).toHaveBeenCalledTimes(1);
  expect(screen.queryByText('Descartar los cambios?')).toBeNull();
  fireEvent.click(screen.getByTestId('triage-open'));
  await screen.findByTestId('guided-session-dir', {}, slow);
  expect(calls.find((c) => c.cmd === 'start_triage_session')?.args).toEqual({ values: { inbox: shown }, launch: null });
});

it('keeps what the user typed before the default arrived, and an edit over the default is sent', async () => {
  let release: (v: unknown) => void = () => {};
  bridge(undefined, () => new Promise((r) => (release = r)));
  renderInApp(<TriageDialog info={info} onClose={() => {}} />, createQueryClient());
  const input = await field();
  fireEvent.change(input, { target: { value: '/mine' } });
  await waitFor(() => expect(calls.some((c) => c.cmd === 'get_triage_inbox')).toBe(true), slow);
  release({ inbox: DEFAULT });
  await openEnabled();
  expect(input.value).toBe('/mine');
  fireEvent.click(screen.getByTestId('triage-open'));
  await screen.findByTestId('guided-session-dir', {}, slow);
  expect(calls.find((c) => c.cmd === 'start_triage_session')?.args).toEqual({ values: { inbox: '/mine' }, launch: null });
});

it('without a default inbox the field stays empty and the start waits for one', async () => {
  bridge(undefined, async () => {
    throw { code: 'io', context: 'create /data/triage-inbox', cause: 'Permission denied (os error 13)' };
  });
  renderInApp(<TriageDialog info={info} onClose={() => {}} />, createQueryClient());
  const input = await field();
  await waitFor(() => expect(calls.some((c) => c.cmd === 'get_triage_inbox')).toBe(true), slow);
  expect(input.value).toBe('');
  expect((screen.getByTestId('triage-open') as HTMLButtonElement).disabled).toBe(true);
  fireEvent.change(input, { target: { value: '/shared' } });
  await openEnabled();
});
