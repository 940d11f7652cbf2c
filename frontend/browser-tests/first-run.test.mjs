// The first-run wizard against the real command table, over an empty data folder and local bare
// repositories in place of the team list.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, launchBrowser, openApp, startHarness } from './support.mjs';
import { bootstrapList, chooseFull, git, invoke, makeRemotes } from './first-run-fixtures.mjs';

const NAMES = ['core', 'web', 'api', 'tools', 'docs', 'infra', 'extras'];
const OPTIONAL = ['docs', 'infra', 'extras'];

let browser;
let work;
let harness;

const shot = (page, name) => page.screenshot({ path: join(artifactsDir(), `first-run-${name}.png`) });
const stateFile = (dataDir) => readFileSync(join(dataDir, 'KorvaneManager', 'state.yaml'), 'utf8');
const step = (page) => page.getByTestId('bootstrap-step');
const row = (page, name) => page.locator(`[data-testid="bootstrap-row"][data-repo="${name}"]`);

async function freshHarness(name) {
  const data = join(work, `${name}-data`);
  harness = await startHarness({ env: { LOCALAPPDATA: data } });
  return data;
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-first-run-'));
  makeRemotes(work, NAMES, 2000);
  browser = await launchBrowser();
});

afterEach(async () => {
  await harness?.stop();
  harness = undefined;
});

after(async () => {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
});

// Lets the shell settle after the wizard: the workspace and the settings state read again.
const settled = async (page) => {
  await page.getByTestId('sidebar').waitFor();
  await page.waitForLoadState('networkidle');
  await new Promise((r) => setTimeout(r, 500));
};

test('blank mode writes the root, language and reveal choice and keeps an entry registered before', async () => {
  const data = await freshHarness('blank');
  const root = join(work, 'blank-root');
  const own = join(work, 'own-repo');
  mkdirSync(own, { recursive: true });
  git(own, 'init', '-q', '-b', 'main');
  const page = await openApp(browser, harness);
  await page.getByTestId('first-run').waitFor();
  assert.equal(await page.getByTestId('sidebar').count(), 0);
  // an entry that exists before the wizard, as the program's own repository does
  const before = await invoke(page, 'get_app_state');
  const entry = { name: 'own-repo', path: own, enabled: true };
  await invoke(page, 'save_app_state', { newState: { ...before, repos: [...before.repos, entry] } });
  await page.reload();
  await page.getByTestId('first-run').waitFor();
  assert.equal(await page.getByText('Como queres empezar?').count(), 1);
  await shot(page, 'choose');

  await page.getByTestId('bootstrap-blank').click();
  assert.equal(await page.getByTestId('bootstrap-phase').textContent(), 'Paso 1 de 2');
  const next = page.getByRole('button', { name: 'Siguiente' });
  assert.equal(await next.isDisabled(), true);
  await harness.answer('dialog|open', root);
  await page.getByRole('button', { name: 'Examinar...' }).click();
  await page.waitForFunction((r) => document.querySelector('input[aria-label="Carpeta raiz del workspace"]').value === r, root);
  const picker = (await harness.calls()).find((c) => c.op === 'plugin:dialog|open');
  assert.equal(picker.args.options.directory, true);
  await shot(page, 'blank-step1');
  // the picked root is not there yet: the step stays until the user has it created
  await next.click();
  await page.getByText(`La carpeta ${root} no existe.`).waitFor();
  assert.equal(await step(page).getAttribute('data-step'), 'step1');
  assert.equal(existsSync(root), false);
  await shot(page, 'blank-root-missing');
  await page.getByRole('button', { name: 'Crear la carpeta' }).click();
  await step(page).and(page.locator('[data-step="step3"]')).waitFor();
  assert.equal(existsSync(root), true);
  assert.equal(await page.getByTestId('bootstrap-phase').textContent(), 'Paso 2 de 2');
  await page.getByRole('radio', { name: 'Mostrarlo en el explorador' }).click();
  await shot(page, 'blank-step3');
  await page.getByTestId('bootstrap-finish').click();
  await page.getByTestId('sidebar').waitFor();

  const saved = await invoke(page, 'get_app_state');
  assert.equal(saved.root, root);
  assert.equal(saved.config_packs_migration_seen, true);
  assert.equal(saved.locale, 'es');
  assert.equal(saved.reveal_worktree_in_explorer, true);
  assert.equal(saved.tour_seen, false);
  assert.ok(saved.repos.some((r) => r.name === 'own-repo'));
  assert.deepEqual(saved.repos.map((r) => r.name), before.repos.map((r) => r.name).concat('own-repo'));
  const text = stateFile(data);
  assert.match(text, /own-repo/);
  assert.match(text, /reveal_worktree_in_explorer: true/);
  await page.close();
});

