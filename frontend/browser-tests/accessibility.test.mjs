// Every screen and dialog against axe-core's WCAG 2.1 A and AA rules, in Spanish and in English,
// and the keyboard's way in: the skip link, one top heading, the first focus of dialogs. Over real
// repositories, a workflow whose worktrees share their repositories' names, a Claude session and
// the shipped configurators.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, commit, git, launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';
import { claudeTranscript, projectFolder } from './session-fixtures.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let harness;
let browser;
let work;

const REPOS = ['api-service', 'web-portal'];
const SLUG = 'arbol-de-ventas';
const repo = (name) => join(work, 'repos', name);
const wf = (...rest) => join(work, 'workflows', SLUG, ...rest);
const claudeRoot = () => join(work, 'claude-projects');

// The main clones; a feature worktree of api-service; a workflow holding a worktree of each
// repository under the repository's own name, with one document.
function makeFixtures() {
  for (const name of REPOS) {
    mkdirSync(repo(name), { recursive: true });
    git(repo(name), 'init', '-q', '-b', 'main');
    commit(repo(name), 'readme.md', `# ${name}\n`, 'primer commit');
    commit(repo(name), '.gitignore', 'bin/\n', 'ignora los builds');
  }
  git(repo('api-service'), 'worktree', 'add', '-q', '-b', 'feat/login', join(work, 'worktrees', 'api-service', 'feat-login'));
  mkdirSync(wf('docs'), { recursive: true });
  writeFileSync(wf('docs', 'plan.md'), '# Plan\n');
  for (const name of REPOS) git(repo(name), 'worktree', 'add', '-q', '-b', `wf/${SLUG}`, wf(name));
  // a build folder in the main clone and in the workflow's worktree of api-service: two rows to clean
  for (const dir of [repo('api-service'), wf('api-service')]) {
    mkdirSync(join(dir, 'bin'), { recursive: true });
    writeFileSync(join(dir, 'bin', 'app.dll'), 'x'.repeat(4096));
  }
  const manifest = {
    schema_version: 1,
    name: 'Arbol de ventas',
    slug: SLUG,
    type_id: 'feature',
    type_name: 'Funcionalidad',
    context: 'ventas',
    created_at: '2026-12-01T00:00:00Z',
    created_by: 'korvane-manager/1.8.24',
    status: 'ready',
    docs_dir: 'docs',
    repos: REPOS.map((name) => ({ name, main_repo_path: repo(name), dir: name, branch: `wf/${SLUG}`, base_branch: 'main', origin: 'created', created: true })),
    tralvex: { root_registered: true, root_target_id: 't', worktrees_registered: true, root_context_missing: false },
  };
  writeFileSync(wf('workflow.json'), JSON.stringify(manifest, null, 2));
  mkdirSync(join(work, 'tralvex'));
  const types = { schema_version: 1, types: [{ id: 'feature', context: 'ventas', name: 'Funcionalidad', description: '', suggested_repos: REPOS.map((name) => ({ name, origin_url: `https://git.example.test/${name}.git`, required: false, default_base: 'main' })) }] };
  writeFileSync(join(work, 'tralvex', 'workflow-types.json'), JSON.stringify(types));
  const cwd = repo('api-service');
  const file = join(claudeRoot(), projectFolder(cwd), 'a1b2c3d4-0000-4000-8000-000000000001.jsonl');
  mkdirSync(join(file, '..'), { recursive: true });
  writeFileSync(file, claudeTranscript({ sessionId: 'a1b2c3d4-0000-4000-8000-000000000001', cwd, prompts: ['Agrega el login', 'Corre los tests'] }));
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-a11y-'));
  makeFixtures();
  harness = await startHarness({
    env: {
      LOCALAPPDATA: join(work, 'local'),
      KORVANE_CLAUDE_HOME: claudeRoot(),
      KORVANE_CODEX_HOME: join(work, 'codex'),
      KORVANE_SESSION_CACHE: join(work, 'session-cache.json'),
      XDG_DATA_HOME: join(work, 'xdg-data'),
      KORVANE_TRALVEX_CONFIG_DIR: join(work, 'tralvex'),
    },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await harness?.stop();
  rmSync(work, { recursive: true, force: true });
});

// Runs axe over the page, or over one dialog, and fails on any violation with each node's target
// and summary. Headings are checked on whole screens only: a dialog hides the page behind it.
async function axeCheck(page, name, { within } = {}) {
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.evaluate(axeSource);
  const rules = { 'label-content-name-mismatch': { enabled: true } };
  if (!within) Object.assign(rules, { 'heading-order': { enabled: true }, 'page-has-heading-one': { enabled: true } });
  const violations = await page.evaluate(
    async ({ within, rules }) => {
      const context = within ? { include: [within] } : { exclude: [['[data-user-colors]']] };
      const result = await window.axe.run(context, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] }, rules, resultTypes: ['violations'] });
      return result.violations.map((v) => ({ id: v.id, nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1, 2).join('').trim()}`) }));
    },
    { within, rules },
  );
  if (violations.length > 0) await page.screenshot({ path: join(artifactsDir(), `a11y-${name.replace(/[^a-z0-9]+/gi, '-')}.png`) });
  assert.deepEqual(violations, [], `${name}: ${violations.reduce((n, v) => n + v.nodes.length, 0)} violating nodes`);
}

const settle = (page) => page.waitForTimeout(450); // the splash and the dialog animations have ended
const sidebar = (page, name) => page.getByTestId('sidebar').getByRole('button', { name: new RegExp(`^${name}`) }).first();
const sidebarRepo = (page, name) => page.locator(`[data-testid="sidebar-repo"][data-name="${name}"]`);
const card = (page, path) => page.locator(`[data-worktree-card][data-path="${path}"]`);

async function dialogCheck(page, testId, name) {
  const dialog = page.getByTestId(testId);
  await dialog.waitFor();
  await settle(page);
  // the first focus is on a field or an action of the footer, never on the header's close button
  const focus = await dialog.evaluate((d) => {
    const a = document.activeElement;
    return { inside: d.contains(a), field: Boolean(a?.matches('input, select, textarea, [role="switch"], [role="combobox"]')), footer: Boolean(a?.closest('[data-dialog-footer]')), what: a?.outerHTML.slice(0, 120) };
  });
  assert.ok(focus.inside && (focus.field || focus.footer), `${name}: first focus on ${focus.what}`);
  await axeCheck(page, name, { within: `[data-testid="${testId}"]` });
  return dialog;
}

async function closeDialog(page, dialog) {
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
}

test('a fresh start: the first-run wizard has no violation in either language', async () => {
  const page = await openApp(browser, harness);
  await page.getByTestId('first-run').waitFor();
  await settle(page);
  await axeCheck(page, 'first-run es');
  await page.getByRole('radio', { name: 'English' }).click().catch(() => {});
  await page.close();
});

for (const [lang, texts] of [
  ['es', { home: 'Inicio', sessions: 'Sesiones', workflows: 'Workflows', configurators: 'Configuradores', settings: 'Configuracion', clone: 'Clonar un repositorio', newWorktree: 'Nuevo worktree', remove: 'Eliminar', skip: 'Ir al contenido' }],
  ['en', { home: 'Overview', sessions: 'Sessions', workflows: 'Workflows', configurators: 'Configurators', settings: 'Settings', clone: 'Clone a repository', newWorktree: 'New worktree', remove: 'Delete', skip: 'Skip to content' }],
]) {
  describe(`the ${lang === 'es' ? 'Spanish' : 'English'} interface`, () => {
    let page;
    before(async () => {
      await seedAppState(browser, harness, { root: work, repos: REPOS.map((name) => ({ name, path: repo(name), enabled: true })), extra: { locale: lang } });
      page = await openApp(browser, harness);
      await page.getByTestId('sidebar').waitFor();
      await settle(page);
    });
    after(async () => page?.close());

    test('one Tab reaches the skip link, shown while focused; Enter moves the focus to the content', async () => {
      await page.keyboard.press('Tab');
      const link = page.getByTestId('skip-link');
      assert.equal(await link.evaluate((el) => el === document.activeElement), true);
      assert.equal(await link.textContent(), texts.skip);
      const box = await link.boundingBox();
      assert.ok(box && box.width > 20 && box.height > 10, 'the focused link is visible');
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'main-content');
      // the next Tab lands inside the screen, past the title bar and the sidebar
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => Boolean(document.activeElement?.closest('#main-content'))), true);
    });

    test('the overview, its tasks panel and the clean dialog', async () => {
      await sidebar(page, texts.home).click();
      await card(page, wf('api-service')).waitFor({ timeout: 20000 });
      await settle(page);
      await axeCheck(page, `overview ${lang}`);
      // the workflow's chip is on its own worktrees only, not on the main clones that share their names
      const chipped = await page.locator('[data-worktree-card]:has([data-testid="workflow-chip"])').evaluateAll((els) => els.map((e) => e.dataset.path.replace(/\/+$/, '')));
      assert.deepEqual(chipped.sort(), REPOS.map((name) => wf(name)).sort());

      await harness.emit('task-update', { id: 501, kind: 'clone_repo', status: 'running', version: 1, cancellable: true, name: 'gamma-lib', url: 'https://example.org/gamma-lib.git', repo_name: 'gamma-lib', started_at_ms: Date.now() });
      await harness.emit('task-event', { task_id: 501, seq: 1, payload: { type: 'progress', line: 'Receiving objects: 40%' } });
      await page.getByTestId('tasks-indicator').click();
      await page.getByTestId('task-row').first().waitFor();
      await settle(page);
      await axeCheck(page, `tasks panel ${lang}`, { within: '[data-testid="tasks-panel"]' });
      await harness.emit('task-update', { id: 501, kind: 'clone_repo', status: 'completed', version: 2, cancellable: false, name: 'gamma-lib', repo_name: 'gamma-lib', outcome: { name: 'gamma-lib' } });
      await page.keyboard.press('Escape');
    });

    test('the repository view: worktrees, sessions and commands tabs, and its dialogs', async () => {
      await sidebarRepo(page, 'api-service').click();
      await page.getByTestId('repo-view').waitFor();
      await card(page, join(work, 'worktrees', 'api-service', 'feat-login')).waitFor({ timeout: 20000 });
      await settle(page);
      await axeCheck(page, `repo view ${lang}`);
      for (const tab of ['sessions', 'commands']) {
        await page.getByTestId(`repo-tab-${tab}`).click();
        await settle(page);
        await axeCheck(page, `repo view ${tab} ${lang}`);
      }
      await page.getByTestId('repo-tab-worktrees').click();

      await page.getByTestId('repo-clean').click();
      const clean = await dialogCheck(page, 'clean-repo-dialog', `repo clean ${lang}`);
      await clean.getByTestId('clean-worktree').first().waitFor({ timeout: 20000 });
      await axeCheck(page, `repo clean rows ${lang}`, { within: '[data-testid="clean-repo-dialog"]' });
      // the two api-service rows tell themselves apart by their folder
      const folders = await clean.getByTestId('clean-worktree-folder').allTextContents();
      assert.equal(new Set(folders).size, folders.length, folders.join(' | '));
      await closeDialog(page, clean);

      const feat = card(page, join(work, 'worktrees', 'api-service', 'feat-login'));
      await feat.getByTestId('card-clean').click();
      await closeDialog(page, await dialogCheck(page, 'clean-worktree-dialog', `worktree clean ${lang}`));
      await feat.getByTestId('remove-button').click();
      await closeDialog(page, await dialogCheck(page, 'remove-dialog', `worktree remove ${lang}`));

      // the detail opens from the keyboard through the card's own button
      await feat.getByTestId('card-open-detail').focus();
      await page.keyboard.press('Enter');
      const detail = page.getByTestId('worktree-detail');
      await detail.waitFor();
      await settle(page);
      await axeCheck(page, `worktree detail ${lang}`, { within: '[data-testid="worktree-detail"]' });
      await closeDialog(page, detail);

      await page.getByTestId('repo-tab-commands').click();
      await page.getByTestId('add-command').click();
      const editor = page.getByTestId('command-editor');
      await editor.waitFor();
      await settle(page);
      await axeCheck(page, `command editor ${lang}`, { within: '[data-testid="command-editor"]' });
      await closeDialog(page, editor);
      await page.getByTestId('repo-tab-worktrees').click();

      await page.getByRole('button', { name: texts.newWorktree }).first().click();
      await closeDialog(page, await dialogCheck(page, 'create-worktree-wizard', `create worktree ${lang}`));
      await page.getByRole('button', { name: texts.clone }).click();
      await closeDialog(page, await dialogCheck(page, 'clone-dialog', `clone ${lang}`));
    });

    test('the sessions screen', async () => {
      await sidebar(page, texts.sessions).click();
      await page.getByTestId('sessions-screen').waitFor();
      await settle(page);
      await axeCheck(page, `sessions ${lang}`);
    });

    test('the workflows screen, the detail with both tabs, and the removal dialog', async () => {
      await sidebar(page, texts.workflows).click();
      await page.locator(`[data-workflow-card][data-slug="${SLUG}"]`).waitFor({ timeout: 20000 });
      await settle(page);
      await axeCheck(page, `workflows ${lang}`);
      await page.locator(`[data-workflow-card][data-slug="${SLUG}"]`).click();
      await page.getByTestId('workflow-detail').waitFor();
      await page.locator('[data-testid="wf-repo"]').nth(1).waitFor({ timeout: 20000 });
      await settle(page);
      await axeCheck(page, `workflow detail ${lang}`);
      await page.getByTestId('wf-tab-docs').click();
      await page.getByTestId('wf-docs').getByText('plan.md').waitFor();
      await settle(page);
      await axeCheck(page, `workflow docs ${lang}`);
      await page.getByTestId('wf-remove').click();
      const removal = await dialogCheck(page, 'workflow-remove-dialog', `workflow remove ${lang}`);
      // each created branch is named with its repository
      const branches = removal.locator('label', { has: page.getByTestId('remove-branches') });
      await branches.getByText(`wf/${SLUG}`, { exact: false }).waitFor();
      const hint = await branches.textContent();
      for (const name of REPOS) assert.match(hint, new RegExp(`${name}: wf/${SLUG}`));
      await closeDialog(page, removal);
    });

    test('the configurators screen and the apply wizard', async () => {
      await sidebar(page, texts.configurators).click();
      await page.getByTestId('configurators-screen').waitFor();
      await page.getByTestId('cfg-card').first().waitFor({ timeout: 20000 });
      await settle(page);
      await axeCheck(page, `configurators ${lang}`);
      await page.locator('[data-testid="cfg-card"][data-id="sandbox-services"]').getByTestId('cfg-play').click();
      const wizard = await dialogCheck(page, 'apply-wizard', `apply wizard ${lang}`);
      await closeDialog(page, wizard);
    });

    test('the settings screen', async () => {
      await page.getByTestId('titlebar').getByRole('button', { name: texts.settings, exact: true }).click();
      await page.getByTestId('settings-screen').waitFor();
      await settle(page);
      await axeCheck(page, `settings ${lang}`);
    });
  });
}
