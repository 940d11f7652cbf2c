// The workflows screen, its cards and dialogs, and the creation wizard against the real command
// table, over bare origins and registered clones made once, with Tralvex's stand-in program.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, buildDir, commit, git, launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';

let harness;
let browser;
let work;
let fake;
const fakeOut = [];

const tx = () => join(work, 'tx');
const repo = (name) => join(work, 'repos', name);
const origin = (name) => `https://git.example.test/${name}.git`;
const bare = (name) => join(work, 'origins', `${name}.git`);
const wfRoot = () => join(work, 'workflows');
const shot = (page, name) => page.screenshot({ path: join(artifactsDir(), `workflows-${name}.png`) });
const card = (page, slug) => page.locator(`[data-workflow-card][data-slug="${slug}"]`);
const stateFile = () => readFileSync(join(work, 'local', 'KorvaneManager', 'state.yaml'), 'utf8');
const rev = (cwd, r) => git(cwd, 'rev-parse', r).trim();

const suggested = (name, extra = {}) => ({ name, origin_url: origin(name), required: false, default_base: 'main', ...extra });
const types = () => ({
  schema_version: 1,
  generated_at: '2026-12-01T00:00:00Z',
  tralvex_version: '3.1',
  types: [
    { id: 'feature', context: 'pagos', name: 'Funcionalidad', description: 'Una funcionalidad nueva', suggested_repos: [suggested('api', { required: true }), suggested('web'), suggested('lib')] },
    { id: 'dual', context: 'dual', name: 'Doble base', description: 'Dos repos sobre side', suggested_repos: [suggested('api', { default_base: 'side' }), suggested('web', { default_base: 'side' })] },
    { id: 'broken', context: 'broken', name: 'Rama inexistente', description: 'El ultimo repo falla', suggested_repos: [suggested('api'), suggested('web', { default_base: 'no-such-base' })] },
  ],
});

// Bare origins api, web and lib with main and side; api and web cloned and registered, each with a
// local side one commit ahead of its origin; web with a worktree to reuse.
function makeFixtures() {
  const seed = join(work, 'seed');
  mkdirSync(seed, { recursive: true });
  git(seed, 'init', '-q', '-b', 'main');
  commit(seed, 'readme.md', 'hola\n', 'first');
  git(seed, 'branch', 'side');
  mkdirSync(join(work, 'origins'));
  for (const name of ['api', 'web', 'lib']) git(work, 'clone', '-q', '--bare', seed, join('origins', `${name}.git`));
  for (const name of ['api', 'web']) {
    git(work, 'clone', '-q', bare(name), join('repos', name));
    git(repo(name), 'remote', 'set-url', 'origin', origin(name));
    git(repo(name), 'checkout', '-q', '-b', 'side', 'origin/side');
    commit(repo(name), 'local.txt', 'local\n', 'local on side');
    git(repo(name), 'checkout', '-q', 'main');
  }
  mkdirSync(join(work, 'worktrees', 'web'), { recursive: true });
  // the harness's git reaches the https origins in the folder
  writeFileSync(join(work, 'gitconfig'), `[url "file://${join(work, 'origins')}/"]\n\tinsteadOf = https://git.example.test/\n[user]\n\tname = Ana\n\temail = ana@example.org\n`);
  git(repo('web'), 'worktree', 'add', '-q', '-b', 'reuse-b', join(work, 'worktrees', 'web', 'reuse-me'), 'origin/main');
}

function startFake() {
  fake = spawn(join(buildDir(), 'tests/korvane-fake-tralvex'), ['--config-dir', tx(), '--target-status', 'registered', '--target-id', 't-1', '--target-delay-ms', '1500'], { stdio: ['ignore', 'pipe', 'pipe'] });
  fake.stdout.on('data', (c) => fakeOut.push(c.toString()));
  return new Promise((resolve) => {
    const check = () => (fakeOut.join('').includes('listening on') ? resolve() : setTimeout(check, 20));
    check();
  });
}

