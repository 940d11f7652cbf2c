// The worktree dialogs (remove, rename, update, sync with its detours, export) against the real
// command table, over git fixtures made in a temporary folder.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, commit, git, launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';

let harness;
let browser;
let work;
let tralvexTimer;

const wt = (name) => join(work, 'wt', name);
const alpha = () => join(work, 'repos', 'alpha');
const pusher = () => join(work, 'pusher');
const tx = () => join(work, 'tx');
const head = (cwd, rev = 'HEAD') => git(cwd, 'rev-parse', rev).trim();

// origin.git with main and the branches the worktrees track; alpha cloned with one worktree per
// dialog case; a second clone (pusher) that pushes after the worktrees exist, so they are behind.
function makeFixtures() {
  const seed = join(work, 'seed');
  mkdirSync(seed, { recursive: true });
  git(seed, 'init', '-q', '-b', 'main');
  commit(seed, 'readme.md', 'hola\n', 'first');
  commit(seed, 'conf.txt', 'line one\nline two\n', 'conflict base');
  for (const b of ['behind-b', 'conf-b', 'ahead-b']) git(seed, 'branch', b);
  git(work, 'clone', '-q', '--bare', seed, 'origin.git');
  git(work, 'clone', '-q', join(work, 'origin.git'), join('repos', 'alpha'));
  git(work, 'clone', '-q', join(work, 'origin.git'), 'pusher');
  mkdirSync(join(work, 'wt'), { recursive: true });
  const add = (name, ...args) => git(alpha(), 'worktree', 'add', '-q', ...args.slice(0, -1), wt(name), args[args.length - 1]);
  add('wt-rm', '-b', 'rm-b', 'origin/main');
  add('wt-tx', '-b', 'tx-b', 'origin/main');
  add('wt-ren', '-b', 'ren-b', 'origin/main');
  git(alpha(), 'worktree', 'add', '-q', '--track', '-b', 'behind-b', wt('wt-behind'), 'origin/behind-b');
  git(alpha(), 'worktree', 'add', '-q', '--track', '-b', 'conf-b', wt('wt-conf'), 'origin/conf-b');
  git(alpha(), 'worktree', 'add', '-q', '--track', '-b', 'ahead-b', wt('wt-ahead'), 'origin/ahead-b');
  commit(wt('wt-ahead'), 'ahead.txt', 'a\n', 'unpushed');
  add('wt-sync', '-b', 'sync-b', 'origin/main');
  git(alpha(), 'config', 'branch.sync-b.korvane-base', 'main');
  add('wt-lock', '-b', 'lock-b', 'origin/main');
  add('wt-half', '--no-checkout', '-b', 'half-b', 'origin/main');
  add('wt-export', '-b', 'export-b', 'origin/main');
  // a second remote, gone once the worktree tracks it: its fetch fails
  git(work, 'clone', '-q', '--bare', seed, 'gone.git');
  git(alpha(), 'remote', 'add', 'gone', join(work, 'gone.git'));
  git(alpha(), 'fetch', '-q', 'gone');
  git(alpha(), 'worktree', 'add', '-q', '--track', '-b', 'gone-b', wt('wt-gone'), 'gone/main');
  rmSync(join(work, 'gone.git'), { recursive: true, force: true });
  // the remote moves on: behind-b and conf-b get a commit each, main one too
  git(pusher(), 'checkout', '-q', 'behind-b');
  commit(pusher(), 'later.txt', 'later\n', 'later on behind-b');
  git(pusher(), 'checkout', '-q', 'conf-b');
  commit(pusher(), 'conf.txt', 'line one REMOTE\nline two\n', 'remote edit');
  git(pusher(), 'checkout', '-q', 'main');
  commit(pusher(), 'main-later.txt', 'm\n', 'later on main');
  git(pusher(), 'push', '-q', 'origin', 'behind-b', 'conf-b', 'main');
  // local state of the worktrees
  writeFileSync(join(wt('wt-behind'), 'readme.md'), 'hola local\n');
  writeFileSync(join(wt('wt-conf'), 'conf.txt'), 'line one LOCAL\nline two\n');
  writeFileSync(join(wt('wt-sync'), 'notes.txt'), 'keep me\n');
  writeFileSync(join(wt('wt-export'), 'readme.md'), 'changed\n');
  writeFileSync(join(wt('wt-export'), 'new-a.txt'), 'a\n');
  writeFileSync(join(wt('wt-export'), 'new-b.txt'), 'b\n');
  writeFileSync(join(wt('wt-rm'), 'readme.md'), 'dirty\n');
  // an index lock left behind long ago by a git that died
  const lock = join(alpha(), '.git', 'worktrees', 'wt-lock', 'index.lock');
  writeFileSync(lock, '');
  const old = new Date(Date.now() - 3600_000);
  utimesSync(lock, old, old);
}

