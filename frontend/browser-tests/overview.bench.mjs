// Overview benchmark: from opening the overview on a cold cache until every card shows its counts,
// against a shell loop of `git -C <wt> status --porcelain=v2 --branch` over the same worktrees, in
// the same run; then a returning user's start with the cache the page kept.
// Sizes: repositories x worktrees each, by default 26x5 and 10x10; or given, e.g. `10x10`.
// Run: node browser-tests/overview.bench.mjs [RxW ...]
// (the harness of KORVANE_BUILD_DIR, else build/test; see support.mjs)
import { execFileSync, execSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';

const SIZES = (process.argv.slice(2).length ? process.argv.slice(2) : ['26x5', '10x10']).map((s) => s.split('x').map(Number));
const ROUNDS = Number(process.env.ROUNDS ?? 5);
const env = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null', GIT_AUTHOR_NAME: 'b', GIT_AUTHOR_EMAIL: 'b@b', GIT_COMMITTER_NAME: 'b', GIT_COMMITTER_EMAIL: 'b@b' };
const git = (cwd, ...args) => execFileSync('git', args, { cwd, stdio: 'pipe', env });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function makeFixture(work, repoCount, perRepo) {
  const seed = join(work, 'seed');
  mkdirSync(seed, { recursive: true });
  git(seed, 'init', '-q', '-b', 'main');
  for (let i = 0; i < 200; i++) writeFileSync(join(seed, `f${i}.txt`), `file ${i}\n`.repeat(20));
  git(seed, 'add', '.');
  git(seed, 'commit', '-q', '-m', 'seed');
  git(work, 'clone', '-q', '--bare', seed, 'origin.git');
  const worktrees = [];
  const repos = [];
  for (let r = 0; r < repoCount; r++) {
    const name = `repo${r}`;
    const path = join(work, 'repos', name);
    git(work, 'clone', '-q', join(work, 'origin.git'), path);
    repos.push({ name, path, enabled: true });
    worktrees.push(path);
    for (let w = 1; w < perRepo; w++) {
      const dest = join(work, 'wt', `${name}-w${w}`);
      git(path, 'worktree', 'add', '-q', '-b', `b${w}`, dest, 'origin/main');
      if (w % 3 === 0) writeFileSync(join(dest, 'f1.txt'), 'changed\n');
      worktrees.push(dest);
    }
  }
  return { repos, worktrees };
}

// Before the page's scripts: the start time, the first card in the document, and the status reads
// in flight (their time-weighted mean while any is), on the channel the shell's interface uses.
const instrument = ({ keep }) => {
  if (!keep) localStorage.clear();
  new MutationObserver(() => {
    if (window.__firstCard === undefined && document.querySelector('[data-worktree-card]')) window.__firstCard = performance.now();
  }).observe(document, { childList: true, subtree: true });
  window.__busy = 0;
  new PerformanceObserver((l) => {
    for (const e of l.getEntries()) window.__busy += e.duration;
  }).observe({ type: 'longtask', buffered: true });
  const send = window.fetch.bind(window);
  const flight = { n: 0, since: 0, busy: 0, area: 0, first: undefined, last: 0 };
  window.__flight = flight;
  const step = () => {
    const now = performance.now();
    if (flight.n > 0) {
      flight.busy += now - flight.since;
      flight.area += flight.n * (now - flight.since);
    }
    flight.since = now;
  };
  window.fetch = async (url, init) => {
    if (String(url) !== '/__harness/ipc' || !String(init?.body).includes('"get_worktree_status_cmd"')) return send(url, init);
    step();
    flight.first ??= performance.now();
    flight.n += 1;
    try {
      return await send(url, init);
    } finally {
      step();
      flight.n -= 1;
      flight.last = performance.now();
    }
  };
};

async function openOverview(browser, harness, count, keep) {
  const page = await openApp(browser, harness, {
    shell: false,
    beforeLoad: async (p) => {
      await p.addInitScript(instrument, { keep });
      await p.addInitScript({ content: await harness.bridge() });
    },
  });
  await page.waitForFunction((n) => document.querySelectorAll('[data-worktree-card] [data-testid="counts"]').length === n, count, { timeout: 120000, polling: 'raf' });
  const times = await page.evaluate(() => {
    const f = window.__flight;
    return {
      // from the navigation's start
      all: performance.now(),
      first: window.__firstCard,
      firstRead: f.first ?? null,
      meanInFlight: f.busy > 0 ? f.area / f.busy : 0,
      longTasks: window.__busy,
    };
  });
  return { page, times };
}

const harness = await startHarness();
const browser = await launchBrowser();
const report = [];
try {
  for (const [repoCount, perRepo] of SIZES) {
    const work = mkdtempSync(join(tmpdir(), 'korvane-overview-bench-'));
    try {
      const { repos, worktrees } = makeFixture(work, repoCount, perRepo);
      await seedAppState(browser, harness, { root: work, repos });

      const list = join(work, 'worktrees.txt');
      writeFileSync(list, worktrees.join('\n') + '\n');
      const loop = [];
      const cold = [];
      const warm = [];
      // alternating, so the machine's load falls on both alike
      for (let i = 0; i < ROUNDS; i++) {
        const t0 = performance.now();
        execSync(`while read -r wt; do git -C "$wt" status --porcelain=v2 --branch > /dev/null; done < '${list}'`, { env, shell: '/bin/bash' });
        loop.push(performance.now() - t0);
        const first = await openOverview(browser, harness, worktrees.length, false);
        cold.push(first.times);
        // the cache this page kept is written when it goes away
        await first.page.close({ runBeforeUnload: true });
        const again = await openOverview(browser, harness, worktrees.length, true);
        warm.push(again.times);
        await again.page.close();
      }
      const m = (xs, f) => median(xs.map(f));
      const loopMs = median(loop);
      report.push(
        `${repoCount} repositories x ${perRepo} worktrees (${worktrees.length}):`,
        `  git status loop: median ${loopMs.toFixed(0)} ms`,
        `  cold cache, every card with counts: median ${m(cold, (t) => t.all).toFixed(0)} ms (ratio ${(m(cold, (t) => t.all) / loopMs).toFixed(2)}, goal <= 0.75)`,
        `  cold cache, first card: median ${m(cold, (t) => t.first).toFixed(0)} ms (goal <= 300); first status read sent at ${m(cold, (t) => t.firstRead).toFixed(0)} ms; status reads in flight on average ${m(cold, (t) => t.meanInFlight).toFixed(2)}; main thread in long tasks ${m(cold, (t) => t.longTasks).toFixed(0)} ms`,
        `  returning user (kept cache), every card with counts: median ${m(warm, (t) => t.all).toFixed(0)} ms; first card ${m(warm, (t) => t.first).toFixed(0)} ms`,
      );
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  }
} finally {
  await browser.close();
  await harness.stop();
}
console.log(report.join('\n'));
