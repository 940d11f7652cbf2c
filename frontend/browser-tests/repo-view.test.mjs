// The repository view, its dialogs and its Commands tab against the real command table, over git
// fixtures made in a temporary folder.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, gitEnv, launchBrowser, openApp, repoMenu, seedAppState, startHarness } from './support.mjs';

let harness;
let browser;
let work;

const realGit = execFileSync('sh', ['-c', 'command -v git']).toString().trim();
const git = (cwd, ...args) => execFileSync(realGit, args, { cwd, stdio: 'pipe', env: gitEnv }).toString();
const repoDir = (name) => join(work, 'repos', name);
const wtDir = (repo, alias) => join(work, 'worktrees', repo, alias);

// origin.git; alpha with two worktrees under worktrees/alpha (one dirty), beta and gamma plain clones.
function makeFixtures() {
  const seed = join(work, 'seed');
  mkdirSync(seed, { recursive: true });
  git(seed, 'init', '-q', '-b', 'main');
  writeFileSync(join(seed, 'readme.md'), 'hola\n');
  git(seed, 'add', 'readme.md');
  git(seed, 'commit', '-q', '-m', 'first');
  git(work, 'clone', '-q', '--bare', seed, 'origin.git');
  git(work, 'clone', '-q', '--bare', seed, 'other.git');
  for (const name of ['alpha', 'beta', 'gamma']) git(work, 'clone', '-q', join(work, 'origin.git'), join('repos', name));
  mkdirSync(join(work, 'worktrees', 'alpha'), { recursive: true });
  git(repoDir('alpha'), 'worktree', 'add', '-q', '-b', 'feat', wtDir('alpha', 'feat'), 'origin/main');
  git(repoDir('alpha'), 'worktree', 'add', '-q', '-b', 'dirty', wtDir('alpha', 'dirty'), 'origin/main');
  writeFileSync(join(wtDir('alpha', 'dirty'), 'readme.md'), 'changed\n');
  // a zip of a complete repository for the import
  const zipped = join(work, 'zipsrc', 'zipped');
  mkdirSync(zipped, { recursive: true });
  git(zipped, 'init', '-q', '-b', 'main');
  writeFileSync(join(zipped, 'z.txt'), 'z\n');
  git(zipped, 'add', 'z.txt');
  git(zipped, 'commit', '-q', '-m', 'zipped');
  execFileSync('zip', ['-qr', join(work, 'zipped.zip'), 'zipped'], { cwd: join(work, 'zipsrc') });
  // git for the harness: a clone of a URL holding "slow" reports progress and waits to be cancelled
  const bin = join(work, 'bin');
  mkdirSync(bin);
  writeFileSync(
    join(bin, 'git'),
    `#!/bin/sh\ncase "$*" in\n  *clone*slow*) mkdir -p "$5"; echo "Receiving objects:  42% (42/100)" >&2; exec sleep 600 ;;\nesac\nexec ${realGit} "$@"\n`,
  );
  chmodSync(join(bin, 'git'), 0o755);
  // the terminal, the agent, TortoiseGit and the IDE record what they were started with, and where
  for (const name of ['term', 'claude', 'TortoiseGitProc', 'code']) {
    writeFileSync(join(bin, name), `#!/bin/sh\nprintf '%s\\n' "${name} $* @$PWD" >> "${join(work, 'launched.log')}"\n`);
    chmodSync(join(bin, name), 0o755);
  }
  // the dialog takes network addresses only; this one leads git to the local bare repository
  writeFileSync(join(work, 'gitconfig'), `[url "file://${work}/"]\n\tinsteadOf = https://git.example.test/\n`);
}

const entry = (name, extra = {}) => ({ name, path: repoDir(name), enabled: true, ...extra });

const seedState = () =>
  seedAppState(browser, harness, {
    root: work,
    repos: [entry('alpha', { worktree_appearance: { feat: { title: 'Feature X', color: 'accent-1', pr_url: null } } }), entry('beta'), entry('gamma')],
    extra: { repo_modes: { active_id: null, modes: [{ id: 'm1', name: 'Todo', repos: ['alpha', 'beta', 'gamma'] }, { id: 'm2', name: 'Solo gamma', repos: ['gamma'] }] } },
  });

const stateFile = () => readFileSync(join(work, 'local', 'KorvaneManager', 'state.yaml'), 'utf8');
const readState = (page) => page.evaluate(() => window.__KORVANE__.core.invoke('get_app_state'));
const shot = (page, name) => page.screenshot({ path: join(artifactsDir(), `repo-view-${name}.png`) });
const sidebarRepo = (page, name) => page.locator(`[data-testid="sidebar-repo"][data-name="${name}"]`);
const aliases = (page) => page.locator('[data-worktree-card]').evaluateAll((els) => els.map((e) => e.dataset.alias));

