// The create-worktree wizard end to end against the real command table: a new branch with a
// template alias and a colour, the in-use and case-twin cases, the stale base, the orphan form in
// an empty repository and the closing rules.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, commit, git, launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';

let harness;
let browser;
let work;

const alpha = () => join(work, 'repos', 'alpha');
const created = (alias) => join(work, 'worktrees', 'alpha', alias);
const rev = (rev) => git(alpha(), 'rev-parse', rev).trim();

// origin.git with main, topic, busy and the case twins Feat-X / feat-x; alpha cloned with one
// worktree on busy, a local main one commit ahead of origin, and a worktree Tralvex holds.
function makeFixtures() {
  const seed = join(work, 'seed');
  mkdirSync(seed, { recursive: true });
  git(seed, 'init', '-q', '-b', 'main');
  commit(seed, 'readme.md', 'hola\n', 'first');
  for (const b of ['topic', 'busy', 'Feat-X', 'feat-x', 'lock-b']) git(seed, 'branch', b);
  git(work, 'clone', '-q', '--bare', seed, 'origin.git');
  git(work, 'clone', '-q', join(work, 'origin.git'), join('repos', 'alpha'));
  mkdirSync(join(work, 'wt'), { recursive: true });
  git(alpha(), 'worktree', 'add', '-q', join(work, 'wt', 'wt-busy'), 'busy');
  git(alpha(), 'worktree', 'add', '-q', join(work, 'wt', 'wt-hold'), 'lock-b');
  // Tralvex lists wt-hold as a sync target and never answers
  mkdirSync(join(work, 'tx', 'release-requests'), { recursive: true });
  writeFileSync(join(work, 'tx', 'sync-targets.json'), JSON.stringify({ targets: { by_context: { auto: [{ path: join(work, 'wt', 'wt-hold'), id: 't' }] } } }));
  commit(alpha(), 'local.txt', 'local\n', 'unpushed on main');
  const empty = join(work, 'repos', 'empty');
  mkdirSync(empty, { recursive: true });
  git(empty, 'init', '-q', '-b', 'main');
}

const entry = (name, extra = {}) => ({ name, path: join(work, 'repos', name), enabled: true, ...extra });

const seedState = () =>
  seedAppState(browser, harness, {
    root: work,
    repos: [entry('alpha', { worktree_alias_templates: [{ pattern: 'feat-{}', default_color: 'accent-4' }], base_branch_favorites: ['origin/topic', 'gone'] }), entry('empty')],
  });

const shot = (page, name) => page.screenshot({ path: join(artifactsDir(), `create-worktree-${name}.png`) });
const wizard = (page) => page.getByTestId('create-worktree-wizard');
const pickBranch = async (page, name) => {
  const picker = wizard(page).getByTestId('branch-picker');
  await picker.getByPlaceholder("Type to filter - 'origin/' for remotes").fill(name);
  await picker.getByRole('listitem').filter({ has: page.getByText(name, { exact: true }) }).first().locator('button').click();
};

async function openWizard() {
  const page = await openApp(browser, harness);
  await page.getByTestId('overview').waitFor();
  await page.keyboard.press('Control+n');
  await wizard(page).waitFor();
  return page;
}

// Repository, base, new name, alias: up to the preview.
async function fillNewBranch(page, { base, name, alias, chip, fetchFirst = true }) {
  const w = wizard(page);
  await w.locator('[data-repo="alpha"]').click();
  await w.getByTestId('wizard-next').click();
  await w.getByTestId('branch-picker').getByRole('listitem').first().waitFor({ timeout: 20000 });
  if (chip) await w.locator(`[data-chip="${chip}"]`).click();
  else await pickBranch(page, base);
  await w.getByTestId('wizard-new-name').fill(name);
  if (!fetchFirst) await w.getByTestId('wizard-fetch-first').uncheck();
  await w.getByTestId('wizard-next').click();
  await w.getByTestId('wizard-alias').fill(alias);
  await w.getByTestId('wizard-next').click();
  await w.getByTestId('wizard-preview-step').waitFor();
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-create-'));
  makeFixtures();
  harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local'), KORVANE_TRALVEX_CONFIG_DIR: join(work, 'tx') } });
  browser = await launchBrowser();
  await seedState();
});

after(async () => {
  await browser?.close();
  await harness?.stop();
  rmSync(work, { recursive: true, force: true });
});

