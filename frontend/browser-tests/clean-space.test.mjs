// The clean-space dialogs against the real command table: a repository with build output, an
// ignored file that is no known build, a locally excluded file and a linked worktree.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, commit, git, launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';

let harness;
let browser;
let work;

const alpha = () => join(work, 'repos', 'alpha');
const linked = () => join(work, 'wt', 'feat');
const trashFiles = () => join(work, 'xdg-data', 'Trash', 'files');
const trashed = () => (existsSync(trashFiles()) ? readdirSync(trashFiles()) : []);
const shot = (page, name) => page.screenshot({ path: join(artifactsDir(), `clean-space-${name}.png`) });
const card = (page, alias) => page.locator(`[data-worktree-card][data-alias="${alias}"]`);

// Build output, dependencies, a dump the project ignores and a file only a local rule hides.
function fill(dir) {
  mkdirSync(join(dir, 'bin'), { recursive: true });
  writeFileSync(join(dir, 'bin', 'app.exe'), 'x'.repeat(40_000));
  mkdirSync(join(dir, 'node_modules', 'left-pad'), { recursive: true });
  writeFileSync(join(dir, 'node_modules', 'left-pad', 'index.js'), 'y'.repeat(8_000));
  writeFileSync(join(dir, 'dump.sql'), 'z'.repeat(3_000));
  writeFileSync(join(dir, 'secret.env'), 'TOKEN=1\n');
}

function makeFixtures() {
  const seed = join(work, 'seed');
  mkdirSync(seed, { recursive: true });
  git(seed, 'init', '-q', '-b', 'main');
  commit(seed, '.gitignore', 'bin/\nnode_modules/\ndump.sql\n', 'ignore builds');
  commit(seed, 'readme.md', 'hola\n', 'readme');
  git(work, 'clone', '-q', seed, join('repos', 'alpha'));
  mkdirSync(join(work, 'wt'), { recursive: true });
  git(alpha(), 'worktree', 'add', '-q', '-b', 'feat', linked(), 'origin/main');
  writeFileSync(join(alpha(), '.git', 'info', 'exclude'), 'secret.env\n');
  fill(alpha());
  fill(linked());
  // work in progress that no clean may touch
  writeFileSync(join(linked(), 'readme.md'), 'edited\n');
  writeFileSync(join(linked(), 'new.txt'), 'new\n');
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-clean-'));
  makeFixtures();
  harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local'), XDG_DATA_HOME: join(work, 'xdg-data') } });
  browser = await launchBrowser();
  await seedAppState(browser, harness, { root: work, repos: [{ name: 'alpha', path: alpha(), enabled: true }] });
});

after(async () => {
  await browser?.close();
  await harness?.stop();
  rmSync(work, { recursive: true, force: true });
});

async function openOverview(locale = 'es') {
  const page = await openApp(browser, harness);
  await page.waitForFunction(() => Boolean(window.__KORVANE__));
  if (locale !== 'es') {
    await page.evaluate(async (locale) => {
      const k = window.__KORVANE__.core;
      const s = await k.invoke('get_app_state');
      await k.invoke('save_app_state', { newState: { ...s, locale } });
    }, locale);
    await page.reload();
  }
  await page.getByTestId('overview').waitFor();
  await card(page, 'feat').waitFor();
  return page;
}

const appState = (page) => page.evaluate(() => window.__KORVANE__.core.invoke('get_app_state'));