// Tralvex's stand-in: lists wt-tx as a sync target and releases whatever is asked.
function startFakeTralvex() {
  mkdirSync(join(tx(), 'release-requests'), { recursive: true });
  writeFileSync(join(tx(), 'sync-targets.json'), JSON.stringify({ targets: { by_context: { auto: [{ path: wt('wt-tx'), id: 't' }] } } }));
  const seen = new Set();
  tralvexTimer = setInterval(() => {
    const dir = join(tx(), 'release-requests');
    for (const name of readdirSync(dir)) {
      if (!name.endsWith('.json') || name.endsWith('.done.json') || seen.has(name)) continue;
      seen.add(name);
      const id = name.slice(0, -5);
      writeFileSync(join(dir, `${id}.done.json`), JSON.stringify({ version: 1, id, status: 'released' }));
    }
  }, 20);
}

const entry = (name, extra = {}) => ({ name, path: join(work, 'repos', name), enabled: true, ...extra });

const seedState = () =>
  seedAppState(browser, harness, {
    root: work,
    repos: [entry('alpha', { worktree_order: ['wt-x', 'wt-ren', 'wt-y'], worktree_appearance: { 'wt-ren': { title: 'Rename me', color: 'accent-2', pr_url: null } } })],
  });

const stateFile = () => readFileSync(join(work, 'local', 'KorvaneManager', 'state.yaml'), 'utf8');
const shot = (page, name) => page.screenshot({ path: join(artifactsDir(), `worktree-dialogs-${name}.png`) });
const card = (page, alias) => page.locator(`[data-worktree-card][data-alias="${alias}"]`);
const toasts = (page) => page.locator('[data-sonner-toast]');
const toastTexts = (page) => toasts(page).evaluateAll((els) => els.map((e) => e.textContent));

async function openOverview() {
  const page = await openApp(browser, harness);
  await page.getByTestId('overview').waitFor();
  await card(page, 'alpha').waitFor();
  return page;
}

// Opening a card shows its repository's view under the detail; the cards are on the overview.
async function home(page) {
  await page.getByRole('button', { name: 'Inicio' }).click();
  await card(page, 'alpha').waitFor();
}

async function openDetail(page, alias) {
  await card(page, alias).click({ position: { x: 150, y: 4 } });
  await page.getByTestId('worktree-detail').waitFor();
  // the counts are known before the buttons that need them are used
  await page.getByTestId('working-tree').waitFor();
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-dialogs-'));
  makeFixtures();
  startFakeTralvex();
  harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local'), KORVANE_TRALVEX_CONFIG_DIR: tx() } });
  browser = await launchBrowser();
  await seedState();
});

after(async () => {
  clearInterval(tralvexTimer);
  await browser?.close();
  await harness?.stop();
  rmSync(work, { recursive: true, force: true });
});

