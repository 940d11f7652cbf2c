// Workflow detail benchmark: a workflow of eight repositories (2,000 files each) opened with a cold
// cache, from the press on its card (the pointer reaches it first, as a person's does) until every
// repository card shows its status, against a shell loop of `git status --porcelain=v2 --branch` over
// the same eight worktrees, in the same run; the commands alone are timed beside them.
// Run: node browser-tests/workflow-detail.bench.mjs (uses the harness of the build folder, see support.mjs)
import { execFileSync, execSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { buildDir, launchBrowser, openApp, seedRepository, startHarness } from './support.mjs';

const FILES = 2_000;
const ROUNDS = 7;
const NAMES = ['r1', 'r2', 'r3', 'r4', 'r5', 'r6', 'r7', 'r8'];
const work = mkdtempSync(join(tmpdir(), 'korvane-wf-detail-bench-'));
const env = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null', GIT_AUTHOR_NAME: 'b', GIT_AUTHOR_EMAIL: 'b@b', GIT_COMMITTER_NAME: 'b', GIT_COMMITTER_EMAIL: 'b@b' };
const git = (cwd, ...args) => execFileSync('git', args, { cwd, stdio: 'pipe', env });
const repo = (n) => join(work, 'repos', n);

const seed = join(work, 'seed');
seedRepository(git, seed, FILES, 20);
for (const n of NAMES) {
  git(work, 'clone', '-q', '--bare', seed, join('origins', `${n}.git`));
  git(work, 'clone', '-q', join(work, 'origins', `${n}.git`), join('repos', n));
}

const tx = join(work, 'tx');
mkdirSync(tx);
writeFileSync(
  join(work, 'types.json'),
  JSON.stringify({ schema_version: 1, types: [{ id: 'bench', context: 'bench', name: 'Bench', description: '', suggested_repos: NAMES.map((n) => ({ name: n, origin_url: join(work, 'origins', `${n}.git`), required: false, default_base: 'main' })) }] }),
);
// the stand-in is a test program: the optimised build has none, the test build does
const fakeExe = [buildDir(), resolve(buildDir(), '..', 'test')].map((d) => join(d, 'tests/korvane-fake-tralvex')).find((f) => existsSync(f));
const fake = spawn(fakeExe, ['--config-dir', tx, '--target-status', 'registered', '--workflow-types', join(work, 'types.json')], { stdio: ['ignore', 'pipe', 'inherit'] });
await new Promise((resolve) => fake.stdout.on('data', (c) => c.toString().includes('listening on') && resolve()));

const harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local'), KORVANE_TRALVEX_CONFIG_DIR: tx } });
const browser = await launchBrowser();
const setup = await openApp(browser, harness);
await setup.waitForFunction(() => Boolean(window.__KORVANE__));
const invoke = (cmd, args = {}) => setup.evaluate(([c, a]) => window.__KORVANE__.core.invoke(c, a), [cmd, args]);
const s = await invoke('get_app_state');
await invoke('save_app_state', { newState: { ...s, root: work, repos: NAMES.map((n) => ({ name: n, path: repo(n), enabled: true })), locale: 'es', tour_seen: true, config_packs_migration_seen: true } });
const plan = {
  name: 'Bench',
  slug: 'bench',
  type_id: 'bench',
  type_name: 'Bench',
  context: 'bench',
  workflows_root: join(work, 'workflows'),
  work_root: work,
  repos: NAMES.map((n) => ({ repo_name: n, main_repo_path: repo(n), dir: null, mode: { mode: 'create', branch_action: { mode: 'create_new', branch: 'wf/bench', base: 'main' }, fetch_first: false, divergence_resolution: null } })),
};
const task = await invoke('start_workflow_create_task', { plan });
for (;;) {
  const t = (await invoke('list_tasks')).find((x) => x.id === task.id);
  if (t && t.status === 'completed') break;
  if (t && (t.status === 'failed' || t.status === 'cancelled')) throw new Error(`creation ${t.status}: ${JSON.stringify(t.error)}`);
  await new Promise((r) => setTimeout(r, 200));
}
// the repositories leave the settings: the start screen then reads none of their worktrees, so
// nothing else competes for the status gate and no cached worktree stands in for the detail's cards
const after = await invoke('get_app_state');
await invoke('save_app_state', { newState: { ...after, repos: [] } });
await setup.close();
const dirs = JSON.parse(readFileSync(join(work, 'workflows', 'bench', 'workflow.json'), 'utf8')).repos.map((r) => join(work, 'workflows', 'bench', r.dir));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const shell = [];
const shellRound = () => {
  const t0 = performance.now();
  execSync(`for d in ${dirs.map((d) => `'${d}'`).join(' ')}; do git -C "$d" status --porcelain=v2 --branch > /dev/null; done`, { env, shell: '/bin/bash' });
  shell.push(performance.now() - t0);
};

const ui = [];
const commands = [];
const hover = [];
for (let i = -1; i < ROUNDS; i++) {
  shellRound();
  // a cold cache: nothing persisted from the round before
  const page = await openApp(browser, harness, { beforeLoad: (p) => p.addInitScript(() => localStorage.removeItem('korvane-rq-cache')) });
  await page.getByRole('button', { name: 'Workflows' }).click();
  await page.locator('[data-workflow-card][data-slug="bench"]').waitFor();
  // the start-up reads of the page (tasks, settings, session counts) are over, as when a person opens a workflow
  await page.waitForTimeout(1500);
  // the pointer reaches the card and presses it, as a person does (the card reads ahead on hover)
  await page.evaluate((count) => {
    const done = () => document.querySelectorAll('[data-testid="workflow-detail"] [data-testid="wf-repo"] [data-testid="worktree-card"] [data-testid="counts"]').length === count;
    window.__benchDone = new Promise((resolve) => {
      const card = document.querySelector('[data-workflow-card][data-slug="bench"]');
      let entered = 0;
      let pressed = 0;
      card.addEventListener('pointerenter', () => (entered = entered || performance.now()), { once: true });
      card.addEventListener('pointerdown', () => (pressed = pressed || performance.now()), { once: true });
      new MutationObserver((_, obs) => {
        if (done()) {
          obs.disconnect();
          const end = performance.now();
          resolve({ fromPress: end - pressed, fromHover: end - (entered || pressed) });
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
  }, NAMES.length);
  await page.locator('[data-workflow-card][data-slug="bench"]').click();
  const { fromPress: ms, fromHover } = await page.evaluate(() => window.__benchDone);
  // the commands alone, as the page sends them: the workflow, then the eight statuses at once
  const cmds = await page.evaluate(async (dirs) => {
    const k = window.__KORVANE__.core;
    const t0 = performance.now();
    await k.invoke('get_workflow_cmd', { slug: 'bench' });
    await Promise.all(dirs.map((dir) => k.invoke('get_workflow_repo_status_cmd', { slug: 'bench', dir })));
    return performance.now() - t0;
  }, dirs.map((d) => d.split('/').pop()));
  if (i >= 0) {
    ui.push(ms);
    hover.push(fromHover);
    commands.push(cmds);
  } else shell.length = 0;
  await page.close();
}

await browser.close();
await harness.stop();
fake.kill('SIGTERM');
rmSync(work, { recursive: true, force: true });

const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(', ');
console.log(`repositories: ${NAMES.length} x ${FILES} files, rounds: ${ROUNDS}, load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
console.log(`shell loop (git status --porcelain=v2 --branch, each worktree): median ${median(shell).toFixed(0)} ms  [${fmt(shell)}]`);
console.log(`detail opened (card pressed) until every card shows its status: median ${median(ui).toFixed(0)} ms  [${fmt(ui)}]`);
console.log(`  the same from the pointer reaching the card: median ${median(hover).toFixed(0)} ms  [${fmt(hover)}]`);
console.log(`  the commands alone (get_workflow_cmd, then the eight status commands at once): median ${median(commands).toFixed(0)} ms  [${fmt(commands)}]`);
console.log(`ratio: ${(median(ui) / median(shell)).toFixed(2)} (target 1.5)`);
