// The overview, its cards and the worktree detail against the real command table, over git
// fixtures made in a temporary folder.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, commit, git, launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';

let harness;
let browser;
let work;

const wt = (name) => join(work, 'wt', name);

// origin.git with main and three branches; alpha cloned with one worktree per card state; beta with
// two worktrees whose folders differ only in letter case.
function makeFixtures() {
  const seed = join(work, 'seed');
  mkdirSync(seed, { recursive: true });
  git(seed, 'init', '-q', '-b', 'main');
  commit(seed, 'readme.md', 'hola\n', 'first');
  commit(seed, 'app.txt', 'one\n', 'second <b>not bold</b>');
  for (const b of ['behind-b', 'untracked-b']) git(seed, 'branch', b);
  git(seed, 'checkout', '-q', 'behind-b');
  commit(seed, 'later.txt', 'later\n', 'later on behind-b');
  git(seed, 'checkout', '-q', 'main');
  git(work, 'clone', '-q', '--bare', seed, 'origin.git');
  for (const name of ['alpha', 'beta']) {
    git(work, 'clone', '-q', join(work, 'origin.git'), join('repos', name));
  }
  const alpha = join(work, 'repos', 'alpha');
  mkdirSync(join(work, 'wt'), { recursive: true });
  git(alpha, 'worktree', 'add', '-q', '-b', 'clean-b', wt('alpha-clean'), 'origin/main');
  git(alpha, 'worktree', 'add', '-q', '-b', 'dirty-b', wt('alpha-dirty'), 'origin/main');
  writeFileSync(join(wt('alpha-dirty'), 'app.txt'), 'changed\n');
  writeFileSync(join(wt('alpha-dirty'), 'new file.txt'), 'x'.repeat(1500));
  writeFileSync(join(wt('alpha-dirty'), 'staged.txt'), 'staged\n');
  git(wt('alpha-dirty'), 'add', 'staged.txt');
  git(alpha, 'worktree', 'add', '-q', '-b', 'ahead-b', wt('alpha-ahead'), 'origin/main');
  commit(wt('alpha-ahead'), 'ahead.txt', 'a\n', 'ahead work');
  commit(wt('alpha-ahead'), 'ahead2.txt', 'b\n', 'more ahead work');
  git(alpha, 'worktree', 'add', '-q', '-b', 'behind-b', wt('alpha-behind'), 'origin/behind-b');
  git(wt('alpha-behind'), 'reset', '-q', '--hard', 'HEAD~1');
  git(alpha, 'worktree', 'add', '-q', '--no-track', '-b', 'untracked-b', wt('alpha-untracked'), 'origin/untracked-b');
  git(alpha, 'worktree', 'add', '-q', '--no-checkout', '-b', 'half-b', wt('alpha-half'), 'origin/main');
  git(alpha, 'worktree', 'add', '-q', '-b', 'moving-b', wt('alpha-moving'), 'origin/main');
  const beta = join(work, 'repos', 'beta');
  git(beta, 'worktree', 'add', '-q', '-b', 'upper', wt('Zeta'), 'origin/main');
  git(beta, 'worktree', 'add', '-q', '-b', 'lower', wt('zeta'), 'origin/main');
  writeFileSync(join(wt('zeta'), 'only-lower.txt'), 'x\n');
}

const entry = (name, extra = {}) => ({ name, path: join(work, 'repos', name), enabled: true, ...extra });

