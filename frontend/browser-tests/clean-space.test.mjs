// The clean-space dialogs against the real command table, in both languages: a repository with
// build output, an ignored file that is no known build, a locally excluded file and a linked
// worktree.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, commit, git, launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';

let harness;
let browser;
let work;
let tralvex;

const alpha = () => join(work, 'repos', 'alpha');
const linked = () => join(work, 'wt', 'feat');
const tx = () => join(work, 'tx');
const requests = () => join(tx(), 'release-requests');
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

const HELD = ['held-1', 'held-2', 'held-3'];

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
  // folders Tralvex lists as sync targets and that are no worktrees: removing one waits on Tralvex
  mkdirSync(requests(), { recursive: true });
  const auto = HELD.map((name) => ({ path: join(work, 'wt', name), id: name }));
  writeFileSync(join(tx(), 'sync-targets.json'), JSON.stringify({ targets: { by_context: { auto } } }));
  // work in progress that no clean may touch
  writeFileSync(join(linked(), 'readme.md'), 'edited\n');
  writeFileSync(join(linked(), 'new.txt'), 'new\n');
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-clean-'));
  makeFixtures();
  harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local'), XDG_DATA_HOME: join(work, 'xdg-data'), KORVANE_TRALVEX_CONFIG_DIR: tx() } });
  browser = await launchBrowser();
});

after(async () => {
  clearInterval(tralvex);
  await browser?.close();
  await harness?.stop();
  rmSync(work, { recursive: true, force: true });
});

// Both worktrees filled again, an empty trash and the repository without rules, in `locale`.
async function reset(locale) {
  fill(alpha());
  fill(linked());
  rmSync(join(work, 'xdg-data', 'Trash'), { recursive: true, force: true });
  await seedAppState(browser, harness, { root: work, repos: [{ name: 'alpha', path: alpha(), enabled: true }], extra: { locale } });
}

async function openOverview() {
  const page = await openApp(browser, harness);
  await page.getByTestId('overview').waitFor();
  await card(page, 'feat').waitFor();
  return page;
}

const appState = (page) => page.evaluate(() => window.__KORVANE__.core.invoke('get_app_state'));
const invoke = (page, cmd, args = {}) => page.evaluate(([cmd, args]) => window.__KORVANE__.core.invoke(cmd, args), [cmd, args]);
const consoleRows = (dialog) => dialog.getByTestId('task-console').getByTestId('step-row');

const openWorktreeDialog = async (page) => {
  await card(page, 'feat').getByTestId('card-clean').click();
  return page.getByTestId('clean-worktree-dialog');
};
const openRepoDialog = async (page) => {
  await page.locator('[data-testid="sidebar-repo"][data-name="alpha"]').click();
  await page.getByTestId('repo-clean').click();
  return page.getByTestId('clean-repo-dialog');
};

const TEXTS = {
  es: {
    count: (n, total) => `Seleccionado: ${n} de ${total}`,
    ruleDelete: 'regla: borrar',
    localAsk: 'Mover a la Papelera lo excluido localmente?',
    worktreeResult: /^[\d.]+ KB recuperados; 2 en la Papelera \(2\.9 KB\)$/,
    repoCount: /^Seleccionado: 2 de 2 · ~[\d.]+ KB$/,
    removed: /^\d+ archivos y \d+ carpetas eliminados \([\d.]+ KB\)$/m,
    recycled: /^1 entradas movidas a la Papelera \(2\.9 KB\)$/m,
    total: /^Espacio recuperado: [\d.]+ KB \(5\.9 KB en la Papelera\)$/,
    repoResult: /^[\d.]+ KB recuperados; 2 en la Papelera \(5\.9 KB\)$/,
  },
  en: {
    count: (n, total) => `Selected: ${n} of ${total}`,
    ruleDelete: 'rule: delete',
    localAsk: 'Move what is excluded locally to the Trash?',
    worktreeResult: /^[\d.]+ KB recovered; 2 in the Trash \(2\.9 KB\)$/,
    repoCount: /^Selected: 2 of 2 · ~[\d.]+ KB$/,
    removed: /^\d+ files and \d+ folders deleted \([\d.]+ KB\)$/m,
    recycled: /^1 entries moved to the Trash \(2\.9 KB\)$/m,
    total: /^Space recovered: [\d.]+ KB \(5\.9 KB in the Trash\)$/,
    repoResult: /^[\d.]+ KB recovered; 2 in the Trash \(5\.9 KB\)$/,
  },
};

