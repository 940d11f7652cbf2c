// Create-worktree benchmark: a repository of 20,000 files, from pressing "Crear worktree" in the
// wizard (after a fresh branch refresh, so the pre-flight does not fetch) until it reads "Worktree
// creado", against `git worktree add -b <name> <alias> <base>` run from a shell in the same run.
// Run: node browser-tests/create-worktree.bench.mjs (uses the harness of the build folder, see support.mjs)
import { execFileSync, execSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openApp, seedRepository, startHarness } from './support.mjs';

const FILES = 20_000;
const ROUNDS = 5;
const work = mkdtempSync(join(tmpdir(), 'korvane-create-bench-'));
const env = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null', GIT_AUTHOR_NAME: 'b', GIT_AUTHOR_EMAIL: 'b@b', GIT_COMMITTER_NAME: 'b', GIT_COMMITTER_EMAIL: 'b@b' };
const git = (cwd, ...args) => execFileSync('git', args, { cwd, stdio: 'pipe', env });

const seed = join(work, 'seed');
seedRepository(git, seed, FILES, 100);
git(work, 'clone', '-q', '--bare', seed, 'origin.git');
const repo = join(work, 'repos', 'big');
git(work, 'clone', '-q', join(work, 'origin.git'), repo);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
mkdirSync(join(work, 'shell-wt'), { recursive: true });
const shell = [];
const shellRound = (i) => {
  const t0 = performance.now();
  execSync(`git worktree add -q -b shell-${i} ../../shell-wt/shell-${i} main`, { cwd: repo, env, shell: '/bin/bash' });
  shell.push(performance.now() - t0);
};
// one untimed creation of each kind warms the caches
shellRound('warm');
shell.length = 0;

const harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local') } });
const browser = await launchBrowser();
const page = await openApp(browser, harness);
await page.waitForFunction(() => Boolean(window.__KORVANE__));
await page.evaluate(
  async ({ root, repos }) => {
    const k = window.__KORVANE__.core;
    const s = await k.invoke('get_app_state');
    await k.invoke('save_app_state', { newState: { ...s, root, repos, locale: 'es', tour_seen: true, config_packs_migration_seen: true } });
  },
  { root: work, repos: [{ name: 'big', path: repo, enabled: true }] },
);
await page.reload();
await page.getByTestId('overview').waitFor();

const wizard = page.getByTestId('create-worktree-wizard');
const ui = [];
// rounds alternate between the shell and the wizard so both see the same machine
for (let i = -1; i < ROUNDS; i++) {
  if (i >= 0) shellRound(i);
  await page.keyboard.press('Control+n');
  await wizard.locator('[data-repo="big"]').click();
  await wizard.getByTestId('wizard-next').click();
  // the branch step's refresh has ended: a fresh refresh spares the pre-flight its fetch
  await wizard.getByTestId('wizard-refresh').waitFor();
  await page.waitForFunction(() => !document.querySelector('[data-testid="wizard-refresh"]')?.disabled, null, { timeout: 60000 });
  await wizard.locator('[data-chip="main"]').click();
  await wizard.getByTestId('wizard-new-name').fill(`ui-${i}`);
  await wizard.getByTestId('wizard-next').click();
  await wizard.getByTestId('wizard-alias').fill(`ui-${i}`);
  await wizard.getByTestId('wizard-next').click();
  const create = wizard.getByTestId('wizard-create');
  await create.waitFor();
  const ms = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const t0 = performance.now();
        const title = () => document.querySelector('[data-testid="create-worktree-wizard"] h2')?.textContent;
        new MutationObserver((_, obs) => {
          if (title() === 'Worktree creado') {
            obs.disconnect();
            resolve(performance.now() - t0);
          }
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
        document.querySelector('[data-testid="wizard-create"]').click();
      }),
  );
  if (i >= 0) ui.push(ms);
  if (!existsSync(join(work, 'worktrees', 'big', `ui-${i}`, 'd99', `f${FILES / 100 - 1}.txt`))) throw new Error(`ui-${i} is not checked out`);
  await wizard.getByRole('button', { name: 'Cerrar', exact: true }).last().click();
  await wizard.waitFor({ state: 'detached' });
}

await browser.close();
await harness.stop();
rmSync(work, { recursive: true, force: true });

const ratio = median(ui) / median(shell);
console.log(`files: ${FILES}, rounds: ${ROUNDS}`);
console.log(`git worktree add (shell): median ${median(shell).toFixed(0)} ms  [${shell.map((x) => x.toFixed(0)).join(', ')}]`);
console.log(`wizard "Crear worktree" to "Worktree creado": median ${median(ui).toFixed(0)} ms  [${ui.map((x) => x.toFixed(0)).join(', ')}]`);
console.log(`ratio: ${ratio.toFixed(2)} (target 1.3)`);
