// Documentation viewer benchmark, one run, in headless chromium through the harness.
// A generated README of a few hundred KB (hundreds of headings, tables, fences in the eight
// highlighted languages) in a test-only configurator: from the click on its documentation button
// until the last heading and the outline rail are drawn; beside it, the same file converted by
// cmark-gfm and loaded as a static page in the same browser, until its load event and the next
// frame. Then the frames while the dialog scrolls with the rail by mouse wheel, beside the static
// page scrolled by the same wheel in the same browser.
// Run: node browser-tests/configurators-readme.bench.mjs
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { configuratorCommandsBuilt } from './configurators-fixtures.mjs';
import { launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';

const work = mkdtempSync(join(tmpdir(), 'korvane-readme-bench-'));
const ms = (x) => +x.toFixed(1);
const result = { loadBefore: loadavg().map((x) => +x.toFixed(2)) };

const FENCES = {
  bash: 'for f in *.log; do\n  grep -c ERROR "$f"\ndone',
  docker: 'FROM debian:12\nRUN apt-get update && apt-get install -y curl\nCMD ["bash"]',
  dockerfile: 'FROM node:20\nWORKDIR /app\nCOPY . .\nRUN npm ci',
  ini: '[database]\nhost = localhost\nport = 5432',
  json: '{\n  "name": "api",\n  "port": 5080,\n  "tags": ["a", "b"]\n}',
  powershell: '$items = Get-ChildItem -Path $env:TEMP -Filter *.tmp\nforeach ($i in $items) { Remove-Item $i.FullName }',
  sql: 'SELECT id, name FROM users WHERE active = 1 ORDER BY name;',
  yaml: 'services:\n  db:\n    image: postgres:16\n    ports: ["5432:5432"]',
};
const langs = Object.keys(FENCES);
function readme() {
  const parts = ['# Guia de prueba', '', 'Documento generado para medir el visor.', ''];
  for (let i = 0; parts.join('\n').length < 320 * 1024; i++) {
    parts.push(`## Seccion ${i}: configurar el servicio ${i}`, '', `Texto de la seccion ${i} con \`codigo\` y un [enlace](#seccion-${Math.max(0, i - 1)}).`.repeat(3), '');
    parts.push('| clave | valor | nota |', '|---|---|---|', ...Array.from({ length: 6 }, (_, r) => `| k${r} | v${i}-${r} | una nota algo mas larga ${r} |`), '');
    parts.push(`### Detalle ${i}`, '', '```' + langs[i % langs.length], FENCES[langs[i % langs.length]], '```', '');
    parts.push('- uno\n- dos\n- tres', '', `Mas texto de la seccion ${i}, con **negrita** y _cursiva_, para que cada parte tenga cuerpo. `.repeat(6), '');
  }
  return parts.join('\n');
}

// Scrolling by mouse wheel through the page at `point`, once the page has settled (what opening
// left to do, the document's first paint and raster or the collection of what earlier openings
// left, is no part of scrolling). Two measures: the intervals between animation frames, which are
// whole multiples of the display's 16.7 ms (one over 17 ms is a frame missed), and the work each
// frame held the page's main thread for, from a performance trace: its longest task, in wall time
// and in the thread's own time (what the machine's load does not stretch).
async function wheelFrames(page, point, scroller) {
  await page.mouse.move(point.x, point.y);
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        // ten frames in a row on time, then an idle period
        let calm = 0;
        let last = performance.now();
        const tick = (now) => {
          calm = now - last < 20 ? calm + 1 : 0;
          last = now;
          if (calm < 10) requestAnimationFrame(tick);
          else requestIdleCallback(() => resolve(), { timeout: 2000 });
        };
        requestAnimationFrame(tick);
      }),
  );
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Tracing.start', { transferMode: 'ReturnAsStream', traceConfig: { includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] } });
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    const tick = (now) => {
      window.__frames.push(now - last);
      last = now;
      if (window.__frames.length < 100000) window.__raf = requestAnimationFrame(tick);
    };
    window.__raf = requestAnimationFrame(tick);
  });
  for (let i = 0; i < 240; i++) {
    await page.mouse.wheel(0, 400);
    await page.waitForTimeout(8);
  }
  const { frames, top } = await page.evaluate((selector) => {
    cancelAnimationFrame(window.__raf);
    const el = selector ? document.querySelector(selector) : document.scrollingElement;
    // the first interval began before the ticker did
    return { frames: window.__frames.slice(1), top: el.scrollTop };
  }, scroller);
  const tasks = mainThreadTasks(await endTrace(cdp));
  await cdp.detach();
  const sorted = [...frames].sort((a, b) => a - b);
  const wall = tasks.map((t) => t.dur / 1000);
  return {
    frameIntervals: frames.length,
    longestIntervalMs: ms(sorted[sorted.length - 1]),
    p95IntervalMs: ms(sorted[Math.floor(sorted.length * 0.95)]),
    intervalsOver17ms: frames.filter((f) => f > 17).length,
    longestTaskMs: ms(Math.max(...wall)),
    longestTaskThreadMs: ms(Math.max(...tasks.map((t) => (t.tdur ?? t.dur) / 1000))),
    tasksOver16ms: wall.filter((d) => d > 16).length,
    scrolledPx: Math.round(top),
  };
}

