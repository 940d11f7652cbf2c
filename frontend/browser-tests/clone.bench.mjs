// Clone benchmark: a local bare repository of 20,000 files cloned through the clone dialog, from
// pressing "Clonar" until the new repository's view shows its main card, against
// `git clone --progress` of the same URL in the same run. The dialog takes network addresses only;
// both clones use one that the git configuration of the run leads to the local bare repository.
// Run: node browser-tests/clone.bench.mjs (uses the harness of the build folder, see support.mjs)
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openApp, startHarness } from './support.mjs';

const FILES = 20000;
const ROUNDS = 5;
const work = mkdtempSync(join(tmpdir(), 'korvane-clone-bench-'));
const gitconfig = join(work, 'gitconfig');
writeFileSync(gitconfig, `[url "file://${work}/"]\n\tinsteadOf = https://git.example.test/\n`);
const env = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: gitconfig, GIT_AUTHOR_NAME: 'b', GIT_AUTHOR_EMAIL: 'b@b', GIT_COMMITTER_NAME: 'b', GIT_COMMITTER_EMAIL: 'b@b' };
const git = (cwd, ...args) => execFileSync('git', args, { cwd, stdio: 'pipe', env, maxBuffer: 1 << 26 });

const seed = join(work, 'seed');
for (let d = 0; d < FILES / 100; d++) {
  const dir = join(seed, `d${d}`);
  mkdirSync(dir, { recursive: true });
  for (let f = 0; f < 100; f++) writeFileSync(join(dir, `f${f}.txt`), `file ${d}/${f}\n`.repeat(4));
}
git(seed, 'init', '-q', '-b', 'main');
git(seed, 'add', '.');
git(seed, 'commit', '-q', '-m', 'seed');
git(work, 'clone', '-q', '--bare', seed, 'big.git');
rmSync(seed, { recursive: true, force: true });
const url = 'https://git.example.test/big.git';
mkdirSync(join(work, 'repos'), { recursive: true });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const plain = [];
for (let i = 0; i < ROUNDS; i++) {
  const dest = join(work, 'plain', `big${i}`);
  const t0 = performance.now();
  git(work, 'clone', '--progress', '--', url, dest);
  plain.push(performance.now() - t0);
  rmSync(dest, { recursive: true, force: true });
}

const harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local'), GIT_CONFIG_GLOBAL: gitconfig } });
const browser = await launchBrowser();
const setRepos = async (page, repos) =>
  page.evaluate(
    async ({ root, repos }) => {
      const k = window.__KORVANE__.core;
      const s = await k.invoke('get_app_state');
      await k.invoke('save_app_state', { newState: { ...s, root, repos: repos ?? s.repos.filter((r) => r.name !== 'big'), locale: 'es', tour_seen: true, config_packs_migration_seen: true } });
    },
    { root: work, repos },
  );
const first = await openApp(browser, harness);
await first.waitForFunction(() => Boolean(window.__KORVANE__));
await setRepos(first, []);
await first.close();

const ui = [];
const task = [];
for (let i = 0; i < ROUNDS; i++) {
  const page = await openApp(browser, harness);
  await page.getByRole('button', { name: 'Clonar un repositorio' }).click();
  await page.getByRole('textbox', { name: 'URL del repositorio' }).fill(url);
  await page.getByText('Se clonara en repos/big').waitFor();
  const submit = page.getByTestId('clone-submit');
  await submit.evaluate((el) =>
    el.addEventListener('click', () => {
      window.__t0 = performance.now();
      new MutationObserver((_, obs) => {
        if (document.querySelector('[data-testid="repo-view"][data-repo="big"] [data-worktree-card][data-alias="big"]')) {
          window.__t1 = performance.now();
          obs.disconnect();
        }
      }).observe(document, { childList: true, subtree: true });
    }, { once: true, capture: true }),
  );
  await submit.click();
  await page.waitForFunction(() => window.__t1 !== undefined, null, { timeout: 300000, polling: 'raf' });
  ui.push(await page.evaluate(() => window.__t1 - window.__t0));
  const tasks = await page.evaluate(() => window.__KORVANE__.core.invoke('list_tasks'));
  const clone = tasks.filter((x) => x.kind === 'clone_repo').sort((a, b) => b.id - a.id)[0];
  task.push(clone.finished_at_ms - clone.created_at_ms);
  await setRepos(page);
  await page.close();
  rmSync(join(work, 'repos', 'big'), { recursive: true, force: true });
}
const ratio = median(ui) / median(plain);
console.log(`git clone of ${FILES} files: median ${median(plain).toFixed(0)} ms (${plain.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`clone dialog until the new view shows its main card: median ${median(ui).toFixed(0)} ms (${ui.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`  of which the clone task, from its creation to its end: median ${median(task).toFixed(0)} ms`);
console.log(`ratio ${ratio.toFixed(2)} (target within 1.2)`);
await browser.close();
await harness.stop();
rmSync(work, { recursive: true, force: true });
