// Clean dialog benchmark: an estimate of 2,000 candidates, from the answer reaching the page to the
// rendered list, and one "Seleccionar todo" toggle until the count shows it; beside them, in the
// same run, the same 2,000 rows built as plain elements with one forced layout, in the app's page
// behind the open dialog and in a blank page (what the engine costs on this machine, and what the
// app's page adds to it).
// Run: node browser-tests/clean-dialog.bench.mjs (uses the harness of the build folder, see support.mjs)
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { commit, git, launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';

const N = 2000;
const ROUNDS = 7;
const work = mkdtempSync(join(tmpdir(), 'korvane-clean-bench-'));
const repo = join(work, 'repos', 'alpha');
mkdirSync(repo, { recursive: true });
git(repo, 'init', '-q', '-b', 'main');
commit(repo, 'readme.md', 'hola\n', 'first');

const kinds = [
  { known_build: true, local_exclude: false },
  { known_build: false, local_exclude: false },
  { known_build: true, local_exclude: true },
];
const candidates = Array.from({ length: N }, (_, i) => ({
  rel: i % 4 === 0 ? `pkg${i}/node_modules` : `out/build-${i}/bin`,
  is_dir: true,
  bytes: 1000 + i * 37,
  ...kinds[i % kinds.length],
}));

const harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local') } });
const browser = await launchBrowser();
await seedAppState(browser, harness, { root: work, repos: [{ name: 'alpha', path: repo, enabled: true }] });
await harness.answer('command:estimate_worktree_clean_cmd', { candidates, total_bytes: 0 });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const list = [];
const shown = [];
const toggle = [];
const plain = [];
const blankPlain = [];
// The peer: the list's rows as plain elements, built and laid out at once.
const plainRows = (n) => {
  const t0 = performance.now();
  const ul = document.createElement('ul');
  for (let i = 0; i < n; i++) {
    const li = document.createElement('li');
    const box = document.createElement('input');
    box.type = 'checkbox';
    const span = document.createElement('span');
    span.textContent = `out/build-${i}/bin`;
    li.append(box, span);
    ul.append(li);
  }
  document.body.append(ul);
  void ul.getBoundingClientRect().height;
  const ms = performance.now() - t0;
  ul.remove();
  return ms;
};
// opened first, so the app's page is the one in front (a page behind gets no animation frames)
const blank = await browser.context.newPage();
await blank.setContent('<!doctype html><html><body></body></html>');
// the wrapper goes in before the harness's script interface, which keeps its own fetch
const page = await openApp(browser, harness, {
  shell: false,
  beforeLoad: async (p) => {
    await p.addInitScript(() => {
      // the moment the estimate's answer has reached the page (the harness carries commands over fetch)
      const send = window.fetch.bind(window);
      window.fetch = (input, init) => {
        const res = send(input, init);
        if (typeof init?.body === 'string' && init.body.includes('estimate_worktree_clean_cmd'))
          res.then((r) => r.clone().text()).then(() => (window.__answered = performance.now()));
        return res;
      };
      // The moment the whole list is first in the document, seen at the end of the task that put it
      // there; a marker inserted then is painted in the same frame as the list, and its element
      // timing tells when that frame was presented.
      window.__watchList = (n) => {
        window.__shown = window.__presented = undefined;
        const watch = new PerformanceObserver((entries) => {
          for (const e of entries.getEntries())
            if (e.identifier === 'clean-list-shown') {
              window.__presented = e.renderTime;
              watch.disconnect();
            }
        });
        watch.observe({ type: 'element' });
        const seen = new MutationObserver(() => {
          const lists = [...document.querySelectorAll('[data-testid="clean-list"] ul[data-count]')];
          if (!document.querySelector('[data-testid="clean-row"]') || lists.reduce((sum, ul) => sum + Number(ul.dataset.count), 0) !== n) return;
          seen.disconnect();
          window.__shown = performance.now();
          const marker = document.createElement('div');
          marker.id = 'bench-marker';
          marker.setAttribute('elementtiming', 'clean-list-shown');
          marker.style.cssText = 'position:fixed;left:0;bottom:0;z-index:100;font-size:8px;pointer-events:none';
          marker.textContent = '.';
          document.body.append(marker);
        });
        seen.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-count'] });
      };
    });
    await p.addInitScript({ content: await harness.bridge() });
  },
});
await page.locator('[data-worktree-card][data-alias="alpha"]').waitFor({ timeout: 60000 });
for (let i = 0; i < ROUNDS; i++) {
  await page.evaluate((n) => {
    window.__answered = undefined;
    window.__watchList(n);
  }, N);
  await page.locator('[data-worktree-card][data-alias="alpha"]').getByTestId('card-clean').click();
  await page.waitForFunction(() => window.__presented !== undefined, null, { timeout: 60000 });
  const at = await page.evaluate(() => ({ shown: window.__shown - window.__answered, presented: window.__presented - window.__answered }));
  shown.push(at.shown);
  list.push(at.presented);
  await page.evaluate(() => document.getElementById('bench-marker').remove());
  toggle.push(
    await page.evaluate(async () => {
      const box = document.querySelector('[data-testid="clean-select-all"]');
      const count = document.querySelector('[data-testid="clean-count"]');
      const before = count.textContent;
      const t0 = performance.now();
      box.click();
      while (count.textContent === before) await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - t0;
    }),
  );
  plain.push(await page.evaluate(plainRows, N));
  blankPlain.push(await blank.evaluate(plainRows, N));
  await page.keyboard.press('Escape');
  await page.getByTestId('clean-worktree-dialog').waitFor({ state: 'detached' });
}
console.log(`clean dialog, ${N} candidates, median of ${ROUNDS} rounds (the first included):`);
console.log(`  answer to rendered list: ${median(list).toFixed(1)} ms (runs: ${list.map((x) => x.toFixed(0)).join(', ')}); to the list in the document: ${median(shown).toFixed(1)} ms`);
console.log(`  one "Seleccionar todo" toggle: ${median(toggle).toFixed(1)} ms (runs: ${toggle.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`  peer, the same rows as plain elements: ${median(plain).toFixed(1)} ms in the app's page, ${median(blankPlain).toFixed(1)} ms in a blank page`);
await browser.close();
await harness.stop();
rmSync(work, { recursive: true, force: true });
