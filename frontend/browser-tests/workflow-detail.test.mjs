// The workflow detail against the real command table: its header, busy banner, repository cards,
// sessions and documents, and the add-repository dialog, over workflows of real repositories made
// through the creation task, with Tralvex's stand-in program, recording agent and terminal stubs on
// PATH, Claude session logs under the temporary home and the trash under its data home.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, unlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, buildDir, commit, git, launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';
import { claudeTranscript, projectFolder } from './session-fixtures.mjs';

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
const wf = (slug, ...rest) => join(wfRoot(), slug, ...rest);
const claudeRoot = () => join(work, 'claude-projects');
const trash = () => join(work, 'xdg-data', 'Trash', 'files');
const launched = () => (existsSync(join(work, 'launched.log')) ? readFileSync(join(work, 'launched.log'), 'utf8') : '');
const shot = (page, name) => page.screenshot({ path: join(artifactsDir(), `workflow-detail-${name}.png`) });
const manifest = (slug) => JSON.parse(readFileSync(wf(slug, 'workflow.json'), 'utf8'));
const repoCard = (page, name) => page.locator(`[data-testid="wf-repo"][data-repo="${name}"]`);

const suggested = (name, extra = {}) => ({ name, origin_url: origin(name), required: false, default_base: 'main', ...extra });
const types = {
  schema_version: 1,
  generated_at: '2026-12-01T00:00:00Z',
  tralvex_version: '3.1',
  types: [
    { id: 'feature', context: 'pagos', name: 'Funcionalidad', description: 'Una funcionalidad nueva', suggested_repos: [suggested('api', { required: true }), suggested('web'), suggested('lib')] },
    { id: 'empty', context: 'notas', name: 'Notas', description: 'Sin repos', suggested_repos: [] },
  ],
};

async function waitFor(check, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function writeClaude(cwd, id, prompt, ageSeconds) {
  const file = join(claudeRoot(), projectFolder(cwd), `${id}.jsonl`);
  mkdirSync(join(file, '..'), { recursive: true });
  const t = Date.now() / 1000 - ageSeconds;
  writeFileSync(file, claudeTranscript({ sessionId: id, cwd, branch: 'main', prompts: [prompt], start: (t - 600) * 1000 }));
  utimesSync(file, t, t);
  return file;
}

// Bare origins api, web, lib and tools with main; api, web, lib and tools cloned and registered;
// tools has a worktree to move into a workflow.
function makeFixtures() {
  const seed = join(work, 'seed');
  mkdirSync(seed, { recursive: true });
  git(seed, 'init', '-q', '-b', 'main');
  commit(seed, 'readme.md', 'hola\n', 'first');
  mkdirSync(join(work, 'origins'));
  for (const name of ['api', 'web', 'lib', 'tools', 'extra']) {
    git(work, 'clone', '-q', '--bare', seed, join('origins', `${name}.git`));
    git(work, 'clone', '-q', bare(name), join('repos', name));
    git(repo(name), 'remote', 'set-url', 'origin', origin(name));
  }
  writeFileSync(join(work, 'gitconfig'), `[url "file://${join(work, 'origins')}/"]\n\tinsteadOf = https://git.example.test/\n[user]\n\tname = Ana\n\temail = ana@example.org\n`);
  mkdirSync(join(work, 'worktrees', 'tools'), { recursive: true });
  git(repo('tools'), 'worktree', 'add', '-q', '-b', 'tools-feat', join(work, 'worktrees', 'tools', 'move-me'), 'origin/main');
  git(repo('extra'), 'branch', 'WF/DEMO2', 'main');
  const bin = join(work, 'bin');
  mkdirSync(bin);
  for (const name of ['term', 'claude']) {
    writeFileSync(join(bin, name), `#!/bin/sh\nprintf '%s\\n' "${name} $* @$PWD" >> "${join(work, 'launched.log')}"\n`);
    chmodSync(join(bin, name), 0o755);
  }
  mkdirSync(tx());
  writeFileSync(join(tx(), 'workflow-types.json'), JSON.stringify(types));
}

function startFake() {
  fake = spawn(join(buildDir(), 'tests/korvane-fake-tralvex'), ['--config-dir', tx(), '--target-status', 'registered', '--target-id', 't-1', '--target-delay-ms', '1500'], { stdio: ['ignore', 'pipe', 'pipe'] });
  fake.stdout.on('data', (c) => fakeOut.push(c.toString()));
  return new Promise((resolve) => {
    const check = () => (fakeOut.join('').includes('listening on') ? resolve() : setTimeout(check, 20));
    check();
  });
}

const entry = (name) => ({ name, path: repo(name), enabled: true });
const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__KORVANE__.core.invoke(c, a), [cmd, args]);