async function openRepo(name) {
  const page = await openApp(browser, harness);
  await sidebarRepo(page, name).click();
  await page.locator(`[data-testid="repo-view"][data-repo="${name}"]`).waitFor();
  return page;
}

// Polls the stored settings until the check holds.
async function untilState(page, check, what) {
  for (let i = 0; i < 100; i++) {
    if (check(await readState(page))) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`the settings never showed ${what}`);
}
const commandNames = (s) => s.repos.find((r) => r.name === 'beta').commands.map((c) => c.name).join();


before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-repo-view-'));
  makeFixtures();
  harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local'), PATH: `${join(work, 'bin')}:${process.env.PATH}`, KORVANE_TERMINAL: join(work, 'bin', 'term'), GIT_CONFIG_GLOBAL: join(work, 'gitconfig') } });
  browser = await launchBrowser();
  await seedState();
});

after(async () => {
  await browser?.close();
  await harness?.stop();
  rmSync(work, { recursive: true, force: true });
});

test('header, tabs, state, colour and search filters, refresh and the tour anchors', async () => {
  const page = await openRepo('alpha');
  await page.locator('[data-worktree-card][data-alias="dirty"] [data-testid="counts"]').waitFor({ timeout: 15000 });
  assert.equal(await page.getByTestId('repo-name').textContent(), 'alpha');
  assert.equal(await page.getByTestId('main-branch').textContent(), 'main');
  assert.equal(await page.getByTestId('worktree-count').textContent(), '3 worktrees');
  for (const anchor of ['repo-detail-header', 'repo-tab-worktrees', 'create-worktree-btn']) assert.equal(await page.locator(`[data-tour="${anchor}"]`).count(), 1, anchor);
  assert.equal(await page.locator('[data-tour="worktree-card"]').getAttribute('data-alias'), 'alpha');
  await shot(page, 'view');

  await page.getByRole('radio', { name: /^Dirty/ }).click();
  assert.deepEqual(await aliases(page), ['dirty']);
  await page.getByRole('radio', { name: /^Todos/ }).click();
  await page.getByTestId('color-chip').click();
  assert.deepEqual(await aliases(page), ['feat']);
  await page.getByRole('button', { name: 'limpiar', exact: true }).click();
  assert.equal((await aliases(page)).length, 3);
  const search = page.getByRole('searchbox', { name: 'Buscar worktree' });
  await search.fill('  FEATURE ');
  assert.deepEqual(await aliases(page), ['feat']);
  await search.fill('nothing-like-this');
  await page.getByText('Ningun worktree matchea el filtro.').waitFor();
  await search.fill('');

  await page.getByTestId('repo-refresh').click();
  await page.getByText('alpha actualizado').waitFor({ timeout: 15000 });

  await page.getByTestId('repo-tab-sessions').click();
  await page.getByTestId('sessions-tab').waitFor();
  await page.getByTestId('repo-tab-commands').click();
  await page.getByTestId('commands-tab').waitFor();
  await page.close();
});

test('a glyph change is stored in its normal form', async () => {
  const page = await openRepo('beta');
  await repoMenu(page, 'beta', 'Modificar');
  const dialog = page.getByTestId('repo-edit-dialog');
  await dialog.getByRole('textbox', { name: 'Letras del glifo' }).fill('Bt');
  await dialog.getByTestId('glyph-background').getByRole('button', { name: 'Blanco' }).click();
  // white is always solid: the fill switch is off and the text dark
  assert.equal(await dialog.getByRole('radio', { name: 'Solido' }).isDisabled(), true);
  await dialog.getByText('Negro, blanco, gris y colores muy oscuros o muy claros siempre van solidos.').waitFor();
  const preview = dialog.getByTestId('glyph-preview').getByTestId('repo-glyph');
  assert.equal(await preview.textContent(), 'Bt');
  assert.equal(await preview.evaluate((e) => getComputedStyle(e).color), 'rgb(14, 15, 18)');
  await shot(page, 'modify-preview');
  await dialog.getByTestId('repo-edit-confirm').click();
  await page.getByText('Repositorio actualizado').waitFor();
  const state = await readState(page);
  assert.deepEqual(state.repos.find((r) => r.name === 'beta').appearance, { letters: 'Bt', color: 'white', text_color: null, fill: null });
  assert.match(stateFile(), /letters: Bt/);

  // letters equal to the automatic ones are stored as null
  await repoMenu(page, 'beta', 'Modificar');
  await dialog.getByRole('textbox', { name: 'Letras del glifo' }).fill('BE');
  await dialog.getByTestId('glyph-background').getByRole('button', { name: 'Azul' }).click();
  await dialog.getByRole('radio', { name: 'Solido' }).click();
  await dialog.getByTestId('repo-edit-confirm').click();
  await page.getByText('Repositorio actualizado').first().waitFor();
  await untilState(page, (s) => s.repos.find((r) => r.name === 'beta').appearance.color === 'accent-6', 'the second glyph');
  assert.deepEqual((await readState(page)).repos.find((r) => r.name === 'beta').appearance, { letters: null, color: 'accent-6', text_color: null, fill: 'solid' });
  assert.equal(await sidebarRepo(page, 'beta').getByTestId('repo-glyph').textContent(), 'BE');
  await page.close();
});

