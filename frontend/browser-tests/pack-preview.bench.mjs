// Pack preview benchmark: a configuration pack of 100 entries previewed against 100 registered
// repositories, from the chosen file (the scripted open dialog's answer) until the preview dialog
// shows its last entry, against what a user would otherwise run to see which entries apply: a shell
// loop of `git -C <repo> remote get-url origin` over the same repositories, in the same run.
// Run: KORVANE_BUILD_DIR=build/bench node browser-tests/pack-preview.bench.mjs
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gitEnv, launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';

const N = 100;
const ROUNDS = 7;
const work = mkdtempSync(join(tmpdir(), 'korvane-pack-bench-'));
const git = (cwd, ...args) => execFileSync('git', args, { cwd, stdio: 'pipe', env: gitEnv });
const names = Array.from({ length: N }, (_, i) => `repo-${String(i).padStart(3, '0')}`);
const repos = names.map((name) => {
  const dir = join(work, 'repos', name);
  mkdirSync(dir, { recursive: true });
  git(dir, 'init', '-q', '-b', 'main');
  git(dir, 'remote', 'add', 'origin', `https://git.example.test/team/${name}.git`);
  return { name, path: dir, enabled: true, appearance: { letters: null, color: null, text_color: null, fill: null }, custom_excludes: [], worktree_alias_templates: [] };
});
const pack = join(work, 'team.yaml');
writeFileSync(
  pack,
  `schema_version: 2\npack: {id: team, name: Team, version: 1}\nrepos:\n` +
    names
      .map((n) => `  - name: ${n}\n    origin_url: https://git.example.test/team/${n}.git\n    commands: [{id: ${n}/build, name: Build, command: make}]\n    excludes: [dist/]\n`)
      .join(''),
);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const loop = `for r in ${repos.map((r) => `'${r.path}'`).join(' ')}; do git -C "$r" remote get-url origin; done`;
const shell = [];
for (let i = 0; i < ROUNDS; i++) {
  const t0 = performance.now();
  execFileSync('sh', ['-c', loop], { stdio: 'pipe', env: gitEnv });
  shell.push(performance.now() - t0);
}

const harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local') } });
const browser = await launchBrowser();
await seedAppState(browser, harness, { root: work, repos });
const ui = [];
for (let i = 0; i < ROUNDS; i++) {
  const page = await openApp(browser, harness);
  await page.getByRole('button', { name: 'Configuracion' }).first().click();
  const button = page.getByRole('button', { name: 'Importar paquete...' });
  await button.waitFor();
  await harness.answer('dialog|open', pack);
  const last = names[N - 1];
  await button.evaluate(
    (el, last) =>
      el.addEventListener(
        'click',
        () => {
          window.__t0 = performance.now();
          new MutationObserver((_, obs) => {
            if (document.querySelector(`[data-testid="pack-preview"] [data-testid="pack-entry"][data-name="${last}"]`)) {
              window.__t1 = performance.now();
              obs.disconnect();
            }
          }).observe(document, { childList: true, subtree: true });
        },
        { once: true, capture: true },
      ),
    last,
  );
  await button.click();
  await page.waitForFunction(() => window.__t1 !== undefined, null, { timeout: 120000, polling: 'raf' });
  ui.push(await page.evaluate(() => window.__t1 - window.__t0));
  await page.close();
}
const ratio = median(ui) / median(shell);
console.log(`shell loop of git remote get-url over ${N} repositories: median ${median(shell).toFixed(0)} ms (${shell.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`pack preview of ${N} entries, chosen file to drawn dialog: median ${median(ui).toFixed(0)} ms (${ui.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`ratio ${ratio.toFixed(2)} (target under 1)`);
await browser.close();
await harness.stop();
rmSync(work, { recursive: true, force: true });