async function taskEnd(page, id) {
  let info;
  await waitFor(async () => {
    info = (await invoke(page, 'list_tasks')).find((t) => t.id === id);
    return info && ['completed', 'failed', 'cancelled'].includes(info.status);
  }, `task ${id}`, 90000);
  return info;
}

const createPlan = (repoName) => ({ repo_name: repoName, main_repo_path: repo(repoName), dir: null, mode: { mode: 'create', branch_action: { mode: 'create_new', branch: '', base: 'main' }, fetch_first: false, divergence_resolution: null } });

async function createWorkflow(page, slug, name, typeId, repoNames) {
  const type = types.types.find((t) => t.id === typeId);
  const plan = {
    name,
    slug,
    type_id: typeId,
    type_name: type.name,
    context: type.context,
    workflows_root: wfRoot(),
    work_root: work,
    repos: repoNames.map((r) => {
      const p = createPlan(r);
      p.mode.branch_action.branch = `wf/${slug}`;
      return p;
    }),
  };
  const info = await invoke(page, 'start_workflow_create_task', { plan });
  const end = await taskEnd(page, info.id);
  assert.equal(end.status, 'completed', JSON.stringify(end.error));
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-wf-detail-'));
  makeFixtures();
  await startFake();
  harness = await startHarness({
    env: {
      LOCALAPPDATA: join(work, 'local'),
      KORVANE_TRALVEX_CONFIG_DIR: tx(),
      GIT_CONFIG_GLOBAL: join(work, 'gitconfig'),
      PATH: `${join(work, 'bin')}:${process.env.PATH}`,
      KORVANE_TERMINAL: join(work, 'bin', 'term'),
      KORVANE_CLAUDE_HOME: claudeRoot(),
      KORVANE_SESSION_CACHE: join(work, 'session-cache.json'),
      XDG_DATA_HOME: join(work, 'xdg-data'),
    },
  });
  browser = await launchBrowser();
  await seedAppState(browser, harness, { root: work, repos: ['api', 'web', 'lib', 'tools', 'extra'].map(entry) });
  const page = await openApp(browser, harness);
  await page.waitForFunction(() => Boolean(window.__KORVANE__));
  await createWorkflow(page, 'demo', 'Demo', 'feature', ['api', 'web']);
  await createWorkflow(page, 'notas', 'Notas', 'empty', []);
  await page.close();
});

// a failed test leaves no page behind to slow the next ones
afterEach(async () => {
  for (const p of browser.context.pages()) await p.close().catch(() => {});
});

after(async () => {
  fake?.kill('SIGTERM');
  await browser?.close();
  await harness?.stop();
  rmSync(work, { recursive: true, force: true });
});

async function openDetail(slug) {
  const page = await openApp(browser, harness);
  await page.getByRole('button', { name: 'Workflows' }).click();
  await page.locator(`[data-workflow-card][data-slug="${slug}"]`).click();
  await page.locator(`[data-testid="workflow-detail"][data-slug="${slug}"]`).waitFor();
  return page;
}

