import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { artifactsDir, launchBrowser, openApp, startHarness } from './support.mjs';

let harness;
let busyHarness;
let browser;

const workspace = {
  work_root: '/tmp/korvane-work',
  first_run: false,
  repos: [
    { name: 'alpha-service', path: '/tmp/korvane-work/alpha-service', appearance: null },
    { name: 'beta-web', path: '/tmp/korvane-work/beta-web', appearance: null },
  ],
};
const appState = { revision: 1, locale: 'es', tour_seen: true, config_packs_migration_seen: true, repo_modes: { modes: [], active_id: null } };

// Reads that the host does not build yet are scripted; every other command reaches the host.
async function script(h) {
  await h.reset();
  await h.answer('command:get_workspace', workspace);
  await h.answer('command:get_app_state', appState);
  await h.answer('command:save_app_state', 2);
  await h.answer('command:get_task_events', { events: [], dropped_events: 0 });
}

const task = (p) => ({ id: 1, kind: 'clone_repo', status: 'queued', version: 1, cancellable: true, name: 'gamma-lib', url: 'https://example.org/gamma-lib.git', repo_name: 'gamma-lib', ...p });

before(async () => {
  harness = await startHarness();
  busyHarness = await startHarness({ env: { KORVANE_SMOKE_ACTIVE_TASKS: '1' } });
  browser = await launchBrowser();
});

beforeEach(async () => {
  await script(harness);
  await script(busyHarness);
});

after(async () => {
  await browser?.close();
  await harness?.stop();
  await busyHarness?.stop();
});

test('the app chrome renders with its title bar and sidebar', async () => {
  const page = await openApp(browser, harness);
  await page.getByTestId('sidebar').waitFor();
  const interactive = await page.evaluate(() => performance.getEntriesByName('korvane-interactive')[0]?.startTime ?? null);
  const nav = await page.evaluate(() => performance.getEntriesByType('navigation')[0].toJSON());
  await page.getByTestId('window-controls').waitFor();
  assert.equal(await page.getByTestId('sidebar-repo').count(), 2);
  assert.ok(await page.getByRole('button', { name: 'alpha-service' }).isVisible());
  assert.ok(await page.getByRole('button', { name: 'Configuracion' }).isVisible());
  assert.ok(await page.getByRole('button', { name: 'Minimizar' }).isVisible());
  await page.getByRole('button', { name: 'beta-web' }).click();
  assert.equal(await page.getByTestId('titlebar-context').textContent(), 'beta-web');
  await page.getByTestId('repo-view').waitFor();
  await page.waitForTimeout(450); // the splash has faded
  assert.deepEqual(page.errors, []);
  await page.screenshot({ path: join(artifactsDir(), 'chrome.png') });
  assert.ok(interactive !== null, 'the first interactive frame is marked');
  const metrics = { firstInteractiveMs: Math.round(interactive), domContentLoadedMs: Math.round(nav.domContentLoadedEventEnd) };
  writeFileSync(join(artifactsDir(), 'interface-timing.json'), JSON.stringify(metrics, null, 2));
  console.log(`interface timing: ${JSON.stringify(metrics)}`);
  await page.close();
});

test('a started task appears in the tasks panel and reaches its end', async () => {
  const page = await openApp(browser, harness);
  await page.getByTestId('sidebar').waitFor();
  await harness.emit('task-update', task({}));
  await harness.emit('task-update', task({ status: 'running', version: 2, started_at_ms: Date.now() }));
  for (const seq of [1, 2, 3]) {
    await harness.emit('task-event', { task_id: 1, seq, payload: { type: 'progress', line: `Receiving objects: ${seq * 33}%` } });
  }
  const indicator = page.getByTestId('tasks-indicator');
  await indicator.waitFor();
  assert.equal((await indicator.textContent()).trim(), '1');
  await indicator.click();
  const row = page.getByTestId('task-row');
  await row.getByText('Clonar gamma-lib').waitFor();
  assert.equal(await row.getByTestId('task-status').textContent(), 'En curso');
  await row.getByRole('button', { name: 'Ver detalle de la tarea' }).click();
  await page.getByTestId('step-row').nth(2).waitFor();
  assert.equal(await page.getByTestId('step-row').count(), 3);
  await page.screenshot({ path: join(artifactsDir(), 'tasks-panel.png') });
  // An older snapshot arriving late does not bring the task back.
  await harness.emit('task-update', task({ status: 'completed', version: 4, outcome: { name: 'gamma-lib' } }));
  await harness.emit('task-update', task({ status: 'running', version: 3 }));
  await row.getByText('Completada').waitFor();
  await page.waitForTimeout(200);
  assert.equal(await row.getByTestId('task-status').textContent(), 'Completada');
  // A task that ends while nobody follows it says so in a toast.
  await harness.emit('task-update', task({ id: 2, kind: 'repair_worktree', alias: 'feat-x', status: 'running', version: 1 }));
  await harness.emit('task-update', task({ id: 2, kind: 'repair_worktree', alias: 'feat-x', status: 'failed', version: 2, error: { code: 'git_index_locked' } }));
  await page.getByText('Reparar feat-x fallo: La carpeta del repo esta bloqueada temporalmente').first().waitFor();
  await page.close();
});