test('the worktree dialog estimates by category, saves a rule, cleans and ends with what it freed; local data asks first and goes to the trash', async () => {
  const page = await openOverview();
  await card(page, 'feat').getByTestId('card-clean').click();
  const dialog = page.getByTestId('clean-worktree-dialog');
  await dialog.getByTestId('clean-group-builds').waitFor();
  for (const cat of ['dependencies', 'builds', 'review', 'local']) assert.equal(await dialog.getByTestId(`clean-group-${cat}`).count(), 1, cat);
  assert.match(await dialog.locator('[data-testid="clean-row"][data-path="bin"]').textContent(), /39\.1 KB/);
  assert.equal(await dialog.getByTestId('clean-count').textContent(), 'Seleccionado: 2 de 4');
  await shot(page, 'worktree-estimate');

  // a rule on the review entry is saved on the repository; untouched, the selection follows it
  await dialog.locator('[data-testid="clean-row"][data-path="dump.sql"]').getByTestId('clean-rule-always_delete').click();
  await dialog.locator('[data-testid="clean-row"][data-path="dump.sql"]').getByText('regla: borrar').waitFor();
  for (let i = 0; i < 50; i += 1) {
    const repo = (await appState(page)).repos.find((r) => r.name === 'alpha');
    if (repo.clean_rules?.always_delete?.includes('dump.sql')) break;
    await page.waitForTimeout(50);
  }
  const rules = (await appState(page)).repos.find((r) => r.name === 'alpha').clean_rules;
  assert.deepEqual(rules.always_delete, ['dump.sql']);
  assert.equal(await dialog.getByTestId('clean-count').textContent(), 'Seleccionado: 3 de 4');

  // the local entry checked by hand asks before it moves
  await dialog.getByLabel('secret.env').check();
  await dialog.getByTestId('clean-confirm').click();
  await dialog.getByText('Mover a la Papelera lo excluido localmente?').waitFor();
  await shot(page, 'worktree-local-confirm');
  await dialog.getByTestId('clean-local-move').click();
  await dialog.getByTestId('clean-done').waitFor({ timeout: 60000 });
  assert.match(await dialog.getByTestId('clean-result').textContent(), /^[\d.]+ KB recuperados; 2 en la Papelera \(2\.9 KB\)$/);
  assert.ok((await dialog.getByTestId('task-console').textContent()).includes('limpieza: modo'));
  await shot(page, 'worktree-done');
  await dialog.getByTestId('clean-done').click();
  await dialog.waitFor({ state: 'detached' });

  assert.equal(existsSync(join(linked(), 'bin')), false);
  assert.equal(existsSync(join(linked(), 'node_modules')), false);
  assert.equal(existsSync(join(linked(), 'secret.env')), false);
  assert.equal(existsSync(join(linked(), 'dump.sql')), false);
  assert.deepEqual(trashed().sort(), ['dump.sql', 'secret.env']);
  assert.equal(existsSync(join(linked(), 'new.txt')), true);
  assert.deepEqual(git(linked(), 'status', '--porcelain').split('\n').filter(Boolean).sort(), [' M readme.md', '?? new.txt']);
  await page.close();
});

test('the repository dialog shows a row per worktree and one console row each, then the total, in English', async () => {
  fill(linked());
  const page = await openOverview('en');
  await page.locator('[data-testid="sidebar-repo"][aria-label="alpha"]').click();
  await page.getByTestId('repo-clean').click();
  const dialog = page.getByTestId('clean-repo-dialog');
  await dialog.locator('[data-testid="clean-worktree"]').nth(1).waitFor();
  assert.equal(await dialog.locator('[data-testid="clean-worktree"]').count(), 2);
  assert.match(await dialog.getByTestId('clean-count').textContent(), /^Selected: 2 of 2 · ~/);
  await shot(page, 'repo-estimate');
  await dialog.getByTestId('clean-confirm').click();
  await dialog.getByTestId('clean-done').waitFor({ timeout: 60000 });
  const console = await dialog.getByTestId('task-console').textContent();
  assert.match(console, /Space recovered: /);
  assert.match(console, /archivos y \d+ carpetas eliminados|files and \d+ folders deleted/);
  assert.match(await dialog.getByTestId('clean-result').textContent(), / recovered/);
  await shot(page, 'repo-done');
  // the main clone loses build output and what the saved rule approves, never local data
  assert.equal(existsSync(join(alpha(), 'bin')), false);
  assert.equal(existsSync(join(alpha(), 'dump.sql')), false);
  assert.equal(existsSync(join(alpha(), 'secret.env')), true);
  assert.equal(existsSync(join(linked(), 'bin')), false);
  assert.equal(existsSync(join(linked(), 'secret.env')), true, 'local data is never cleaned from here');
  await page.close();
});