const openerCalls = async (op) => (await harness.calls()).filter((c) => c.op === `plugin:opener|${op}`);
const lastArg = (call) => JSON.stringify(call);

test('header actions and rename; the busy banner disables every action; "Traer cambios" needs a base', async () => {
  const page = await openDetail('demo');
  const detail = page.getByTestId('workflow-detail');
  assert.equal(await page.getByTestId('workflow-detail-name').textContent(), 'Demo');
  await detail.getByText('Funcionalidad').waitFor();
  await page.getByTestId('workflow-path').getByText(wf('demo')).waitFor();
  await shot(page, 'header');

  await harness.reset();
  await page.getByTestId('wf-open-docs').click();
  await waitFor(async () => (await openerCalls('open_path')).length > 0, 'open docs');
  assert.match(lastArg((await openerCalls('open_path'))[0]), new RegExp(wf('demo', 'docs').replace(/[/\\]/g, '.')));
  await page.getByTestId('wf-open-folder').click();
  await waitFor(async () => (await openerCalls('reveal_item_in_dir')).length > 0, 'reveal folder');

  await page.getByTestId('workflow-rename').click();
  const rename = page.getByTestId('workflow-rename-dialog');
  const input = rename.getByRole('textbox');
  await input.fill('   ');
  assert.ok(await rename.getByTestId('workflow-rename-save').isDisabled());
  await input.fill('Demo renombrado');
  await input.press('Enter');
  await rename.waitFor({ state: 'detached' });
  await page.getByText('Workflow renombrado').waitFor();
  await waitFor(async () => (await page.getByTestId('workflow-detail-name').textContent()) === 'Demo renombrado', 'renamed header');
  assert.equal(manifest('demo').name, 'Demo renombrado');
  assert.ok(existsSync(wf('demo', 'workflow.json')));

  // adding a repository registers it with Tralvex, which answers late: the detail is busy meanwhile
  const task = await invoke(page, 'start_workflow_add_repo_task', { slug: 'demo', repoPlan: { ...createPlan('lib'), mode: { ...createPlan('lib').mode, branch_action: { mode: 'create_new', branch: 'wf/demo', base: 'main' } } } });
  const banner = page.getByTestId('workflow-busy');
  await banner.getByText('Agregar repo a demo en curso. Las acciones del workflow quedan deshabilitadas hasta que termine.').waitFor();
  for (const id of ['wf-add-repo', 'wf-pull', 'wf-clean', 'wf-apply-configurator', 'wf-remove', 'workflow-rename']) assert.ok(await page.getByTestId(id).isDisabled(), id);
  assert.ok(await page.getByTestId('wf-new-session').isDisabled());
  assert.equal(await page.getByTestId('wf-open-folder').isDisabled(), false);
  await shot(page, 'busy');
  assert.equal((await taskEnd(page, task.id)).status, 'completed');
  await banner.waitFor({ state: 'detached' });
  await repoCard(page, 'lib').getByTestId('worktree-card').waitFor({ timeout: 20000 });
  assert.equal(await page.getByTestId('wf-pull').isDisabled(), false);
  await page.close();

  const empty = await openDetail('notas');
  const pull = empty.getByTestId('wf-pull');
  assert.ok(await pull.isDisabled());
  assert.equal(await pull.locator('xpath=..').getAttribute('title'), 'Ningun repo del workflow tiene rama base registrada');
  await shot(empty, 'pull-no-base');
  await empty.close();
});

test('repository cards: the worktree detail in workflow mode; a required repository cannot be removed', async () => {
  const page = await openDetail('demo');
  const api = repoCard(page, 'api');
  await api.getByTestId('worktree-card').waitFor({ timeout: 20000 });
  const remove = api.getByTestId('remove-button');
  assert.ok(await remove.isDisabled());
  assert.equal(await remove.getAttribute('aria-label'), 'Requerido por el tipo: elimina el workflow para quitarlo');
  await shot(page, 'cards');
  await api.getByTestId('worktree-card').click();
  const wt = page.getByTestId('worktree-detail');
  await wt.waitFor();
  await wt.getByText(/Demo renombrado \/ api/).waitFor();
  assert.ok(await wt.getByTestId('detail-remove').isDisabled());
  await shot(page, 'worktree-detail');
  await page.close();
});