test('a new branch from a base with a template alias and a colour, then "Abrir worktree"', async () => {
  const page = await openWizard();
  const w = wizard(page);
  await w.getByTestId('wizard-repo-step').waitFor();
  assert.ok(await w.getByTestId('wizard-next').isDisabled());
  await shot(page, 'step-repo');
  await w.locator('[data-repo="alpha"]').click();
  await w.getByTestId('wizard-next').click();
  await w.getByTestId('branch-picker').getByRole('listitem').first().waitFor({ timeout: 20000 });
  // the chips: HEAD first, then the own favourites; a missing branch is disabled
  assert.deepEqual(await w.getByTestId('wizard-chips').locator('[data-chip]').evaluateAll((els) => els.map((e) => [e.dataset.chip, e.disabled])), [
    ['main', false],
    ['origin/topic', false],
    ['gone', true],
  ]);
  await pickBranch(page, 'origin/topic');
  await w.getByTestId('wizard-new-name').fill('feature-new');
  await shot(page, 'step-branch');
  await w.getByTestId('wizard-next').click();
  await w.locator('[data-template="feat-{}"]').click();
  // The field takes the focus, with "{}" selected, on the next frame.
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'wizard-alias');
  await page.keyboard.type('one');
  assert.equal(await w.getByTestId('wizard-alias').inputValue(), 'feat-one');
  await w.getByTestId('wizard-title').fill('Nueva feature');
  await shot(page, 'step-alias');
  await w.getByTestId('wizard-next').click();
  assert.equal(await w.getByTestId('wizard-branch-preview').textContent(), '+crear feature-new desde origin/topic');
  assert.match(await w.getByTestId('wizard-preview-commands').textContent(), /git worktree add -b feature-new feat-one origin\/topic/);
  assert.equal(await w.getByTestId('wizard-dest').textContent(), created('feat-one') + '/');
  await shot(page, 'step-preview');
  await w.getByTestId('wizard-create').click();
  await w.getByTestId('wizard-created').waitFor({ timeout: 30000 });
  await w.getByText('Live console - completada').waitFor();
  await shot(page, 'console-done');
  assert.match(git(alpha(), 'worktree', 'list'), new RegExp(created('feat-one').replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '.*\\[feature-new\\]'));
  const s = await page.evaluate(() => window.__KORVANE__.core.invoke('get_app_state'));
  assert.equal(s.repos[0].worktree_appearance['feat-one'].title, 'Nueva feature');
  assert.equal(s.repos[0].worktree_appearance['feat-one'].color, 'accent-4');
  assert.equal(s.repos[0].worktree_order[0], 'feat-one');
  await w.getByTestId('wizard-open').click();
  await w.waitFor({ state: 'detached' });
  const detail = page.getByTestId('worktree-detail');
  await detail.getByText('Nueva feature').first().waitFor();
  await detail.getByText(created('feat-one')).first().waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('an in-use branch is disabled, case twins warn, a collision offers its way out, closing asks when edited', async () => {
  const page = await openWizard();
  const w = wizard(page);
  // untouched: Escape closes at once
  await page.keyboard.press('Escape');
  await w.waitFor({ state: 'detached' });
  await page.keyboard.press('Control+n');
  await w.locator('[data-repo="alpha"]').click();
  await w.getByTestId('wizard-next').click();
  await w.getByTestId('branch-picker').getByRole('listitem').first().waitFor({ timeout: 20000 });
  await w.getByRole('radio', { name: 'Rama existente' }).click();
  const picker = w.getByTestId('branch-picker');
  await picker.getByPlaceholder("Type to filter - 'origin/' for remotes").fill('busy');
  const busy = picker.getByRole('listitem').filter({ hasText: 'en uso - worktree wt-busy' }).first();
  await busy.waitFor();
  assert.ok(await busy.locator('button').isDisabled());
  await shot(page, 'in-use');
  await w.getByRole('radio', { name: 'Nueva desde base' }).click();
  await pickBranch(page, 'origin/feat-x');
  await w.getByTestId('wizard-twins').waitFor();
  assert.match(await w.getByTestId('wizard-twins').textContent(), /origin\/Feat-X/);
  await w.getByTestId('wizard-new-name').fill('FEAT-X');
  await w.getByTestId('wizard-collision').waitFor();
  assert.ok(await w.getByTestId('wizard-next').isDisabled());
  await shot(page, 'collision');
  await w.getByRole('button', { name: 'Sufijo _v2' }).click();
  assert.equal(await w.getByTestId('wizard-new-name').inputValue(), 'FEAT-X_v2');
  assert.ok(await w.getByTestId('wizard-next').isEnabled());
  // edited: Escape asks; Escape on the question only closes the question
  await page.keyboard.press('Escape');
  const discard = page.getByTestId('wizard-discard');
  await discard.waitFor();
  await shot(page, 'discard');
  await page.keyboard.press('Escape');
  await discard.waitFor({ state: 'detached' });
  assert.ok(await w.isVisible());
  await page.keyboard.press('Escape');
  await discard.getByRole('button', { name: 'Descartar' }).click();
  await w.waitFor({ state: 'detached' });
  await page.close();
});

test('opened from a repository view and left untouched, Escape closes it without asking', async () => {
  const page = await openApp(browser, harness);
  await page.locator('[data-testid="sidebar-repo"][data-name="alpha"]').click();
  await page.locator('[data-testid="repo-view"][data-repo="alpha"]').waitFor();
  await page.getByRole('button', { name: 'Nuevo worktree' }).click();
  const w = wizard(page);
  // the preselected repository's HEAD has arrived as the base
  await w.getByTestId('branch-picker').getByRole('listitem').first().waitFor({ timeout: 20000 });
  await w.locator('[data-chip="main"]').waitFor();
  await page.waitForFunction(() => document.querySelector('[data-testid="wizard-new-name"]')?.placeholder === 'main_Task_X');
  await page.keyboard.press('Escape');
  await w.waitFor({ state: 'detached' });
  assert.equal(await page.getByTestId('wizard-discard').count(), 0);
  await page.close();
});

test('an alias whose folder exists is refused on the alias step, as it is typed', async () => {
  mkdirSync(created('taken'), { recursive: true });
  const page = await openWizard();
  const w = wizard(page);
  await w.locator('[data-repo="alpha"]').click();
  await w.getByTestId('wizard-next').click();
  await w.getByTestId('branch-picker').getByRole('listitem').first().waitFor({ timeout: 20000 });
  await pickBranch(page, 'origin/topic');
  await w.getByTestId('wizard-new-name').fill('for-taken');
  await w.getByTestId('wizard-next').click();
  await w.getByTestId('wizard-alias').fill('taken');
  const taken = w.getByTestId('wizard-dest-taken');
  await taken.waitFor();
  assert.equal(await taken.textContent(), `Ya existe ${created('taken')}. Borra la carpeta destino o usa otro alias.`);
  assert.ok(await w.getByTestId('wizard-next').isDisabled());
  assert.ok(await w.getByTestId('wizard-steps').getByRole('button').nth(3).isDisabled());
  await shot(page, 'alias-taken');
  await page.keyboard.type('-2');
  await taken.waitFor({ state: 'detached' });
  await page.waitForFunction(() => !document.querySelector('[data-testid="wizard-next"]').disabled);
  await page.close();
});

test('a diverged base asks how to go on, and each answer is honoured', async () => {
  const localMain = rev('main');
  const originMain = rev('origin/main');
  assert.notEqual(localMain, originMain);
  for (const [name, answer, want] of [
    ['from-local', 'keep_local', localMain],
    ['from-origin', 'reset_to_remote', originMain],
  ]) {
    const page = await openWizard();
    await fillNewBranch(page, { chip: 'main', name, alias: `wt-${name}` });
    await wizard(page).getByTestId('wizard-create').click();
    const stale = page.getByTestId('stale-base-dialog');
    await stale.waitFor({ timeout: 20000 });
    assert.match(await stale.textContent(), /La base main que elegiste tiene commits locales sin pushear \(ahead 1\)/);
    if (answer === 'keep_local') await shot(page, 'stale-base');
    await stale.getByTestId(`stale-${answer}`).click();
    await wizard(page).getByTestId('wizard-created').waitFor({ timeout: 30000 });
    assert.equal(rev(name), want);
    await page.close();
  }
});

test('the orphan form in an empty repository reaches git, and the main folder keeps its unborn branch', async () => {
  // this git has no --orphan: it fails with its own message, after every check of the program passed;
  // the unborn branch the main folder waits on stays its own, as git keeps one worktree per branch
  for (const name of ['trunk', 'main']) {
    const page = await openWizard();
    const w = wizard(page);
    await w.locator('[data-repo="empty"]').click();
    await w.getByTestId('wizard-next').click();
    await w.getByTestId('wizard-empty-repo').waitFor({ timeout: 20000 });
    await w.getByTestId('wizard-new-name').fill(name);
    assert.equal(await w.getByTestId('wizard-collision').count(), 0, name);
    await w.getByTestId('wizard-next').click();
    await w.getByTestId('wizard-alias').fill(`wt-orphan-${name}`);
    await w.getByTestId('wizard-next').click();
    assert.match(await w.getByTestId('wizard-preview-commands').textContent(), new RegExp(`git worktree add --orphan -b ${name} wt-orphan-${name}`));
    await w.getByTestId('wizard-create').click();
    await w.getByTestId('wizard-fatal').waitFor({ timeout: 30000 });
    assert.match(await w.getByTestId('wizard-fatal').textContent(), name === 'main' ? /La rama 'main' ya existe/ : /orphan/, name);
    if (name === 'trunk') await shot(page, 'orphan-failed');
    await page.close();
  }
});

test('closing is refused while the task waits for the repository', async () => {
  const page = await openWizard();
  await fillNewBranch(page, { base: 'origin/topic', name: 'queued-b', alias: 'wt-queued', fetchFirst: false });
  // a removal holds the repository while it waits for a Tralvex that never answers
  await page.evaluate(
    ({ repoPath, dest }) => window.__KORVANE__.core.invoke('start_remove_worktree_task', { repoName: 'alpha', repoPath, dest, force: true, deleteBranch: null }),
    { repoPath: alpha(), dest: join(work, 'wt', 'wt-hold') },
  );
  const w = wizard(page);
  await w.getByTestId('wizard-create').click();
  await w.getByText('Live console - no se puede cerrar mientras corre').waitFor({ timeout: 20000 });
  await w.getByText('En cola: esperando otra operacion sobre este repo').waitFor();
  await shot(page, 'console-queued');
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 400);
  assert.ok(await w.isVisible());
  assert.equal(await w.getByRole('button', { name: 'Cerrar' }).count(), 0);
  await w.getByRole('button', { name: 'Continuar en segundo plano' }).click();
  await w.waitFor({ state: 'detached' });
  await page.close();
});
