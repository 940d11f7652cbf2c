import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, launchBrowser, openApp, startHarness } from './support.mjs';

let harness;
let browser;
let work;

const git = (cwd, ...args) => execFileSync('git', args, { cwd, stdio: 'pipe', env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1' } });
const repo = (name) => ({ name, path: join(work, 'repos', name), enabled: true, appearance: { letters: null, color: null, text_color: null, fill: null }, custom_excludes: [], worktree_alias_templates: [] });
const state = (extra = {}) => ({ revision: 1, locale: 'es', tour_seen: true, config_packs_migration_seen: true, default_ide: 'code', clean_stall_timeout_min: 5, clean_parallel_deletes: 8, tortoisegit_path: '', repos: [repo('alpha'), repo('beta')], repo_modes: { modes: [], active_id: null }, ...extra });
const workspace = (names) => ({ work_root: work, first_run: false, repos: names.map((n) => ({ name: n, path: join(work, 'repos', n), appearance: null })) });

// Commands other helpers are still building are scripted; the rest reach the host.
async function script(extraState = {}) {
  await harness.reset();
  await harness.answer('command:get_workspace', workspace(['alpha', 'beta']));
  await harness.answer('command:get_app_state', state(extraState));
  await harness.answer('command:save_app_state', 2);
  await harness.answer('command:get_task_events', { events: [], dropped_events: 0 });
  await harness.answer('command:get_builtin_favorites', { alpha: ['main'] });
  await harness.answer('command:get_builtin_excludes', {});
  await harness.answer('command:reconcile_repo_excludes_cmd', null);
  await harness.answer('command:get_repo_head', 'main');
  await harness.answer('command:list_branches', [
    { name: 'main', scope: 'local_and_remote', commit: 'abc1234', message: 'first', age_seconds: 30 },
    { name: 'origin/dev', scope: 'remote', commit: 'def5678', message: 'dev work', age_seconds: 7200 },
  ]);
  await harness.answer('command:scan_repos_cmd', ['alpha', 'beta', 'gamma'].map((n) => ({ name: n, path: join(work, 'repos', n) })));
}

// Records every command the page sends, to read the saved state back. The shell's script interface
// is frozen, so the page's fetch is wrapped before that interface takes it.
const recordCommands = async (page) => {
  await page.addInitScript(() => {
    const send = window.fetch.bind(window);
    window.__commands = [];
    window.fetch = (url, init) => {
      if (String(url) === '/__harness/ipc') window.__commands.push(JSON.parse(init.body));
      return send(url, init);
    };
  });
  await page.addInitScript({ content: await harness.bridge() });
};

async function openSettings() {
  const page = await openApp(browser, harness, { shell: false, beforeLoad: recordCommands });
  await page.getByTestId('sidebar').waitFor();
  // a line in the log before the screen reads its location
  await page.evaluate(() => window.__KORVANE__.core.invoke('log_frontend_event', { level: 'info', scope: 'test', message: 'settings opened' }));
  await page.getByRole('button', { name: 'Configuracion' }).first().click();
  await page.getByTestId('settings-footer').waitFor();
  return page;
}

const shot = (page, name) => page.screenshot({ path: join(artifactsDir(), `settings-${name}.png`) });
const saved = async (page) => (await page.evaluate(() => window.__commands)).filter((c) => c.cmd === 'save_app_state').map((c) => c.args.newState);

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-settings-'));
  for (const name of ['alpha', 'beta', 'gamma']) {
    const dir = join(work, 'repos', name);
    mkdirSync(dir, { recursive: true });
    git(dir, 'init', '-q', '-b', 'main');
  }
  harness = await startHarness();
  browser = await launchBrowser();
});

beforeEach(() => script());

after(async () => {
  await browser?.close();
  await harness?.stop();
  rmSync(work, { recursive: true, force: true });
});

