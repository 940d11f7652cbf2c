// Every screen and dialog against axe-core's WCAG 2.1 A and AA rules, in Spanish and in English,
// and the keyboard's way in: the skip link, one top heading, the first focus of dialogs. Over real
// repositories, a workflow whose worktrees share their repositories' names, a Claude session, the
// shipped and test-only configurators with recording stubs for their programs, TortoiseGit's
// stand-ins, a configuration pack and a scripted update.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, commit, git, launchBrowser, openApp, repoMenu, seedAppState, startHarness } from './support.mjs';
import { claudeTranscript, projectFolder } from './session-fixtures.mjs';
import { configuratorCommandsBuilt, writeStubs, writeTestConfigurators } from './configurators-fixtures.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let harness;
let browser;
let work;

const REPOS = ['api-service', 'web-portal'];
const SLUG = 'arbol-de-ventas';
const HALF = 'a-medias';
const repo = (name) => join(work, 'repos', name);
const wf = (...rest) => join(work, 'workflows', SLUG, ...rest);
const claudeRoot = () => join(work, 'claude-projects');
const feat = () => join(work, 'worktrees', 'api-service', 'feat-login');
const sessionFile = () => join(claudeRoot(), projectFolder(repo('api-service')), 'a1b2c3d4-0000-4000-8000-000000000001.jsonl');
const tgProc = () => join(work, 'tg', 'bin', 'TortoiseGitProc');
const ORIGIN = 'https://git.example.test/';
const PACK = `schema_version: 2
pack: {id: team, name: Team tools, version: 1}
repos:
  - name: api-service
    origin_url: ${ORIGIN}api-service.git
    commands: [{id: api/build, name: Build, command: make build}]
`;