for (const [locale, say] of Object.entries(TEXTS)) {
  test(`the worktree dialog estimates by category, saves a rule, cleans and ends with what it freed; local data asks first and goes to the trash (${locale})`, async () => {
    await reset(locale);
    const page = await openOverview();
    const dialog = await openWorktreeDialog(page);
    await dialog.getByTestId('clean-group-builds').waitFor();
    for (const cat of ['dependencies', 'builds', 'review', 'local']) assert.equal(await dialog.getByTestId(`clean-group-${cat}`).count(), 1, cat);
    assert.match(await dialog.locator('[data-testid="clean-row"][data-path="bin"]').textContent(), /39\.1 KB/);
    assert.equal(await dialog.getByTestId('clean-count').textContent(), say.count(2, 4));
    await shot(page, `worktree-estimate-${locale}`);

    // a rule on the review entry is saved on the repository; untouched, the selection follows it
    const dump = dialog.locator('[data-testid="clean-row"][data-path="dump.sql"]');
    await dump.getByTestId('clean-rule-always_delete').click();
    await dump.getByText(say.ruleDelete).waitFor();
    for (let i = 0; i < 50; i += 1) {
      const repo = (await appState(page)).repos.find((r) => r.name === 'alpha');
      if (repo.clean_rules?.always_delete?.includes('dump.sql')) break;
      await page.waitForTimeout(50);
    }
    const rules = (await appState(page)).repos.find((r) => r.name === 'alpha').clean_rules;
    assert.deepEqual(rules.always_delete, ['dump.sql']);
    assert.equal(await dialog.getByTestId('clean-count').textContent(), say.count(3, 4));

    // the local entry checked by hand asks before it moves
    await dialog.getByLabel('secret.env').check();
    await dialog.getByTestId('clean-confirm').click();
    await dialog.getByText(say.localAsk).waitFor();
    await shot(page, `worktree-local-confirm-${locale}`);
    await dialog.getByTestId('clean-local-move').click();
    await dialog.getByTestId('clean-done').waitFor({ timeout: 60000 });
    assert.match(await dialog.getByTestId('clean-result').textContent(), say.worktreeResult);
    assert.ok((await dialog.getByTestId('task-console').textContent()).includes('limpieza: modo'));
    await shot(page, `worktree-done-${locale}`);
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

  test(`the repository dialog shows a row per worktree and one console row each, then the total (${locale})`, async () => {
    // the rule the worktree dialog saved stays; the linked worktree is full again
    fill(linked());
    const page = await openOverview();
    const dialog = await openRepoDialog(page);
    await dialog.locator('[data-testid="clean-worktree"]').nth(1).waitFor();
    assert.deepEqual(await dialog.locator('[data-testid="clean-worktree"]').evaluateAll((els) => els.map((el) => el.dataset.path)), [alpha(), linked()]);
    assert.match(await dialog.getByTestId('clean-count').textContent(), say.repoCount);
    await shot(page, `repo-estimate-${locale}`);
    await dialog.getByTestId('clean-confirm').click();
    await dialog.getByTestId('clean-done').waitFor({ timeout: 60000 });

    // one row per worktree with its result lines, in estimate order, then the total
    const rows = consoleRows(dialog);
    assert.equal(await rows.count(), 3);
    for (const [i, path] of [alpha(), linked()].entries()) {
      const row = rows.nth(i);
      assert.equal(await row.getAttribute('data-status'), 'ok', path);
      const text = await row.innerText();
      assert.ok(text.includes(path), path);
      assert.match(text, say.removed, path);
      // dump.sql, no build, goes to the trash: by the saved rule in the main clone, as ignored in the other
      assert.match(text, say.recycled, path);
    }
    assert.match(await rows.nth(2).innerText(), say.total);
    assert.match(await dialog.getByTestId('clean-result').textContent(), say.repoResult);
    await shot(page, `repo-done-${locale}`);
    // the main clone loses build output and what the saved rule approves, never local data
    assert.equal(existsSync(join(alpha(), 'bin')), false);
    assert.equal(existsSync(join(alpha(), 'dump.sql')), false);
    assert.equal(existsSync(join(alpha(), 'secret.env')), true);
    assert.equal(existsSync(join(linked(), 'bin')), false);
    assert.equal(existsSync(join(linked(), 'secret.env')), true, 'local data is never cleaned from here');
    await page.close();
  });
}

// Holds the repository with removals that each wait up to 10 s on Tralvex, one after the other.
const holdRepo = (page) =>
  Promise.all(HELD.map((name) => invoke(page, 'start_remove_worktree_task', { repoName: 'alpha', repoPath: alpha(), dest: join(work, 'wt', name), force: true, deleteBranch: null })));

// From now on Tralvex answers every release request at once.
function answerTralvex() {
  tralvex ??= setInterval(() => {
    for (const name of readdirSync(requests())) {
      if (!name.endsWith('.json') || name.endsWith('.done.json')) continue;
      const id = name.slice(0, -'.json'.length);
      if (!existsSync(join(requests(), `${id}.done.json`))) writeFileSync(join(requests(), `${id}.done.json`), JSON.stringify({ version: 1, id, status: 'released' }));
    }
  }, 20);
}

async function tasksEnded(page) {
  for (const deadline = Date.now() + 60_000; Date.now() < deadline; await page.waitForTimeout(100)) {
    const tasks = await invoke(page, 'list_tasks');
    if (tasks.every((t) => !['queued', 'running'].includes(t.status))) return;
  }
  assert.fail('tasks still running');
}

test('while a clean waits in the queue, Escape and a click outside leave the dialog open; "Continuar en segundo plano" closes it', async () => {
  for (const [name, open] of [['worktree', openWorktreeDialog], ['repo', openRepoDialog]]) {
    await reset('es');
    const page = await openOverview();
    const dialog = await open(page);
    await dialog.getByTestId('clean-count').waitFor();
    for (let i = 0; i < 100 && !(await dialog.getByTestId('clean-confirm').isEnabled()); i += 1) await page.waitForTimeout(50);
    await holdRepo(page);
    await dialog.getByTestId('clean-confirm').click();
    await dialog.getByText('En cola: esperando otra operacion sobre este repo').waitFor();
    assert.equal(await dialog.getByTestId('clean-confirm').textContent(), 'En cola');
    await shot(page, `${name}-queued`);
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 400);
    await page.waitForTimeout(200);
    assert.ok(await dialog.isVisible(), name);
    await dialog.getByRole('button', { name: 'Continuar en segundo plano' }).click();
    await dialog.waitFor({ state: 'detached' });
    answerTralvex();
    await tasksEnded(page);
    clearInterval(tralvex);
    tralvex = undefined;
    await page.close();
  }
});