// Records every command, the most status reads in flight at once, and holds the status read of
// alpha-moving until the test lets it go. It wraps the page's fetch before the shell's script
// interface takes it, on a cold cache.
const instrument = () => {
  localStorage.removeItem('korvane-rq-cache');
  const send = window.fetch.bind(window);
  window.__commands = [];
  // alpha as the last answered save wrote it
  window.savedAlpha = () => {
    const saved = window.__commands.filter((c) => c.cmd === 'save_app_state').at(-1);
    return saved?.done ? saved.args.newState.repos.find((r) => r.name === 'alpha') : undefined;
  };
  window.__inFlight = 0;
  window.__maxInFlight = 0;
  let release;
  window.__gate = new Promise((r) => (release = r));
  window.__release = () => release();
  window.fetch = async (url, init) => {
    if (String(url) !== '/__harness/ipc') return send(url, init);
    const { cmd, args } = JSON.parse(init.body);
    const entry = { cmd, args, done: false };
    window.__commands.push(entry);
    if (cmd !== 'get_worktree_status_cmd') return send(url, init).finally(() => (entry.done = true));
    window.__inFlight += 1;
    window.__maxInFlight = Math.max(window.__maxInFlight, window.__inFlight);
    try {
      if (String(args?.worktreePath).endsWith('alpha-moving') && !window.__moved) {
        window.__moved = true;
        await window.__gate;
      }
      return await send(url, init);
    } finally {
      window.__inFlight -= 1;
      entry.done = true;
    }
  };
};

const seedState = (extra = {}) => seedAppState(browser, harness, { root: work, repos: [entry('alpha'), entry('beta')], extra });

const stateFile = () => readFileSync(join(work, 'local', 'KorvaneManager', 'state.yaml'), 'utf8');
const readState = (page) => page.evaluate(() => window.__KORVANE__.core.invoke('get_app_state'));
const shot = (page, name) => page.screenshot({ path: join(artifactsDir(), `overview-${name}.png`) });
const card = (page, alias) => page.locator(`[data-worktree-card][data-alias="${alias}"]`);
// A press on the card's top padding, away from its buttons.
const openCard = (page, alias, options = {}) => card(page, alias).click({ position: { x: 150, y: 4 }, ...options });
const countsOf = (page, alias) => card(page, alias).getByTestId('counts').getAttribute('aria-label');

async function openOverview({ release = true } = {}) {
  const page = await openApp(browser, harness, {
    shell: false,
    beforeLoad: async (p) => {
      await p.addInitScript(instrument);
      await p.addInitScript({ content: await harness.bridge() });
    },
  });
  await page.getByTestId('overview').waitFor();
  if (release) await page.evaluate(() => window.__release());
  await card(page, 'alpha-clean').getByTestId('counts').waitFor();
  return page;
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-overview-'));
  makeFixtures();
  harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local') } });
  browser = await launchBrowser();
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.origin });
  await seedState();
});

after(async () => {
  await browser?.close();
  await harness?.stop();
  rmSync(work, { recursive: true, force: true });
});

