// Log tail benchmark: on a 256 MiB log, from "Refrescar" to the 50 rows painted, against
// `tail -n 50 <file> | jq -c .` in the same run. Run: node browser-tests/log-tail.bench.mjs
import { execSync } from 'node:child_process';
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openApp, startHarness } from './support.mjs';

const ROUNDS = 7;
const local = mkdtempSync(join(tmpdir(), 'korvane-logbench-'));
const logs = join(local, 'KorvaneManager', 'logs');
mkdirSync(logs, { recursive: true });
const file = join(logs, 'korvane-manager.log');
const fd = openSync(file, 'w');
const line = (i) => JSON.stringify({ timestamp: '2026-12-15T23:59:01.123456Z', level: i % 7 ? 'INFO' : 'WARN', target: 'korvane_core::engine', fields: { message: `line ${i} ${'x'.repeat(120)}`, repo: 'alpha', ms: i % 1000 } }) + '\n';
let size = 0;
for (let i = 0; size < 256 * 1024 * 1024; i += 1000) {
  let chunk = '';
  for (let j = 0; j < 1000; j++) chunk += line(i + j);
  writeSync(fd, chunk);
  size += Buffer.byteLength(chunk);
}
closeSync(fd);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pipeline = [];
for (let r = 0; r < ROUNDS; r++) {
  const t0 = performance.now();
  execSync(`tail -n 50 '${file}' | jq -c . > /dev/null`);
  pipeline.push(performance.now() - t0);
}

const harness = await startHarness({ env: { LOCALAPPDATA: local } });
await harness.answer('command:get_workspace', { work_root: local, first_run: false, repos: [] });
await harness.answer('command:get_app_state', { revision: 1, locale: 'es', tour_seen: true, config_packs_migration_seen: true, repos: [] });
await harness.answer('command:get_task_events', { events: [], dropped_events: 0 });
const browser = await launchBrowser();
const page = await openApp(browser, harness);
await page.getByTestId('sidebar').waitFor();
await page.getByRole('button', { name: 'Configuracion' }).first().click();
await page.getByRole('button', { name: 'Ver tail' }).click();
await page.waitForFunction(() => document.querySelectorAll('[data-testid="log-row"]').length === 50);
const ui = [];
for (let r = 0; r < ROUNDS; r++) {
  ui.push(
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const button = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Refrescar');
          const t0 = performance.now();
          button.click();
          const poll = () => {
            if (!button.disabled && document.querySelectorAll('[data-testid="log-row"]').length === 50) {
              requestAnimationFrame(() => resolve(performance.now() - t0));
            } else requestAnimationFrame(poll);
          };
          requestAnimationFrame(poll);
        }),
    ),
  );
}
await browser.close();
await harness.stop();
rmSync(local, { recursive: true, force: true });
const result = { logMiB: Math.round(size / 1048576), uiMedianMs: +median(ui).toFixed(1), pipelineMedianMs: +median(pipeline).toFixed(1) };
result.ratio = +(result.uiMedianMs / result.pipelineMedianMs).toFixed(2);
console.log(JSON.stringify(result));