const writeTypes = (content) => writeFileSync(join(tx(), 'workflow-types.json'), typeof content === 'string' ? content : JSON.stringify(content));
const entry = (name) => ({ name, path: repo(name), enabled: true });

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-workflows-'));
  makeFixtures();
  harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local'), KORVANE_TRALVEX_CONFIG_DIR: tx(), GIT_CONFIG_GLOBAL: join(work, 'gitconfig') } });
  browser = await launchBrowser();
  await seedAppState(browser, harness, { root: work, repos: [entry('api'), entry('web')] });
});

after(async () => {
  fake?.kill('SIGTERM');
  await browser?.close();
  await harness?.stop();
  rmSync(work, { recursive: true, force: true });
});

async function openWorkflows() {
  const page = await openApp(browser, harness);
  await page.getByRole('button', { name: 'Workflows' }).click();
  await page.getByTestId('workflows-screen').waitFor();
  return page;
}

test('blocked without Tralvex, then without types, unreadable and incompatible; "Reintentar deteccion" unblocks', async () => {
  const page = await openWorkflows();
  const panel = page.getByTestId('workflows-blocked');
  const retry = page.getByTestId('workflows-retry-detection');
  await panel.getByText('Tralvex no esta configurado').waitFor();
  assert.equal(await page.getByTestId('workflows-new').count(), 0);
  await shot(page, 'blocked-no-tralvex');
  mkdirSync(tx());
  await startFake();
  const cases = [
    [null, 'Tralvex esta detectado pero no publico su biblioteca de tipos (workflow-types.json). Publicala desde Tralvex y reintenta la deteccion.', 'types-missing'],
    ['{ not json', 'La biblioteca de tipos de Tralvex existe pero no se pudo leer. Republicala desde Tralvex y reintenta la deteccion.', 'types-unreadable'],
    [{ schema_version: 2, types: [] }, 'La biblioteca de tipos de Tralvex usa un formato mas nuevo que esta version de Korvane Manager. Actualiza la app y reintenta la deteccion.', 'types-incompatible'],
  ];
  for (const [content, text, name] of cases) {
    if (content !== null) writeTypes(content);
    await retry.click();
    await panel.getByText(text).waitFor();
    await panel.getByText('La biblioteca de tipos no esta disponible').waitFor();
    await shot(page, `blocked-${name}`);
  }
  writeTypes(types());
  await retry.click();
  await page.getByTestId('workflows-empty').getByText('Todavia no hay workflows').waitFor();
  await page.getByTestId('workflows-new').waitFor();
  await shot(page, 'empty');
  await page.close();
});

async function openWizard(page) {
  await page.getByTestId('workflows-new').click();
  const wizard = page.getByTestId('create-workflow-wizard');
  await wizard.waitFor();
  return wizard;
}

async function pickTypeAndName(wizard, typeName, name) {
  await wizard.getByTestId('type-card').filter({ hasText: typeName }).click();
  await wizard.getByTestId('wf-next').click();
  await wizard.getByTestId('wf-name').fill(name);
  await wizard.getByTestId('wf-next').click();
}

