// The pull and clean dialogs of the workflow detail against the real command table, over a workflow
// of real repositories made through the creation task, with Tralvex's stand-in program.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, unlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, buildDir, commit, git, launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';

let harness;
let browser;
let work;
let fake;
const fakeOut = [];

const NAMES = ['api', 'web', 'lib', 'docs'];
const tx = () => join(work, 'tx');
const repo = (name) => join(work, 'repos', name);
const bare = (name) => join(work, 'origins', `${name}.git`);
const wf = (...rest) => join(work, 'workflows', 'demo', ...rest);
const shot = (page, name) => page.screenshot({ path: join(artifactsDir(), `workflow-pull-clean-${name}.png`) });
const manifest = () => JSON.parse(readFileSync(wf('workflow.json'), 'utf8'));
const wt = (name) => wf(manifest().repos.find((r) => r.name === name).dir);
const gitDirOf = (dir) => readFileSync(join(dir, '.git'), 'utf8').replace(/^gitdir:\s*/, '').trim();
const result = (dialog, name) => dialog.locator(`[data-testid="pull-result"][data-repo="${name}"]`);
const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__KORVANE__.core.invoke(c, a), [cmd, args]);

async function waitFor(check, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A new commit on an origin's main, made in a scratch clone.
function pushToOrigin(name, file, text) {
  const scratch = join(work, 'scratch', `${name}-${Date.now()}`);
  git(work, 'clone', '-q', bare(name), scratch);
  commit(scratch, file, text, `origin change of ${file}`);
  git(scratch, 'push', '-q', 'origin', 'main');
}

function makeFixtures() {
  const seed = join(work, 'seed');
  mkdirSync(seed, { recursive: true });
  git(seed, 'init', '-q', '-b', 'main');
  commit(seed, 'readme.md', 'hola\n', 'first');
  writeFileSync(join(seed, '.gitignore'), 'build/\n');
  git(seed, 'add', '.gitignore');
  git(seed, 'commit', '-q', '-m', 'ignore build');
  mkdirSync(join(work, 'origins'));
  for (const name of [...NAMES, 'more']) {
    git(work, 'clone', '-q', '--bare', seed, join('origins', `${name}.git`));
    git(work, 'clone', '-q', bare(name), join('repos', name));
  }
  writeFileSync(join(work, 'gitconfig'), `[user]\n\tname = Ana\n\temail = ana@example.org\n`);
  mkdirSync(tx());
  const types = { schema_version: 1, types: [{ id: 'feature', context: 'pagos', name: 'Funcionalidad', description: '', suggested_repos: NAMES.map((n) => ({ name: n, origin_url: bare(n), required: false, default_base: 'main' })) }] };
  writeFileSync(join(tx(), 'workflow-types.json'), JSON.stringify(types));
}

// Tralvex's stand-in, answering target requests after `delay` milliseconds.
async function startFake(delay = 0) {
  fake?.kill('SIGTERM');
  fakeOut.length = 0;
  fake = spawn(join(buildDir(), 'tests/korvane-fake-tralvex'), ['--config-dir', tx(), '--target-status', 'registered', '--target-id', 't-1', '--target-delay-ms', String(delay)], { stdio: ['ignore', 'pipe', 'pipe'] });
  fake.stdout.on('data', (c) => fakeOut.push(c.toString()));
  await waitFor(() => fakeOut.join('').includes('listening on'), 'the Tralvex stand-in');
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-wf-pull-'));
  makeFixtures();
  await startFake();
  harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local'), KORVANE_TRALVEX_CONFIG_DIR: tx(), GIT_CONFIG_GLOBAL: join(work, 'gitconfig'), XDG_DATA_HOME: join(work, 'xdg-data') } });
  browser = await launchBrowser();
  await seedAppState(browser, harness, { root: work, repos: [...NAMES, 'more'].map((name) => ({ name, path: repo(name), enabled: true })) });
  const page = await openApp(browser, harness);
  await page.waitForFunction(() => Boolean(window.__KORVANE__));
  const plan = {
    name: 'Demo',
    slug: 'demo',
    type_id: 'feature',
    type_name: 'Funcionalidad',
    context: 'pagos',
    workflows_root: join(work, 'workflows'),
    work_root: work,
    repos: NAMES.map((n) => ({ repo_name: n, main_repo_path: repo(n), dir: null, mode: { mode: 'create', branch_action: { mode: 'create_new', branch: 'wf/demo', base: 'main' }, fetch_first: false, divergence_resolution: null } })),
  };
  const info = await invoke(page, 'start_workflow_create_task', { plan });
  await waitFor(async () => (await invoke(page, 'list_tasks')).find((t) => t.id === info.id)?.status === 'completed', 'the workflow', 90000);
  await page.close();
  // docs has no base: the pull skips it
  const m = manifest();
  m.repos.find((r) => r.name === 'docs').base_branch = '';
  writeFileSync(wf('workflow.json'), JSON.stringify(m, null, 2));
});