test('full mode clones at most three at a time, retries a taken folder under a new name and writes English', async () => {
  const data = await freshHarness('full');
  const root = join(work, 'full-root');
  // a destination that already holds something
  mkdirSync(join(root, 'repos', 'api'), { recursive: true });
  writeFileSync(join(root, 'repos', 'api', 'keep.txt'), 'mine\n');
  await harness.answer('command:get_bootstrap_repos', bootstrapList(work, NAMES, OPTIONAL));
  const page = await openApp(browser, harness);
  await page.getByTestId('first-run').waitFor();
  await chooseFull(page, root);
  assert.equal(await page.getByTestId('bootstrap-phase').textContent(), 'Paso 2 de 3');
  await shot(page, 'full-step2-start');
  await page.getByRole('switch', { name: 'Incluir infra' }).click();

  // Polls the task list while the clones run.
  let most = 0;
  let nextWasEnabled = false;
  const nextButton = page.getByRole('button', { name: 'Siguiente' });
  const selected = NAMES.filter((n) => !OPTIONAL.includes(n) || n === 'infra');
  const seen = new Set();
  for (let i = 0; i < 2000; i += 1) {
    const tasks = (await invoke(page, 'list_tasks')).filter((t) => t.kind === 'clone_repo');
    most = Math.max(most, tasks.filter((t) => t.status === 'queued' || t.status === 'running').length);
    const statuses = await page.locator('[data-testid="bootstrap-row"]').evaluateAll((rows) => rows.map((r) => r.dataset.status));
    for (const s of statuses) {
      if (!seen.has(s)) {
        seen.add(s);
        await shot(page, `rows-${s}`);
      }
    }
    if (statuses.includes('cloning') && (await nextButton.isEnabled())) nextWasEnabled = true;
    if (!statuses.includes('cloning') && !statuses.includes('pending')) break;
    await new Promise((r) => setTimeout(r, 15));
  }
  assert.ok(most <= 3, `at most three clones at once, saw ${most}`);
  // the same from the tasks' own times, however fast the clones were: from creation to end
  const spans = (await invoke(page, 'list_tasks')).filter((t) => t.kind === 'clone_repo').map((t) => [t.created_at_ms, t.finished_at_ms]);
  assert.equal(spans.length, 5);
  const overlap = Math.max(...spans.map(([at]) => spans.filter(([a, b]) => a <= at && at < b).length));
  assert.ok(overlap >= 1 && overlap <= 3, `at most three clones at once, their times overlap ${overlap}`);
  assert.equal(nextWasEnabled, false);
  assert.equal(await row(page, 'docs').getAttribute('data-status'), 'skipped');
  assert.equal(await row(page, 'infra').getAttribute('data-status'), 'registered');

  // the taken folder: another name, retried
  const api = row(page, 'api');
  assert.equal(await api.getAttribute('data-status'), 'error');
  assert.equal(await nextButton.isDisabled(), true);
  await shot(page, 'rows-error');
  await api.getByRole('button', { name: 'Usar otro nombre de carpeta' }).click();
  const field = api.getByRole('textbox', { name: 'Nombre de carpeta' });
  assert.equal(await field.inputValue(), 'api');
  await field.fill('bad|name');
  assert.equal(await api.getByRole('button', { name: 'Reintentar' }).isDisabled(), true);
  await field.fill('api-2');
  await field.press('Enter');
  await page.waitForFunction(() => document.querySelector('[data-repo="api"]').dataset.status === 'registered', null, { timeout: 30000 });
  assert.match(await api.getByTestId('bootstrap-dest').textContent(), /api-2$/);
  assert.equal(await page.getByTestId('bootstrap-progress').textContent(), `${selected.length} de ${selected.length} listos`);
  await shot(page, 'full-step2-done');
  const tasks = (await invoke(page, 'list_tasks')).filter((t) => t.kind === 'clone_repo');
  assert.equal(tasks.filter((t) => t.status === 'failed').length, 0, 'the failed task was dismissed');

  await nextButton.click();
  assert.equal(await page.getByTestId('bootstrap-phase').textContent(), 'Paso 3 de 3');
  await page.getByRole('radio', { name: 'English' }).last().click();
  await page.getByRole('button', { name: 'Done, get started' }).waitFor();
  await shot(page, 'full-step3');
  await page.getByTestId('bootstrap-finish').click();
  await page.getByTestId('sidebar').waitFor();
  const saved = await invoke(page, 'get_app_state');
  assert.equal(saved.locale, 'en');
  assert.equal(saved.root, root);
  assert.deepEqual(saved.repos.slice(0, selected.length).map((r) => r.name), ['core', 'web', 'api-2', 'tools', 'infra']);
  assert.match(stateFile(data), /locale: en/);
  assert.equal((await invoke(page, 'list_tasks')).filter((t) => t.kind === 'clone_repo').length, 0);
  await page.close();
});