async function endTrace(cdp) {
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  const { stream } = await done;
  const chunks = [];
  for (;;) {
    const c = await cdp.send('IO.read', { handle: stream });
    chunks.push(c.base64Encoded ? Buffer.from(c.data, 'base64').toString() : c.data);
    if (c.eof) break;
  }
  await cdp.send('IO.close', { handle: stream });
  const trace = JSON.parse(chunks.join(''));
  return Array.isArray(trace) ? trace : trace.traceEvents;
}

// The tasks of the thread that ran the animation frames, the page's main thread, from its first
// frame while scrolling to its last.
function mainThreadTasks(events) {
  const frames = new Map();
  for (const e of events) {
    if (e.name !== 'FireAnimationFrame') continue;
    const key = `${e.pid}:${e.tid}`;
    if (!frames.has(key)) frames.set(key, []);
    frames.get(key).push(e.ts);
  }
  const [main, ts] = [...frames].sort((a, b) => b[1].length - a[1].length)[0];
  const from = Math.min(...ts);
  const to = Math.max(...ts);
  return events.filter((e) => e.name === 'RunTask' && e.ph === 'X' && `${e.pid}:${e.tid}` === main && e.ts + e.dur > from && e.ts < to);
}

const doc = readme();
const headings = (doc.match(/^#{2,3} /gm) ?? []).length;
result.readmeKB = Math.round(Buffer.byteLength(doc) / 1024);
result.headings = headings;

const harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local') } });
const browser = await launchBrowser();
try {
  await seedAppState(browser, harness, { root: work, repos: [] });
  // a build without the configurator commands gets the same answers from the harness's script
  const probe = await openApp(browser, harness);
  const built = await configuratorCommandsBuilt(probe);
  await probe.close();
  // the test-only configurator, added to the extracted folder once the extraction has run
  const root = join(work, 'local', 'KorvaneManager', 'configurators');
  const folder = join(root, 'bench-doc');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'setup.json'), JSON.stringify({ id: 'bench-doc', kind: 'guided', name: 'Documento grande', description: '', version: '1.0.0', playbook: 'playbook.md' }));
  writeFileSync(join(folder, 'playbook.md'), '# Guia\n');
  writeFileSync(join(folder, 'README.md'), doc);
  result.commands = built ? 'real' : 'scripted';
  if (!built) {
    const info = { id: 'bench-doc', name: 'Documento grande', version: '1.0.0', description: '', targets: [], has_readme: true, manifest: { kind: 'guided', inputs: [], credentials: [] } };
    await harness.answer('command:get_configurators', { configurators: [info], invalid: [], stale: false });
    await harness.answer('command:get_configurator_readme', doc);
  }

  // peer: cmark-gfm to a static page
  const html = execFileSync('cmark-gfm', ['--extension', 'table', '--extension', 'autolink', '--extension', 'strikethrough', join(folder, 'README.md')], { maxBuffer: 64 << 20 }).toString();
  const staticFile = join(work, 'static.html');
  writeFileSync(staticFile, `<!doctype html><meta charset="utf-8"><body>${html}</body>`);
  const peerRuns = [];
  for (let i = 0; i < 3; i++) {
    const p = await browser.context.newPage();
    await p.goto('file://' + staticFile, { waitUntil: 'load' });
    peerRuns.push(await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now())))));
    await p.close();
  }

  const page = await openApp(browser, harness);
  await page.getByRole('button', { name: 'Configuradores' }).click();
  const card = page.locator('[data-testid="cfg-card"][data-id="bench-doc"]');
  await card.waitFor();
  const appRuns = [];
  for (let i = 0; i < 3; i++) {
    appRuns.push(
      await page.evaluate(
        (count) =>
          new Promise((resolve) => {
            const t0 = performance.now();
            document.querySelector('[data-testid="cfg-card"][data-id="bench-doc"] [data-testid="cfg-readme"]').click();
            const poll = () => {
              const doc = document.querySelector('[data-testid="md-doc"]');
              const hs = doc?.querySelectorAll('h2, h3').length ?? 0;
              const marks = document.querySelectorAll('[data-testid="md-rail-mark"]').length;
              if (hs === count && marks === count) requestAnimationFrame(() => resolve(performance.now() - t0));
              else requestAnimationFrame(poll);
            };
            requestAnimationFrame(poll);
          }),
        headings,
      ),
    );
    if (i < 2) {
      await page.keyboard.press('Escape');
      await page.getByTestId('readme-dialog').waitFor({ state: 'detached' });
    }
  }

  // scrolling with the rail, and the static page scrolled the same way
  const box = await page.getByTestId('readme-scroll').boundingBox();
  const scrolled = await wheelFrames(page, { x: box.x + box.width / 2, y: box.y + box.height / 2 }, '[data-testid="readme-scroll"]');
  const active = await page.getByTestId('md-rail').getAttribute('data-active');
  const peerPage = await browser.context.newPage();
  await peerPage.goto('file://' + staticFile, { waitUntil: 'load' });
  const peerScrolled = await wheelFrames(peerPage, { x: 720, y: 450 });
  await peerPage.close();
  const best = (xs) => Math.min(...xs);
  result.peerMs = peerRuns.map(ms);
  result.appMs = appRuns.map(ms);
  result.ratio = +(best(appRuns) / best(peerRuns)).toFixed(2);
  result.scroll = scrolled;
  result.peerScroll = peerScrolled;
  result.railActiveAtEnd = active;
  result.loadAfter = loadavg().map((x) => +x.toFixed(2));
  console.log(JSON.stringify(result, null, 2));
} finally {
  await browser.close();
  await harness.stop();
  rmSync(work, { recursive: true, force: true });
}
