import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';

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

// Records every command the page sends, to read the saved state back, and counts the answers of
// each. The shell's script interface is frozen, so the page's fetch is wrapped before that
// interface takes it.
const recordCommands = async (page) => {
  await page.addInitScript(() => {
    const send = window.fetch.bind(window);
    window.__commands = [];
    window.__answered = {};
    window.fetch = (url, init) => {
      if (String(url) !== '/__harness/ipc') return send(url, init);
      const call = JSON.parse(init.body);
      window.__commands.push(call);
      return send(url, init).finally(() => {
        window.__answered[call.cmd] = (window.__answered[call.cmd] ?? 0) + 1;
      });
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

// ---- Configuration packs and TortoiseGit preferences, over the real command table ----

const at = (...parts) => join(work, ...parts);
const packsDir = () => at('local', 'KorvaneManager', 'config-packs');
const procPath = () => at('tg', 'bin', 'TortoiseGitProc');
const REMOTE = 'https://git.example.org/team/';
const PERSONALIZE = 'Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize';

// The harness's surroundings: a data folder the test knows, git rewriting the team's https
// addresses to bare repositories here, the registry store, a Windows folder whose ribbon library
// is recent enough, a desktop whose high-contrast answer comes from a file, and TortoiseGit's
// stand-ins (the program at the configured path with its version, its viewers beside it).
function toolsFixture() {
  for (const d of ['local', 'reg', 'stubs', 'src', 'out', 'remotes', 'tg/bin', 'win/System32']) mkdirSync(at(d), { recursive: true });
  writeFileSync(at('gitconfig'), `[url "file://${at('remotes')}/"]\n\tinsteadOf = ${REMOTE}\n[user]\n\tname = Ana\n\temail = ana@example.org\n`);
  writeFileSync(at('stubs', 'gsettings'), `#!/bin/sh\ncat "${at('high-contrast')}" 2>/dev/null || echo false\n`);
  chmodSync(at('stubs', 'gsettings'), 0o755);
  writeFileSync(at('win', 'System32', 'uiribbon.dll.version'), 'FileVersion=10.0.19041.0\n');
  for (const f of ['TortoiseGitProc', 'TortoiseGitMerge.exe', 'TortoiseGitUDiff.exe']) {
    writeFileSync(at('tg', 'bin', f), '#!/bin/sh\nexit 0\n');
    chmodSync(at('tg', 'bin', f), 0o755);
  }
  writeFileSync(`${procPath()}.version`, 'ProductVersion=2.15.0.0\n');
  setRegistryValue(PERSONALIZE, 'AppsUseLightTheme', 4, '00000000');
  return {
    LOCALAPPDATA: at('local'),
    GIT_CONFIG_GLOBAL: at('gitconfig'),
    KORVANE_REGISTRY_DIR: at('reg'),
    SystemRoot: at('win'),
    PATH: `${at('stubs')}:${process.env.PATH}`,
    // the first write of this value fails, as a refused registry write would
    KORVANE_HARNESS_REGISTRY_FAULT: 'Software\\TortoiseGitMerge|LogFontName|1',
  };
}

// Changes one HKEY_CURRENT_USER value of the store file as another program would (whole file replaced).
function setRegistryValue(key, name, type, data) {
  const file = at('reg', 'registry.json');
  const doc = existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : {};
  const hkcu = (doc.HKEY_CURRENT_USER ??= {});
  const values = (hkcu[key] ??= {});
  values[name] = { type, data };
  writeFileSync(`${file}.test-tmp`, JSON.stringify(doc));
  renameSync(`${file}.test-tmp`, file);
}

// A registered repository: a fresh one with the given origin, or none.
function gitRepo(name, origin) {
  const dir = at('repos', name);
  if (!existsSync(dir)) {
    mkdirSync(dir, { recursive: true });
    git(dir, 'init', '-q', '-b', 'main');
    if (origin) git(dir, 'remote', 'add', 'origin', origin);
  }
  return repo(name);
}

const sectionShot = (page, id, name) => page.locator(`#settings-section-${id}`).screenshot({ path: join(artifactsDir(), `settings-${name}.png`) });
const dialogShot = (page, testId, name) => page.getByTestId(testId).screenshot({ path: join(artifactsDir(), `settings-${name}.png`) });

const TEAM_V1 = `schema_version: 2
pack: {id: team, name: Team tools, version: 1}
repos:
  - name: api
    origin_url: ${REMOTE}api.git
    commands: [{id: api/build, name: Build, command: make build}, {id: api/test, name: Test, command: make test}, {id: api/lint, name: Lint, command: make lint}]
`;
const OTHER = `schema_version: 2
pack: {id: other, name: Other, version: 1}
repos:
  - name: api
    origin_url: ${REMOTE}api.git
    commands: [{id: api/build, name: B, command: x}, {id: api/test, name: T, command: y}]
`;
const TEAM_V2 = `schema_version: 2
owner: someone
pack:
  id: team
  name: Team tools
  version: 2
repos:
  - name: api
    origin_url: ${REMOTE}api.git
    commands: [{id: api/serve, name: Serve <b>, command: "npm run serve -- --port 3000"}]
    excludes: [dist/]
    favorites: [develop]
  - name: local
    origin_url: ${REMOTE}local.git
  - name: web
    origin_url: ${REMOTE}web.git
    origin_aliases: ['${REMOTE}docs.git']
  - name: tools
    origin_url: ${REMOTE}tools.git
`;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-settings-'));
  for (const name of ['alpha', 'beta', 'gamma']) {
    const dir = join(work, 'repos', name);
    mkdirSync(dir, { recursive: true });
    git(dir, 'init', '-q', '-b', 'main');
  }
  harness = await startHarness({ env: toolsFixture() });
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

test('the log tail shows real lines, the folder opens through the opener and the policy block shows the empty status', async () => {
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
  // no repository is registered here: the reconcile status lists none
  assert.equal(policy, 'No hay repositorios coincidentes registrados.');
  await page.close();
});

describe('configuration packs', () => {
  before(() => {
    const bare = at('remotes', 'tools.git');
    git(at('remotes'), 'init', '-q', '--bare', '-b', 'main', bare);
    const seed = at('tools-seed');
    mkdirSync(seed);
    git(seed, 'init', '-q', '-b', 'main');
    writeFileSync(join(seed, 'README.md'), 'tools\n');
    git(seed, 'add', 'README.md');
    git(seed, '-c', 'user.name=Ana', '-c', 'user.email=ana@example.org', 'commit', '-q', '-m', 'first');
    git(seed, 'push', '-q', bare, 'main');
  });

  beforeEach(async () => {
    await harness.reset();
    const repos = [
      gitRepo('api', `${REMOTE}api.git`),
      gitRepo('local', null),
      gitRepo('web-one', `${REMOTE}web.git`),
      gitRepo('docs', `${REMOTE}docs.git`),
    ];
    await seedAppState(browser, harness, { root: work, repos });
  });

  const section = (page) => page.locator('#settings-section-packs');

  test('the empty state, a broken file first with its cause, collisions counted, and a delete', async () => {
    let page = await openSettings();
    await section(page).getByTestId('packs-empty').waitFor();
    assert.ok(await section(page).getByText('Sin paquetes de configuracion').isVisible());
    await sectionShot(page, 'packs', 'packs-empty');
    await page.close();

    mkdirSync(packsDir(), { recursive: true });
    writeFileSync(join(packsDir(), 'broken.yaml'), 'schema_version: 2\npack: {id: Bad, name: B}\n');
    writeFileSync(join(packsDir(), 'team.yaml'), TEAM_V1);
    writeFileSync(join(packsDir(), 'other.yaml'), OTHER);
    page = await openSettings();
    const rows = section(page).locator('[data-testid=pack-broken], [data-testid=pack-row]');
    await section(page).getByTestId('pack-broken').waitFor();
    assert.equal(await rows.first().getAttribute('data-testid'), 'pack-broken');
    const broken = section(page).getByTestId('pack-broken');
    assert.match(await broken.textContent(), /Paquete con errores/);
    assert.match(await broken.locator('pre').textContent(), /pack\.id 'Bad' is not a valid slug/);
    assert.ok(await broken.getByText('Las exclusiones quedan congeladas hasta resolverlo.').isVisible());
    const team = section(page).locator('[data-testid=pack-row][data-id=team]');
    assert.equal(await team.getByTestId('pack-overridden').textContent(), '2 comando(s) pisados');
    assert.equal(await section(page).locator('[data-testid=pack-row][data-id=other]').getByTestId('pack-overridden').count(), 0);
    assert.ok(await team.getByText('Se aplica a 1 de 1 repo declarado.').isVisible());
    await sectionShot(page, 'packs', 'packs-list');

    await section(page).getByRole('button', { name: 'Eliminar el paquete Other' }).click();
    const confirm = page.getByTestId('pack-delete');
    await confirm.getByText('Eliminar "Other"?').waitFor();
    await confirm.getByRole('button', { name: 'Eliminar' }).click();
    await page.getByText('Paquete eliminado.').waitFor();
    await section(page).locator('[data-testid=pack-row][data-id=other]').waitFor({ state: 'detached' });
    assert.equal(existsSync(join(packsDir(), 'other.yaml')), false);
    await team.getByTestId('pack-overridden').waitFor({ state: 'detached' });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a preview shows warnings and every match state; a clone from it turns the entry matched; the import installs the file', async () => {
    const source = at('src', 'team-v2.yaml');
    writeFileSync(source, TEAM_V2);
    mkdirSync(packsDir(), { recursive: true });
    writeFileSync(join(packsDir(), 'team.yaml'), TEAM_V1);
    const page = await openSettings();
    await harness.answer('dialog|open', source);
    await section(page).getByRole('button', { name: 'Importar paquete...' }).click();
    const dialog = page.getByTestId('pack-preview');
    await dialog.waitFor();
    const opened = (await harness.calls()).find((c) => c.op === 'plugin:dialog|open');
    assert.deepEqual(opened.args.options.filters, [{ name: 'Config pack', extensions: ['yaml', 'yml'] }]);
    assert.ok(await dialog.getByText('Team tools v2 · reemplaza v1').isVisible());
    assert.match(await dialog.getByTestId('pack-warnings').textContent(), /Campos desconocidos \(ignorados\).*owner/);
    const state = (name) => dialog.locator(`[data-testid=pack-entry][data-name="${name}"]`).getByTestId('pack-entry-state');
    assert.equal(await state('api').textContent(), 'se aplicara a api');
    assert.equal(await state('local').textContent(), 'se aplicara a local · coincide por nombre, sin verificar URL');
    assert.equal(await state('web').textContent(), 'coincidencia local ambigua');
    assert.equal(await state('tools').textContent(), 'no manejado');
    await dialog.locator('[data-testid=pack-entry][data-name=api] button[aria-expanded]').click();
    const apiDetail = dialog.locator('[data-testid=pack-entry][data-name=api]').getByTestId('pack-entry-detail');
    assert.equal(await apiDetail.locator('pre').textContent(), 'npm run serve -- --port 3000');
    assert.ok(await apiDetail.getByText('Serve <b>').isVisible());
    await dialog.locator('[data-testid=pack-entry][data-name=web] button[aria-expanded]').click();
    assert.ok(await dialog.getByText('Varios repositorios locales coinciden con esta entrada. Su configuracion no se aplicara.').isVisible());
    assert.ok(await dialog.getByText(at('repos', 'docs')).isVisible());
    assert.ok(await dialog.getByText('Los comandos de este paquete se ejecutaran en tu computadora. Importa solo paquetes de fuentes de confianza.').isVisible());
    await dialogShot(page, 'pack-preview', 'pack-preview');

    // Clonar: the ordinary clone dialog with the entry's address; nothing clones before the user confirms
    await dialog.locator('[data-testid=pack-entry][data-name=tools]').getByRole('button', { name: 'Clonar' }).click();
    const clone = page.getByTestId('clone-dialog');
    await clone.waitFor();
    assert.equal(await clone.getByRole('textbox', { name: 'URL del repositorio' }).inputValue(), `${REMOTE}tools.git`);
    assert.ok(!(await page.evaluate(() => window.__commands.some((c) => c.cmd === 'start_clone_repo_task'))));
    await clone.getByTestId('clone-submit').click();
    await clone.waitFor({ state: 'detached', timeout: 60000 });
    await dialog.getByText('se aplicara a tools').waitFor({ timeout: 30000 });
    assert.ok(existsSync(at('repos', 'tools', 'README.md')));
    const previews = (await page.evaluate(() => window.__commands)).filter((c) => c.cmd === 'preview_config_pack');
    assert.deepEqual(previews.map((c) => c.args.path), [source, source]);

    await dialog.getByRole('button', { name: 'Importar', exact: true }).click();
    await page.getByText('Paquete importado.').waitFor();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(readFileSync(join(packsDir(), 'team.yaml'), 'utf8'), TEAM_V2);
    const team = section(page).locator('[data-testid=pack-row][data-id=team]');
    await team.getByText('Se aplica a 3 de los 4 repos declarados.').waitFor();
    assert.ok(await team.getByText('team · v2').isVisible());
    const builtin = await page.evaluate(() => window.__KORVANE__.core.invoke('get_builtin_commands', {}));
    assert.deepEqual(builtin.api.map((c) => c.command), ['npm run serve -- --port 3000']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a preview that fails is an error toast', async () => {
    const source = at('src', 'bad.yaml');
    writeFileSync(source, 'schema_version: 2\n');
    const page = await openSettings();
    await harness.answer('dialog|open', source);
    await section(page).getByRole('button', { name: 'Importar paquete...' }).click();
    await page.locator('[data-sonner-toast][data-type=error]').waitFor();
    assert.equal(await page.getByTestId('pack-preview').count(), 0);
    await page.close();
  });
});

describe('TortoiseGit preferences', () => {
  const seed = (tortoisegitPath) => seedAppState(browser, harness, { root: work, repos: [], extra: { tortoisegit_path: tortoisegitPath } });
  const section = (page) => page.locator('#settings-section-tortoisegit');
  const status = (page) => section(page).getByTestId('tg-status');
  const ACTIONS = ['Aplicar tema recomendado', 'Activar diffs oscuros', 'Exportar preferencias', 'Importar preferencias'];
  const actionStates = (page) => Promise.all(ACTIONS.map((name) => section(page).getByRole('button', { name }).isDisabled()));
  // The button shows the refetch only after the query's next notification, so a wait on the button
  // alone can pass before the refetch starts: the status command answered is waited for, and what
  // the status then shows is waited for by each check.
  const refresh = async (page) => {
    const before = await page.evaluate(() => window.__answered.get_tortoisegit_settings_status ?? 0);
    await section(page).getByRole('button', { name: 'Actualizar estado de TortoiseGit' }).click();
    await page.waitForFunction((n) => (window.__answered.get_tortoisegit_settings_status ?? 0) > n, before);
    await section(page).getByRole('button', { name: 'Actualizar estado de TortoiseGit' }).and(page.locator(':enabled')).waitFor();
  };
  const openSection = async () => {
    const page = await openSettings();
    await section(page).scrollIntoViewIfNeeded();
    await status(page).getByText(/TortoiseGit .*detectado|No se encontró/).first().waitFor();
    return page;
  };

  beforeEach(async () => {
    await harness.reset();
    await seed(procPath());
  });

  test('not installed: the status says so and all four actions are disabled', async () => {
    await seed('');
    const page = await openSection();
    assert.ok(await status(page).getByText('No se encontró TortoiseGit. Revisá su ruta en las opciones de lanzamiento.').isVisible());
    assert.deepEqual(await actionStates(page), [true, true, true, true]);
    await page.close();
  });

  test('status lines, a missing viewer and the text of each block reason', async () => {
    const page = await openSection();
    assert.equal(await status(page).locator('p').first().textContent(), 'TortoiseGit 2.15.0.0 detectado');
    assert.deepEqual(await status(page).getByTestId('tg-viewer').allTextContents(), ['TortoiseGit: Claro', 'TortoiseGitMerge: Claro', 'Diff unificado: Claro']);
    assert.deepEqual(await actionStates(page), [false, false, false, false]);
    assert.equal(await status(page).getByTestId('tg-block-reason').count(), 0);

    const udiff = at('tg', 'bin', 'TortoiseGitUDiff.exe');
    renameSync(udiff, `${udiff}.away`);
    const reasons = [
      ['windows_light', () => setRegistryValue(PERSONALIZE, 'AppsUseLightTheme', 4, '01000000'), () => setRegistryValue(PERSONALIZE, 'AppsUseLightTheme', 4, '00000000'), /El registro indica el modo claro/],
      ['windows_version', () => writeFileSync(at('win', 'System32', 'uiribbon.dll.version'), 'FileVersion=6.3.9600.0\n'), () => writeFileSync(at('win', 'System32', 'uiribbon.dll.version'), 'FileVersion=10.0.19041.0\n'), /En Linux no hay uiribbon\.dll: su versión se lee del archivo System32\/uiribbon\.dll\.version dentro de la carpeta SystemRoot/],
      ['high_contrast', () => writeFileSync(at('high-contrast'), 'true\n'), () => rmSync(at('high-contrast')), /El escritorio tiene el alto contraste activado/],
    ];
    try {
      await refresh(page);
      await status(page).getByText('Falta uno de los visores de TortoiseGit en la instalación. Sus preferencias se guardarán, pero necesitás instalarlo para usarlas.').waitFor();
      for (const [name, set, unset, text] of reasons) {
        set();
        try {
          await refresh(page);
          await status(page).getByTestId('tg-block-reason').filter({ hasText: text }).waitFor({ timeout: 10000 });
        } finally {
          unset();
        }
      }
      await sectionShot(page, 'tortoisegit', 'tortoisegit-blocked');
    } finally {
      renameSync(`${udiff}.away`, udiff);
    }
    await refresh(page);
    await status(page).getByTestId('tg-block-reason').waitFor({ state: 'detached', timeout: 10000 });
    await page.close();
  });

  test('a recommended preview with samples; a changed registry refreshes it; an expired token recovers; the apply', async () => {
    const page = await openSection();
    await section(page).getByRole('button', { name: 'Aplicar tema recomendado' }).click();
    const dialog = page.getByTestId('tg-preview');
    await dialog.waitFor();
    assert.ok(await dialog.getByText('Tema recomendado de TortoiseGit').isVisible());
    assert.equal(await dialog.getByTestId('tg-summary').textContent(), '131 cambios en 131 preferencias incluidas.');
    const viewer = dialog.getByRole('radiogroup', { name: 'Visor' });
    const mode = dialog.getByRole('radiogroup', { name: 'Modo de las muestras' });
    assert.deepEqual(await viewer.getByRole('radio').allTextContents(), ['TortoiseGit', 'TortoiseGitMerge', 'Diff unificado']);
    assert.deepEqual(await mode.getByRole('radio').allTextContents(), ['Oscuro', 'Claro']);
    assert.match(await dialog.getByTestId('sample-swatch').first().textContent(), /^Texto de ejemplo#[0-9A-F]{6} · contraste \d+\.\d:1$/i);
    assert.equal(await dialog.getByText(/Merge mantiene el resaltado azul/).count(), 0);
    await viewer.getByRole('radio', { name: 'TortoiseGitMerge' }).click();
    await dialog.getByText(/Merge mantiene el resaltado azul/).waitFor();
    const darkLabels = await dialog.getByTestId('sample-label').allTextContents();
    await mode.getByRole('radio', { name: 'Claro' }).click();
    assert.equal(await mode.getByRole('radio', { name: 'Claro' }).getAttribute('aria-checked'), 'true');
    assert.ok(darkLabels.length > 0 && (await dialog.getByTestId('sample-label').count()) > 0);
    assert.equal(await dialog.getByTestId('tg-details').getAttribute('open'), null);
    await dialog.getByText('Detalle de preferencias').click();
    const dark = dialog.getByTestId('tg-change').filter({ hasText: 'Tema oscuro' }).first();
    assert.deepEqual(await dark.locator('td').allTextContents(), ['Tema oscuroTortoiseGit', 'Predeterminado (sin valor)', 'Activado']);
    await dialogShot(page, 'tg-preview', 'tortoisegit-preview');

    // a value of the comparison changes in the registry before the apply
    setRegistryValue('Software\\TortoiseGit\\Colors', 'Added', 4, '37773400');
    await dialog.getByRole('button', { name: 'Aplicar cambios' }).click();
    await dialog.getByTestId('tg-refreshed').waitFor();
    assert.equal(await dialog.getByTestId('tg-summary').textContent(), '130 cambios en 131 preferencias incluidas.');

    // a second preview through the command channel makes the shown token stale
    await page.evaluate(() => window.__KORVANE__.core.invoke('preview_tortoisegit_settings', { source: { kind: 'dark_diffs' } }));
    await dialog.getByRole('button', { name: 'Aplicar cambios' }).click();
    await dialog.getByTestId('tg-preview-error').waitFor();
    await dialog.getByRole('button', { name: 'Actualizar comparación' }).click();
    await dialog.getByTestId('tg-preview-error').waitFor({ state: 'detached' });
    await dialog.getByTestId('tg-refreshed').waitFor();
    await dialog.getByRole('button', { name: 'Aplicar cambios' }).click();
    await page.getByText('Preferencias aplicadas. Volvé a abrir las ventanas de TortoiseGit.').waitFor();
    await dialog.waitFor({ state: 'detached' });
    const note = section(page).getByTestId('tg-note');
    assert.match(await note.textContent(), /^Respaldo guardado\. Podés importarlo para restaurar los valores anteriores:.*tortoisegit-settings-backups\/before-.*\.tortoisegit-settings\.json$/);
    await status(page).getByText('TortoiseGit: Oscuro').waitFor();
    await sectionShot(page, 'tortoisegit', 'tortoisegit-applied');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a refused registry write rolls back; export, then its import shows nothing to change', async () => {
    const profile = at('src', 'profile.json');
    writeFileSync(
      profile,
      JSON.stringify({ schema_version: 1, settings: [{ id: 'merge.TabSize', value: { type: 'dword', value: 8 } }, { id: 'merge.LogFontName', value: { type: 'string', value: 'Fira' } }] }),
    );
    const page = await openSection();
    await harness.answer('dialog|open', profile);
    await section(page).getByRole('button', { name: 'Importar preferencias' }).click();
    const dialog = page.getByTestId('tg-preview');
    await dialog.getByText('Importar preferencias de TortoiseGit').waitFor();
    assert.equal(await dialog.getByTestId('tg-summary').textContent(), '2 cambios en 2 preferencias incluidas.');
    await dialog.getByRole('button', { name: 'Aplicar cambios' }).click();
    const error = dialog.getByTestId('tg-preview-error');
    await error.waitFor();
    assert.match(await error.textContent(), /Se restauraron los valores anteriores\.$/);
    assert.ok(await dialog.getByRole('button', { name: 'Actualizar comparación' }).isVisible());
    await dialog.getByRole('button', { name: 'Cancelar' }).click();
    await dialog.waitFor({ state: 'detached' });

    const exported = at('out', 'shared.tortoisegit-settings.json');
    await harness.answer('dialog|save', exported);
    await section(page).getByRole('button', { name: 'Exportar preferencias' }).click();
    await page.getByText('Preferencias exportadas').waitFor();
    const saveCall = (await harness.calls()).find((c) => c.op === 'plugin:dialog|save');
    assert.equal(saveCall.args.options.defaultPath, 'preferences.tortoisegit-settings.json');
    assert.deepEqual(saveCall.args.options.filters, [{ name: 'Preferencias de TortoiseGit', extensions: ['json'] }]);
    assert.equal(await section(page).getByTestId('tg-note').textContent(), `Archivo compartible guardado:${exported}`);
    assert.ok(existsSync(exported));

    await harness.answer('dialog|open', exported);
    await section(page).getByRole('button', { name: 'Importar preferencias' }).click();
    await dialog.getByText('Importar preferencias de TortoiseGit').waitFor();
    assert.match(await dialog.getByTestId('tg-summary').textContent(), /^0 cambios en \d+ preferencias incluidas\.$/);
    assert.ok(await dialog.getByRole('button', { name: 'Aplicar cambios' }).isDisabled());
    assert.equal(await dialog.getByTestId('tg-details').getAttribute('open'), '');
    assert.ok(await dialog.getByText('Estas preferencias ya coinciden. No hay cambios para aplicar.').isVisible());
    await dialogShot(page, 'tg-preview', 'tortoisegit-preview-nochange');
    await page.close();
  });
});