test('a deleted worktree offers Recrear, a required one nothing else; recreating brings the card back', async () => {
  const dirOf = (name) => manifest('demo').repos.find((r) => r.name === name).dir;
  rmSync(wf('demo', dirOf('web')), { recursive: true, force: true });
  rmSync(wf('demo', dirOf('api')), { recursive: true, force: true });
  const page = await openDetail('demo');
  const web = repoCard(page, 'web');
  await web.getByTestId('wf-repo-failed').waitFor({ timeout: 20000 });
  await web.getByText('El worktree de web no existe o esta roto.').waitFor();
  await web.getByTestId('wf-repo-remove-manifest').waitFor();
  const api = repoCard(page, 'api');
  await api.getByTestId('wf-repo-failed').waitFor();
  assert.equal(await api.getByTestId('wf-repo-remove-manifest').count(), 0);
  await shot(page, 'cards-missing');
  for (const name of ['web', 'api']) {
    await repoCard(page, name).getByTestId('wf-repo-recreate').click();
    const dialog = page.getByTestId('workflow-recreate-dialog');
    await dialog.getByTestId('workflow-recreate-dialog-confirm').click();
    await dialog.getByText('Cerrar', { exact: true }).click({ timeout: 60000 });
    await repoCard(page, name).getByTestId('worktree-card').waitFor({ timeout: 20000 });
  }
  await page.close();
});

test('a half-initialised worktree is repaired from its card', async () => {
  const dir = manifest('demo').repos.find((r) => r.name === 'lib').dir;
  const gitDir = readFileSync(wf('demo', dir, '.git'), 'utf8').replace(/^gitdir:\s*/, '').trim();
  unlinkSync(join(gitDir, 'index'));
  const page = await openDetail('demo');
  const lib = repoCard(page, 'lib');
  await lib.getByTestId('wf-repo-incomplete').getByText('lib: La carpeta del repo esta incompleta.').waitFor({ timeout: 20000 });
  await shot(page, 'card-incomplete');
  await lib.getByTestId('wf-repo-repair').click();
  await lib.getByTestId('worktree-card').waitFor({ timeout: 60000 });
  assert.ok(existsSync(join(gitDir, 'index')));
  await page.close();
});

test('a main repository moved away shows its callout; Clonar from the bare origin restores it and Recrear its worktree', async () => {
  renameSync(repo('lib'), join(work, 'lib-moved'));
  const page = await openDetail('demo');
  const lib = repoCard(page, 'lib');
  await lib.getByTestId('wf-repo-main-missing').getByText(`El repo principal 'lib' no existe en ${repo('lib')}. Clonalo de nuevo para seguir operando este workflow.`).waitFor({ timeout: 20000 });
  await shot(page, 'card-main-missing');
  await lib.getByTestId('wf-repo-clone').click();
  const clone = page.getByTestId('clone-dialog');
  await clone.getByRole('textbox', { name: 'URL del repositorio' }).fill(origin('lib'));
  await clone.getByTestId('clone-submit').click();
  await clone.waitFor({ state: 'detached', timeout: 60000 });
  assert.ok(existsSync(join(repo('lib'), '.git')));
  // the new clone does not know the old worktree: the card asks to recreate it
  await lib.getByTestId('wf-repo-failed').waitFor({ timeout: 30000 });
  await shot(page, 'card-after-clone');
  await lib.getByTestId('wf-repo-recreate').click();
  const dialog = page.getByTestId('workflow-recreate-dialog');
  await dialog.getByTestId('workflow-recreate-dialog-confirm').click();
  await dialog.getByText('Cerrar', { exact: true }).click({ timeout: 60000 });
  await lib.getByTestId('worktree-card').waitFor({ timeout: 30000 });
  await page.close();
});