test('a rename moves the clone and its worktrees; a taken target offers a retry', async () => {
  const page = await openRepo('alpha');
  // the target folder exists: refused, folders untouched
  mkdirSync(repoDir('delta'));
  await repoMenu(page, 'alpha', 'Modificar');
  const dialog = page.getByTestId('repo-edit-dialog');
  await dialog.getByRole('textbox', { name: 'Nombre de carpeta' }).fill('BETA');
  await dialog.getByText('Otro repositorio registrado ya usa ese nombre.').waitFor();
  await dialog.getByRole('textbox', { name: 'Nombre de carpeta' }).fill('delta');
  assert.equal(await dialog.getByTestId('new-path').textContent(), repoDir('delta'));
  await dialog.getByRole('button', { name: 'Renombrar' }).click();
  await dialog.getByText('Las carpetas quedaron como estaban. Cerra lo que las este usando y reintenta.').waitFor({ timeout: 15000 });
  await dialog.getByText(`Destino ya existe: ${repoDir('delta')}`).waitFor();
  assert.ok(existsSync(join(repoDir('alpha'), '.git')));
  rmSync(repoDir('delta'), { recursive: true });
  await dialog.getByTestId('rename-retry').click();
  await page.getByText('Repositorio renombrado a delta').waitFor({ timeout: 30000 });
  await page.locator('[data-testid="repo-view"][data-repo="delta"]').waitFor();
  assert.ok(!existsSync(repoDir('alpha')));
  for (const dir of [repoDir('delta'), wtDir('delta', 'feat'), wtDir('delta', 'dirty')]) assert.match(git(dir, 'status', '--short', '--branch'), /^## /, dir);
  assert.match(git(wtDir('delta', 'dirty'), 'status', '--short'), /readme\.md/);
  const state = await readState(page);
  assert.deepEqual(state.repos.map((r) => r.name), ['delta', 'beta', 'gamma']);
  await page.close();
});

test('removal drops the entry and its mode memberships and leaves the disk alone', async () => {
  const page = await openRepo('gamma');
  await repoMenu(page, 'gamma', 'Eliminar repositorio');
  const dialog = page.getByTestId('repo-remove-dialog');
  await dialog.getByText('gamma se quita de la app. Su carpeta y sus worktrees quedan en disco.').waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Cancelar' }).evaluate((e) => e === document.activeElement), true);
  await dialog.getByTestId('repo-remove-confirm').click();
  await page.getByText('Repositorio gamma eliminado').waitFor({ timeout: 15000 });
  await page.getByTestId('overview').waitFor();
  const state = await readState(page);
  assert.ok(!state.repos.some((r) => r.name === 'gamma'));
  assert.ok(state.repo_modes.modes.every((m) => !m.repos.includes('gamma')));
  assert.deepEqual(state.repo_modes.modes.find((m) => m.id === 'm2').repos, []);
  assert.ok(existsSync(join(repoDir('gamma'), '.git')));
  assert.equal(await sidebarRepo(page, 'gamma').count(), 0);
  await page.close();
});

test('clone, cancel, a taken destination with another folder name, and a zip import', async () => {
  const page = await openApp(browser, harness);
  await page.getByRole('button', { name: 'Clonar un repositorio' }).click();
  const dialog = page.getByTestId('clone-dialog');
  const url = dialog.getByRole('textbox', { name: 'URL del repositorio' });
  await url.fill('-c core.x=1@host:r');
  await url.blur();
  await dialog.getByText('Ingresa una URL de git valida').waitFor();

  // a slow clone, cancelled: no folder is left
  await url.fill('git@example.invalid:org/slow.git');
  await dialog.getByText('Se clonara en repos/slow').waitFor();
  await dialog.getByTestId('clone-submit').click();
  await dialog.getByText('Receiving objects:  42% (42/100)').waitFor({ timeout: 15000 });
  await shot(page, 'clone-progress');
  await dialog.getByTestId('clone-cancel').click();
  await dialog.getByTestId('clone-cancelled').waitFor({ timeout: 15000 });
  assert.ok(!existsSync(repoDir('slow')));

  // the folder beta is taken: another name succeeds and opens the new view
  await url.fill('https://git.example.test/other.git');
  mkdirSync(repoDir('other'));
  writeFileSync(join(repoDir('other'), 'x.txt'), 'x');
  await dialog.getByTestId('clone-submit').click();
  await dialog.getByTestId('clone-other-folder').waitFor({ timeout: 15000 });
  assert.equal(await dialog.getByRole('button', { name: 'Reintentar' }).isEnabled(), true);
  await shot(page, 'clone-failed');
  await dialog.getByTestId('clone-other-folder').click();
  const folder = dialog.getByRole('textbox', { name: 'Nombre de carpeta' });
  assert.equal(await folder.inputValue(), 'other');
  await folder.fill('a|b');
  await dialog.getByText('Ingresa un nombre de carpeta valido para Windows').waitFor();
  await folder.fill('other-two');
  await dialog.getByTestId('clone-submit').click();
  await page.locator('[data-testid="repo-view"][data-repo="other-two"]').waitFor({ timeout: 30000 });
  await page.locator('[data-worktree-card][data-alias="other-two"]').waitFor({ timeout: 15000 });
  assert.ok(existsSync(join(repoDir('other-two'), '.git')));

  // a zip import registers the repository and opens it
  await harness.answer('plugin:dialog|open', join(work, 'zipped.zip'));
  await page.getByRole('button', { name: 'Clonar un repositorio' }).click();
  await dialog.getByTestId('clone-import').click();
  await page.locator('[data-testid="repo-view"][data-repo="zipped"]').waitFor({ timeout: 30000 });
  const state = await readState(page);
  assert.ok(state.repos.some((r) => r.name === 'zipped'));
  assert.ok(state.repos.some((r) => r.name === 'other-two'));
  await page.close();
});

test('Commands tab edits and drags are saved, the run dialog lists them and the launch buttons reach their programs', async () => {
  const page = await openRepo('beta');
  await page.getByTestId('repo-tab-commands').click();
  const tab = page.getByTestId('commands-tab');
  await tab.getByText('Todavia no hay comandos en esta pestana.', { exact: false }).waitFor();
  for (const [name, command] of [['Uno', 'echo 1'], ['Dos', 'echo 2'], ['Tres', 'echo 3']]) {
    await tab.getByTestId('add-command').click();
    const editor = page.getByTestId('command-editor');
    await editor.getByRole('textbox', { name: 'Nombre' }).fill(` ${name} `);
    await editor.getByRole('textbox', { name: 'Comando' }).fill(command);
    await editor.getByRole('button', { name: 'Guardar' }).click();
    await tab.getByText(name, { exact: true }).waitFor();
  }
  const names = () => tab.getByTestId('own-command').evaluateAll((els) => els.map((e) => e.querySelector('[data-testid="command-name"]').textContent));
  assert.deepEqual(await names(), ['Tres', 'Dos', 'Uno']);
  // drag Tres below Uno
  const handle = tab.getByRole('button', { name: 'Reordenar Tres' });
  const target = tab.getByRole('button', { name: 'Reordenar Uno' });
  const a = await handle.boundingBox();
  const b = await target.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2 + 10, { steps: 3 });
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2 + 4, { steps: 8 });
  await page.mouse.up();
  await untilState(page, (s) => commandNames(s) === 'Dos,Uno,Tres', 'the dragged order');
  // keyboard: Uno up by one over Dos, each step confirmed by the drag announcements
  const idOf = (name) => tab.getByTestId('own-command').filter({ hasText: name }).getAttribute('data-id');
  const [uno, dos] = [await idOf('Uno'), await idOf('Dos')];
  const announced = (text, timeout) => page.waitForFunction((t) => [...document.querySelectorAll('[aria-live]')].some((e) => e.textContent.includes(t)), text, { timeout });
  await page.getByText('was dropped over droppable area', { exact: false }).waitFor({ state: 'attached' });
  await tab.getByRole('button', { name: 'Reordenar Uno' }).focus();
  await page.keyboard.press('Space');
  await announced(`item ${uno}`);
  // the sensor takes keys only once the pick-up has been measured: a key before that is lost, so
  // the move is pressed until it is announced (Uno is then at the top, where another press stays)
  for (let tries = 1; ; tries++) {
    await page.keyboard.press('ArrowUp');
    if (await announced(`${uno} was moved over droppable area ${dos}`, 1000).then(() => true, () => false)) break;
    assert.ok(tries < 20, 'the keyboard move was never announced');
  }
  await page.keyboard.press('Space');
  await announced(`${uno} was dropped over droppable area ${dos}`);
  await untilState(page, (s) => commandNames(s) === 'Uno,Dos,Tres', 'the order moved by keyboard');
  const stored = (await readState(page)).repos.find((r) => r.name === 'beta').commands;
  assert.deepEqual(stored[0], { id: stored[0].id, name: 'Uno', command: 'echo 1', category: 'debug' });
  assert.match(stored[0].id, /^[0-9a-f-]{36}$/);
  await page.waitForTimeout(300);
  await shot(page, 'commands');

  // the run dialog of a card lists them; running one reports the service's answer
  await page.getByTestId('repo-tab-worktrees').click();
  const card = page.locator('[data-worktree-card][data-alias="beta"]');
  await card.getByTestId('card-command').click();
  const run = page.getByTestId('run-command-dialog');
  assert.deepEqual(await run.getByTestId('run-command-item').evaluateAll((els) => els.map((e) => e.firstChild.textContent)), ['Uno', 'Dos', 'Tres']);
  await run.getByRole('tab', { name: 'Generales' }).click();
  await run.getByTestId('run-command-empty').waitFor();
  await run.getByRole('tab', { name: 'Debug' }).click();
  await run.getByTestId('run-command-item').first().click();
  // each launch reaches its program through the terminal or directly, without an error toast
  const launched = async (pattern) => {
    for (let i = 0; i < 100; i++) {
      const log = existsSync(join(work, 'launched.log')) ? readFileSync(join(work, 'launched.log'), 'utf8') : '';
      if (pattern.test(log)) return;
      await page.waitForTimeout(100);
    }
    assert.fail(`never launched: ${pattern}`);
  };
  await launched(/^term .*echo 1/m);
  assert.equal(await page.getByTestId('worktree-detail').count(), 0);

  await card.getByTestId('card-claude').click();
  await launched(/^term .*claude/m);
  await card.getByTestId('card-terminal').click();
  await launched(/^term .*repos\/beta/m);
  await card.getByTestId('card-tortoisegit').click();
  await page.getByTestId('tortoisegit-menu').getByRole('menuitem', { name: 'Log' }).click();
  await launched(/^TortoiseGitProc .*\/command:log/m);
  assert.equal(await page.locator('[data-sonner-toast][data-type="error"]').count(), 0);
  assert.equal(await page.getByTestId('worktree-detail').count(), 0);
  await page.close();
});