test('every card state, a failed status that recovers, tiles, filters and refresh all', async () => {
  const page = await openOverview({ release: false });
  // the held read of alpha-moving fails once its folder is gone
  await card(page, 'alpha-moving').waitFor();
  renameSync(wt('alpha-moving'), wt('alpha-moved-away'));
  await page.evaluate(() => window.__release());
  const moving = card(page, 'alpha-moving');
  await moving.getByText('Estado no disponible').waitFor({ timeout: 15000 });
  for (const alias of ['alpha-dirty', 'alpha-ahead', 'alpha-behind', 'alpha-untracked', 'Zeta', 'zeta']) await card(page, alias).getByTestId('counts').waitFor();
  assert.equal(await countsOf(page, 'alpha-clean'), 'ahead 0, behind 0, 0 dirty');
  assert.equal(await countsOf(page, 'alpha-dirty'), 'ahead 0, behind 0, 3 dirty');
  assert.equal(await countsOf(page, 'alpha-ahead'), 'ahead 2, behind 0, 0 dirty');
  assert.equal(await countsOf(page, 'alpha-behind'), 'ahead 0, behind 1, 0 dirty');
  assert.equal(await countsOf(page, 'Zeta'), 'ahead 0, behind 0, 0 dirty');
  assert.equal(await countsOf(page, 'zeta'), 'ahead 0, behind 0, 1 dirty');
  await card(page, 'alpha-half').getByText('Worktree incompleto').waitFor();
  assert.equal(await card(page, 'alpha-dirty').locator('[data-dot]').getAttribute('data-dot'), 'dirty');
  assert.equal(await card(page, 'alpha-clean').locator('[data-dot]').getAttribute('data-dot'), 'active');
  assert.equal(await card(page, 'alpha-half').locator('[data-dot]').getAttribute('data-dot'), 'idle');
  // commit messages are text
  assert.ok(await card(page, 'alpha').getByText('second <b>not bold</b>').isVisible());
  const commands = await page.evaluate(() => window.__commands);
  assert.ok(!commands.some((c) => c.cmd === 'get_worktree_status_cmd' && String(c.args.worktreePath).endsWith('alpha-half')));
  assert.ok((await page.evaluate(() => window.__maxInFlight)) <= 4);
  await shot(page, 'states');

  // tiles: 8 alpha + 3 beta worktrees; dirty and ahead leave out the failed one
  assert.equal(await page.getByTestId('tile-worktrees').textContent(), '11');
  assert.equal(await page.getByTestId('tile-dirty').textContent(), '2');
  assert.equal(await page.getByTestId('tile-ahead').textContent(), '1');
  assert.equal(await page.getByTestId('tile-repos').textContent(), '2');
  await page.getByRole('button', { name: 'Filtrar por dirty' }).click();
  assert.equal(await page.getByRole('heading', { name: 'Worktrees dirty - cross-repo' }).count(), 1);
  assert.deepEqual(await page.locator('[data-worktree-card]').evaluateAll((els) => els.map((e) => e.dataset.alias)), ['alpha-dirty', 'zeta']);
  await page.getByText('Los worktrees con estado pendiente o no disponible se excluyen de este filtro.').waitFor();
  await shot(page, 'filter-dirty');
  await page.getByRole('button', { name: 'Filtrar por ahead' }).click();
  assert.deepEqual(await page.locator('[data-worktree-card]').evaluateAll((els) => els.map((e) => e.dataset.alias)), ['alpha-ahead']);
  assert.equal(await page.locator('[data-testid="repo-panel"][data-repo="beta"]').count(), 0);
  await page.getByRole('button', { name: 'Filtrar por worktrees' }).click();

  // retry after the folder is back
  renameSync(wt('alpha-moved-away'), wt('alpha-moving'));
  await moving.getByRole('button', { name: 'Reintentar' }).click();
  await moving.getByTestId('counts').waitFor({ timeout: 15000 });

  // refresh all with the keyboard: no reload, a toast with the plural
  await page.evaluate(() => (window.__notReloaded = true));
  const before = (await page.evaluate(() => window.__commands)).length;
  await page.keyboard.press('Control+r');
  await page.getByText('2 repos actualizados').waitFor({ timeout: 20000 });
  assert.equal(await page.evaluate(() => window.__notReloaded), true);
  const after = (await page.evaluate(() => window.__commands)).slice(before);
  assert.ok(after.some((c) => c.cmd === 'invalidate_solution_cache_cmd' && c.args.worktreePaths === null));
  assert.equal(after.filter((c) => c.cmd === 'list_worktrees_light_cmd').length >= 2, true);
  assert.ok((await page.evaluate(() => window.__maxInFlight)) <= 4);
  const lines = (await page.evaluate(() => window.__commands)).filter((c) => c.cmd === 'log_frontend_event' && c.args.scope === 'worktrees-progressive').map((c) => c.args.message);
  for (const repo of ['alpha', 'beta']) {
    assert.equal(lines.filter((l) => new RegExp(`^repo=${repo} time_to_light_ms=\\d+$`).test(l)).length, 1);
    assert.equal(lines.filter((l) => new RegExp(`^repo=${repo} all_settled_ms=\\d+$`).test(l)).length, 1);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('reorder by keyboard and move buttons, rectangle selection with bulk colour, the popover, collapse', async () => {
  const page = await openOverview();
  const alpha = page.locator('[data-testid="worktree-grid"][data-repo="alpha"]');
  const aliases = () => alpha.locator('[data-worktree-card]').evaluateAll((els) => els.map((e) => e.dataset.alias));
  const own = (await aliases()).filter((a) => a !== 'alpha');
  // keyboard drag: the second own card one place left
  const handle = page.getByRole('button', { name: `Reordenar ${own[1]}`, exact: true });
  await handle.focus();
  // each key waits for the sortable to measure and settle
  for (const key of ['Space', 'ArrowLeft', 'Space']) {
    await page.keyboard.press(key);
    await page.waitForTimeout(300);
  }
  await page.waitForFunction((want) => savedAlpha()?.worktree_order[0] === want, own[1]);
  assert.equal((await readState(page)).repos.find((r) => r.name === 'alpha').worktree_order[0], own[1]);
  // move buttons: the first own card cannot move up; the last own card goes first
  assert.ok(await card(page, own[1]).getByRole('button', { name: 'Mover arriba del todo' }).isDisabled());
  const last = (await aliases()).at(-1);
  await card(page, last).getByRole('button', { name: 'Mover arriba del todo' }).click();
  await page.waitForFunction((want) => savedAlpha()?.worktree_order[0] === want, last);
  assert.match(stateFile(), new RegExp(`worktree_order:\\n\\s*- ${last}\\n`));

  // rectangle over the first row of alpha's grid
  await page.locator('[data-testid="repo-panel"][data-repo="alpha"]').getByRole('button', { name: 'Seleccionar', exact: true }).click();
  // from the gap right of the main card into the third card of the first row
  const main = await card(page, 'alpha').boundingBox();
  const third = await card(page, (await aliases())[2]).boundingBox();
  await page.mouse.move(main.x + main.width + 5, main.y + 5);
  await page.mouse.down();
  await page.mouse.move(main.x + main.width + 40, main.y + 40, { steps: 4 });
  await page.mouse.move(third.x + 20, third.y + 60, { steps: 4 });
  await page.getByTestId('selection-rect').waitFor();
  await shot(page, 'rectangle');
  await page.mouse.up();
  await page.getByText('alpha: 2 seleccionados').waitFor();
  await page.getByTestId('selection-bar').getByRole('button', { name: 'Color' }).click();
  await page.getByRole('button', { name: 'Verde' }).click();
  await page.waitForFunction(() => {
    const s = window.__commands.filter((c) => c.cmd === 'save_app_state').at(-1)?.args.newState;
    const map = s?.repos.find((r) => r.name === 'alpha').worktree_appearance ?? {};
    return Object.values(map).filter((a) => a.color === 'accent-4').length === 2;
  });
  await card(page, (await aliases())[1]).getByTestId('color-stripe').waitFor();
  await shot(page, 'selection-coloured');
  // Ctrl+A toggles all selectable cards; collapsing the panel ends the mode and is saved
  await page.keyboard.press('Control+a');
  await page.getByText(`alpha: ${own.length} seleccionados`).waitFor();
  await page.getByRole('button', { name: 'Colapsar alpha' }).click();
  await page.getByTestId('selection-bar').waitFor({ state: 'detached' });
  await page.waitForFunction(() => savedAlpha()?.collapsed === true);
  assert.match(stateFile(), /collapsed:\s*true/);
  await page.getByRole('button', { name: 'Expandir alpha' }).click();

  // the popover saves, then clears back to no entry
  await card(page, 'alpha-clean').getByRole('button', { name: 'Apariencia' }).click();
  const pop = page.getByTestId('appearance-popover');
  await pop.getByLabel('Titulo').fill('  Login <i>x</i> ');
  await pop.getByRole('button', { name: 'Hex custom' }).click();
  await pop.getByLabel('Hex custom').fill('12ab');
  assert.ok(await pop.getByRole('button', { name: 'Guardar' }).isDisabled());
  await pop.getByLabel('Hex custom').fill('12abEF');
  await pop.getByLabel('URL de Pull Request').fill('https://example.org/pr/1');
  await shot(page, 'popover');
  await pop.getByRole('button', { name: 'Guardar' }).click();
  await card(page, 'alpha-clean').getByText('Login <i>x</i>').waitFor();
  // the card shows the title before the save is answered
  await page.waitForFunction(() => savedAlpha()?.worktree_appearance?.['alpha-clean']?.title === 'Login <i>x</i>');
  let saved = (await readState(page)).repos.find((r) => r.name === 'alpha').worktree_appearance['alpha-clean'];
  assert.deepEqual(saved, { title: 'Login <i>x</i>', color: '#12abEF', pr_url: 'https://example.org/pr/1' });
  await card(page, 'alpha-clean').getByRole('button', { name: 'Apariencia' }).click();
  await pop.getByRole('button', { name: 'Limpiar' }).click();
  await pop.getByRole('button', { name: 'Guardar' }).click();
  await page.waitForFunction(() => { const a = savedAlpha(); return a && !('alpha-clean' in (a.worktree_appearance ?? {})); });
  saved = (await readState(page)).repos.find((r) => r.name === 'alpha').worktree_appearance;
  assert.equal('alpha-clean' in saved, false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('copying a path and Shift+click reach the clipboard and the recording opener', async () => {
  await seedState({ reveal_worktree_in_explorer: false });
  const page = await openOverview();
  await card(page, 'Zeta').getByRole('button', { name: 'Clic para copiar la ruta de la carpeta' }).click();
  await page.getByText('Ruta de la carpeta copiada al portapapeles').waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), wt('Zeta'));
  await harness.reset();
  await openCard(page, 'zeta', { modifiers: ['Shift'] });
  await page.waitForTimeout(300);
  const calls = (await harness.calls()).filter((c) => c.op.startsWith('plugin:opener|'));
  assert.deepEqual(calls, [{ op: 'plugin:opener|open_path', args: { path: wt('zeta') } }]);
  await seedState({ reveal_worktree_in_explorer: true });
  await page.close();
});

test('the detail: tabs, changes as git sees them, unlisted changes, refresh and Escape', async () => {
  const page = await openOverview();
  await openCard(page, 'alpha-dirty');
  const detail = page.getByTestId('worktree-detail');
  await detail.waitFor();
  assert.equal(await page.getByRole('dialog', { name: 'Worktree alpha-dirty' }).count(), 1);
  await detail.getByTestId('working-tree').getByText('1 modified, 1 staged, 1 untracked').waitFor();
  await shot(page, 'detail-summary');
  await detail.getByRole('tab', { name: /Cambios/ }).click();
  await detail.getByTestId('change-row').first().waitFor();
  const rows = await detail.getByTestId('change-row').evaluateAll((els) => els.map((e) => [e.dataset.path, e.dataset.status, Number(e.dataset.bytes)]));
  const porcelain = git(wt('alpha-dirty'), 'status', '--porcelain', '--untracked-files=all')
    .split('\n')
    .filter(Boolean)
    .map((l) => l.slice(3).replace(/^"|"$/g, ''));
  assert.deepEqual(rows.map((r) => r[0]).sort(), porcelain.sort());
  assert.deepEqual(Object.fromEntries(rows.map((r) => [r[0], r[2]])), { 'app.txt': 8, 'new file.txt': 1500, 'staged.txt': 7 });
  assert.ok(await detail.getByText('1.5 KB').isVisible());
  await shot(page, 'detail-changes');
  await detail.getByRole('tab', { name: 'Sesiones' }).click();
  await detail.getByTestId('sessions-tab').waitFor();
  await shot(page, 'detail-sessions');
  await detail.getByTestId('detail-refresh').click();
  await page.getByText('Worktree alpha-dirty actualizado').waitFor();
  await page.keyboard.press('Escape');
  await detail.waitFor({ state: 'detached' });

  // a deleted tracked file is dirty but not listed
  rmSync(join(wt('alpha-clean'), 'readme.md'));
  await page.getByRole('button', { name: 'Inicio' }).click();
  await page.keyboard.press('Control+r');
  await page.getByText('2 repos actualizados').waitFor({ timeout: 20000 });
  await openCard(page, 'alpha-clean');
  await detail.getByRole('tab', { name: /Cambios/ }).click();
  await detail.getByText('Hay cambios que no se listan aca (archivos borrados o submodulos). Abrilos desde la carpeta del worktree.').waitFor();
  await page.keyboard.press('Escape');
  git(wt('alpha-clean'), 'checkout', '--', 'readme.md');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('an upstream found by name is configured from the detail', async () => {
  const page = await openOverview();
  const detail = page.getByTestId('worktree-detail');
  await openCard(page, 'alpha-untracked');
  await detail.getByText('Tracking no configurado (usando origin/<branch> por nombre)').waitFor();
  await detail.getByRole('button', { name: 'Configurar upstream' }).click();
  await page.getByText('Upstream configurado a origin/untracked-b').waitFor();
  assert.equal(git(wt('alpha-untracked'), 'config', 'branch.untracked-b.merge').trim(), 'refs/heads/untracked-b');
  await detail.getByRole('button', { name: 'Configurar upstream' }).waitFor({ state: 'detached' });
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A workflow's worktree folder is named after its repository, so it carries the main clone's alias.
test('a workflow worktree sharing the main clone alias: the chip, the removal lock and the selection follow the path', async () => {
  // the folder and manifest as a workflow's creation leaves them
  const folder = join(work, 'workflows', 'ventas');
  mkdirSync(folder, { recursive: true });
  git(join(work, 'repos', 'beta'), 'worktree', 'add', '-q', '-b', 'wf/ventas', join(folder, 'beta'), 'origin/main');
  const repo = { name: 'beta', main_repo_path: join(work, 'repos', 'beta'), dir: 'beta', branch: 'wf/ventas', base_branch: 'origin/main', origin: 'created', created: true };
  writeFileSync(
    join(folder, 'workflow.json'),
    JSON.stringify({ schema_version: 1, name: 'Ventas', slug: 'ventas', type_id: 'feature', type_name: 'Funcionalidad', context: 'ventas', created_at: '2026-01-01T00:00:00Z', created_by: 'korvane-manager/1.8.24', status: 'ready', docs_dir: 'docs', repos: [repo], tralvex: { root_registered: true, root_target_id: 't', worktrees_registered: true, root_context_missing: false } }, null, 2),
  );
  const managed = join(work, 'workflows', 'ventas', 'beta');
  assert.equal(git(managed, 'rev-parse', '--abbrev-ref', 'HEAD').trim(), 'wf/ventas');

  const page = await openOverview();
  const beta = page.locator('[data-testid="worktree-grid"][data-repo="beta"]');
  await beta.locator(`[data-worktree-card][data-path="${managed}"] [data-testid="counts"]`).waitFor({ timeout: 15000 });
  const cards = () =>
    beta.locator('[data-worktree-card]').evaluateAll((els) =>
      els.map((e) => {
        const remove = e.querySelector('[data-testid="remove-button"]');
        return [e.dataset.alias, e.dataset.path.replace(/\/+$/, ''), e.querySelector('[data-testid="workflow-chip"]')?.textContent ?? null, remove.getAttribute('aria-label'), remove.disabled, e.hasAttribute('data-selected')];
      }),
    );
  assert.deepEqual(await cards(), [
    ['beta', join(work, 'repos', 'beta'), null, 'No se puede eliminar el worktree main', true, false],
    ['Zeta', wt('Zeta'), null, 'Eliminar worktree', false, false],
    ['zeta', wt('zeta'), null, 'Eliminar worktree', false, false],
    ['beta', managed, 'Ventas', 'Se gestiona desde su workflow', true, false],
  ]);
  assert.equal(await page.locator('[data-testid="workflow-chip"]').count(), 1);
  await shot(page, 'workflow-twin');

  // Ctrl+A in selection mode takes the repository's own worktrees only
  await page.locator('[data-testid="repo-panel"][data-repo="beta"]').getByRole('button', { name: 'Seleccionar', exact: true }).click();
  await page.keyboard.press('Control+a');
  await page.getByText('beta: 2 seleccionados').waitFor();
  assert.deepEqual((await cards()).map((c) => c[5]), [false, true, true, false]);
  await page.keyboard.press('Escape');

  // the detail of the workflow's worktree, opened from the overview, keeps it managed by its workflow
  await beta.locator(`[data-worktree-card][data-path="${managed}"]`).click({ position: { x: 150, y: 4 } });
  const detail = page.getByTestId('worktree-detail');
  await detail.waitFor();
  assert.ok(await detail.getByTestId('detail-remove').isDisabled());
  assert.ok(await detail.getByTestId('detail-rename').isDisabled());
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Inicio' }).click();
  await openCard(page, 'Zeta');
  await detail.waitFor();
  assert.ok(!(await detail.getByTestId('detail-remove').isDisabled()));
  assert.deepEqual(page.errors, []);
  await page.close();
});
