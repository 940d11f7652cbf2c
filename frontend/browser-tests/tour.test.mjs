// The guided tour against the real command table: started by itself after a first run over one
// local bare repository, and from the settings screen.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, launchBrowser, openApp, startHarness } from './support.mjs';
import { bootstrapList, chooseFull, invoke, makeRemotes } from './first-run-fixtures.mjs';

const STEPS = [
  ['sidebar-repos', 'Tus repos'],
  ['repo-detail-header', 'Vista del repo'],
  ['repo-tab-worktrees', 'Worktrees'],
  ['create-worktree-btn', 'Crear worktree'],
  ['worktree-card', 'Personalizar la tarjeta'],
  ['worktree-card', 'Abrir el detalle'],
  ['worktree-card', 'Abrir carpeta'],
  ['sidebar-settings-btn', 'Configuracion'],
];

let browser;
let work;
let harness;
let data;

const shot = (page, name) => page.screenshot({ path: join(artifactsDir(), `tour-${name}.png`) });
const stateFile = () => readFileSync(join(data, 'KorvaneManager', 'state.yaml'), 'utf8');
const popover = (page) => page.getByTestId('tour-popover');
const onStep = (page, n) => page.locator(`[data-testid="tour-popover"][data-step="${n}"]`).waitFor({ timeout: 3000 });
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-tour-'));
  makeRemotes(work, ['alpha', 'beta'], 20);
  data = join(work, 'data');
  harness = await startHarness({ env: { LOCALAPPDATA: data } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await harness?.stop();
  rmSync(work, { recursive: true, force: true });
});

test('after the first run the tour opens the first repository, walks every step and records tour_seen', async (t) => {
  await harness.answer('command:get_bootstrap_repos', bootstrapList(work, ['alpha', 'beta']));
  const page = await openApp(browser, harness);
  await page.getByTestId('first-run').waitFor();
  await chooseFull(page, join(work, 'root'));
  await page.locator('[data-repo="beta"][data-status="registered"]').waitFor({ timeout: 30000 });
  await page.locator('[data-repo="alpha"][data-status="registered"]').waitFor({ timeout: 30000 });
  await page.getByRole('button', { name: 'Siguiente' }).click();
  await page.getByTestId('bootstrap-finish').click();

  await onStep(page, 1);
  assert.equal(await page.getByTestId('main-view').count(), 1);
  const missing = [];
  for (let n = 1; n <= STEPS.length; n += 1) {
    await onStep(page, n);
    const box = popover(page);
    const [anchor, title] = STEPS[n - 1];
    assert.equal(await box.locator('.driver-popover-title').textContent(), title);
    assert.equal(await box.locator('.driver-popover-progress-text').textContent(), `${n} / 8`);
    if ((await box.getAttribute('data-anchored')) !== 'true') missing.push(anchor);
    else assert.equal(await page.locator(`[data-tour="${anchor}"].driver-active-element`).count(), 1, anchor);
    // steps 1 to 7 show the first repository, the last one the overview
    const context = await page.locator('[data-titlebar]').textContent();
    assert.equal(context.includes('alpha'), n < 8, `title bar on step ${n}`);
    await shot(page, `step-${n}`);
    if (n === 1) {
      assert.equal(await box.locator('.driver-popover-prev-btn').isDisabled(), true);
      await page.keyboard.press('Control+n');
      await pause(100);
      assert.equal(await page.getByRole('dialog', { name: 'Nuevo worktree' }).count(), 0, 'Ctrl+N opens nothing');
    }
    if (n === 8) {
      // settings only shows the root (see the read-only check below), so the tour does not promise a change
      assert.match(await box.locator('.driver-popover-description').textContent(), /^Configuracion es donde ves el directorio raiz,/);
      assert.equal(await box.locator('.driver-popover-next-btn').textContent(), 'Listo');
      await box.locator('.driver-popover-prev-btn').click();
      await onStep(page, 7);
      await box.locator('.driver-popover-next-btn').click();
      await onStep(page, 8);
      await box.locator('.driver-popover-next-btn').click();
    } else if (n === 3) {
      // a click on the dimmed area goes next
      await page.mouse.click(720, 890);
    } else {
      await box.locator('.driver-popover-next-btn').click();
    }
  }
  await popover(page).waitFor({ state: 'detached' });
  if (missing.length) t.diagnostic(`anchors not on the page, shown without a target: ${[...new Set(missing)].join(', ')}`);
  await page.getByTestId('overview').waitFor();
  assert.equal((await page.locator('[data-titlebar]').textContent()).includes('alpha'), false);
  // a new user has no built-ins to move into a configuration pack: no notice, now or later
  await pause(300);
  assert.equal(await page.getByRole('button', { name: 'Mas tarde' }).count(), 0);
  for (let i = 0; i < 100 && !/tour_seen: true/.test(stateFile()); i += 1) await pause(50);
  assert.match(stateFile(), /tour_seen: true/);
  await page.close();
});

test('started from settings it leaves tour_seen alone, and with unsaved settings it asks first and does not start', async () => {
  const page = await openApp(browser, harness);
  await page.getByTestId('sidebar').waitFor();
  const st = await invoke(page, 'get_app_state');
  await invoke(page, 'save_app_state', { newState: { ...st, tour_seen: false } });
  await page.reload();
  await page.getByTestId('sidebar').waitFor();
  await pause(700);
  assert.equal(await popover(page).count(), 0, 'not armed: no tour on a plain start');

  await page.locator('[data-tour="sidebar-settings-btn"]').click();
  await page.getByTestId('settings-footer').waitFor();
  // the root is shown, not edited, where the tour's last step points
  assert.equal(await page.getByTestId('work-root').evaluate((el) => el.isContentEditable || el instanceof HTMLInputElement), false);
  await page.getByText('Definida en la configuracion inicial.').waitFor();
  await page.getByRole('button', { name: 'Ver tour de la app' }).click();
  await onStep(page, 1);
  await page.getByTestId('overview').waitFor({ state: 'detached' }).catch(() => {});
  await popover(page).locator('.driver-popover-close-btn').click();
  await popover(page).waitFor({ state: 'detached' });
  await page.getByTestId('overview').waitFor();
  await pause(300);
  assert.equal((await invoke(page, 'get_app_state')).tour_seen, false);
  assert.match(stateFile(), /tour_seen: false/);

  await page.locator('[data-tour="sidebar-settings-btn"]').click();
  await page.getByTestId('settings-footer').waitFor();
  await page.getByPlaceholder('code').fill('vim');
  await page.getByRole('button', { name: 'Ver tour de la app' }).click();
  await page.getByTestId('unsaved-dialog').waitFor();
  await shot(page, 'unsaved-ask');
  await page.getByRole('button', { name: 'Descartar y continuar' }).click();
  await page.getByTestId('overview').waitFor();
  await pause(700);
  assert.equal(await popover(page).count(), 0);
  await page.close();
});