test('a five-step creation: a required repository, one cloned from the wizard, one reusing a worktree', async () => {
  const page = await openWorkflows();
  const wizard = await openWizard(page);
  await wizard.getByTestId('type-card').filter({ hasText: 'Funcionalidad' }).click();
  await wizard.getByTestId('wf-next').click();
  await wizard.getByTestId('wf-name').fill('Pagos Rápidos');
  assert.equal(await wizard.getByTestId('wf-slug').inputValue(), 'pagos-rapidos');
  await shot(page, 'wizard-name');
  await wizard.getByTestId('wf-next').click();

  const row = (name) => wizard.locator(`[data-testid="wf-repo-row"][data-repo="${name}"]`);
  assert.ok(await row('api').getByTestId('wf-repo-enabled').isDisabled());
  await row('lib').getByText('Clonalo para continuar; si no es requerido tambien podes desmarcarlo.').waitFor();
  assert.ok(await wizard.getByTestId('wf-next').isDisabled());
  await row('lib').getByTestId('wf-repo-clone').click();
  const clone = page.getByTestId('clone-dialog');
  await clone.waitFor();
  assert.equal(await clone.getByRole('textbox', { name: 'URL del repositorio' }).inputValue(), origin('lib'));
  await clone.getByTestId('clone-submit').click();
  await clone.waitFor({ state: 'detached', timeout: 30000 });
  await row('lib').getByTestId('wf-repo-clone').waitFor({ state: 'detached', timeout: 15000 });
  assert.ok(existsSync(join(repo('lib'), '.git')));
  await row('web').getByTestId('wf-repo-reuse').check();
  await row('web').getByTestId('wf-repo-reuse-pick').selectOption({ label: 'reuse-me - reuse-b' });
  await shot(page, 'wizard-repos');
  await wizard.getByTestId('wf-next').click();

  const branchRow = (name) => wizard.locator(`[data-testid="wf-branch-row"][data-repo="${name}"]`);
  await branchRow('web').getByText('conserva su rama').waitFor();
  assert.equal(await branchRow('api').getByTestId('wf-base').inputValue(), 'main');
  await branchRow('api').getByTestId('wf-new-branch').fill('side');
  await branchRow('api').getByTestId('branch-exists').waitFor();
  assert.ok(await wizard.getByTestId('wf-next').isDisabled());
  await branchRow('api').getByTestId('wf-new-branch').fill('');
  await shot(page, 'wizard-branches');
  await wizard.getByTestId('wf-next').click();
  const summary = wizard.getByTestId('wf-summary');
  await summary.getByText('mueve el worktree reuse-me (conserva reuse-b)').waitFor();
  await summary.getByText('Al crearlo, el workflow se registra en Tralvex (contexto pagos).').waitFor();
  await shot(page, 'wizard-summary');
  await wizard.getByTestId('wf-create').click();

  await wizard.getByTestId('wf-created').or(wizard.getByTestId('wf-fatal')).waitFor({ timeout: 90000 });
  await shot(page, 'wizard-end');
  assert.equal(await wizard.getByTestId('wf-fatal').count(), 0, await wizard.textContent());
  await wizard.getByText('Live console - completada').waitFor();
  const steps = wizard.locator('[data-testid="wf-console"] [data-testid="step-row"]');
  // three repositories: nine steps, then the completed row
  assert.equal(await steps.count(), 10);
  assert.equal(await wizard.locator('[data-testid="wf-console"] [data-status="ok"]').count(), 10);
  await shot(page, 'wizard-created');
  await wizard.getByTestId('wf-goto').click();
  await page.getByTestId('workflow-detail').getByText('Pagos Rápidos').waitFor();

  const folder = join(wfRoot(), 'pagos-rapidos');
  const manifest = JSON.parse(readFileSync(join(folder, 'workflow.json'), 'utf8'));
  assert.equal(manifest.status, 'ready');
  assert.deepEqual(manifest.repos.map((r) => r.name).sort(), ['api', 'lib', 'web']);
  assert.ok(!existsSync(join(work, 'worktrees', 'web', 'reuse-me')));
  const moved = manifest.repos.find((r) => r.name === 'web');
  assert.equal(git(join(folder, moved.dir), 'branch', '--show-current').trim(), 'reuse-b');
  for (const name of ['api', 'lib']) assert.equal(rev(repo(name), 'wf/pagos-rapidos'), rev(repo(name), 'origin/main'));
  assert.match(fakeOut.join(''), /register_target/);
  await page.close();
});

test('two diverged bases are asked in turn; dismissing the second starts nothing', async () => {
  const page = await openWorkflows();
  const wizard = await openWizard(page);
  await pickTypeAndName(wizard, 'Doble base', 'Doble');
  await wizard.getByTestId('wf-next').click();
  await wizard.getByTestId('wf-fetch-first').uncheck();
  await wizard.getByTestId('wf-next').click();
  await wizard.getByTestId('wf-create').click();
  const stale = page.getByTestId('stale-base-dialog');
  await stale.getByText(/\bapi\b/).first().waitFor({ timeout: 20000 });
  await shot(page, 'divergence-first');
  await stale.getByTestId('stale-keep_local').click();
  await stale.getByText(/\bweb\b/).first().waitFor();
  await shot(page, 'divergence-second');
  await stale.getByRole('button', { name: 'Cancelar' }).click();
  await stale.waitFor({ state: 'detached' });
  await wizard.getByTestId('wf-create').waitFor();
  assert.equal(await wizard.getByTestId('wf-console').count(), 0);
  assert.ok(!existsSync(join(wfRoot(), 'doble')));
  const tasks = await page.evaluate(() => window.__KORVANE__.core.invoke('list_tasks', {}));
  assert.equal(tasks.filter((t) => t.kind === 'workflow' && t.slug === 'doble').length, 0);
  await page.close();
});

