// Workflow creation benchmark: three repositories of 2,000 files each, with "Fetch antes de crear",
// from pressing "Crear workflow" until the wizard reads "Workflow creado", against a shell script of
// the same `git fetch --all --prune` and `git worktree add -b` per repository, in the same run. The
// Tralvex registration steps (answered by the stand-in program) are timed apart.
// Run: node browser-tests/workflows.bench.mjs (uses the harness of the build folder, see support.mjs)
import { execFileSync, execSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { buildDir, launchBrowser, openApp, seedRepository, startHarness } from './support.mjs';

const FILES = 2_000;
const ROUNDS = 5;
const NAMES = ['api', 'web', 'lib'];
const work = mkdtempSync(join(tmpdir(), 'korvane-workflow-bench-'));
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
  JSON.stringify({
    schema_version: 1,
    types: [{ id: 'bench', context: 'bench', name: 'Bench', description: '', suggested_repos: NAMES.map((n) => ({ name: n, origin_url: join(work, 'origins', `${n}.git`), required: true, default_base: 'main' })) }],
  }),
);
// the stand-in is a test program: the optimised build has none, the test build does
const fakeExe = [buildDir(), resolve(buildDir(), '..', 'test')].map((d) => join(d, 'tests/korvane-fake-tralvex')).find((f) => existsSync(f));
const fake = spawn(fakeExe, ['--config-dir', tx, '--target-status', 'registered', '--workflow-types', join(work, 'types.json')], { stdio: ['ignore', 'pipe', 'inherit'] });
await new Promise((resolve) => fake.stdout.on('data', (c) => c.toString().includes('listening on') && resolve()));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
mkdirSync(join(work, 'shell-wt'), { recursive: true });
const shell = [];
const shellRound = (i) => {
  const t0 = performance.now();
  const script = NAMES.map((n) => `(cd ${repo(n)} && git fetch -q --all --prune && git worktree add -q -b shell-${i} ../../shell-wt/${n}-${i} origin/main)`).join(' && ');
  execSync(script, { env, shell: '/bin/bash' });
  shell.push(performance.now() - t0);
};
shellRound('warm');
shell.length = 0;

const harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local'), KORVANE_TRALVEX_CONFIG_DIR: tx } });
const browser = await launchBrowser();
const page = await openApp(browser, harness);
await page.waitForFunction(() => Boolean(window.__KORVANE__));
await page.evaluate(
  async ({ root, repos }) => {
    const k = window.__KORVANE__.core;
    const s = await k.invoke('get_app_state');
    await k.invoke('save_app_state', { newState: { ...s, root, repos, locale: 'es', tour_seen: true, config_packs_migration_seen: true } });
  },
  { root: work, repos: NAMES.map((n) => ({ name: n, path: repo(n), enabled: true })) },
);
await page.reload();
await page.getByRole('button', { name: 'Workflows' }).click();
await page.getByTestId('workflows-new').waitFor();

const wizard = page.getByTestId('create-workflow-wizard');
const ui = [];
const registration = [];
for (let i = -1; i < ROUNDS; i++) {
  if (i >= 0) shellRound(i);
  await page.getByTestId('workflows-new').click();
  await wizard.getByTestId('type-card').first().click();
  await wizard.getByTestId('wf-next').click();
  await wizard.getByTestId('wf-name').fill(`bench ${i + 1}`);
  await wizard.getByTestId('wf-next').click();
  await wizard.getByTestId('wf-next').click();
  await wizard.getByTestId('wf-next').click();
  await wizard.getByTestId('wf-create').waitFor();
  const t = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const t0 = performance.now();
        const marks = {};
        const root = document.querySelector('[data-testid="create-workflow-wizard"]');
        new MutationObserver((_, obs) => {
          const labels = [...root.querySelectorAll('[data-testid="step-row"]')].map((r) => r.textContent ?? '');
          if (marks.reg === undefined && labels.some((l) => l.startsWith('Registrar la carpeta'))) marks.reg = performance.now();
          if (marks.fin === undefined && labels.some((l) => l.startsWith('Escribir el manifest final'))) marks.fin = performance.now();
          if (root.querySelector('[data-testid="wf-title"]')?.textContent === 'Workflow creado') {
            obs.disconnect();
            const end = performance.now();
            resolve({ total: end - t0, registration: (marks.fin ?? end) - (marks.reg ?? end) });
          }
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
        root.querySelector('[data-testid="wf-create"]').click();
      }),
  );
  if (i >= 0) {
    ui.push(t.total);
    registration.push(t.registration);
  }
  await wizard.getByRole('button', { name: 'Cerrar', exact: true }).last().click();
  await wizard.waitFor({ state: 'detached' });
}

await browser.close();
await harness.stop();
fake.kill('SIGTERM');
rmSync(work, { recursive: true, force: true });

const rest = ui.map((x, i) => x - registration[i]);
const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(', ');
console.log(`repositories: ${NAMES.length} x ${FILES} files, rounds: ${ROUNDS}`);
console.log(`script (git fetch --all --prune + git worktree add -b, each repo): median ${median(shell).toFixed(0)} ms  [${fmt(shell)}]`);
console.log(`wizard "Crear workflow" to "Workflow creado": median ${median(ui).toFixed(0)} ms  [${fmt(ui)}]`);
console.log(`  of which the Tralvex registration steps: median ${median(registration).toFixed(0)} ms  [${fmt(registration)}]`);
console.log(`  the rest: median ${median(rest).toFixed(0)} ms  [${fmt(rest)}]`);
console.log(`ratio of the rest to the script: ${(median(rest) / median(shell)).toFixed(2)} (target 1.5)`);