test('rows past the first three wait as pending while their clones are queued', async () => {
  await freshHarness('pending');
  await harness.answer('command:get_bootstrap_repos', bootstrapList(work, NAMES, OPTIONAL));
  // every start answers a queued task that never moves on
  await harness.answer('command:start_clone_repo_task', { id: 900, kind: 'clone_repo', status: 'queued', version: 1 });
  const page = await openApp(browser, harness);
  await page.getByTestId('first-run').waitFor();
  await chooseFull(page, join(work, 'pending-root'));
  await page.locator('[data-testid="bootstrap-row"][data-status="cloning"]').nth(2).waitFor();
  const statuses = await page.locator('[data-testid="bootstrap-row"]').evaluateAll((rows) => rows.map((r) => r.dataset.status));
  assert.deepEqual(statuses, ['cloning', 'cloning', 'cloning', 'pending', 'skipped', 'skipped', 'skipped']);
  assert.equal(await page.getByRole('button', { name: 'Siguiente' }).isDisabled(), true);
  await shot(page, 'rows-pending');
  await page.close();
});

test('a team step whose clones all failed goes back to the root, or on without them', async () => {
  await freshHarness('failing');
  // addresses that lead nowhere, as placeholders do
  const names = ['ghost-a', 'ghost-b'];
  await harness.answer('command:get_bootstrap_repos', bootstrapList(work, names));
  const page = await openApp(browser, harness);
  await page.getByTestId('first-run').waitFor();
  const firstRoot = join(work, 'failing-root');
  await chooseFull(page, firstRoot);
  const back = page.getByRole('button', { name: 'Atras' });
  const without = page.getByRole('button', { name: 'Seguir sin los que fallaron' });
  await without.waitFor({ timeout: 30000 });
  assert.deepEqual(await page.locator('[data-testid="bootstrap-row"]').evaluateAll((rows) => rows.map((r) => r.dataset.status)), ['error', 'error']);
  assert.equal(await page.getByRole('button', { name: 'Siguiente' }).isDisabled(), true);
  await shot(page, 'full-clones-failed');
  // Ctrl+N has no screen to open the create-worktree dialog over, now or once the wizard ends
  await page.keyboard.press('Control+n');

  // back: another root, where the failed ones are cloned again
  await back.click();
  const field = page.getByRole('textbox', { name: 'Carpeta raiz del workspace' });
  assert.equal(await field.inputValue(), firstRoot);
  const secondRoot = join(work, 'failing-root-2');
  mkdirSync(secondRoot);
  await field.fill(secondRoot);
  await page.getByRole('button', { name: 'Siguiente' }).click();
  await without.waitFor({ timeout: 30000 });
  assert.deepEqual(await page.getByTestId('bootstrap-dest').allTextContents(), names.map((n) => join(secondRoot, 'repos', n)));
  // the clones of the first root were dismissed; those of the second tried and failed
  const clones = (await invoke(page, 'list_tasks')).filter((t) => t.kind === 'clone_repo');
  assert.deepEqual(clones.map((t) => t.status), ['failed', 'failed']);

  // on without them: nothing of theirs is looked up or registered
  await page.getByRole('radio', { name: 'English' }).first().click();
  await page.getByRole('button', { name: 'Go on without the failed ones' }).click();
  assert.equal(await page.getByTestId('bootstrap-phase').textContent(), 'Step 3 of 3');
  await shot(page, 'full-clones-failed-step3-en');
  await page.getByTestId('bootstrap-finish').click();
  await settled(page);
  const saved = await invoke(page, 'get_app_state');
  assert.equal(saved.root, secondRoot);
  assert.deepEqual(saved.repos.filter((r) => names.includes(r.name)), []);
  assert.equal(await page.getByTestId('create-worktree-wizard').count(), 0);
  await page.close();
});