test('removing an edited repository with a commit ahead: its warnings, then a forced removal that deletes the branch', async () => {
  const dir = manifest('demo').repos.find((r) => r.name === 'web').dir;
  const wt = wf('demo', dir);
  git(wt, '-c', `url.file://${join(work, 'origins')}/.insteadOf=https://git.example.test/`, 'push', '-q', '-u', 'origin', 'wf/demo');
  commit(wt, 'ahead.txt', 'ahead\n', 'ahead of origin');
  writeFileSync(join(wt, 'readme.md'), 'editado\n');
  const page = await openDetail('demo');
  const web = repoCard(page, 'web');
  await web.getByTestId('worktree-card').waitFor({ timeout: 20000 });
  await web.getByTestId('remove-button').click();
  const dialog = page.getByTestId('workflow-remove-repo-dialog');
  await dialog.getByText('El worktree tiene 1 cambios sin commitear. Sin forzar, git va a rechazar la eliminacion.').waitFor();
  await dialog.getByText('La rama tiene 1 commits sin pushear.').waitFor();
  await dialog.getByTestId('remove-repo-force').click();
  await dialog.getByTestId('remove-repo-branch').click();
  await dialog.getByText('Borrar la rama pierde 1 commits que no estan en el remoto.').waitFor();
  await dialog.getByRole('button', { name: 'Quitar repo (forzar)' }).waitFor();
  await shot(page, 'remove-repo');
  await dialog.getByRole('button', { name: 'Quitar repo (forzar)' }).click();
  await dialog.waitFor({ state: 'detached', timeout: 60000 });
  await repoCard(page, 'web').waitFor({ state: 'detached', timeout: 20000 });
  assert.ok(!existsSync(wt));
  assert.equal(git(repo('web'), 'branch', '--list', 'wf/demo').trim(), '');
  assert.deepEqual(manifest('demo').repos.map((r) => r.name).sort(), ['api', 'lib']);
  await page.close();
});

test('sessions: root and per-repository rows; "Nueva sesion" and "Retomar" start the stubs; rename and delete refresh', async () => {
  const apiDir = wf('demo', manifest('demo').repos.find((r) => r.name === 'api').dir);
  const ids = { root: '6f1e0c3a-7b2f-4e8d-9a61-000000000001', api: '6f1e0c3a-7b2f-4e8d-9a61-000000000002' };
  writeClaude(wf('demo'), ids.root, 'Plan general del workflow', 120);
  writeClaude(apiDir, ids.api, 'Cambios en la api', 60);
  const page = await openDetail('demo');
  const general = page.getByTestId('wf-general-sessions');
  const rootRow = general.locator(`[data-session-id="${ids.root}"]`);
  await rootRow.waitFor({ timeout: 20000 });
  const apiRow = repoCard(page, 'api').locator(`[data-session-id="${ids.api}"]`);
  await apiRow.waitFor();
  await shot(page, 'sessions');

  await page.getByTestId('wf-new-session').click();
  await page.getByText('Sesion abierta en demo').waitFor({ timeout: 20000 });
  await waitFor(() => new RegExp(`claude.* @${wf('demo')}$`, 'm').test(launched()), 'new session launch');
  await apiRow.getByTestId('wf-session-resume').click();
  await waitFor(() => launched().includes(ids.api), `resume launch in:\n${launched()}`);
  assert.match(launched(), new RegExp(`claude.*--resume ${ids.api}.* @${apiDir}$`, 'm'));

  await rootRow.getByTestId('wf-session-rename').click();
  const rename = page.getByTestId('session-rename-dialog');
  await rename.getByRole('textbox').fill('Plan renombrado');
  await rename.getByRole('textbox').press('Enter');
  await general.getByText('Plan renombrado').waitFor({ timeout: 20000 });
  await apiRow.getByTestId('wf-session-delete').click();
  await page.getByTestId('session-delete-dialog').getByRole('button', { name: 'Eliminar definitivamente' }).click();
  await apiRow.waitFor({ state: 'detached', timeout: 20000 });
  await shot(page, 'sessions-after');
  await page.close();
});

