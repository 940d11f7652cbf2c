import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { ConfiguratorInfo } from '../../models/configurator';
import type { KorvaneBridge } from '../../platform/bridge';
import { renderInApp } from '../../testing/render';
import { ConfiguratorsScreen } from './ConfiguratorsScreen';

vi.setConfig({ testTimeout: 30_000 });
const slow = { timeout: 8000 };

const info = (id: string, kind: 'apply' | 'guided', targets: string[] = [], more: Partial<ConfiguratorInfo> = {}): ConfiguratorInfo => ({
  id,
  name: `Nombre ${id}`,
  version: '1.2.0',
  description: `Descripcion ${id}`,
  targets,
  has_readme: true,
  manifest: { kind, hidden: id === 'triage', inputs: [], credentials: [], steps: [] },
  ...more,
});

let listing: unknown;
let readme: string;
const openUrl = vi.fn(async () => {});

beforeEach(() => {
  openUrl.mockClear();
  globalThis.ResizeObserver = class { observe() {} disconnect() {} } as unknown as typeof ResizeObserver;
  readme = '';
  window.__KORVANE__ = {
    core: {
      invoke: async (cmd: string) => {
        if (cmd === 'get_configurators') return structuredClone(listing);
        if (cmd === 'get_configurator_readme') return readme;
        if (cmd === 'read_configurator_asset') throw { code: 'asset_path_invalid', path: 'x' };
        if (cmd === 'get_app_state') return { revision: 1 };
        throw { code: 'internal', context: cmd, cause: 'not implemented' };
      },
    },
    event: { listen: async () => () => {} },
    opener: { openUrl, openPath: vi.fn(), revealItemInDir: vi.fn() },
  } as unknown as KorvaneBridge;
});

afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
});

const repos = [{ name: 'api', path: '/w/api' }];

it('shows the empty text for a list of hidden configurators, with triage still enabled', async () => {
  listing = { configurators: [info('triage', 'guided')], invalid: [], stale: false };
  renderInApp(<ConfiguratorsScreen repos={repos} />);
  expect((await screen.findByTestId('cfg-empty', {}, slow)).textContent).toContain('Todavia no hay configuradores disponibles.');
  expect((screen.getByTestId('cfg-triage') as HTMLButtonElement).disabled).toBe(false);
});

it('shows the stale notice, blocks apply cards with missing targets only, and lists invalid folders collapsed', async () => {
  listing = {
    configurators: [info('ok', 'apply', ['Api']), info('lacks', 'apply', ['api', 'Web']), info('guia', 'guided', ['nada'])],
    invalid: [{ dir_name: 'roto', error: { code: 'manifest_invalid', path: '/c/roto/setup.json', cause: 'bad' } }],
    stale: true,
  };
  renderInApp(<ConfiguratorsScreen repos={repos} />);
  await screen.findByTestId('cfg-grid', {}, slow);
  expect((screen.getByTestId('cfg-stale')).textContent).toContain('Actualizacion de configuradores incompleta');
  expect((screen.getByTestId('cfg-triage') as HTMLButtonElement).disabled).toBe(true);
  const cards = screen.getAllByTestId('cfg-card');
  expect(cards.map((c) => c.dataset.id)).toEqual(['ok', 'lacks', 'guia']);
  expect((within(cards[0]).getByTestId('cfg-play') as HTMLButtonElement).disabled).toBe(false);
  expect((within(cards[1]).getByTestId('cfg-play') as HTMLButtonElement).disabled).toBe(true);
  expect((within(cards[1]).getByTestId('cfg-missing')).textContent).toContain('Falta el repo registrado para: Web');
  expect((within(cards[2]).getByTestId('cfg-guide') as HTMLButtonElement).disabled).toBe(false);
  expect(within(cards[2]).queryByTestId('cfg-missing')).toBeNull();
  const invalid = screen.getByTestId('cfg-invalid');
  expect((invalid).textContent).toContain('1 configurador(es) no se pudieron leer');
  expect(within(invalid).queryByTestId('cfg-invalid-entry')).toBeNull();
  fireEvent.click(within(invalid).getByRole('button'));
  expect((within(invalid).getByTestId('cfg-invalid-entry')).textContent).toContain('roto');
});

it('renders a README with anchored headings, raw HTML as text, inert and external links and no rail for one h2', async () => {
  listing = { configurators: [info('doc', 'apply')], invalid: [], stale: false };
  readme = [
    '# Guia',
    '',
    '## Paso 2: Configurar SQL',
    '',
    '<b onclick="x()">negrita</b> y <script>alert(1)</script>',
    '',
    '<div class="raw">bloque</div>',
    '',
    '[relativo](./otro.md) [fuera](https://example.org/x) [esquema](file:///etc/passwd) [ancla](#guia)',
    '',
    '| a | b |',
    '|---|---|',
    '| 1 | 2 |',
    '',
    '```ps1',
    'Write-Host "hola"',
    '```',
    '',
    '![logo](./img/logo.png)',
    '',
    'Con nota[^1].',
    '',
    '[^1]: La nota al pie.',
  ].join('\n');
  renderInApp(<ConfiguratorsScreen repos={[]} />);
  fireEvent.click(await screen.findByTestId('cfg-readme', {}, slow));
  const doc = await screen.findByTestId('md-doc', {}, slow);
  expect(doc.querySelector('h2')?.id).toBe('paso-2-configurar-sql');
  expect(doc.querySelector('b, script, div.raw')).toBeNull();
  expect(doc.textContent).toContain('<b onclick="x()">negrita</b>');
  expect(doc.textContent).toContain('<div class="raw">bloque</div>');
  const links = [...doc.querySelectorAll('a')];
  expect(links.map((a) => a.dataset.link)).toEqual(['inert', 'external', 'inert', 'anchor', 'anchor', 'anchor']);
  // footnotes: the reference and its way back keep their ids; the label stays for screen readers
  expect(links[4].getAttribute('href')).toBe('#user-content-fn-1');
  expect(doc.querySelector(`[id="${links[5].getAttribute('href')!.slice(1)}"]`)).toBe(links[4]);
  expect(doc.querySelector('h2#footnote-label')?.className).toBe('sr-only');
  expect(links[0].getAttribute('href')).toBeNull();
  expect(links[2].getAttribute('href')).toBeNull();
  fireEvent.click(links[0]);
  fireEvent.click(links[2]);
  fireEvent.click(links[1]);
  await waitFor(() => expect(openUrl).toHaveBeenCalledTimes(1));
  expect(openUrl).toHaveBeenCalledWith('https://example.org/x');
  expect(within(doc).getByTestId('md-table')).toBeTruthy();
  const fence = within(doc).getByTestId('md-fence');
  expect(fence.dataset.language).toBe('powershell');
  expect((fence).textContent).toContain('ps1');
  expect(fence.querySelector('code')?.textContent).toBe('Write-Host "hola"');
  expect((await within(doc).findByTestId('md-image-failed')).textContent).toContain('No se pudo cargar la imagen: logo');
  expect(screen.queryByTestId('md-rail')).toBeNull();
});