test('a failing last repository: the failed step, the rollback rows, the failed footer and no folder left', async () => {
  const page = await openWorkflows();
  const wizard = await openWizard(page);
  await pickTypeAndName(wizard, 'Rama inexistente', 'Falla');
  await wizard.getByTestId('wf-next').click();
  await wizard.getByTestId('wf-fetch-first').uncheck();
  await wizard.getByTestId('wf-next').click();
  await wizard.getByTestId('wf-create').click();
  await wizard.getByTestId('wf-fatal').waitFor({ timeout: 60000 });
  await wizard.getByText('Live console - fallo').waitFor();
  await wizard.getByTestId('wf-title').getByText('Creacion fallida').waitFor();
  const rows = wizard.locator('[data-testid="wf-console"] [data-testid="step-row"]');
  const failedLabels = await wizard.locator('[data-testid="wf-console"] [data-status="fail"]').allTextContents();
  assert.ok(failedLabels.some((l) => l.includes('Crear worktree') && l.includes('web')), failedLabels.join(' | '));
  await wizard.getByText('Revirtiendo los cambios').waitFor();
  await wizard.getByText('Rollback completado').waitFor();
  assert.ok((await rows.count()) >= 6);
  await shot(page, 'wizard-failed');
  assert.ok(!existsSync(join(wfRoot(), 'falla')));
  assert.equal(git(repo('api'), 'branch', '--list', 'wf/falla').trim(), '');
  await wizard.getByRole('button', { name: 'Cerrar' }).last().click();
  await wizard.waitFor({ state: 'detached' });
  await page.close();
});

const manifest = (slug, extra = {}) => ({
  schema_version: 1,
  name: slug.toUpperCase(),
  slug,
  type_id: 'feature',
  type_name: 'Funcionalidad',
  context: 'pagos',
  created_at: '2026-01-01T00:00:00Z',
  created_by: 'korvane-manager/1.8.24',
  status: 'ready',
  docs_dir: 'docs',
  repos: [],
  tralvex: { root_registered: true, root_target_id: 't', worktrees_registered: true, root_context_missing: false },
  ...extra,
});
function writeWorkflow(slug, extra) {
  mkdirSync(join(wfRoot(), slug, 'docs'), { recursive: true });
  writeFileSync(join(wfRoot(), slug, 'workflow.json'), JSON.stringify(manifest(slug, extra), null, 2));
}
const apiEntry = (slug) => ({ name: 'api', main_repo_path: repo('api'), dir: 'api', branch: `wf/${slug}`, base_branch: 'main', origin: 'created', created: true });