test('documents: folders at the root only, reveal on click and open on double click, preview, rename and delete to the trash; a script is never run', async () => {
  const docs = wf('demo', 'docs');
  mkdirSync(join(docs, 'img', 'deep'), { recursive: true });
  mkdirSync(join(docs, 'only-folders', 'inner'), { recursive: true });
  writeFileSync(join(docs, 'notas.md'), '# Notas\n');
  writeFileSync(join(docs, 'run.sh'), `#!/bin/sh\ntouch "${join(work, 'script-ran')}"\n`);
  chmodSync(join(docs, 'run.sh'), 0o755);
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
  writeFileSync(join(docs, 'img', 'shot.png'), png);
  writeFileSync(join(docs, 'img', 'deep', 'nested.txt'), 'x\n');
  const page = await openDetail('demo');
  await page.getByTestId('wf-tab-docs').click();
  const tab = page.getByTestId('wf-docs');
  const file = (name) => tab.locator(`[data-testid="docs-file"][data-name="${name}"]`);
  await file('notas.md').waitFor();
  const folders = await tab.getByTestId('docs-folder').evaluateAll((els) => els.map((e) => e.dataset.name));
  assert.ok(folders.includes('img') && folders.includes('only-folders') && !folders.includes('deep'), folders.join());
  await shot(page, 'docs-root');

  await harness.reset();
  await file('notas.md').click();
  await waitFor(async () => (await openerCalls('reveal_item_in_dir')).length === 1, 'reveal after the delay');
  assert.equal((await openerCalls('open_path')).length, 0);
  await harness.reset();
  await file('notas.md').dblclick();
  await waitFor(async () => (await openerCalls('open_path')).length === 1, 'open on double click');
  await page.waitForTimeout(400);
  assert.equal((await openerCalls('reveal_item_in_dir')).length, 0);

  // the opener takes the script to open, and the window's opener refuses executables
  await harness.reset();
  await harness.fail('opener|open_path', `refusing to open an executable file: ${join(docs, 'run.sh')}`);
  await file('run.sh').dblclick();
  await page.getByText(/^No se pudo abrir el archivo: /).waitFor();
  assert.deepEqual((await harness.calls()).map((c) => c.op).filter((op) => op.startsWith('plugin:opener')), ['plugin:opener|open_path']);
  await page.waitForTimeout(500);
  assert.ok(!existsSync(join(work, 'script-ran')));

  await file('notas.md').getByTestId('doc-rename').click();
  const rename = page.getByTestId('doc-rename-dialog');
  await rename.getByTestId('doc-rename-input').fill('sub/notas.md');
  await rename.getByTestId('doc-rename-separator').getByText('El nombre no puede tener barras.').waitFor();
  assert.ok(await rename.getByTestId('doc-rename-save').isDisabled());
  await rename.getByTestId('doc-rename-input').fill('notas.md');
  assert.ok(await rename.getByTestId('doc-rename-save').isDisabled());
  await rename.getByTestId('doc-rename-input').fill('minuta.md');
  await rename.getByTestId('doc-rename-save').click();
  await file('minuta.md').waitFor();
  assert.ok(existsSync(join(docs, 'minuta.md')));

  await file('minuta.md').getByTestId('doc-delete').click();
  const del = page.getByTestId('doc-delete-dialog');
  await del.getByText('Eliminar minuta.md de los documentos de este workflow?').waitFor();
  await del.getByTestId('doc-delete-confirm').click();
  await file('minuta.md').waitFor({ state: 'detached' });
  assert.ok(!existsSync(join(docs, 'minuta.md')));
  assert.ok(readdirSync(trash()).some((n) => n.startsWith('minuta')));

  await tab.locator('[data-testid="docs-folder"][data-name="only-folders"]').click();
  await tab.getByTestId('docs-empty').getByText('La carpeta only-folders no tiene archivos.').waitFor();
  await tab.getByTestId('docs-crumb-root').click();
  await tab.locator('[data-testid="docs-folder"][data-name="img"]').click();
  await file('shot.png').waitFor();
  assert.equal(await tab.getByTestId('docs-folder').count(), 0);
  await file('shot.png').getByTestId('doc-preview').click();
  const preview = page.getByTestId('doc-preview-dialog');
  const img = preview.getByTestId('doc-preview-image');
  await img.waitFor();
  assert.match(await img.getAttribute('src'), /^data:image\/png;base64,/);
  await shot(page, 'docs-preview');
  await preview.getByText('Cerrar', { exact: true }).click();
  await page.close();
});