test('open in IDE: the folder without a solution, the solution through the opener after a refresh', async () => {
  const page = await openRepo('beta');
  const sent = [];
  page.on('request', (r) => {
    if (!r.url().endsWith('/__harness/ipc')) return;
    const { cmd, args } = JSON.parse(r.postData());
    if (cmd === 'open_path_in_ide_cmd' || cmd === 'scan_solutions_cmd') sent.push({ cmd, args });
  });
  const card = page.locator('[data-worktree-card][data-alias="beta"]');
  await card.getByTestId('card-ide').click();
  for (let i = 0; i < 100 && !(existsSync(join(work, 'launched.log')) && /^code /m.test(readFileSync(join(work, 'launched.log'), 'utf8'))); i++) await page.waitForTimeout(100);
  assert.match(readFileSync(join(work, 'launched.log'), 'utf8'), new RegExp(`^code .*beta`, 'm'));
  const path = await card.getAttribute('data-path');
  assert.deepEqual(sent, [
    { cmd: 'scan_solutions_cmd', args: { worktreePath: path, repoName: 'beta', forceScan: false } },
    { cmd: 'open_path_in_ide_cmd', args: { path, command: 'code' } },
  ]);

  writeFileSync(join(repoDir('beta'), 'App.sln'), '\n');
  await page.getByTestId('repo-refresh').click();
  await page.getByText('beta actualizado').waitFor({ timeout: 15000 });
  await harness.reset();
  await card.getByTestId('card-ide').click();
  for (let i = 0; i < 50 && !(await harness.calls()).some((c) => c.op === 'plugin:opener|open_path'); i++) await page.waitForTimeout(100);
  const opened = (await harness.calls()).filter((c) => c.op === 'plugin:opener|open_path');
  assert.deepEqual(opened.map((c) => c.args.path), [join(repoDir('beta'), 'App.sln')]);
  await page.close();
});