test('dirty dots and the footer name the edited sections; a range error disables save', async () => {
  const page = await openSettings();
  const footer = page.getByTestId('settings-footer-text');
  assert.equal(await footer.textContent(), 'Sin cambios.');
  await shot(page, 'nav-wide');
  await page.getByPlaceholder('code', { exact: true }).fill('cursor');
  await page.locator('#settings-section-clean input[type=number]').first().fill('21');
  assert.equal(await footer.textContent(), 'Cambios sin guardar en General y Limpieza de espacio.');
  assert.equal(await page.getByTestId('dirty-dot').count(), 2);
  assert.ok(await page.getByText('Entero entre 1 y 20.').isVisible());
  assert.ok(await page.getByRole('button', { name: 'Guardar', exact: true }).isDisabled());
  await shot(page, 'range-error');
  await page.locator('#settings-section-clean input[type=number]').first().fill('6');
  assert.ok(await page.getByRole('button', { name: 'Guardar', exact: true }).isEnabled());
  await page.getByTestId('settings-footer').screenshot({ path: join(artifactsDir(), 'settings-dirty-footer.png') });
  await page.setViewportSize({ width: 900, height: 800 });
  await shot(page, 'nav-narrow');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('scan, keyboard reorder, modes and a clone made meanwhile all reach the save', async () => {
  const page = await openSettings();
  await page.getByRole('button', { name: 'Escanear ahora' }).click();
  const results = page.getByTestId('scan-results');
  await results.getByText('1 detectados (no registrados)').waitFor();
  await results.getByRole('button', { name: 'Agregar' }).click();
  assert.equal(await page.getByTestId('settings-repo-row').count(), 3);
  // keyboard reorder: gamma up to the top
  const handle = page.getByRole('button', { name: 'Arrastrar para reordenar gamma' });
  await handle.focus();
  // each key waits for the sortable to measure and settle
  for (const key of ['Space', 'ArrowUp', 'ArrowUp', 'Space']) {
    await page.keyboard.press(key);
    await page.waitForTimeout(300);
  }
  const order = await page.getByTestId('settings-repo-row').evaluateAll((rows) => rows.map((r) => r.dataset.name));
  assert.deepEqual(order, ['gamma', 'alpha', 'beta']);
  await page.getByRole('button', { name: 'Favoritos (1)' }).first().waitFor();
  await page.getByTestId('settings-repo-row').filter({ hasText: 'alpha' }).getByRole('button', { name: /^Favoritos/ }).click();
  await page.getByTestId('branch-picker').getByText('origin/dev').waitFor();
  await shot(page, 'repo-editor');
  // modes: add, capture, rename, members
  const name = page.getByPlaceholder('Nombre del modo (ej. Trabajo)');
  await name.fill('Trabajo');
  await page.getByRole('button', { name: 'Capturar estado actual' }).click();
  await name.fill('Casa');
  await page.locator('#settings-section-modes').getByRole('button', { name: 'Agregar', exact: true }).click();
  // the second mode's name field, whatever its name is meanwhile
  const casa = page.getByTestId('mode-row').nth(1).getByRole('textbox');
  await casa.fill('trabajo');
  await casa.press('Enter');
  assert.equal(await page.getByText('Ya existe un modo con ese nombre.').count(), 2);
  await casa.fill('Casa');
  await casa.press('Enter');
  await page.getByTestId('mode-row').nth(1).getByRole('button', { name: 'Repos (0)' }).click();
  await page.getByTestId('mode-membership').getByText('beta').click();
  await page.getByTestId('mode-row').nth(1).getByRole('button', { name: 'Repos (1)' }).waitFor();
  await shot(page, 'mode-membership');
  // a repository cloned through the command channel while the draft is open
  await harness.answer('command:get_app_state', { ...state({ revision: 2 }), repos: [repo('alpha'), repo('beta'), repo('delta')] });
  await harness.emit('task-update', { id: 7, kind: 'clone_repo', status: 'completed', version: 3, name: 'delta', url: 'https://example.org/delta.git', repo_name: 'delta', cancellable: false });
  await page.getByTestId('settings-repo-row').filter({ hasText: 'delta' }).waitFor();
  await page.getByRole('button', { name: 'Guardar', exact: true }).click();
  await page.getByText('Guardado.').waitFor();
  const [newState] = await saved(page);
  assert.equal(newState.revision, 2);
  assert.deepEqual(newState.repos.map((r) => r.name), ['gamma', 'alpha', 'beta', 'delta']);
  assert.deepEqual(newState.repo_modes.modes.map((m) => [m.name, m.repos]), [['Trabajo', ['gamma', 'alpha', 'beta']], ['Casa', ['beta']]]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('leaving with a dirty draft asks first', async () => {
  const page = await openSettings();
  await page.getByPlaceholder('code', { exact: true }).fill('vim');
  await page.getByRole('button', { name: 'Inicio' }).first().click();
  await page.getByText('Tienes cambios sin guardar en Configuracion. Descartarlos y continuar?').waitFor();
  await page.getByRole('button', { name: 'Cancelar' }).click();
  assert.ok(await page.getByTestId('settings-footer').isVisible());
  await page.close();
});

test('the log tail shows real lines, the folder opens through the opener and the policy block says not available yet', async () => {
  const page = await openSettings();
  await page.locator('#settings-section-logs').scrollIntoViewIfNeeded();
  await page.getByRole('button', { name: 'Ver tail' }).click();
  await page.getByTestId('log-tail').waitFor();
  await page.getByRole('button', { name: 'Refrescar' }).click();
  await page.getByTestId('log-row').first().waitFor();
  await page.locator('#settings-section-logs').screenshot({ path: join(artifactsDir(), 'settings-log-tail.png') });
  await page.getByRole('button', { name: 'Abrir carpeta' }).click();
  await page.waitForTimeout(200);
  assert.ok((await harness.calls()).some((c) => c.op === 'plugin:opener|open_path'));
  const policy = await page.getByTestId('policy-status').textContent();
  assert.equal(policy, 'Todavia no disponible: esta accion todavia no forma parte de esta version de la app.');
  await page.close();
});
