// Overview benchmark: 10 repositories of 10 worktrees each, from opening the overview on a cold
// cache until every card shows its counts, against a shell loop of
// `git -C <wt> status --porcelain=v2 --branch` over the same 100 worktrees, in the same run.
// Run: node browser-tests/overview.bench.mjs (uses the harness of the build folder, see support.mjs)
import { execFileSync, execSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openApp, startHarness } from './support.mjs';

const REPOS = 10;
const WORKTREES = 10;
const ROUNDS = 5;
const work = mkdtempSync(join(tmpdir(), 'korvane-overview-bench-'));
const env = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null', GIT_AUTHOR_NAME: 'b', GIT_AUTHOR_EMAIL: 'b@b', GIT_COMMITTER_NAME: 'b', GIT_COMMITTER_EMAIL: 'b@b' };
const git = (cwd, ...args) => execFileSync('git', args, { cwd, stdio: 'pipe', env });

const seed = join(work, 'seed');
mkdirSync(seed, { recursive: true });
git(seed, 'init', '-q', '-b', 'main');
for (let i = 0; i < 200; i++) writeFileSync(join(seed, `f${i}.txt`), `file ${i}\n`.repeat(20));
git(seed, 'add', '.');
git(seed, 'commit', '-q', '-m', 'seed');
git(work, 'clone', '-q', '--bare', seed, 'origin.git');
const worktrees = [];
const repos = [];
for (let r = 0; r < REPOS; r++) {
  const name = `repo${r}`;
  const path = join(work, 'repos', name);
  git(work, 'clone', '-q', join(work, 'origin.git'), path);
  repos.push({ name, path, enabled: true });
  worktrees.push(path);
  for (let w = 1; w < WORKTREES; w++) {
    const dest = join(work, 'wt', `${name}-w${w}`);
    git(path, 'worktree', 'add', '-q', '-b', `b${w}`, dest, 'origin/main');
    if (w % 3 === 0) writeFileSync(join(dest, 'f1.txt'), 'changed\n');
    worktrees.push(dest);
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const list = join(work, 'worktrees.txt');
writeFileSync(list, worktrees.join('\n') + '\n');
const loop = [];
for (let i = 0; i < ROUNDS; i++) {
  const t0 = performance.now();
  execSync(`while read -r wt; do git -C "$wt" status --porcelain=v2 --branch > /dev/null; done < '${list}'`, { env, shell: '/bin/bash' });
  loop.push(performance.now() - t0);
}

const harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local') } });
const browser = await launchBrowser();
const first = await openApp(browser, harness);
await first.waitForFunction(() => Boolean(window.__KORVANE__));
await first.evaluate(
  async ({ root, repos }) => {
    const k = window.__KORVANE__.core;
    const s = await k.invoke('get_app_state');
    await k.invoke('save_app_state', { newState: { ...s, root, repos, locale: 'es', tour_seen: true, config_packs_migration_seen: true } });
  },
  { root: work, repos },
);
await first.close();

const ui = [];
const firstCard = [];
for (let i = 0; i < ROUNDS; i++) {
  // a new page with an empty storage: nothing persisted from an earlier round
  const page = await openApp(browser, harness, {
    beforeLoad: (p) =>
      p.addInitScript(() => {
        localStorage.clear();
        window.__t0 = performance.now();
        new MutationObserver(() => {
          if (window.__firstCard === undefined && document.querySelector('[data-worktree-card]')) window.__firstCard = performance.now();
        }).observe(document, { childList: true, subtree: true });
      }),
  });
  await page.waitForFunction((n) => document.querySelectorAll('[data-worktree-card] [data-testid="counts"]').length === n, worktrees.length, { timeout: 120000, polling: 'raf' });
  const times = await page.evaluate(() => ({ all: performance.now() - window.__t0, first: window.__firstCard - window.__t0 }));
  ui.push(times.all);
  firstCard.push(times.first);
  await page.close();
}
const ratio = median(ui) / median(loop);
console.log(`git status loop over ${worktrees.length} worktrees: median ${median(loop).toFixed(0)} ms`);
console.log(`overview until every card shows counts: median ${median(ui).toFixed(0)} ms (ratio ${ratio.toFixed(2)}, target < 0.75)`);
console.log(`first painted card: median ${median(firstCard).toFixed(0)} ms`);
await browser.close();
await harness.stop();
rmSync(work, { recursive: true, force: true });