test('the documents tab counts what its list shows once "Refrescar" has read a file written after the detail opened', async () => {
  const page = await openDetail('notas');
  const tab = page.getByTestId('wf-tab-docs');
  const counts = (n) => page.waitForFunction((want) => document.querySelector('[data-testid="wf-tab-docs"] span')?.textContent === want, String(n), { timeout: 10000 });
  await counts(0);
  mkdirSync(wf('notas', 'docs'), { recursive: true });
  writeFileSync(wf('notas', 'docs', 'plan.md'), '# Plan\n');
  await tab.click();
  const list = page.getByTestId('wf-docs');
  await list.locator('[data-testid="docs-file"][data-name="plan.md"]').waitFor();
  await list.getByTestId('docs-refresh').click();
  await counts(1);
  rmSync(wf('notas', 'docs', 'plan.md'));
  await list.getByTestId('docs-refresh').click();
  await list.locator('[data-testid="docs-file"][data-name="plan.md"]').waitFor({ state: 'detached' });
  await counts(0);
  await page.close();
});

test('add repository: a reused worktree moves in; a new branch after the base check; "Atras" after a failure', async () => {
  const page = await openDetail('demo');
  await page.getByTestId('wf-add-repo').click();
  const dialog = page.getByTestId('workflow-add-repo-dialog');
  const select = dialog.getByTestId('add-repo-select');
  const inWorkflow = manifest('demo').repos.map((r) => r.name);
  assert.deepEqual(await select.locator('option').evaluateAll((o) => o.map((x) => x.value).filter(Boolean)), ['api', 'web', 'lib', 'tools', 'extra'].filter((n) => !inWorkflow.includes(n)));
  await select.selectOption('tools');
  await dialog.getByTestId('add-repo-reuse').check();
  await dialog.getByTestId('add-repo-reuse-select').selectOption({ label: 'move-me - tools-feat' });
  await dialog.getByText('El worktree se muda adentro del workflow; sus sesiones previas van a aparecer en Sesiones como Sin repositorio.').waitFor();
  await shot(page, 'add-repo-reuse');
  await dialog.getByTestId('workflow-add-repo-dialog-confirm').click();
  await dialog.waitFor({ state: 'detached', timeout: 60000 });
  await page.getByText(/^tools se agrego a Demo/).waitFor();
  assert.ok(!existsSync(join(work, 'worktrees', 'tools', 'move-me')));
  const moved = manifest('demo').repos.find((r) => r.name === 'tools');
  assert.equal(git(wf('demo', moved.dir), 'branch', '--show-current').trim(), 'tools-feat');
  // the workflow did not create that branch: its removal keeps the branch
  const tools = repoCard(page, 'tools');
  await tools.getByTestId('worktree-card').waitFor({ timeout: 20000 });
  await tools.getByTestId('remove-button').click();
  const removeRepo = page.getByTestId('workflow-remove-repo-dialog');
  await removeRepo.getByText('La rama se movio o reuso: el workflow no la creo y no se borra.').waitFor();
  assert.ok(await removeRepo.getByTestId('remove-repo-branch').isDisabled());
  await removeRepo.getByRole('button', { name: 'Cancelar' }).click();

  // a new branch: one that exists in another case only is not taken here
  await page.getByTestId('wf-add-repo').click();
  await dialog.getByTestId('add-repo-select').selectOption('extra');
  await dialog.getByTestId('add-repo-base').fill('main');
  await dialog.getByTestId('add-repo-branch').fill('WF/DEMO2');
  await dialog.getByTestId('add-repo-taken').waitFor();
  await dialog.getByTestId('add-repo-branch').fill('wf/demo2');
  assert.equal(await dialog.getByTestId('add-repo-taken').count(), 0);
  await dialog.getByTestId('add-repo-branch').fill('wf/extra');
  await dialog.getByTestId('add-repo-fetch').uncheck();

  // a local main one commit ahead of origin/main: the base check asks, and dismissing starts nothing
  commit(repo('extra'), 'local.txt', 'local\n', 'local only');
  await dialog.getByTestId('add-repo-base').fill('main');
  await dialog.getByTestId('workflow-add-repo-dialog-confirm').click();
  const stale = page.getByTestId('stale-base-dialog');
  await stale.waitFor({ timeout: 20000 });
  await shot(page, 'add-repo-stale');
  await stale.getByRole('button', { name: 'Cancelar' }).click();
  await stale.waitFor({ state: 'detached' });
  await dialog.getByTestId('add-repo-select').waitFor();
  const adds = async () => (await invoke(page, 'list_tasks')).filter((t) => t.kind === 'workflow' && t.op === 'add_repo' && t.slug === 'demo').length;
  const before = await adds();

  // a folder already in the way fails the task: the failed footer, then "Atras" back to the form
  mkdirSync(wf('demo', 'extra'), { recursive: true });
  writeFileSync(wf('demo', 'extra', 'stray.txt'), 'x\n');
  await dialog.getByTestId('workflow-add-repo-dialog-confirm').click();
  await stale.waitFor({ timeout: 20000 });
  await stale.getByTestId('stale-keep_local').click();
  await dialog.getByTestId('add-repo-back').waitFor({ timeout: 60000 });
  assert.equal(await adds(), before + 1);
  await dialog.getByTestId('add-repo-error').waitFor();
  await shot(page, 'add-repo-failed');
  await dialog.getByTestId('add-repo-back').click();
  assert.equal(await dialog.getByTestId('add-repo-branch').inputValue(), 'wf/extra');
  rmSync(wf('demo', 'extra'), { recursive: true, force: true });
  await dialog.getByTestId('workflow-add-repo-dialog-confirm').click();
  await stale.waitFor({ timeout: 20000 });
  await stale.getByTestId('stale-keep_local').click();
  await page.getByText(/^extra se agrego a Demo/).waitFor({ timeout: 60000 });
  assert.equal(git(wf('demo', manifest('demo').repos.find((r) => r.name === 'extra').dir), 'branch', '--show-current').trim(), 'wf/extra');
  await page.close();
});

test('a workflow removal sent to the background takes the detail back to the list when it completes', async () => {
  const page = await openDetail('notas');
  await page.getByTestId('wf-remove').click();
  const dialog = page.getByTestId('workflow-remove-dialog');
  await dialog.getByTestId('workflow-remove-dialog-confirm').click();
  await dialog.getByRole('button', { name: 'Continuar en segundo plano' }).click();
  await dialog.waitFor({ state: 'detached' });
  // the detail stays while the removal runs (on a loaded machine it may have ended already)
  await page.getByTestId('workflow-detail').waitFor({ state: 'detached', timeout: 60000 });
  await page.getByTestId('workflows-screen').waitFor();
  assert.ok(!existsSync(wf('notas')));
  await shot(page, 'removed-back-to-list');
  await page.close();
});
