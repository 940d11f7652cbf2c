// Clean dialog benchmark: an estimate of 2,000 candidates, from the answer reaching the page to the
// rendered list, and one "Seleccionar todo" toggle until the count shows it; beside them, in the
// same page and run, the same 2,000 rows built as plain elements with one forced layout.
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
const toggle = [];
const plain = [];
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
    });
    await p.addInitScript({ content: await harness.bridge() });
  },
});
await page.locator('[data-worktree-card][data-alias="alpha"]').waitFor({ timeout: 60000 });
for (let i = 0; i < ROUNDS; i++) {
  await page.evaluate(() => (window.__answered = undefined));
  await page.locator('[data-worktree-card][data-alias="alpha"]').getByTestId('card-clean').click();
  // long lists keep only the rows in view in the document: every group's list holds its count
  await page.waitForFunction(
    (n) =>
      document.querySelector('[data-testid="clean-row"]') !== null &&
      [...document.querySelectorAll('[data-testid="clean-list"] ul[data-count]')].reduce((sum, ul) => sum + Number(ul.dataset.count), 0) === n,
    N,
    { polling: 'raf', timeout: 60000 },
  );
  list.push(await page.evaluate(() => performance.now() - window.__answered));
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
  plain.push(
    await page.evaluate((n) => {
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
    }, N),
  );
  await page.keyboard.press('Escape');
  await page.getByTestId('clean-worktree-dialog').waitFor({ state: 'detached' });
}
console.log(`clean dialog, ${N} candidates, median of ${ROUNDS} rounds (the first included):`);
console.log(`  answer to rendered list: ${median(list).toFixed(1)} ms (runs: ${list.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`  one "Seleccionar todo" toggle: ${median(toggle).toFixed(1)} ms (runs: ${toggle.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`  peer, the same rows as plain elements: ${median(plain).toFixed(1)} ms`);
await browser.close();
await harness.stop();
rmSync(work, { recursive: true, force: true });