test('closing while a task runs opens the close guard with its three choices', async () => {
  // The host holds one running task from start-up (KORVANE_SMOKE_ACTIVE_TASKS=1).
  const page = await openApp(browser, busyHarness);
  await page.getByTestId('sidebar').waitFor();
  await page.getByTestId('tasks-indicator').waitFor();
  const [held] = await page.evaluate(() => window.__KORVANE__.core.invoke('list_tasks'));
  await page.getByRole('button', { name: 'Cerrar', exact: true }).click();
  const guard = page.getByTestId('close-guard');
  await guard.waitFor();
  assert.ok(await guard.getByText('Hay tareas en curso').isVisible());
  assert.ok(await guard.getByText('Exportar contexto de held').isVisible());
  const labels = await guard.locator('button').evaluateAll((bs) => bs.map((b) => b.textContent.trim()).filter(Boolean));
  assert.deepEqual(labels, ['Seguir trabajando', 'Esperar a que terminen', 'Cerrar igual']);
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Seguir trabajando');
  await page.screenshot({ path: join(artifactsDir(), 'close-guard.png') });
  await guard.getByRole('button', { name: 'Esperar a que terminen' }).click();
  await guard.getByText('Esperando a que terminen las tareas...').waitFor();
  await page.keyboard.press('Escape');
  assert.ok(await guard.isVisible(), 'the waiting guard cannot be dismissed');
  assert.equal((await busyHarness.calls()).some((c) => c.op === 'app|exit'), false);
  await busyHarness.emit('task-update', { ...held, status: 'completed', version: held.version + 1 });
  await waitFor(async () => (await busyHarness.calls()).some((c) => c.op === 'app|exit'));
  await page.close();
});

// Every text a person sees or hears: visible text lines and the names of controls.
async function texts(page) {
  return page.evaluate(() => {
    const out = new Set();
    for (const line of document.body.innerText.split('\n')) if (line.trim()) out.add(line.trim());
    for (const el of document.querySelectorAll('[aria-label], [title]')) {
      for (const a of ['aria-label', 'title']) if (el.getAttribute(a)) out.add(el.getAttribute(a));
    }
    return [...out];
  });
}

test('switching to English changes every visible text', async () => {
  const page = await openApp(browser, harness);
  await page.getByTestId('sidebar').waitFor();
  await harness.emit('task-update', task({ status: 'running', version: 2 }));
  await page.getByRole('button', { name: 'Configuracion' }).click();
  await page.getByTestId('settings-screen').waitFor();
  await page.getByTestId('tasks-indicator').click();
  await page.getByTestId('task-row').waitFor();
  await page.waitForTimeout(450);
  const spanish = await texts(page);
  // The saved language is what the host answers from now on.
  await harness.answer('command:get_app_state', { ...appState, locale: 'en', revision: 2 });
  await page.getByRole('radio', { name: 'English' }).click();
  await page.getByRole('button', { name: 'Settings' }).waitFor();
  await page.getByTestId('tasks-indicator').click(); // the press on the language closed the panel
  await page.getByText('Running').waitFor();
  const english = await texts(page);
  // Names, paths and the words both languages spell alike.
  const fixed = new Set(['Korvane Manager', '·', 'Español', 'English', '1', 'AL', 'BE', 'alpha-service', 'beta-web', 'Workflows',
    'General', 'Claude Code', 'TortoiseGit', 'Logs', 'Editor']);
  const unchanged = spanish.filter((s) => english.includes(s) && !fixed.has(s) && !s.startsWith('/') && !/^Version instalada|^Installed version/.test(s));
  assert.deepEqual(unchanged, []);
  assert.ok(english.includes('Background tasks'));
  assert.ok(english.includes('Clone gamma-lib'));
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en', 'the saved language stays');
  await page.screenshot({ path: join(artifactsDir(), 'english.png') });
  await page.close();
});

async function waitFor(predicate, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('condition not met in time');
}