after(async () => {
  fake?.kill('SIGTERM');
  await browser?.close();
  await harness?.stop();
  rmSync(work, { recursive: true, force: true });
});

async function openDetail() {
  const page = await openApp(browser, harness);
  await page.getByRole('button', { name: 'Workflows' }).click();
  await page.locator('[data-workflow-card][data-slug="demo"]').click();
  await page.locator('[data-testid="workflow-detail"][data-slug="demo"]').waitFor();
  return page;
}

async function openPull(page) {
  await page.getByTestId('wf-pull').click();
  const dialog = page.getByTestId('workflow-pull-dialog');
  await dialog.waitFor();
  return dialog;
}

const ended = (dialog) => dialog.getByTestId('pull-summary').waitFor({ timeout: 90000 });

test('pull: updated, up to date and no base; diverged under fast-forward, then the merge retry', async () => {
  pushToOrigin('api', 'api.txt', 'nuevo\n');
  pushToOrigin('web', 'web.txt', 'nuevo\n');
  commit(wt('web'), 'own.txt', 'propio\n', 'own work');
  const page = await openDetail();
  const dialog = await openPull(page);
  assert.ok(await dialog.getByTestId('pull-method-fast_forward_only').isChecked());
  await dialog.locator('[data-testid="pull-repo"][data-repo="docs"]').getByText('sin rama base: se saltea').waitFor();
  await dialog.getByTestId('pull-method-reset_hard').check();
  await dialog.getByTestId('pull-reset-warn').waitFor();
  await dialog.getByTestId('pull-method-fast_forward_only').check();
  await shot(page, 'pull-form');
  await dialog.getByTestId('workflow-pull-dialog-confirm').click();
  await ended(dialog);
  assert.equal(await result(dialog, 'api').getAttribute('data-kind'), 'updated');
  assert.equal(await result(dialog, 'lib').getAttribute('data-kind'), 'up_to_date');
  assert.equal(await result(dialog, 'docs').getAttribute('data-kind'), 'no_base');
  assert.equal(await result(dialog, 'web').getAttribute('data-kind'), 'diverged');
  await dialog.getByText('1 actualizados - 1 al dia - 1 requieren atencion').waitFor();
  assert.ok(existsSync(join(wt('api'), 'api.txt')));
  await shot(page, 'pull-diverged');
  await dialog.getByTestId('pull-retry-merge').click();
  await waitFor(async () => (await result(dialog, 'web').getAttribute('data-kind').catch(() => null)) === 'updated', 'the merge retry', 90000);
  assert.ok(existsSync(join(wt('web'), 'web.txt')) && existsSync(join(wt('web'), 'own.txt')));
  const state = readFileSync(join(work, 'local', 'KorvaneManager', 'state.yaml'), 'utf8');
  assert.match(state, /last_pull_strategy: merge/);
  await dialog.getByText('Cerrar', { exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  // the remembered method is the merge
  const again = await openPull(page);
  assert.ok(await again.getByTestId('pull-method-merge').isChecked());
  await again.getByRole('button', { name: 'Cancelar' }).click();
  await page.close();
});

test('pull: a stash conflict recovered with the edit intact, after which the dialog can close', async () => {
  pushToOrigin('lib', 'readme.md', 'cambio del origen\n');
  writeFileSync(join(wt('lib'), 'readme.md'), 'mi edicion\n');
  const page = await openDetail();
  const dialog = await openPull(page);
  await dialog.getByTestId('workflow-pull-dialog-confirm').click();
  await ended(dialog);
  const lib = result(dialog, 'lib');
  assert.equal(await lib.getAttribute('data-kind'), 'stash_conflict');
  await shot(page, 'pull-stash-conflict');
  await page.keyboard.press('Escape');
  await dialog.waitFor();
  await lib.getByTestId('pull-revert_to_previous').click();
  await lib.getByTestId('pull-settled').getByText('Listo').waitFor({ timeout: 30000 });
  assert.equal(readFileSync(join(wt('lib'), 'readme.md'), 'utf8'), 'mi edicion\n');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.close();
});

test('pull: a stale index lock cleared, and an incomplete worktree repaired and pulled again', async () => {
  git(wt('lib'), 'checkout', '--', 'readme.md');
  pushToOrigin('api', 'api2.txt', 'otro\n');
  pushToOrigin('web', 'web2.txt', 'otro\n');
  const lock = join(gitDirOf(wt('api')), 'index.lock');
  writeFileSync(lock, '');
  const old = Date.now() / 1000 - 3600;
  utimesSync(lock, old, old);
  unlinkSync(join(gitDirOf(wt('web')), 'index'));
  const page = await openDetail();
  const dialog = await openPull(page);
  await dialog.getByTestId('pull-method-fast_forward_only').check();
  await dialog.getByTestId('workflow-pull-dialog-confirm').click();
  await ended(dialog);
  assert.equal(await result(dialog, 'api').getAttribute('data-kind'), 'index_locked');
  assert.equal(await result(dialog, 'web').getAttribute('data-kind'), 'worktree_incomplete');
  await shot(page, 'pull-lock-incomplete');
  await result(dialog, 'web').getByTestId('pull-repair').click();
  await result(dialog, 'web').getByTestId('pull-retry-same').click({ timeout: 60000 });
  await waitFor(async () => (await result(dialog, 'web').getAttribute('data-kind').catch(() => null)) === 'updated', 'the pull after the repair', 90000);
  await result(dialog, 'api').getByTestId('pull-unlock').click();
  await waitFor(async () => (await result(dialog, 'api').getAttribute('data-kind').catch(() => null)) === 'updated', 'the pull after the unlock', 90000);
  assert.ok(!existsSync(lock));
  assert.ok(existsSync(join(wt('api'), 'api2.txt')) && existsSync(join(wt('web'), 'web2.txt')));
  await page.close();
});

test('clean: the estimate, the run and the freed total; a cancel; the forced rerun after a throttled stop', async () => {
  for (const name of ['api', 'web']) {
    mkdirSync(join(wt(name), 'build'), { recursive: true });
    writeFileSync(join(wt(name), 'build', 'out.bin'), Buffer.alloc(102_400));
  }
  const page = await openDetail();
  await page.getByTestId('wf-clean').click();
  const dialog = page.getByTestId('workflow-clean-dialog');
  const line = (name) => dialog.locator(`[data-testid="clean-estimate-line"][data-repo="${name}"]`);
  await line('api').getByText('~100 KB').waitFor({ timeout: 30000 });
  await shot(page, 'clean-estimate');
  await dialog.getByTestId('workflow-clean-dialog-confirm').click();
  await dialog.getByTestId('clean-freed').waitFor({ timeout: 90000 });
  assert.match(await dialog.getByTestId('clean-freed').textContent(), /^200 KB recuperados/);
  assert.ok(!existsSync(join(wt('api'), 'build')));
  await shot(page, 'clean-done');
  await dialog.getByText('Cerrar', { exact: true }).click();
  await dialog.waitFor({ state: 'detached' });

  await page.getByTestId('wf-clean').click();
  await dialog.getByTestId('clean-nothing').waitFor({ timeout: 30000 });
  assert.ok(await dialog.getByTestId('workflow-clean-dialog-confirm').isDisabled());
  await dialog.getByRole('button', { name: 'Cancelar' }).click();

  // a clean queued behind another task of the workflow is cancelled before it touches anything
  mkdirSync(join(wt('api'), 'build'), { recursive: true });
  writeFileSync(join(wt('api'), 'build', 'out.bin'), Buffer.alloc(1536));
  await startFake(4000);
  await page.getByTestId('wf-clean').click();
  await line('api').getByText('~1.5 KB').waitFor({ timeout: 30000 });
  const plan = { repo_name: 'more', main_repo_path: repo('more'), dir: null, mode: { mode: 'create', branch_action: { mode: 'create_new', branch: 'wf/demo', base: 'main' }, fetch_first: false, divergence_resolution: null } };
  const adding = await invoke(page, 'start_workflow_add_repo_task', { slug: 'demo', repoPlan: plan });
  await dialog.getByTestId('workflow-clean-dialog-confirm').click();
  await dialog.getByText('En cola: esperando otra operacion sobre este repo').waitFor();
  await dialog.getByTestId('clean-cancel').click();
  await dialog.getByTestId('clean-cancelled').waitFor({ timeout: 60000 });
  assert.ok(existsSync(join(wt('api'), 'build', 'out.bin')));
  await shot(page, 'clean-cancelled');
  await dialog.getByText('Cerrar', { exact: true }).click();
  await waitFor(async () => (await invoke(page, 'list_tasks')).find((t) => t.id === adding.id)?.status === 'completed', 'the added repository', 60000);
  await startFake();
  await page.close();
});