test('remove with branch deletion from the detail closes it on "Listo"; a Tralvex target is released first', async () => {
  const page = await openOverview();
  await openDetail(page, 'wt-rm');
  await page.getByTestId('detail-remove').click();
  const dialog = page.getByTestId('remove-dialog');
  await dialog.getByText('Tiene cambios sin commitear (1 archivos). Sin --force el git va a rechazar la eliminacion.').waitFor();
  assert.equal(await dialog.getByTestId('tralvex-warning').count(), 0);
  // without force git refuses: the dialog that follows the task tells it, no toast repeats it
  await dialog.getByTestId('remove-confirm').click();
  await dialog.getByRole('alert').waitFor({ timeout: 20000 });
  await page.waitForTimeout(500);
  assert.deepEqual(await toastTexts(page), []);
  assert.equal(existsSync(wt('wt-rm')), true);
  await dialog.getByTestId('remove-force').check();
  await dialog.getByTestId('remove-branch').check();
  assert.equal(await dialog.getByTestId('remove-confirm').textContent(), 'Eliminar (force)');
  await shot(page, 'remove-idle');
  await dialog.getByTestId('remove-confirm').click();
  await dialog.getByTestId('remove-done').waitFor({ timeout: 20000 });
  assert.ok(await dialog.getByTestId('remove-force').isDisabled());
  await shot(page, 'remove-done');
  await dialog.getByRole('button', { name: 'Listo' }).click();
  await page.getByTestId('worktree-detail').waitFor({ state: 'detached' });
  assert.equal(existsSync(wt('wt-rm')), false);
  assert.doesNotMatch(git(alpha(), 'branch', '--list', 'rm-b'), /rm-b/);

  // from the card: the sync-target warning, then the release against the stand-in
  await home(page);
  await card(page, 'wt-tx').getByTestId('remove-button').click();
  await dialog.getByTestId('tralvex-warning').waitFor();
  await dialog.getByTestId('remove-confirm').click();
  await dialog.getByTestId('remove-done').waitFor({ timeout: 20000 });
  await dialog.getByText('Liberando target de Tralvex').waitFor();
  await shot(page, 'remove-tralvex');
  await dialog.getByRole('button', { name: 'Listo' }).click();
  assert.equal(existsSync(wt('wt-tx')), false);
  assert.match(git(alpha(), 'branch', '--list', 'tx-b'), /tx-b/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('rename moves the folder, the order and the appearance key; the detail follows the new alias', async () => {
  const page = await openOverview();
  await openDetail(page, 'wt-ren');
  await page.getByTestId('detail-rename').click();
  const dialog = page.getByTestId('rename-dialog');
  const input = dialog.getByTestId('rename-input');
  assert.ok(await dialog.getByTestId('rename-confirm').isDisabled());
  await input.fill('wt-behind');
  await dialog.getByText('Ya existe un worktree con ese nombre en este repo.').waitFor();
  assert.ok(await dialog.getByTestId('rename-confirm').isDisabled());
  await input.fill('wt-renamed');
  assert.equal(await dialog.getByTestId('rename-new-path').textContent(), wt('wt-renamed'));
  await shot(page, 'rename-idle');
  await input.press('Enter');
  await dialog.waitFor({ state: 'detached', timeout: 20000 });
  const detail = page.getByTestId('worktree-detail');
  await detail.getByText(wt('wt-renamed')).first().waitFor();
  assert.equal(existsSync(wt('wt-renamed')), true);
  assert.equal(existsSync(wt('wt-ren')), false);
  await page.waitForFunction(async () => {
    const s = await window.__KORVANE__.core.invoke('get_app_state');
    return s.repos[0].worktree_order.includes('wt-renamed');
  });
  const state = stateFile();
  assert.match(state, /wt-renamed/);
  assert.doesNotMatch(state, /wt-ren\b(?!amed)/);
  const s = await page.evaluate(() => window.__KORVANE__.core.invoke('get_app_state'));
  assert.deepEqual(s.repos[0].worktree_order, ['wt-x', 'wt-renamed', 'wt-y']);
  assert.deepEqual(Object.keys(s.repos[0].worktree_appearance), ['wt-renamed']);
  await page.close();
});

test('fetch then update: rebase keeps the dirty file, a stash-pop conflict offers both choices, reset asks first', async () => {
  const page = await openOverview();
  await openDetail(page, 'wt-behind');
  await page.getByTestId('detail-update').click();
  const dialog = page.getByTestId('update-dialog');
  await dialog.getByTestId('update-counts').waitFor({ timeout: 20000 });
  assert.equal(await dialog.getByTestId('update-counts').textContent(), '1 behind - 0 ahead - 1 archivo dirty');
  await shot(page, 'update-idle');
  await dialog.getByTestId('update-confirm').click();
  await dialog.getByTestId('update-end').waitFor({ timeout: 20000 });
  assert.equal(await dialog.getByTestId('update-end').textContent(), 'Completado.');
  await dialog.getByText('#0 git stash push').first().waitFor();
  await shot(page, 'update-done');
  assert.equal(readFileSync(join(wt('wt-behind'), 'readme.md'), 'utf8'), 'hola local\n');
  assert.equal(head(wt('wt-behind')), head(alpha(), 'origin/behind-b'));
  // the header, the detail and the card show the branch as it is now, with no refresh asked
  await page.waitForFunction(() => document.querySelector('[data-testid="update-counts"]')?.textContent === '0 behind - 0 ahead - 1 archivo dirty', null, { timeout: 15000 });
  const moved = head(wt('wt-behind')).slice(0, 7);
  await dialog.getByText('Cerrar', { exact: true }).click();
  await page.getByTestId('worktree-detail').getByText(moved, { exact: true }).waitFor({ timeout: 15000 });
  await page.getByTestId('worktree-detail').getByRole('button', { name: 'Volver' }).click();
  await home(page);
  await card(page, 'wt-behind').getByText(`${moved} later on behind-b`).waitFor({ timeout: 15000 });
  await card(page, 'wt-behind').scrollIntoViewIfNeeded();
  await shot(page, 'overview-after-update');

  // the same line edited on both sides: revert first, then keep the markers
  const before = head(wt('wt-conf'));
  for (const keep of [false, true]) {
    await openDetail(page, 'wt-conf');
    await page.getByTestId('detail-update').click();
    await dialog.getByTestId('update-confirm').click();
    await dialog.getByText('Update OK pero el stash pop dejo conflictos. Que haces con los cambios guardados?').waitFor({ timeout: 20000 });
    if (!keep) await shot(page, 'update-stash-conflict');
    await dialog.getByRole('button', { name: keep ? 'Dejar marcadores y stash' : 'Revertir update y reaplicar stash limpio' }).click();
    await dialog.getByText('Completado.').waitFor({ timeout: 20000 });
    const text = readFileSync(join(wt('wt-conf'), 'conf.txt'), 'utf8');
    if (keep) {
      assert.match(text, /<<<<<<<[\s\S]*LOCAL[\s\S]*REMOTE|<<<<<<<[\s\S]*REMOTE[\s\S]*LOCAL/);
      assert.match(git(wt('wt-conf'), 'stash', 'list'), /korvane-manager-update/);
    } else {
      assert.equal(text, 'line one LOCAL\nline two\n');
      assert.equal(head(wt('wt-conf')), before);
      assert.equal(git(wt('wt-conf'), 'stash', 'list'), '');
    }
    await dialog.getByText('Cerrar', { exact: true }).click();
    await page.getByTestId('worktree-detail').getByRole('button', { name: 'Volver' }).click();
    await home(page);
  }

  // one unpushed commit: the reset asks before it throws it away
  await openDetail(page, 'wt-ahead');
  await page.getByTestId('detail-update').click();
  await dialog.getByTestId('update-reset').click();
  await dialog.getByTestId('reset-confirm').getByText('Esto descarta 1 commits locales y 0 archivos modificados. La rama queda exactamente igual a origin/ahead-b.').waitFor();
  assert.notEqual(head(wt('wt-ahead')), head(alpha(), 'origin/ahead-b'));
  await dialog.getByRole('button', { name: 'Resetear ahora' }).click();
  await dialog.getByText('Completado.').waitFor({ timeout: 20000 });
  assert.equal(head(wt('wt-ahead')), head(alpha(), 'origin/ahead-b'));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('sync with the recorded base preselected, the unlock detour and the repair of a half-initialised worktree', async () => {
  const page = await openOverview();
  await openDetail(page, 'wt-sync');
  await page.getByTestId('detail-sync').click();
  const dialog = page.getByTestId('sync-dialog');
  await dialog.getByText('Base registrada: main (preseleccionada). Podes elegir cualquier otra rama remota.').waitFor({ timeout: 20000 });
  await dialog.getByTestId('sync-reset-line').waitFor();
  assert.equal(await dialog.getByTestId('sync-reset-line').textContent(), 'Resetear sync-b a origin/main.');
  await shot(page, 'sync-idle');
  await dialog.getByTestId('sync-confirm').click();
  await dialog.getByText('Sincronizacion completada.').waitFor({ timeout: 30000 });
  await shot(page, 'sync-done');
  assert.equal(head(wt('wt-sync')), head(alpha(), 'origin/main'));
  assert.equal(readFileSync(join(wt('wt-sync'), 'notes.txt'), 'utf8'), 'keep me\n');
  await dialog.getByText('Cerrar', { exact: true }).click();
  await page.getByTestId('worktree-detail').getByText(head(wt('wt-sync')).slice(0, 7), { exact: true }).waitFor({ timeout: 15000 });
  await page.getByTestId('worktree-detail').getByRole('button', { name: 'Volver' }).click();
  await home(page);

  // an index lock an hour old: the sync stops, the unlock clears it and syncs again
  await openDetail(page, 'wt-lock');
  await page.getByTestId('detail-sync').click();
  await dialog.getByTestId('branch-picker').getByRole('listitem').first().locator('button').click();
  await dialog.getByTestId('sync-confirm').click();
  await dialog.getByTestId('sync-locked').waitFor({ timeout: 60000 });
  await shot(page, 'sync-locked');
  await dialog.getByRole('button', { name: 'Desbloquear y reintentar' }).click();
  await dialog.getByText('Sincronizacion completada.').waitFor({ timeout: 60000 });
  assert.equal(existsSync(join(alpha(), '.git', 'worktrees', 'wt-lock', 'index.lock')), false);
  await dialog.getByText('Cerrar', { exact: true }).click();
  await page.getByTestId('worktree-detail').getByRole('button', { name: 'Volver' }).click();
  await home(page);

  // the half-initialised worktree: repair, then the same sync again
  await card(page, 'wt-half').click({ position: { x: 150, y: 4 } });
  await page.getByTestId('detail-sync').click();
  await dialog.getByTestId('branch-picker').getByRole('listitem').first().locator('button').click();
  await dialog.getByTestId('sync-confirm').click();
  await dialog.getByTestId('sync-incomplete').waitFor({ timeout: 30000 });
  await shot(page, 'sync-incomplete');
  await dialog.getByRole('button', { name: 'Reparar' }).click();
  await dialog.getByText('Reparado. Podes sincronizar de nuevo.').waitFor({ timeout: 30000 });
  await dialog.getByRole('button', { name: 'Reintentar sincronizacion' }).click();
  await dialog.getByText('Sincronizacion completada.').waitFor({ timeout: 30000 });
  assert.equal(existsSync(join(wt('wt-half'), 'readme.md')), true);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the export zip holds the selected changes', async () => {
  const page = await openOverview();
  await openDetail(page, 'wt-export');
  await page.getByTestId('detail-export').click();
  const dialog = page.getByTestId('export-dialog');
  await dialog.getByTestId('export-group-untracked').waitFor();
  assert.equal(await dialog.getByTestId('export-count').textContent(), 'Seleccionado: 1 de 3');
  await dialog.locator('[data-testid="export-row"][data-path="new-b.txt"]').click();
  assert.equal(await dialog.getByTestId('export-count').textContent(), 'Seleccionado: 2 de 3');
  await shot(page, 'export');
  const zip = join(work, 'out', 'context.zip');
  mkdirSync(join(work, 'out'), { recursive: true });
  await harness.answer('dialog|save', zip);
  await dialog.getByTestId('export-confirm').click();
  await dialog.waitFor({ state: 'detached' });
  for (let i = 0; i < 100 && !existsSync(zip); i++) await new Promise((r) => setTimeout(r, 100));
  // the progress toast gives way to the end, however fast the task was
  const done = toasts(page).filter({ hasText: 'Contexto exportado con 2 cambios y 0 sesiones a context.zip' });
  await done.waitFor({ timeout: 15000 });
  await done.getByRole('button', { name: 'Abrir carpeta' }).waitFor();
  await page.waitForTimeout(300);
  assert.deepEqual(await toastTexts(page), ['Contexto exportado con 2 cambios y 0 sesiones a context.zipAbrir carpeta']);
  await shot(page, 'export-toast-ended');
  const listing = execFileSync('unzip', ['-l', zip]).toString();
  assert.match(listing, /readme\.md/);
  assert.match(listing, /new-b\.txt/);
  assert.doesNotMatch(listing, /new-a\.txt/);
  const saves = (await harness.calls()).filter((c) => String(c.op ?? c.name ?? '').includes('dialog|save'));
  assert.match(JSON.stringify(saves), /alpha-wt-export-\d{8}-\d{6}\.zip/);
  await page.close();
});

test('a failed fetch before an update reads its first meaningful line and keeps the rest behind the detail', async () => {
  const page = await openOverview();
  await openDetail(page, 'wt-gone');
  await page.getByTestId('detail-update').click();
  const failed = toasts(page).filter({ hasText: 'Fetch fallo: ' });
  await failed.waitFor({ timeout: 20000 });
  const text = await failed.textContent();
  assert.match(text, /^Fetch fallo: git .* fallo: fatal: /);
  assert.doesNotMatch(text, /Could not read from remote repository|Please make sure/);
  await failed.getByRole('button', { name: 'Ver detalle tecnico' }).click();
  const detail = page.getByRole('dialog', { name: 'Detalle del error' });
  await detail.getByText('Please make sure you have the correct access rights', { exact: false }).waitFor();
  assert.equal(await page.getByTestId('update-dialog').count(), 0);
  await page.close();
});
