// First-run benchmark: the team step's seven clones (local bare repositories of about 5,000 files
// each), from entering the step until every row is registered, against a shell script that clones
// the same seven three at a time (`xargs -P 3`), in the same run.
// Run: node browser-tests/first-run.bench.mjs (uses the harness of the build folder, see support.mjs)
import { execSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openApp, startHarness } from './support.mjs';
import { bootstrapList, gitEnv, makeRemotes } from './first-run-fixtures.mjs';

const NAMES = ['core', 'web', 'api', 'tools', 'docs', 'infra', 'extras'];
const FILES = 5000;
const ROUNDS = 3;
const work = mkdtempSync(join(tmpdir(), 'korvane-first-run-bench-'));
const urls = makeRemotes(work, NAMES, FILES);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const script = [];
for (let i = 0; i < ROUNDS; i++) {
  const dest = join(work, `script-${i}`);
  mkdirSync(dest, { recursive: true });
  const list = join(work, `clones-${i}.txt`);
  writeFileSync(list, urls.map((u, k) => `${u} ${join(dest, NAMES[k])}`).join('\n') + '\n');
  const t0 = performance.now();
  execSync(`xargs -P 3 -n 2 git clone -q < '${list}'`, { env: gitEnv, shell: '/bin/bash' });
  script.push(performance.now() - t0);
}

const browser = await launchBrowser();
const ui = [];
for (let i = 0; i < ROUNDS; i++) {
  const harness = await startHarness({ env: { LOCALAPPDATA: join(work, `data-${i}`) } });
  await harness.answer('command:get_bootstrap_repos', bootstrapList(work, NAMES));
  const page = await openApp(browser, harness);
  await page.getByTestId('bootstrap-full').click();
  await page.getByRole('textbox', { name: 'Carpeta raiz del workspace' }).fill(join(work, `root-${i}`));
  const t0 = performance.now();
  await page.getByRole('button', { name: 'Siguiente' }).click();
  await page.waitForFunction(
    (n) => document.querySelectorAll('[data-testid="bootstrap-row"][data-status="registered"]').length === n,
    NAMES.length,
    { timeout: 300000, polling: 'raf' },
  );
  ui.push(performance.now() - t0);
  await page.close();
  await harness.stop();
}
const ratio = median(ui) / median(script);
console.log(`xargs -P 3 git clone of ${NAMES.length} repositories (${FILES} files each): median ${median(script).toFixed(0)} ms`);
console.log(`wizard step 2 until every row is registered: median ${median(ui).toFixed(0)} ms (ratio ${ratio.toFixed(2)}, target within 1.25)`);
await browser.close();
rmSync(work, { recursive: true, force: true });