test('an incomplete creation is retried from its card; another is discarded with its folder', async () => {
  writeWorkflow('half-a', { status: 'creating', repos: [apiEntry('half-a')], tralvex: { root_registered: false, root_target_id: null, worktrees_registered: false, root_context_missing: false } });
  writeWorkflow('half-b', { status: 'creating', repos: [apiEntry('half-b')] });
  git(repo('api'), 'worktree', 'add', '-q', '-b', 'wf/half-b', join(wfRoot(), 'half-b', 'api'), 'origin/main');
  writeFileSync(join(wfRoot(), 'half-b', 'docs', 'notas.md'), 'notas\n');
  const page = await openWorkflows();
  await card(page, 'half-a').getByTestId('card-incomplete').waitFor();
  await card(page, 'half-a').getByTestId('card-footer').getByText('creacion incompleta', { exact: true }).waitFor();
  await shot(page, 'cards-incomplete');

  await card(page, 'half-a').getByTestId('card-retry').click();
  const retry = page.getByTestId('workflow-retry-dialog');
  await retry.getByText('Se reintentan los pasos pendientes de la creacion de HALF-A.').waitFor();
  await retry.getByTestId('workflow-retry-dialog-confirm').click();
  // Tralvex answers late: the card is busy meanwhile, its buttons off
  await card(page, 'half-a').getByTestId('card-busy').getByText('Creacion en curso').waitFor({ timeout: 20000 });
  assert.ok(await card(page, 'half-a').getByTestId('card-retry').isDisabled());
  assert.ok(await card(page, 'half-a').getByTestId('card-discard').isDisabled());
  await shot(page, 'card-busy');
  // written after the screen's own retry pass ran: the end of this task shows it
  writeWorkflow('pend', { tralvex: { root_registered: false, root_target_id: null, worktrees_registered: true, root_context_missing: false } });
  await retry.getByTestId('workflow-retry-goto').waitFor({ timeout: 60000 });
  await retry.getByText('Operacion completada').waitFor();
  await shot(page, 'retry-done');
  await retry.getByRole('button', { name: 'Cerrar' }).last().click();
  await card(page, 'half-a').getByTestId('card-incomplete').waitFor({ state: 'detached', timeout: 15000 });
  assert.equal(JSON.parse(readFileSync(join(wfRoot(), 'half-a', 'workflow.json'), 'utf8')).status, 'ready');
  assert.ok(existsSync(join(wfRoot(), 'half-a', 'api', '.git')));

  const pending = card(page, 'pend').getByTestId('card-tralvex-pending');
  await pending.getByText('Falta confirmar el registro en Tralvex - Reintentar').waitFor({ timeout: 15000 });
  await pending.click();
  await pending.getByText('Reintentando...').waitFor();
  await pending.waitFor({ state: 'detached', timeout: 30000 });
  assert.equal(JSON.parse(readFileSync(join(wfRoot(), 'pend', 'workflow.json'), 'utf8')).tralvex.root_registered, true);

  await card(page, 'half-b').getByTestId('card-discard').click();
  const remove = page.getByTestId('workflow-remove-dialog');
  await remove.getByText('Se descarta la creacion incompleta de HALF-B: se borran su carpeta y los worktrees que llegaron a crearse.').waitFor();
  await shot(page, 'discard-idle');
  await remove.getByTestId('workflow-remove-dialog-confirm').click();
  await remove.waitFor({ state: 'detached', timeout: 60000 });
  await page.getByText('Creacion de HALF-B descartada').waitFor();
  await card(page, 'half-b').waitFor({ state: 'detached' });
  assert.ok(!existsSync(join(wfRoot(), 'half-b')));
  await page.close();
});

test('cards keep a dragged order and a colour in state.yaml; unreadable folders have their section', async () => {
  writeWorkflow('ready-a', { created_at: '2026-02-01T00:00:00Z' });
  writeWorkflow('ready-b', { created_at: '2026-03-01T00:00:00Z' });
  mkdirSync(join(wfRoot(), 'Roto'), { recursive: true });
  writeFileSync(join(wfRoot(), 'Roto', 'workflow.json'), '{ broken');
  const page = await openWorkflows();
  await card(page, 'ready-b').waitFor();
  const slugs = () => page.locator('[data-workflow-card]').evaluateAll((els) => els.map((e) => e.getAttribute('data-slug')));
  const before = await slugs();
  // never ordered: newest first
  assert.ok(before.indexOf('ready-b') < before.indexOf('ready-a'), before.join(','));
  const handle = card(page, 'ready-b').getByRole('button', { name: 'Reordenar READY-B' });
  const from = await handle.boundingBox();
  const to = await card(page, 'ready-a').boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + 30, from.y + from.height / 2, { steps: 4 });
  await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 12 });
  await page.mouse.up();
  const expected = [...before];
  expected.splice(expected.indexOf('ready-b'), 1);
  expected.splice(before.indexOf('ready-b') + 1, 0, 'ready-b');
  await page.waitForFunction((want) => [...document.querySelectorAll('[data-workflow-card]')].map((e) => e.getAttribute('data-slug')).join(',') === want, expected.join(','));
  for (let i = 0; i < 50 && !stateFile().includes('ready-b'); i++) await page.waitForTimeout(100);
  const yaml = stateFile();
  for (const s of expected) assert.ok(yaml.includes(s), s);

  await card(page, 'ready-a').hover();
  await card(page, 'ready-a').getByTestId('card-appearance').click();
  const pop = page.getByTestId('appearance-popover');
  await pop.getByRole('textbox').first().fill('Cobros');
  await pop.getByRole('button', { name: 'Rojo' }).click();
  await pop.getByRole('button', { name: 'Guardar' }).click();
  await card(page, 'ready-a').getByTestId('card-heading').getByText('Cobros').waitFor();
  await card(page, 'ready-a').getByTestId('card-stripe').waitFor();
  for (let i = 0; i < 50 && !stateFile().includes('Cobros'); i++) await page.waitForTimeout(100);
  assert.match(stateFile(), /Cobros/);
  assert.match(stateFile(), /accent-1/);

  const invalid = page.getByTestId('workflows-invalid');
  await invalid.getByText('1 carpeta con workflow invalido').click();
  await invalid.getByText('Roto', { exact: true }).waitFor();
  await shot(page, 'cards-order-invalid');
  rmSync(join(wfRoot(), 'Roto'), { recursive: true, force: true });
  await page.close();
});

