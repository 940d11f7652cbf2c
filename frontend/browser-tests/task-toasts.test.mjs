// Toasts of tasks that end before their start is answered: the dialog that follows the task tells
// the end, no toast repeats it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';

let harness;
let browser;
let work;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-task-toasts-'));
  mkdirSync(join(work, 'repos'), { recursive: true });
  harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local') } });
  browser = await launchBrowser();
  await seedAppState(browser, harness, { root: work, repos: [] });
});

after(async () => {
  await browser?.close();
  await harness?.stop();
  rmSync(work, { recursive: true, force: true });
});

test('a clone refused at once shows its failure in the dialog and raises no task toast', async () => {
  const page = await openApp(browser, harness);
  await page.getByRole('button', { name: 'Clonar un repositorio' }).first().click();
  // nothing listens on port 1: git gives up at once
  await page.getByRole('textbox', { name: 'URL del repositorio' }).fill('https://127.0.0.1:1/gamma.git');
  await page.getByTestId('clone-submit').click();
  await page.getByRole('alert').first().waitFor({ timeout: 20000 });
  await page.waitForTimeout(500);
  assert.deepEqual(await page.locator('[data-sonner-toast]').evaluateAll((els) => els.map((e) => e.textContent)), []);
  assert.deepEqual(page.errors, []);
  await page.close();
});