// The main clones with their origins (bare repositories here, reached through git's rewrite of the
// https address), api-service's main one commit ahead of its origin; a feature worktree of
// api-service tracking origin/main with an edited file; a workflow holding a worktree of each
// repository under the repository's own name, with a document and an image; TortoiseGit's
// stand-ins and a configuration pack.
function makeFixtures() {
  writeFileSync(join(work, 'gitconfig'), `[url "file://${join(work, 'origins')}/"]\n\tinsteadOf = ${ORIGIN}\n[user]\n\tname = Ana\n\temail = ana@example.org\n`);
  for (const name of REPOS) {
    mkdirSync(repo(name), { recursive: true });
    git(repo(name), 'init', '-q', '-b', 'main');
    commit(repo(name), 'readme.md', `# ${name}\n`, 'primer commit');
    commit(repo(name), '.gitignore', 'bin/\n', 'ignora los builds');
    git(work, 'clone', '-q', '--bare', repo(name), join('origins', `${name}.git`));
    git(repo(name), 'remote', 'add', 'origin', `${ORIGIN}${name}.git`);
    git(repo(name), '-c', `url.file://${join(work, 'origins')}/.insteadOf=${ORIGIN}`, 'fetch', '-q', 'origin');
  }
  git(repo('api-service'), 'worktree', 'add', '-q', '--track', '-b', 'feat/login', feat(), 'origin/main');
  writeFileSync(join(feat(), 'notes.txt'), 'login\n');
  for (const name of ['app.sln', 'tools.sln']) writeFileSync(join(feat(), name), '');
  mkdirSync(wf('docs'), { recursive: true });
  writeFileSync(wf('docs', 'plan.md'), '# Plan\n');
  writeFileSync(wf('docs', 'shot.png'), Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64'));
  for (const name of REPOS) git(repo(name), 'worktree', 'add', '-q', '-b', `wf/${SLUG}`, wf(name));
  // a new branch from api-service's main asks about its unpushed commit
  commit(repo('api-service'), 'local.txt', 'local\n', 'sin pushear');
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
  // a second workflow whose creation stopped before its worktree
  const half = join(work, 'workflows', HALF);
  mkdirSync(join(half, 'docs'), { recursive: true });
  const halfRepo = { name: 'web-portal', main_repo_path: repo('web-portal'), dir: 'web-portal', branch: `wf/${HALF}`, base_branch: 'main', origin: 'created', created: false };
  writeFileSync(join(half, 'workflow.json'), JSON.stringify({ ...manifest, name: 'A medias', slug: HALF, status: 'creating', repos: [halfRepo] }, null, 2));
  mkdirSync(join(work, 'tralvex'));
  const types = { schema_version: 1, types: [{ id: 'feature', context: 'ventas', name: 'Funcionalidad', description: '', suggested_repos: REPOS.map((name) => ({ name, origin_url: `${ORIGIN}${name}.git`, required: false, default_base: 'main' })) }] };
  writeFileSync(join(work, 'tralvex', 'workflow-types.json'), JSON.stringify(types));
  const cwd = repo('api-service');
  const file = sessionFile();
  mkdirSync(join(file, '..'), { recursive: true });
  writeFileSync(file, claudeTranscript({ sessionId: 'a1b2c3d4-0000-4000-8000-000000000001', cwd, prompts: ['Agrega el login', 'Corre los tests'] }));
  // TortoiseGit at the configured path with its version and viewers, on a recent enough system
  mkdirSync(join(work, 'tg', 'bin'), { recursive: true });
  mkdirSync(join(work, 'win', 'System32'), { recursive: true });
  mkdirSync(join(work, 'reg'), { recursive: true });
  for (const f of ['TortoiseGitProc', 'TortoiseGitMerge.exe', 'TortoiseGitUDiff.exe']) {
    writeFileSync(join(work, 'tg', 'bin', f), '#!/bin/sh\nexit 0\n');
    chmodSync(join(work, 'tg', 'bin', f), 0o755);
  }
  writeFileSync(`${tgProc()}.version`, 'ProductVersion=2.15.0.0\n');
  writeFileSync(join(work, 'win', 'System32', 'uiribbon.dll.version'), 'FileVersion=10.0.19041.0\n');
  const personalize = 'Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize';
  writeFileSync(join(work, 'reg', 'registry.json'), JSON.stringify({ HKEY_CURRENT_USER: { [personalize]: { AppsUseLightTheme: { type: 4, data: '00000000' } } } }));
  mkdirSync(join(work, 'local', 'KorvaneManager', 'config-packs'), { recursive: true });
  writeFileSync(join(work, 'local', 'KorvaneManager', 'config-packs', 'team.yaml'), PACK);
  writeFileSync(join(work, 'pack-import.yaml'), PACK.replace('Team tools, version: 1', 'Team tools, version: 2'));
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-a11y-'));
  makeFixtures();
  const bin = join(work, 'bin');
  writeStubs(bin, join(work, 'calls'));
  harness = await startHarness({
    env: {
      PATH: `${bin}:${process.env.PATH}`,
      KORVANE_TERMINAL: join(bin, 'term'),
      KORVANE_ELEVATE: join(bin, 'elevate'),
      LOCALAPPDATA: join(work, 'local'),
      KORVANE_CLAUDE_HOME: claudeRoot(),
      KORVANE_CODEX_HOME: join(work, 'codex'),
      KORVANE_SESSION_CACHE: join(work, 'session-cache.json'),
      XDG_DATA_HOME: join(work, 'xdg-data'),
      KORVANE_TRALVEX_CONFIG_DIR: join(work, 'tralvex'),
      GIT_CONFIG_GLOBAL: join(work, 'gitconfig'),
      KORVANE_REGISTRY_DIR: join(work, 'reg'),
      SystemRoot: join(work, 'win'),
    },
  });
  browser = await launchBrowser();
  // the shipped configurators are extracted once the list answers; the test-only ones go beside them
  const page = await openApp(browser, harness);
  assert.ok(await configuratorCommandsBuilt(page));
  await page.close();
  writeTestConfigurators(join(work, 'local', 'KorvaneManager', 'configurators'), work);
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
  const run = () =>
    page.evaluate(
      async ({ within, rules }) => {
        const context = { include: [within ?? 'html'], exclude: [['[data-user-colors]']] };
        const result = await window.axe.run(context, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] }, rules, resultTypes: ['violations'] });
        return result.violations.map((v) => ({ id: v.id, nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1, 2).join('').trim()}`) }));
      },
      { within, rules },
    );
  let violations = await run();
  // a toast that began to fade while the check ran was read mid-way: what is wrong stays wrong
  if (violations.length > 0) {
    await settle(page);
    violations = await run();
  }
  if (violations.length > 0) await page.screenshot({ path: join(artifactsDir(), `a11y-${name.replace(/[^a-z0-9]+/gi, '-')}.png`) });
  assert.deepEqual(violations, [], `${name}: ${violations.reduce((n, v) => n + v.nodes.length, 0)} violating nodes`);
}

// The splash, the dialogs and the toasts have ended their animations (a slow machine draws them
// late): colours read mid-fade would fail the contrast rules. Endless ones (spinners) do not count.
async function settle(page) {
  await page.waitForTimeout(450);
  await page.waitForFunction(
    () => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity),
    null,
    { timeout: 10000, polling: 100 },
  );
}
const sidebar = (page, name) => page.getByTestId('sidebar').getByRole('button', { name: new RegExp(`^${name}`) }).first();
const sidebarRepo = (page, name) => page.locator(`[data-testid="sidebar-repo"][data-name="${name}"]`);
const card = (page, path) => page.locator(`[data-worktree-card][data-path="${path}"]`);

// A failed check closes what it opened, so the next checks start from the screen.
async function dialogCheck(page, testId, name) {
  const dialog = page.getByTestId(testId);
  await dialog.waitFor();
  await settle(page);
  try {
    // the first focus is on a field, an action of the footer or the body, or the document read;
    // never on the header's close button
    const focus = await dialog.evaluate((d) => {
      const a = document.activeElement;
      return { inside: d.contains(a), field: Boolean(a?.matches('input, select, textarea, [role="switch"], [role="combobox"], [data-reading-pane]')), action: Boolean(a?.closest('[data-dialog-footer], [data-dialog-body]')), what: a?.outerHTML.slice(0, 120) };
    });
    assert.ok(focus.inside && (focus.field || focus.action), `${name}: first focus on ${focus.what}`);
    await axeCheck(page, name, { within: `[data-testid="${testId}"]` });
  } catch (e) {
    for (let i = 0; i < 3 && (await dialog.count()) > 0; i++) await page.keyboard.press('Escape');
    throw e;
  }
  return dialog;
}

async function closeDialog(page, dialog) {
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
}

// Each case opens one dialog from where it is reached; its first focus and its content are checked
// and Escape closes it again.
async function checkDialogs(page, lang, cases) {
  for (const [name, open, testId] of cases) {
    await open();
    await closeDialog(page, await dialogCheck(page, testId, `${name} ${lang}`));
  }
}

// A popover or menu: the whole document is checked while it is open (what it hides included) and
// Escape closes it.
async function checkPopup(page, testId, name) {
  const popup = page.getByTestId(testId);
  await popup.waitFor();
  await settle(page);
  await axeCheck(page, name);
  await closeDialog(page, popup);
}

// A menu opened by `open`: the whole document is checked while it shows, then Escape closes it and
// the focus is back on the page, never on its body.
async function checkMenu(page, open, name) {
  const menu = page.locator('[role="menu"]');
  await open(menu);
  await menu.first().waitFor();
  await settle(page);
  await axeCheck(page, name);
  await page.keyboard.press('Escape');
  await menu.first().waitFor({ state: 'detached' });
}

// The element that has the focus, in a form that tells it apart.
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a === document.body || !a ? 'body' : `${a.tagName.toLowerCase()} ${a.getAttribute('data-testid') ?? ''} ${a.textContent?.trim().slice(0, 40)}`;
});

// Closes a dialog with Escape and checks that the focus went back to the control that opened it.
async function closeDialogBackTo(page, dialog, opener, name) {
  await closeDialog(page, dialog);
  await page.waitForFunction((el) => document.activeElement === el, await opener.elementHandle(), { timeout: 3000 }).catch(() => {});
  assert.equal(await opener.evaluate((el) => el === document.activeElement), true, `${name}: the focus after closing is on ${await focused(page)}`);
}


// The apply wizard's inputs of the sandbox configurator, filled so its next steps open; the
// credentials come from a folder holding both of them.
async function fillApplyInputs(page, wizard, creds) {
  await wizard.locator('input[data-key="seedFile"]').fill(join(work, 'seed.json'));
  await wizard.locator('input[data-key="dataFolder"]').fill(work);
  await harness.answer('dialog|open', join(creds, 'sandbox.yaml'));
  await wizard.getByTestId('apply-credentials-browse').click();
  await page.waitForFunction(() => {
    const rows = [...document.querySelectorAll('[data-testid="apply-credential"]')];
    return rows.length > 0 && rows.every((e) => e.dataset.state === 'present');
  });
}

// A wizard closed with its changes: the discard prompt is checked and confirmed.
async function discardWizard(page, wizard, testId, name, close = () => page.keyboard.press('Escape')) {
  await close();
  const prompt = await dialogCheck(page, testId, name);
  await prompt.locator('[data-dialog-footer] button').last().click();
  await wizard.waitFor({ state: 'detached' });
}

// The steps of a wizard, each checked as it shows: `next` reaches the following one. The focus
// stays inside the wizard on every step.
async function checkSteps(page, testId, name, steps) {
  for (const [step, reach] of steps) {
    await reach();
    await settle(page);
    const inside = await page.evaluate((id) => Boolean(document.activeElement?.closest(`[data-testid="${id}"]`)), testId);
    assert.ok(inside, `${name} ${step}: the focus is on ${await focused(page)}`);
    await axeCheck(page, `${name} ${step}`, { within: `[data-testid="${testId}"]` });
  }
}

// Presses a wizard's button from the keyboard, as a keyboard user goes on to the next step.
async function pressKey(locator) {
  await locator.focus();
  await locator.press('Enter');
}

test('a fresh start: the first-run wizard has no violation in either language', async () => {
  const page = await openApp(browser, harness);
  await page.getByTestId('first-run').waitFor();
  await settle(page);
  await axeCheck(page, 'first-run es');
  await page.getByRole('radio', { name: 'English' }).click();
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await settle(page);
  await axeCheck(page, 'first-run en');
  await page.close();
});

for (const [lang, texts] of [
  ['es', { showDetail: 'Ver detalle tecnico', home: 'Inicio', sessions: 'Sesiones', workflows: 'Workflows', configurators: 'Configuradores', settings: 'Configuracion', clone: 'Clonar un repositorio', newWorktree: 'Nuevo worktree', remove: 'Eliminar', skip: 'Ir al contenido', editRepo: 'Modificar', removeRepo: 'Eliminar repositorio', rename: 'Renombrar', appearance: 'Apariencia', recommended: 'Aplicar tema recomendado', importPack: 'Importar paquete...', deletePack: 'Eliminar el paquete Team tools', tour: 'Ver tour de la app', checkUpdates: 'Buscar actualizaciones', install: 'Instalar actualizacion', secret: 'Clave de la cuenta' }],
  ['en', { showDetail: 'Show technical detail', home: 'Overview', sessions: 'Sessions', workflows: 'Workflows', configurators: 'Configurators', settings: 'Settings', clone: 'Clone a repository', newWorktree: 'New worktree', remove: 'Delete', skip: 'Skip to content', editRepo: 'Edit', removeRepo: 'Remove repository', rename: 'Rename', appearance: 'Appearance', recommended: 'Apply recommended theme', importPack: 'Import pack...', deletePack: 'Delete the pack Team tools', tour: 'Take the app tour', checkUpdates: 'Check for updates', install: 'Install update', secret: 'Clave de la cuenta' }],
]) {
  describe(`the ${lang === 'es' ? 'Spanish' : 'English'} interface`, () => {
    let page;
    const commands = { 'api-service': [{ id: '0b6f2a52-5c2e-4d1a-9d7e-3a1f4c2b8e01', name: 'Compilar', command: 'make', category: 'debug' }] };
    const seed = (extra = {}) =>
      seedAppState(browser, harness, { root: work, repos: REPOS.map((name) => ({ name, path: repo(name), enabled: true, commands: commands[name] ?? [] })), extra: { locale: lang, tortoisegit_path: tgProc(), ...extra } });
    before(async () => {
      await seed();
      page = await openApp(browser, harness);
      await page.getByTestId('sidebar').waitFor();
      await settle(page);
    });
    after(async () => page?.close());
    // a failed test leaves no dialog behind for the next: Escape, and a discard prompt confirmed
    afterEach(async () => {
      for (let i = 0; i < 4 && (await page.locator('[data-app-dialog]:not([data-app-dialog="fullscreen"])').count()) > 0; i++) {
        const prompt = page.locator('[data-testid$="discard"], [data-testid$="discard-confirm"]');
        if ((await prompt.count()) > 0) await prompt.locator('[data-dialog-footer] button').last().click();
        else await page.keyboard.press('Escape');
        await page.waitForTimeout(300);
      }
    });

    // One Tab from the top of the page, then Enter: the focus is on the screen's content, its one
    // top heading within, and the next Tab stays inside. The fresh page first, then each screen
    // reached from the sidebar with the focus put back where a fresh page has it.
    async function skipToContent(where) {
      await page.keyboard.press('Tab');
      const link = page.getByTestId('skip-link');
      assert.equal(await link.evaluate((el) => el === document.activeElement), true, `${where}: the first Tab stop`);
      assert.equal(await link.textContent(), texts.skip);
      const box = await link.boundingBox();
      assert.ok(box && box.width > 20 && box.height > 10, `${where}: the focused link is visible`);
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'main-content', where);
      assert.equal(await page.locator('#main-content h1').count(), 1, `${where}: one top heading`);
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => Boolean(document.activeElement?.closest('#main-content'))), true, `${where}: the next Tab`);
    }

    test('one Tab reaches the skip link, shown while focused; Enter moves the focus to the content', async () => {
      await skipToContent('fresh page');
    });

    test('every screen: one Tab from the top of the page reaches the skip link, Enter its content', async () => {
      for (const [where, reach] of [
        ['overview', async () => {
          await sidebar(page, texts.home).click();
          await card(page, wf('api-service')).waitFor({ timeout: 20000 });
        }],
        ['repository view', async () => {
          await sidebarRepo(page, 'api-service').click();
          await page.getByTestId('repo-view').waitFor();
        }],
        ['sessions', async () => {
          await sidebar(page, texts.sessions).click();
          await page.getByTestId('sessions-screen').waitFor();
        }],
        ['workflows', async () => {
          await sidebar(page, texts.workflows).click();
          await page.locator(`[data-workflow-card][data-slug="${SLUG}"]`).waitFor({ timeout: 20000 });
        }],
        ['workflow detail', async () => {
          await page.locator(`[data-workflow-card][data-slug="${SLUG}"]`).click();
          await page.getByTestId('workflow-detail-name').waitFor();
        }],
        ['configurators', async () => {
          await sidebar(page, texts.configurators).click();
          await page.getByTestId('cfg-card').first().waitFor({ timeout: 20000 });
        }],
        ['settings', async () => {
          await page.getByTestId('titlebar').getByRole('button', { name: texts.settings, exact: true }).click();
          await page.getByTestId('settings-screen').waitFor();
        }],
      ]) {
        await reach();
        await page.evaluate(() => {
          document.body.tabIndex = -1;
          document.body.focus();
          document.body.removeAttribute('tabindex');
        });
        await skipToContent(`${where} ${lang}`);
      }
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
      await page.keyboard.press('Escape');
      await page.getByTestId('tasks-panel').waitFor({ state: 'detached' });
      // closing the window while the clone runs
      await checkDialogs(page, lang, [['close guard', () => harness.emit('task-close-blocked', null), 'close-guard']]);
      await harness.emit('task-update', { id: 501, kind: 'clone_repo', status: 'completed', version: 2, cancellable: false, name: 'gamma-lib', repo_name: 'gamma-lib', outcome: { name: 'gamma-lib' } });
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

      // closing a dialog gives the focus back to the card's control that opened it
      const feat = card(page, join(work, 'worktrees', 'api-service', 'feat-login'));
      await feat.getByTestId('card-clean').click();
      await closeDialogBackTo(page, await dialogCheck(page, 'clean-worktree-dialog', `worktree clean ${lang}`), feat.getByTestId('card-clean'), `worktree clean ${lang}`);
      await feat.getByTestId('remove-button').click();
      await closeDialogBackTo(page, await dialogCheck(page, 'remove-dialog', `worktree remove ${lang}`), feat.getByTestId('remove-button'), `worktree remove ${lang}`);

      // the detail opens from the keyboard through the card's own button, and gives it the focus back
      await feat.getByTestId('card-open-detail').focus();
      await page.keyboard.press('Enter');
      const detail = page.getByTestId('worktree-detail');
      await detail.waitFor();
      await settle(page);
      await axeCheck(page, `worktree detail ${lang}`, { within: '[data-testid="worktree-detail"]' });
      await closeDialogBackTo(page, detail, feat.getByTestId('card-open-detail'), `worktree detail ${lang}`);

      // the repository's edit dialog from the header's visible button, and the sidebar's menu with
      // the whole page checked while it is open
      await page.getByTestId('repo-edit').click();
      await closeDialogBackTo(page, await dialogCheck(page, 'repo-edit-dialog', `repository edit from the header ${lang}`), page.getByTestId('repo-edit'), `repository edit ${lang}`);
      await checkMenu(page, async (menu) => {
        for (let i = 0; i < 10 && !(await menu.first().isVisible()); ++i) {
          await sidebarRepo(page, 'api-service').click({ button: 'right' });
          await menu.first().waitFor({ timeout: 3000 }).catch(() => {});
        }
      }, `sidebar repository menu ${lang}`);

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

    test("the worktree detail's dialogs, the card's menus, the creation wizard's steps and the repository dialogs", async () => {
      await sidebarRepo(page, 'api-service').click();
      const wt = card(page, feat());
      await wt.waitFor({ timeout: 20000 });
      await wt.getByTestId('card-open-detail').focus();
      await page.keyboard.press('Enter');
      const detail = page.getByTestId('worktree-detail');
      await detail.waitFor();
      const press = (testId) => async () => detail.getByTestId(testId).click();
      await checkDialogs(page, lang, [
        ['worktree rename', press('detail-rename'), 'rename-dialog'],
        ['worktree export', press('detail-export'), 'export-dialog'],
        ['worktree sync', press('detail-sync'), 'sync-dialog'],
        ['worktree update', press('detail-update'), 'update-dialog'],
      ]);
      // a fetch that fails before the update: its warning's technical detail
      const origin = join(work, 'origins', 'api-service.git');
      renameSync(origin, `${origin}.away`);
      try {
        await checkDialogs(page, lang, [
          ['error detail', async () => {
            await detail.getByTestId('detail-update').click();
            await page.locator('[data-sonner-toast]').getByRole('button', { name: texts.showDetail }).click({ timeout: 20000 });
          }, 'error-detail'],
        ]);
      } finally {
        renameSync(`${origin}.away`, origin);
      }
      await closeDialog(page, detail);

      await wt.getByRole('button', { name: texts.appearance }).click();
      await checkPopup(page, 'appearance-popover', `worktree appearance ${lang}`);
      await wt.getByTestId('card-tortoisegit').click();
      await checkPopup(page, 'tortoisegit-menu', `tortoisegit menu ${lang}`);
      await checkDialogs(page, lang, [
        ['run command', () => wt.getByTestId('card-command').click(), 'run-command-dialog'],
        ['solution picker', () => wt.getByTestId('card-ide').click(), 'solution-picker'],
        ['repository remove', () => repoMenu(page, 'web-portal', texts.removeRepo), 'repo-remove-dialog'],
        ['command delete', async () => {
          await page.getByTestId('repo-tab-commands').click();
          await page.getByTestId('own-command').getByRole('button').last().click();
        }, 'command-delete-dialog'],
      ]);
      await page.getByTestId('repo-tab-worktrees').click();
      // the edit dialog, and its prompt when it is closed with an edit
      await repoMenu(page, 'api-service', texts.editRepo);
      const edit = await dialogCheck(page, 'repo-edit-dialog', `repository edit ${lang}`);
      await edit.getByTestId('glyph-preview').waitFor();
      await edit.locator('input[maxlength="3"]').fill('AS');
      await discardWizard(page, edit, 'repo-edit-discard', `repository edit discard ${lang}`);

      await sidebar(page, texts.home).click();
      await card(page, feat()).waitFor({ timeout: 20000 });
      await page.keyboard.press('Control+n');
      const wizard = page.getByTestId('create-worktree-wizard');
      await wizard.waitFor();
      await settle(page);
      // with no repository chosen yet the first focus is on the list to pick from
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-repo')), REPOS[0], `create worktree ${lang}: first focus on ${await focused(page)}`);
      const next = () => pressKey(wizard.getByTestId('wizard-next'));
      await checkSteps(page, 'create-worktree-wizard', `create worktree ${lang}`, [
        ['repository', () => wizard.locator('[data-repo="api-service"]').click()],
        ['branch', async () => {
          await next();
          await wizard.getByTestId('branch-picker').getByRole('listitem').first().waitFor({ timeout: 20000 });
          await wizard.locator('[data-chip="main"]').click();
          await wizard.getByTestId('wizard-new-name').fill('feat/a11y');
        }],
        ['alias', async () => {
          await next();
          await wizard.getByTestId('wizard-alias').fill('a11y');
        }],
        ['preview', async () => {
          await next();
          await wizard.getByTestId('wizard-preview-step').waitFor();
        }],
      ]);
      // main is ahead of its origin: the base question, dismissed back to the wizard
      await wizard.getByTestId('wizard-create').click();
      const stale = await dialogCheck(page, 'stale-base-dialog', `stale base ${lang}`);
      await closeDialog(page, stale);
      await discardWizard(page, wizard, 'wizard-discard', `create worktree discard ${lang}`);
    });

    test('the sessions screen', async () => {
      await sidebar(page, texts.sessions).click();
      await page.getByTestId('sessions-screen').waitFor();
      await settle(page);
      await axeCheck(page, `sessions ${lang}`);
      const group = page.locator(`[data-testid="session-group"][data-cwd="${repo('api-service')}"]`);
      if ((await group.getAttribute('data-open')) !== 'true') await group.getByTestId('group-toggle').click();
      const row = page.locator(`[data-testid="session-row"][data-path="${sessionFile()}"]`);
      await row.click();
      await page.getByTestId('claude-viewer').getByTestId('message-count').waitFor({ timeout: 20000 });
      await page.getByTestId('transcript-editor').locator('.view-lines').waitFor({ timeout: 20000 });
      await settle(page);
      await axeCheck(page, `session viewer ${lang}`);
      await page.getByTestId('sessions-back').click();
      const menu = (item) => async () => {
        await row.getByTestId('row-menu').click();
        await page.getByRole('menuitem', { name: item }).click();
      };
      await checkMenu(page, () => row.getByTestId('row-menu').click(), `session row menu ${lang}`);
      await row.getByRole('checkbox').click();
      await checkDialogs(page, lang, [
        ['session rename', menu(texts.rename), 'session-rename-dialog'],
        ['session delete', menu(texts.remove), 'session-delete-dialog'],
        ['sessions bulk delete', () => page.getByTestId('bulk-delete').click(), 'session-bulk-dialog'],
      ]);
      await row.getByRole('checkbox').click();
    });

    test('the workflows screen, the detail with both tabs, and the removal dialog', async () => {
      await sidebar(page, texts.workflows).click();
      await page.locator(`[data-workflow-card][data-slug="${SLUG}"]`).waitFor({ timeout: 20000 });
      await settle(page);
      await axeCheck(page, `workflows ${lang}`);
      await checkDialogs(page, lang, [['workflow retry', () => page.locator(`[data-workflow-card][data-slug="${HALF}"]`).getByTestId('card-retry').click(), 'workflow-retry-dialog']]);
      await page.locator(`[data-workflow-card][data-slug="${SLUG}"]`).click();
      await page.getByTestId('workflow-detail').waitFor();
      await page.locator('[data-testid="wf-repo"]').nth(1).waitFor({ timeout: 20000 });
      await settle(page);
      await axeCheck(page, `workflow detail ${lang}`);
      const header = (testId) => () => page.getByTestId(testId).click();
      await checkDialogs(page, lang, [
        ['workflow rename', header('workflow-rename'), 'workflow-rename-dialog'],
        ['workflow add repository', header('wf-add-repo'), 'workflow-add-repo-dialog'],
        ['workflow pull', header('wf-pull'), 'workflow-pull-dialog'],
        ['workflow clean', header('wf-clean'), 'workflow-clean-dialog'],
        ['workflow configurator picker', header('wf-apply-configurator'), 'wf-configurator-picker'],
        ['workflow remove repository', () => page.locator('[data-testid="wf-repo"][data-repo="web-portal"]').getByTestId('remove-button').click(), 'workflow-remove-repo-dialog'],
      ]);
      await page.getByTestId('wf-tab-docs').click();
      const doc = (name) => page.locator(`[data-testid="docs-file"][data-name="${name}"]`);
      await doc('plan.md').waitFor();
      await settle(page);
      await axeCheck(page, `workflow docs ${lang}`);
      await checkDialogs(page, lang, [
        ['document rename', () => doc('plan.md').getByTestId('doc-rename').click(), 'doc-rename-dialog'],
        ['document delete', () => doc('plan.md').getByTestId('doc-delete').click(), 'doc-delete-dialog'],
        ['document preview', () => doc('shot.png').getByTestId('doc-preview').click(), 'doc-preview-dialog'],
      ]);
      await page.getByTestId('wf-remove').click();
      const removal = await dialogCheck(page, 'workflow-remove-dialog', `workflow remove ${lang}`);
      // each created branch is named with its repository
      const branches = removal.locator('label', { has: page.getByTestId('remove-branches') });
      await branches.getByText(`wf/${SLUG}`, { exact: false }).waitFor();
      const hint = await branches.textContent();
      for (const name of REPOS) assert.match(hint, new RegExp(`${name}: wf/${SLUG}`));
      await closeDialog(page, removal);

      // a worktree of the workflow moved away: its card offers to recreate it, in a browser of its
      // own that has no stored copy of the page's last answers
      renameSync(wf('web-portal'), `${wf('web-portal')}.away`);
      const other = await launchBrowser();
      try {
        const fresh = await openApp(other, harness);
        await sidebar(fresh, texts.workflows).click();
        await fresh.locator(`[data-workflow-card][data-slug="${SLUG}"]`).click();
        const recreate = fresh.locator('[data-testid="wf-repo"][data-repo="web-portal"]').getByTestId('wf-repo-recreate');
        await recreate.waitFor({ timeout: 20000 });
        await checkDialogs(fresh, lang, [['workflow recreate', () => recreate.click(), 'workflow-recreate-dialog']]);
      } finally {
        renameSync(`${wf('web-portal')}.away`, wf('web-portal'));
        await other.close();
      }
    });

    test('the workflow creation wizard, step by step, and its discard prompt', async () => {
      await sidebar(page, texts.workflows).click();
      await page.getByTestId('workflows-new').click();
      const wizard = page.getByTestId('create-workflow-wizard');
      await wizard.waitFor();
      const next = () => pressKey(wizard.getByTestId('wf-next'));
      await checkSteps(page, 'create-workflow-wizard', `create workflow ${lang}`, [
        ['type', () => wizard.getByTestId('type-card').first().waitFor({ timeout: 20000 })],
        ['name', async () => {
          await wizard.getByTestId('type-card').first().click();
          await next();
          await wizard.getByTestId('wf-name').fill('Tablero de pagos');
        }],
        ['repositories', async () => {
          await next();
          await wizard.locator('[data-testid="wf-repo-row"][data-repo="api-service"]').waitFor({ timeout: 20000 });
          await wizard.locator('[data-testid="wf-repo-row"][data-repo="web-portal"]').getByTestId('wf-repo-enabled').uncheck();
        }],
        ['branches', async () => {
          await next();
          await wizard.locator('[data-testid="wf-branch-row"][data-repo="api-service"]').waitFor({ timeout: 20000 });
        }],
        ['summary', async () => {
          await next();
          await wizard.getByTestId('wf-summary').waitFor();
        }],
      ]);
      await discardWizard(page, wizard, 'wf-discard-confirm', `create workflow discard ${lang}`, () => wizard.getByTestId('wf-close').click());
    });

    test('the configurators screen and the apply wizard', async () => {
      await sidebar(page, texts.configurators).click();
      await page.getByTestId('configurators-screen').waitFor();
      await page.getByTestId('cfg-card').first().waitFor({ timeout: 20000 });
      await settle(page);
      await axeCheck(page, `configurators ${lang}`);
      const cfg = (id) => page.locator(`[data-testid="cfg-card"][data-id="${id}"]`);
      await checkDialogs(page, lang, [
        ['configurator documentation', () => cfg('sandbox-services').getByTestId('cfg-readme').click(), 'readme-dialog'],
        ['guided configurator', () => cfg('asistente-notas').getByTestId('cfg-guide').click(), 'guided-dialog'],
      ]);

      // a guided configurator whose options come from its script, each view to the open console
      await cfg('prueba-opciones').getByTestId('cfg-guide').click();
      const guided = await dialogCheck(page, 'guided-dialog', `guided credentials ${lang}`);
      await checkSteps(page, 'guided-dialog', `guided ${lang}`, [
        ['inputs', async () => {
          await guided.getByLabel(texts.secret, { exact: true }).fill('clave');
          await guided.getByTestId('guided-next').click();
          await guided.getByTestId('guided-options-notes').waitFor({ timeout: 40000 });
        }],
        ['summary', async () => {
          await guided.getByTestId('guided-next').click();
          await guided.getByTestId('guided-summary').waitFor();
        }],
        ['launched', async () => {
          await guided.getByTestId('guided-open').click();
          await guided.getByTestId('guided-launched').waitFor({ timeout: 30000 });
        }],
      ]);
      await guided.getByTestId('guided-close').click();
      await guided.waitFor({ state: 'detached' });

      await page.getByTestId('titlebar-triage').click();
      const triage = await dialogCheck(page, 'triage-dialog', `triage ${lang}`);
      await checkSteps(page, 'triage-dialog', `triage ${lang}`, [
        ['launched', async () => {
          await page.waitForFunction(() => !document.querySelector('[data-testid="triage-open"]').disabled);
          await triage.getByTestId('triage-open').click();
          await triage.getByTestId('guided-launched').waitFor({ timeout: 30000 });
        }],
      ]);
      await triage.getByTestId('triage-close').click();
      await triage.waitFor({ state: 'detached' });

      await cfg('sandbox-services').getByTestId('cfg-play').click();
      const wizard = await dialogCheck(page, 'apply-wizard', `apply wizard ${lang}`);
      const creds = join(work, 'creds');
      mkdirSync(creds, { recursive: true });
      writeFileSync(join(creds, 'sandbox.yaml'), 'dbPassword: "clave-dev"\n');
      writeFileSync(join(creds, 'dev-cert.pfx'), 'cert');
      const next = () => wizard.getByTestId('apply-next').click();
      await checkSteps(page, 'apply-wizard', `apply wizard ${lang}`, [
        ['detection', () => wizard.getByTestId('apply-manual').waitFor({ timeout: 30000 })],
        ['inputs', async () => {
          await wizard.getByTestId('apply-manual').click();
          await wizard.locator('input[data-key="apiPort"]').waitFor();
        }],
        ['targets', async () => {
          await fillApplyInputs(page, wizard, creds);
          await next();
          await wizard.locator('select[data-target="web-portal"]').waitFor();
        }],
        ['summary', async () => {
          await next();
          await wizard.getByTestId('apply-summary').waitFor();
        }],
      ]);
      await discardWizard(page, wizard, 'apply-wizard-discard', `apply wizard discard ${lang}`);
    });

    test("the guided tour's box on each of its steps, from the first to the last", async () => {
      await page.getByTestId('titlebar').getByRole('button', { name: texts.settings, exact: true }).click();
      await page.getByTestId('settings-screen').waitFor();
      await page.getByRole('button', { name: texts.tour }).click();
      const box = page.getByTestId('tour-popover');
      try {
        await box.waitFor();
        const total = Number((await box.locator('.driver-popover-progress-text').textContent()).split('/')[1]);
        assert.ok(total > 1);
        for (let n = 1; n <= total; n++) {
          await page.locator(`[data-testid="tour-popover"][data-step="${n}"]`).waitFor({ timeout: 3000 });
          await settle(page);
          await axeCheck(page, `tour step ${n} ${lang}`);
          await box.locator('.driver-popover-next-btn').click();
        }
        await box.waitFor({ state: 'detached' });
      } finally {
        if ((await box.count()) > 0) await box.locator('.driver-popover-close-btn').click();
      }
    });

    test('an update asked for over unsaved settings: the prompt, then the overlay in place of the page', async () => {
      await seed();
      await harness.reset();
      const fresh = await openApp(browser, harness);
      try {
        await fresh.getByTestId('sidebar').waitFor();
        // the check at start has found nothing before the next two checks are scripted
        for (let i = 0; i < 100 && !(await harness.calls()).some((c) => c.op === 'plugin:updater|check'); i++) await fresh.waitForTimeout(50);
        const update = { currentVersion: '1.8.24', version: '9.0.0', date: null, body: '', rawJson: {} };
        for (let i = 0; i < 2; i++) await harness.answer('updater|check', update);
        await fresh.getByTestId('titlebar').getByRole('button', { name: texts.settings, exact: true }).click();
        const settings = fresh.getByTestId('settings-screen');
        await settings.locator('input[type="number"]').first().fill('7');
        await settings.getByRole('button', { name: texts.checkUpdates }).click();
        await settings.getByRole('button', { name: texts.install }).click();
        const prompt = await dialogCheck(fresh, 'update-unsaved-dialog', `update unsaved ${lang}`);
        await prompt.locator('[data-dialog-footer] button').last().click();
        await fresh.getByTestId('update-overlay').waitFor();
        await settle(fresh);
        await axeCheck(fresh, `update overlay ${lang}`);
        assert.equal(await fresh.locator('#main-content h1').count(), 1, 'the overlay is the top heading');
      } finally {
        await fresh.close();
      }
    });

    test('the settings screen', async () => {
      await page.getByTestId('titlebar').getByRole('button', { name: texts.settings, exact: true }).click();
      await page.getByTestId('settings-screen').waitFor();
      const tortoisegit = page.locator('#settings-section-tortoisegit');
      await tortoisegit.getByTestId('tg-viewer').first().waitFor({ timeout: 20000 });
      const packs = page.locator('#settings-section-packs');
      await packs.locator('[data-testid=pack-row][data-id=team]').waitFor({ timeout: 20000 });
      await settle(page);
      await axeCheck(page, `settings ${lang}`);
      // the preview's samples of each viewer in both modes, then its list of preferences opened
      await tortoisegit.scrollIntoViewIfNeeded();
      await tortoisegit.getByRole('button', { name: texts.recommended }).click();
      await page.getByTestId('tg-preview').getByTestId('tg-summary').waitFor({ timeout: 20000 });
      const preview = await dialogCheck(page, 'tg-preview', `tortoisegit preview ${lang}`);
      const [viewer, mode] = [0, 1].map((i) => preview.getByTestId('tg-samples').getByRole('radiogroup').nth(i));
      const pick = (group, n) => async () => {
        await group.getByRole('radio').nth(n).click();
        await group.getByRole('radio').nth(n).and(page.locator('[aria-checked="true"]')).waitFor();
      };
      await checkSteps(page, 'tg-preview', `tortoisegit preview ${lang}`, [
        ['merge samples', pick(viewer, 1)],
        ['unified diff samples', pick(viewer, 2)],
        ['unified diff light samples', pick(mode, 1)],
        ['details', async () => {
          await preview.getByTestId('tg-details').locator('summary').click();
          await preview.getByTestId('tg-change').first().waitFor();
        }],
      ]);
      await closeDialog(page, preview);
      await checkDialogs(page, lang, [
        ['pack delete', () => packs.getByRole('button', { name: texts.deletePack }).click(), 'pack-delete'],
        ['pack import preview', async () => {
          await harness.answer('dialog|open', join(work, 'pack-import.yaml'));
          await packs.getByRole('button', { name: texts.importPack }).click();
        }, 'pack-preview'],
      ]);
      // an edit left unsaved, then another screen asked for
      await page.getByTestId('settings-screen').locator('input[type="number"]').first().fill('7');
      await checkDialogs(page, lang, [['unsaved changes', () => sidebar(page, texts.home).click(), 'unsaved-dialog']]);
      await page.getByTestId('settings-screen').waitFor();
    });

    test('the notice about configuration packs, shown at start until it is answered', async () => {
      await seed({ config_packs_migration_seen: false });
      const fresh = await openApp(browser, harness);
      try {
        await checkDialogs(fresh, lang, [['configuration packs notice', async () => {}, 'config-pack-notice']]);
      } finally {
        await fresh.close();
      }
    });
  });
}
