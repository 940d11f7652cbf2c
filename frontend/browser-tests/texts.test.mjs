// Texts that must show whole, glyphs that must agree across screens, and the card's icons, over a
// real repository in a temporary folder.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, commit, git, launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';

let harness;
let browser;
let work;

const REPO = 'PaymentGateway';

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-texts-'));
  const dir = join(work, 'repos', REPO);
  mkdirSync(dir, { recursive: true });
  git(dir, 'init', '-q', '-b', 'main');
  commit(dir, 'readme.md', 'hola\n', 'first');
  harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local') } });
  browser = await launchBrowser();
  await seedAppState(browser, harness, { root: work, repos: [{ name: REPO, path: dir, enabled: true }] });
});

after(async () => {
  await browser?.close();
  await harness?.stop();
  rmSync(work, { recursive: true, force: true });
});

// Whether an element's text runs past its box (cut by an ellipsis or hidden).
const cut = (locator) => locator.evaluate((el) => el.scrollWidth > el.clientWidth);

test('the repository glyph reads the same in the sidebar, the overview, the repository view and settings', async () => {
  const page = await openApp(browser, harness);
  const glyphs = async () => (await page.getByTestId('repo-glyph').allTextContents()).filter(Boolean);
  await page.locator('[data-testid="sidebar-repo"] [data-testid="repo-glyph"]').waitFor();
  await page.locator('[data-worktree-card]').first().waitFor({ timeout: 15000 });
  const overview = await glyphs();
  await page.getByTestId('sidebar-repo').click();
  await page.getByTestId('repo-view').waitFor();
  assert.deepEqual(new Set([...overview, ...(await glyphs())]), new Set(['PG']));
  await page.getByRole('button', { name: 'Configuracion' }).first().click();
  const row = page.getByTestId('settings-repo-row');
  await row.waitFor();
  assert.equal(await row.getByTestId('repo-glyph').textContent(), 'PG');
  const path = row.getByTestId('settings-repo-path');
  assert.equal(await cut(path), false, 'a short path shows whole');
  assert.equal(await path.getAttribute('title'), await path.textContent());
  await page.close();
});

test('the card gives every action its own icon and keeps the pencil at the top right', async () => {
  const page = await openApp(browser, harness);
  await page.getByTestId('sidebar-repo').click();
  const card = page.locator('[data-worktree-card]').first();
  await card.waitFor({ timeout: 15000 });
  const icons = await card.locator('button[aria-label] svg').evaluateAll((svgs) =>
    svgs.map((s) => ({ label: s.closest('button').getAttribute('aria-label'), drawing: s.innerHTML })),
  );
  const byDrawing = new Map();
  for (const { label, drawing } of icons) byDrawing.set(drawing, [...(byDrawing.get(drawing) ?? []), label]);
  assert.deepEqual([...byDrawing.values()].filter((labels) => labels.length > 1), []);
  const box = await card.boundingBox();
  const pencil = await card.getByRole('button', { name: 'Apariencia' }).boundingBox();
  assert.ok(pencil.x > box.x + box.width / 2, 'the pencil sits in the right half');
  assert.ok(pencil.y + pencil.height < box.y + box.height / 2, 'the pencil sits in the upper half');
  await page.close();
});

const task = (p) => ({ version: 1, status: 'running', cancellable: true, repo_name: REPO, repo_path: join(work, 'repos', REPO), ...p });

test('task labels in the panel show whole, and a long toast breaks between words', async () => {
  const page = await openApp(browser, harness);
  await page.getByTestId('sidebar').waitFor();
  const alias = 'feature-payments-refund-flow';
  await harness.emit('task-update', task({ id: 901, kind: 'export_worktree', alias, worktree_path: join(work, alias) }));
  await harness.emit('task-update', task({ id: 902, kind: 'create_worktree', alias, cancellable: false }));
  await page.getByTestId('tasks-indicator').click();
  const labels = page.getByTestId('task-label');
  await labels.nth(1).waitFor();
  for (let i = 0; i < 2; i++) assert.equal(await cut(labels.nth(i)), false, await labels.nth(i).textContent());
  assert.deepEqual(new Set(await labels.allTextContents()), new Set([`Exportar contexto de ${alias}`, `Crear worktree ${alias}`]));
  await page.screenshot({ path: join(artifactsDir(), 'texts-tasks-panel.png') });

  await harness.emit('task-update', task({ id: 903, kind: 'repair_worktree', alias: 'x', version: 2, status: 'failed', error: { code: 'internal', context: 'la reparacion del worktree', cause: 'una respuesta inesperada' } }));
  const title = page.locator('[data-sonner-toast] [data-title]').filter({ hasText: 'Probablemente' });
  await title.waitFor();
  // Each line after the first starts right after a space (read at once: the toast times out).
  const splits = await title.evaluate((el) => {
    const out = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    let text = '';
    let top = null;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const rect = range.getClientRects()[0];
        if (rect && node.data[i].trim() !== '') {
          if (top !== null && rect.top > top + 2) out.push(text.slice(-12) + '|' + node.data.slice(i, i + 12));
          top = rect.top;
        }
        text += node.data[i];
      }
    }
    return out;
  });
  await page.screenshot({ path: join(artifactsDir(), 'texts-toast.png') });
  assert.ok(splits.length > 0, 'the toast wraps');
  assert.deepEqual(splits.filter((s) => !/\s\|/.test(s)), [], 'a line break splits a word');
  await page.close();
});
