// The sessions screen, the session tabs and the transcript viewers against the real command table,
// over Claude and Codex logs shaped like the agents' own, a repository with a linked worktree and
// a recording terminal on PATH.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, unlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, git, launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';
import { claudeTranscript, codexRollout, projectFolder, rolloutName } from './session-fixtures.mjs';

let harness;
let browser;
let work;
const pageProblems = [];

const repo = () => join(work, 'repos', 'alpha');
const feat = () => join(work, 'worktrees', 'alpha', 'feat');
const claudeRoot = () => join(work, 'claude-projects');
const codexHome = () => join(work, 'codex-home');
const launched = () => (existsSync(join(work, 'launched.log')) ? readFileSync(join(work, 'launched.log'), 'utf8') : '');
const shot = (page, name) => page.screenshot({ path: join(artifactsDir(), `sessions-${name}.png`) });

const ids = {
  main: '0b7c5e2a-9f41-4c1e-8a53-2d6f0e9b1c01',
  second: '0b7c5e2a-9f41-4c1e-8a53-2d6f0e9b1c02',
  feat: '0b7c5e2a-9f41-4c1e-8a53-2d6f0e9b1c03',
  gone: '0b7c5e2a-9f41-4c1e-8a53-2d6f0e9b1c04',
  scratch: '0b7c5e2a-9f41-4c1e-8a53-2d6f0e9b1c05',
  extra1: '0b7c5e2a-9f41-4c1e-8a53-2d6f0e9b1c06',
  extra2: '0b7c5e2a-9f41-4c1e-8a53-2d6f0e9b1c07',
  codex: '5973b6c0-94b8-487b-a530-2aeb6098ae0e',
  revisited: '5973b6c0-94b8-487b-a530-2aeb6098ae0f',
};
const claudeFile = (cwd, id) => join(claudeRoot(), projectFolder(cwd), `${id}.jsonl`);
let rollout;
let revisited;

function writeClaude(cwd, id, prompts, ageSeconds) {
  const file = claudeFile(cwd, id);
  mkdirSync(join(file, '..'), { recursive: true });
  const t = Date.now() / 1000 - ageSeconds;
  writeFileSync(file, claudeTranscript({ sessionId: id, cwd, branch: 'main', prompts, start: (t - 600) * 1000 }));
  utimesSync(file, t, t);
  return file;
}

function makeFixtures() {
  mkdirSync(join(work, 'repos'), { recursive: true });
  git(join(work, 'repos'), 'init', '-q', '-b', 'main', 'alpha');
  writeFileSync(join(repo(), 'readme.md'), 'hola\n');
  git(repo(), 'add', 'readme.md');
  git(repo(), 'commit', '-q', '-m', 'first');
  mkdirSync(join(work, 'worktrees', 'alpha'), { recursive: true });
  git(repo(), 'worktree', 'add', '-q', '-b', 'feat', feat());
  mkdirSync(join(work, 'scratch'));

  writeClaude(repo(), ids.main, ['# Plan del login\nRevisar `auth.ts` y <b>no</b> seguir https://example.test/x', 'Y los tests?'], 60);
  writeClaude(repo(), ids.second, ['Segunda sesion del main'], 3600);
  writeClaude(feat(), ids.feat, ['Trabajo en la rama feat'], 120);
  writeClaude(join(work, 'gone-folder'), ids.gone, ['Sesion de una carpeta borrada'], 200);
  writeClaude(join(work, 'scratch'), ids.scratch, ['Sesion suelta'], 300);
  writeClaude(join(work, 'scratch'), ids.extra1, ['Borrable uno'], 400);
  writeClaude(join(work, 'scratch'), ids.extra2, ['Borrable dos'], 500);

  rollout = join(codexHome(), 'sessions', '2025', '05', '07', rolloutName(ids.codex));
  mkdirSync(join(rollout, '..'), { recursive: true });
  writeFileSync(rollout, codexRollout({ id: ids.codex, cwd: repo(), turns: 3, longTurnLines: 1200, modelCalls: 2 }));
  // Real rollouts: a turn context per model call, and a turn id that comes back after another turn.
  revisited = join(codexHome(), 'sessions', '2025', '05', '08', rolloutName(ids.revisited));
  mkdirSync(join(revisited, '..'), { recursive: true });
  writeFileSync(revisited, codexRollout({ id: ids.revisited, cwd: feat(), modelCalls: 4, turnIds: ['turn-a', 'turn-b', 'turn-a', 'turn-c'] }));

  const bin = join(work, 'bin');
  mkdirSync(bin);
  for (const name of ['term', 'claude', 'codex']) {
    writeFileSync(join(bin, name), `#!/bin/sh\nprintf '%s\\n' "${name} $* @$PWD" >> "${join(work, 'launched.log')}"\n`);
    chmodSync(join(bin, name), 0o755);
  }
}