test('the wizard guards its close, goes on in the background with the panel rows, and speaks English', async () => {
  const page = await openWorkflows();
  let wizard = await openWizard(page);
  // the type chosen last time is preselected and is no change; another one is
  await wizard.locator('[data-testid="type-card"][aria-pressed="true"]').waitFor();
  const other = await wizard.locator('[data-testid="type-card"][aria-pressed="false"]').first().elementHandle();
  await other.click();
  await page.waitForFunction((card) => card.getAttribute('aria-pressed') === 'true', other);
  // Escape closes the topmost layer first: a tooltip the pointer or the focus opened takes a press of
  // its own. Each press waits for the guard, so none lands on the guard itself.
  const confirm = page.getByTestId('wf-discard-confirm');
  for (let i = 0; i < 4 && !(await confirm.isVisible()); ++i) {
    await page.keyboard.press('Escape');
    await confirm.waitFor({ timeout: 5000 }).catch(() => {});
  }
  await confirm.getByText('Descartar los cambios?').waitFor();
  await shot(page, 'wizard-close-guard');
  await page.keyboard.press('Escape');
  await confirm.waitFor({ state: 'detached' });
  await wizard.waitFor();
  await wizard.getByTestId('wf-close').click();
  await confirm.getByRole('button', { name: 'Descartar' }).click();
  await wizard.waitFor({ state: 'detached' });

  wizard = await openWizard(page);
  await pickTypeAndName(wizard, 'Funcionalidad', 'Fondo');
  const webRow = wizard.locator('[data-testid="wf-repo-row"][data-repo="web"]');
  await webRow.getByTestId('wf-repo-enabled').uncheck();
  await wizard.getByTestId('wf-next').click();
  await wizard.getByTestId('wf-next').click();
  await wizard.getByTestId('wf-create').click();
  await wizard.getByTestId('wf-background').or(wizard.getByTestId('wf-created')).waitFor({ timeout: 60000 });
  if (await wizard.getByTestId('wf-background').count()) {
    await shot(page, 'wizard-running');
    await wizard.getByTestId('wf-background').click();
  } else {
    await wizard.getByRole('button', { name: 'Cerrar' }).last().click();
  }
  await wizard.waitFor({ state: 'detached' });
  await card(page, 'fondo').waitFor({ timeout: 30000 });
  await page.getByRole('button', { name: 'Tareas en segundo plano' }).click();
  await shot(page, 'tasks-panel');
  const panelRow = page.getByText('Crear workflow fondo').first();
  await panelRow.waitFor();
  // the task's rows are the workflow step rows
  await page.getByRole('button', { name: 'Ver detalle de la tarea' }).first().click();
  await page.getByText('Escribir el manifest final').first().waitFor();
  await shot(page, 'tasks-panel-rows');
  await page.keyboard.press('Escape');

  await page.evaluate(async () => {
    const k = window.__KORVANE__.core;
    const s = await k.invoke('get_app_state');
    await k.invoke('save_app_state', { newState: { ...s, locale: 'en' } });
  });
  await page.reload();
  await page.getByRole('button', { name: 'Workflows' }).click();
  await page.getByText('Work containers: dedicated worktrees, Claude Code sessions and configuration per kind of work.').waitFor();
  await card(page, 'fondo').getByText('No sessions').waitFor();
  await page.getByTestId('workflows-new').getByText('New workflow').waitFor();
  await shot(page, 'english');
  await page.close();
});