async function open(path = '/') {
  const page = await openApp(browser, harness, {
    path,
    beforeLoad: (p) =>
      p.addInitScript(() => {
        document.addEventListener('securitypolicyviolation', (e) => console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`));
      }),
  });
  page.on('console', (m) => {
    if (m.type() === 'error') pageProblems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => pageProblems.push(`pageerror: ${e.message}`));
  page.on('worker', (w) => w.on('console', (m) => m.type() === 'error' && pageProblems.push(`worker: ${m.text()}`)));
  return page;
}

async function sessionsScreen(tool = 'claude') {
  const page = await open();
  await page.getByRole('button', { name: /^Sesiones · / }).click();
  const screen = page.getByTestId('sessions-screen');
  await screen.waitFor();
  if ((await screen.getAttribute('data-tool')) !== tool) await screen.getByRole('radio', { name: tool === 'codex' ? 'Codex' : 'Claude' }).first().click();
  await page.locator(`[data-testid="sessions-screen"][data-tool="${tool}"] [data-testid="session-groups"]`).waitFor({ timeout: 20000 });
  return page;
}

const group = (page, cwd) => page.locator(`[data-testid="session-group"][data-cwd="${cwd}"]`);
const row = (page, file) => page.locator(`[data-testid="session-row"][data-path="${file}"]`);

async function expand(page, cwd) {
  const g = group(page, cwd);
  if ((await g.getAttribute('data-open')) !== 'true') await g.getByTestId('group-toggle').click();
  return g;
}

// The label of the turn chosen in the viewer's turn list.
const turnLabel = (viewer) => viewer.getByTestId('section-turn').evaluate((s) => s.selectedOptions[0]?.textContent ?? '');

// The text the editor shows: its rendered lines, top to bottom.
const editorText = async (page) => (await page.getByTestId('transcript-editor').locator('.view-lines').innerText()).replace(/\u00a0/g, ' ');
const editorShows = (page, needle) =>
  page.waitForFunction((n) => (document.querySelector('[data-testid="transcript-editor"] .view-lines')?.textContent ?? '').replace(/\u00a0/g, ' ').includes(n), needle, { timeout: 20000 });

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-sessions-'));
  makeFixtures();
  harness = await startHarness({
    env: {
      LOCALAPPDATA: join(work, 'local'),
      PATH: `${join(work, 'bin')}:${process.env.PATH}`,
      KORVANE_TERMINAL: join(work, 'bin', 'term'),
      KORVANE_CLAUDE_HOME: claudeRoot(),
      KORVANE_CODEX_HOME: codexHome(),
      KORVANE_SESSION_CACHE: join(work, 'session-cache.json'),
    },
  });
  browser = await launchBrowser();
  await seedAppState(browser, harness, { root: work, repos: [{ name: 'alpha', path: repo(), enabled: true }] });
});

after(async () => {
  await browser?.close();
  await harness?.stop();
  rmSync(work, { recursive: true, force: true });
});

test('the screen groups by folder, marks a deleted folder and continues a session through the terminal', async () => {
  const page = await sessionsScreen();
  const cwds = await page.getByTestId('session-group').evaluateAll((els) => els.map((e) => e.dataset.cwd));
  assert.deepEqual(cwds, [repo(), feat(), join(work, 'gone-folder'), join(work, 'scratch')]);
  assert.equal(await page.getByRole('radio', { name: /^Todas/ }).textContent(), 'Todas 7');
  assert.equal(await page.getByRole('radio', { name: /^Sin repositorio/ }).textContent(), 'Sin repositorio 4');
  assert.equal(await group(page, repo()).getByTestId('group-label').textContent(), 'alpha');
  assert.equal(await group(page, join(work, 'scratch')).getByTestId('group-exists').textContent(), 'carpeta existe');
  const gone = await expand(page, join(work, 'gone-folder'));
  assert.equal(await gone.getByTestId('group-deleted').textContent(), 'carpeta borrada');
  assert.equal(await gone.getByTestId('row-continue').isDisabled(), true);
  await shot(page, 'screen');

  await page.getByTestId('sessions-search').fill('rama FEAT');
  assert.deepEqual(await page.getByTestId('session-group').evaluateAll((els) => els.map((e) => e.dataset.cwd)), [feat()]);
  await page.getByTestId('sessions-search').fill('scratch');
  assert.deepEqual(await page.getByTestId('session-group').evaluateAll((els) => els.map((e) => e.dataset.cwd)), [join(work, 'scratch')]);
  await page.getByTestId('sessions-search').fill('nada-parecido');
  await page.getByText('Ninguna sesion coincide con la busqueda.').waitFor();
  await page.getByTestId('sessions-search').fill('');
  await page.getByRole('radio', { name: /^En repositorios/ }).click();
  assert.equal(await page.getByTestId('session-group').count(), 2);
  await page.getByRole('radio', { name: /^Todas/ }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem('korvane.sessions.filter')), 'all');

  const g = await expand(page, feat());
  await g.getByTestId('row-continue').click();
  await page.getByText(/^Continuando /).waitFor({ timeout: 20000 });
  for (let i = 0; i < 100 && !launched().includes(ids.feat); i++) await page.waitForTimeout(100);
  assert.match(launched(), new RegExp(`^term .*claude.*--resume ${ids.feat}.* @${feat()}$`, 'm'));
  await page.close();
});

test('a Claude transcript opens highlighted with its message count, as text only', async () => {
  const page = await sessionsScreen();
  await (await expand(page, repo())).waitFor();
  await row(page, claudeFile(repo(), ids.main)).click();
  const viewer = page.getByTestId('claude-viewer');
  await viewer.waitFor();
  await viewer.getByTestId('message-count').waitFor({ timeout: 20000 });
  assert.equal(await viewer.getByTestId('message-count').textContent(), '4 mensajes');
  await page.getByTestId('transcript-editor').locator('.view-lines').waitFor({ timeout: 20000 });
  await editorShows(page, 'Plan del login');
  assert.match(await editorText(page), /https:\/\/example\.test\/x/);
  // markdown tokens are coloured; no link, markup or anchor was made live
  assert.ok((await page.locator('[data-testid="transcript-editor"] .view-lines span[class*="mtk"]').count()) > 3);
  assert.equal(await page.locator('[data-testid="transcript-editor"] a, [data-testid="transcript-editor"] b').count(), 0);
  assert.equal(await page.getByTestId('opened-folder').textContent(), repo());
  await shot(page, 'claude');
  assert.equal(await page.evaluate(() => Object.keys(localStorage).filter((k) => (localStorage.getItem(k) ?? '').includes('Plan del login')).length), 0);
  await page.getByTestId('sessions-back').click();
  await page.getByTestId('session-groups').waitFor();
  await page.close();
});

test('a Codex session shows facts and tokens, moves between setup and turns, and pages with source lines', async () => {
  const page = await sessionsScreen('codex');
  assert.equal(await page.evaluate(() => localStorage.getItem('korvane.sessions.tool')), '{"state":{"tool":"codex"},"version":0}');
  await (await expand(page, repo())).waitFor();
  await row(page, rollout).click();
  const viewer = page.getByTestId('codex-viewer');
  await viewer.getByTestId('codex-facts').waitFor({ timeout: 20000 });
  const facts = await viewer.getByTestId('codex-facts').innerText();
  assert.match(facts, /Codex · gpt-5-codex/);
  assert.match(facts, /bytes fuente/);
  assert.match(facts, /Parseo: complete/);
  assert.match(await viewer.getByTestId('codex-tokens').innerText(), /Ventana de contexto\s+272/);
  const lines = () => viewer.getByTestId('page-lines').textContent();
  await page.waitForFunction(() => /^Lineas fuente \d+–\d+$/.test(document.querySelector('[data-testid="page-lines"]')?.textContent ?? ''), null, { timeout: 20000 });
  assert.equal(await turnLabel(viewer), 'turn-1');
  await editorShows(page, 'Pedido del turno 1');
  await shot(page, 'codex');

  await viewer.getByTestId('section-setup').click();
  await page.waitForFunction(() => document.querySelector('[data-testid="page-lines"]')?.textContent.startsWith('Lineas fuente 1–'));
  assert.equal(await viewer.getByTestId('turn-previous').isDisabled(), true);
  await viewer.getByTestId('section-turn').selectOption({ label: 'turn-2' });
  await page.waitForFunction(() => /^Lineas fuente \d+–\d+$/.test(document.querySelector('[data-testid="page-lines"]')?.textContent ?? ''));
  const first = await lines();
  assert.equal(await viewer.getByTestId('page-next').isDisabled(), false);
  await viewer.getByTestId('page-next').click();
  await page.waitForFunction((before) => {
    const t = document.querySelector('[data-testid="page-lines"]')?.textContent ?? '';
    return /^Lineas fuente \d+–\d+$/.test(t) && t !== before;
  }, first);
  const second = await lines();
  const [, a1, b1] = /(\d+)–(\d+)/.exec(first).map(Number);
  const [, a2] = /(\d+)–(\d+)/.exec(second).map(Number);
  assert.equal(a2, b1 + 1, `${first} then ${second}`);
  assert.ok(a1 < b1);
  await viewer.getByTestId('page-previous').click();
  await page.waitForFunction((want) => document.querySelector('[data-testid="page-lines"]')?.textContent === want, first);
  await viewer.getByTestId('turn-next').click();
  await page.waitForFunction(() => document.querySelector('[data-testid="section-turn"]')?.selectedOptions[0]?.textContent === 'turn-3');

  // data appended after the snapshot: the next page read says so
  appendFileSync(rollout, codexRollout.userLine('mas datos despues'));
  await viewer.getByTestId('turn-previous').click();
  await viewer.getByTestId('codex-status').waitFor({ timeout: 20000 });
  assert.match(await viewer.getByTestId('codex-status').innerText(), /Codex agrego datos/);
  await shot(page, 'codex-newer');
  await viewer.getByTestId('codex-reload').click();
  await viewer.getByTestId('codex-status').waitFor({ state: 'detached', timeout: 20000 });

  // the head rewritten in place: the page read reports the snapshot change; reload recovers
  const text = readFileSync(rollout, 'utf8');
  writeFileSync(rollout, text.replace('codex_cli_rs', 'codex_cli_xx'));
  await viewer.getByTestId('turn-next').click();
  await viewer.getByTestId('page-error').waitFor({ timeout: 20000 });
  assert.match(await viewer.getByTestId('page-error').innerText(), /El rollout fue truncado o reemplazado/);
  await shot(page, 'codex-changed');
  await viewer.getByTestId('page-error').getByRole('button', { name: 'Recargar' }).click();
  await viewer.getByTestId('page-error').waitFor({ state: 'detached', timeout: 20000 });
  await page.waitForFunction(() => /^Lineas fuente \d+–\d+$/.test(document.querySelector('[data-testid="page-lines"]')?.textContent ?? ''), null, { timeout: 20000 });
  await page.getByTestId('transcript-editor').locator('.view-lines').waitFor();
  // no page of the session stays cached after the viewer closes
  await page.getByTestId('sessions-back').click();
  await page.getByTestId('session-groups').waitFor();
  await viewer.waitFor({ state: 'detached' });
  await page.close();
});

test('a Codex rollout with several turn contexts per turn and a turn id coming back: every turn is listed once and reached in order', async () => {
  const page = await sessionsScreen('codex');
  await (await expand(page, feat())).waitFor();
  await row(page, revisited).click();
  const viewer = page.getByTestId('codex-viewer');
  await viewer.getByTestId('codex-facts').waitFor({ timeout: 20000 });
  const options = await viewer.getByTestId('section-turn').locator('option').allTextContents();
  assert.deepEqual(options.slice(1), ['turn-a', 'turn-b', 'turn-a', 'turn-c']);
  const seen = [];
  for (let turn = 1; ; turn++) {
    await editorShows(page, `Pedido del turno ${turn}`);
    seen.push(await turnLabel(viewer));
    assert.equal(await viewer.getByTestId('page-error').count(), 0);
    if (await viewer.getByTestId('turn-next').isDisabled()) break;
    await viewer.getByTestId('turn-next').click();
    await page.waitForFunction((n) => document.querySelector('[data-testid="section-turn"]')?.selectedIndex === n, turn + 1);
  }
  assert.deepEqual(seen, ['turn-a', 'turn-b', 'turn-a', 'turn-c']);
  // and back again to the first turn
  for (let turn = 3; turn >= 1; turn--) {
    await viewer.getByTestId('turn-previous').click();
    await editorShows(page, `Pedido del turno ${turn}`);
  }
  assert.equal(await viewer.getByTestId('turn-previous').isDisabled(), true);
  await page.close();
});

test('Codex rollouts of the desktop app and of versions without turn ids: turn by turn, each with its own question', async () => {
  const cwd = join(work, 'codex-shapes');
  mkdirSync(cwd, { recursive: true });
  const shapes = [
    { shape: 'desktop', id: '5973b6c0-94b8-487b-a530-2aeb6098ae10', labels: ['turn-1', 'turn-2', 'turn-3'] },
    { shape: 'noIds', id: '5973b6c0-94b8-487b-a530-2aeb6098ae11', labels: ['Turn 1', 'Turn 2', 'Turn 3'] },
  ];
  const files = shapes.map(({ shape, id }) => {
    const file = join(codexHome(), 'sessions', '2025', '05', '09', rolloutName(id));
    mkdirSync(join(file, '..'), { recursive: true });
    writeFileSync(file, codexRollout({ id, cwd, modelCalls: 2, shape }));
    return file;
  });
  try {
    const page = await sessionsScreen('codex');
    for (const [i, { labels }] of shapes.entries()) {
      await (await expand(page, cwd)).waitFor();
      await row(page, files[i]).click();
      const viewer = page.getByTestId('codex-viewer');
      await viewer.getByTestId('codex-facts').waitFor({ timeout: 20000 });
      const options = await viewer.getByTestId('section-turn').locator('option').allTextContents();
      assert.deepEqual(options.slice(1), labels);
      for (let turn = 1; ; turn++) {
        await editorShows(page, `Pedido del turno ${turn}`);
        const text = await editorText(page);
        for (let other = 1; other <= labels.length; other++)
          if (other !== turn) assert.equal(text.includes(`Pedido del turno ${other}`), false, `turn ${turn} shows the question of ${other}`);
        assert.equal(await turnLabel(viewer), labels[turn - 1]);
        if (await viewer.getByTestId('turn-next').isDisabled()) break;
        await viewer.getByTestId('turn-next').click();
        await page.waitForFunction((n) => document.querySelector('[data-testid="section-turn"]')?.selectedIndex === n, turn + 1);
      }
      await viewer.getByTestId('turn-previous').click();
      await editorShows(page, `Pedido del turno ${labels.length - 1}`);
      await page.getByTestId('sessions-back').click();
      await page.getByTestId('session-groups').waitFor();
    }
    await page.close();
  } finally {
    for (const file of files) rmSync(file, { force: true });
  }
});

test('rename (Claude only), delete, and a bulk delete with one failing path', async () => {
  const page = await sessionsScreen();
  const scratch = join(work, 'scratch');
  const g = await expand(page, scratch);
  const target = row(page, claudeFile(scratch, ids.scratch));
  await target.getByTestId('row-menu').click();
  await page.getByRole('menuitem', { name: 'Renombrar' }).click();
  const dialog = page.getByTestId('session-rename-dialog');
  await dialog.getByRole('textbox').fill('  Nombre nuevo  ');
  await dialog.getByRole('textbox').press('Enter');
  await page.getByText('Sesion renombrada').waitFor({ timeout: 20000 });
  await target.getByText('Nombre nuevo').waitFor().catch(async (e) => {
    await shot(page, 'rename-debug');
    throw e;
  });
  assert.match(readFileSync(claudeFile(scratch, ids.scratch), 'utf8'), /"customTitle":"Nombre nuevo"/);

  // delete one
  const doomed = claudeFile(scratch, ids.extra1);
  await row(page, doomed).getByTestId('row-menu').click();
  await page.getByRole('menuitem', { name: 'Eliminar' }).click();
  const del = page.getByTestId('session-delete-dialog');
  await del.getByText('Eliminar la sesion "Borrable uno"?').waitFor();
  await del.getByRole('button', { name: 'Eliminar definitivamente' }).click();
  await row(page, doomed).waitFor({ state: 'detached', timeout: 20000 });
  assert.equal(existsSync(doomed), false);

  // bulk: two selected, one vanishes first
  const keep = claudeFile(scratch, ids.extra2);
  const vanish = claudeFile(scratch, ids.scratch);
  await row(page, keep).getByRole('checkbox').click();
  await row(page, vanish).getByRole('checkbox').click();
  assert.equal(await page.getByTestId('selected-count').textContent(), '2 seleccionadas');
  unlinkSync(vanish);
  await page.getByTestId('bulk-delete').click();
  const bulk = page.getByTestId('session-bulk-dialog');
  await bulk.getByRole('button', { name: 'Borrar 2 permanentemente' }).click();
  await page.getByTestId('sessions-status').waitFor({ timeout: 20000 });
  assert.equal(await page.getByTestId('sessions-status').textContent(), '1 borradas, 1 con error');
  assert.equal(existsSync(keep), false);
  await shot(page, 'bulk');
  await page.close();

  // Codex sessions offer no rename
  const codex = await sessionsScreen('codex');
  await (await expand(codex, repo())).waitFor();
  await row(codex, rollout).getByTestId('row-menu').click();
  assert.equal(await codex.getByRole('menuitem', { name: 'Renombrar' }).count(), 0);
  await codex.keyboard.press('Escape');
  await codex.getByTestId('sessions-screen').getByRole('radio', { name: 'Claude' }).first().click();
  await codex.close();
});

test('the repository tab lists the sessions of its main folder and opens one', async () => {
  const page = await open();
  await page.locator('[data-testid="sidebar-repo"][data-name="alpha"]').click();
  await page.getByTestId('repo-tab-sessions').click();
  const tab = page.getByTestId('sessions-tab');
  await tab.getByTestId('session-row').first().waitFor({ timeout: 20000 });
  // the repository's tab leaves out the sessions of its other worktrees
  assert.deepEqual(await tab.getByTestId('session-row').evaluateAll((els) => els.map((e) => e.dataset.path)), [
    claudeFile(repo(), ids.main),
    claudeFile(repo(), ids.second),
  ]);
  assert.equal(await page.getByTestId('repo-tab-sessions').textContent(), 'Sesiones2');
  await tab.getByTestId('session-row').first().getByTestId('session-title').press('Enter');
  await tab.getByTestId('claude-viewer').getByTestId('message-count').waitFor({ timeout: 20000 });
  await tab.getByTestId('sessions-back').click();
  await tab.getByTestId('viewer-empty').waitFor();
  await shot(page, 'repo-tab');
  await page.close();
  assert.deepEqual(pageProblems, []);
});
