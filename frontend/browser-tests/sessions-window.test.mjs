// The Claude viewer in the program's real window (WebKitGTK under X): the places to click are
// measured in chromium through the harness over the same fixture, then clicked in the window with
// xdotool; the transcript must draw text in the editor. Skipped without a display.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { artifactsDir, buildDir, launchBrowser, openApp, startHarness } from './support.mjs';
import { claudeTranscript, projectFolder } from './session-fixtures.mjs';

const display = process.env.DISPLAY;
const exe = () => join(buildDir(), 'desktop', 'korvane-manager');
let work;
let program;

function makeFixtures() {
  const cwd = join(work, 'proyecto');
  mkdirSync(cwd, { recursive: true });
  const id = '0b7c5e2a-9f41-4c1e-8a53-2d6f0e9b1c47';
  const file = join(work, 'claude', projectFolder(cwd), `${id}.jsonl`);
  mkdirSync(join(file, '..'), { recursive: true });
  const prompts = Array.from({ length: 6 }, (_, i) => `# Pedido ${i + 1}\nRevisar el modulo ${i + 1} y escribir pruebas para cada caso.`);
  writeFileSync(file, claudeTranscript({ sessionId: id, cwd, prompts }));
  const local = join(work, 'local', 'KorvaneManager');
  mkdirSync(local, { recursive: true });
  writeFileSync(join(local, 'state.yaml'), `schema_version: 1\nroot: ${work}\nlocale: es\ntour_seen: true\nconfig_packs_migration_seen: true\n`);
  for (const d of ['data', 'config', 'home', 'cache']) mkdirSync(join(work, d), { recursive: true });
  mkdirSync(join(work, 'run'), { mode: 0o700 });
  chmodSync(join(work, 'run'), 0o700);
  return file;
}

const env = () => ({
  ...process.env,
  LOCALAPPDATA: join(work, 'local'),
  XDG_DATA_HOME: join(work, 'data'),
  XDG_CONFIG_HOME: join(work, 'config'),
  XDG_CACHE_HOME: join(work, 'cache'),
  XDG_RUNTIME_DIR: join(work, 'run'),
  HOME: join(work, 'home'),
  USERPROFILE: join(work, 'home'),
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_CONFIG_GLOBAL: join(work, 'gitconfig'),
  KORVANE_CLAUDE_HOME: join(work, 'claude'),
  KORVANE_SESSION_CACHE: join(work, 'session-cache.json'),
  NO_AT_BRIDGE: '1',
  // without a GPU the DMA-BUF renderer paints nothing X can read back
  WEBKIT_DISABLE_DMABUF_RENDERER: '1',
  ASAN_OPTIONS: 'detect_leaks=0',
});

// Centres of the sessions button, the folder's toggle and the session row, and the editor's box,
// in a 1440x900 page as the window shows it.
async function measure(file) {
  // the harness keeps its own data folder (and log) beside the window's
  const local = join(work, 'harness-local', 'KorvaneManager');
  mkdirSync(local, { recursive: true });
  writeFileSync(join(local, 'state.yaml'), readFileSync(join(work, 'local', 'KorvaneManager', 'state.yaml')));
  const harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'harness-local'), KORVANE_CLAUDE_HOME: join(work, 'claude'), KORVANE_SESSION_CACHE: join(work, 'harness-cache.json') } });
  const browser = await launchBrowser();
  try {
    const page = await openApp(browser, harness);
    const centre = async (locator) => {
      const b = await locator.boundingBox();
      return { x: Math.round(b.x + b.width / 2), y: Math.round(b.y + b.height / 2) };
    };
    const sessions = page.getByRole('button', { name: /^Sesiones · / });
    const at = { sessions: await centre(sessions) };
    await sessions.click();
    const toggle = page.getByTestId('group-toggle').first();
    await toggle.waitFor({ timeout: 30000 });
    at.toggle = await centre(toggle);
    await toggle.click();
    const row = page.locator(`[data-testid="session-row"][data-path="${file}"]`);
    at.row = await centre(row);
    await row.click();
    const editor = page.getByTestId('transcript-editor');
    await editor.locator('.view-lines').waitFor({ timeout: 30000 });
    at.editor = await editor.boundingBox();
    return at;
  } finally {
    await browser.close();
    await harness.stop();
  }
}

// In the editor's box of a screenshot: the share of the editor's own background (#13131a) and the
// share of light pixels (text).
function editorIn(png, box) {
  const crop = `${Math.round(box.width - 40)}x${Math.round(box.height - 20)}+${Math.round(box.x + 20)}+${Math.round(box.y + 10)}`;
  const share = (...ops) => Number(execFileSync('convert', [png, '-crop', crop, '+repage', ...ops, '-format', '%[fx:mean]', 'info:']).toString());
  return {
    background: share('-fuzz', '0.5%', '-fill', 'white', '-opaque', '#13131a', '-fill', 'black', '+opaque', 'white', '-colorspace', 'Gray'),
    ink: share('-colorspace', 'Gray', '-threshold', '35%'),
  };
}

const windowId = () => {
  try {
    return execFileSync('xdotool', ['search', '--name', '^Korvane Manager$'], { env: env() }).toString().trim().split('\n')[0] || null;
  } catch {
    return null;
  }
};
// The pointer moves first and rests: the web view takes a press only after the pointer entered.
async function click(win, p) {
  execFileSync('xdotool', ['mousemove', '--window', win, String(p.x), String(p.y)], { env: env() });
  await sleep(300);
  execFileSync('xdotool', ['click', '1'], { env: env() });
}

before(() => {
  work = mkdtempSync(join(tmpdir(), 'korvane-sessions-window-'));
});

// The program leads its own process group: the web view's helper processes outlive it by a moment and
// go on writing its storage, so the whole group is stopped and awaited before the folder goes.
const groupAlive = (pid) => {
  try {
    process.kill(-pid, 0);
    return true;
  } catch {
    return false;
  }
};
const signalGroup = (pid, signal) => {
  try {
    process.kill(-pid, signal);
  } catch {
    // the group is gone already
  }
};

after(async () => {
  if (program && program.pid) {
    signalGroup(program.pid, 'SIGTERM');
    for (let i = 0; i < 100 && groupAlive(program.pid); i++) await sleep(50);
    signalGroup(program.pid, 'SIGKILL');
    for (let i = 0; i < 100 && groupAlive(program.pid); i++) await sleep(50);
  }
  rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

test('the Claude viewer draws its transcript in the WebKitGTK window', { skip: !display || !existsSync(exe()) ? 'needs a display and korvane-manager' : false, timeout: 240000 }, async () => {
  const file = makeFixtures();
  const at = await measure(file);
  // the program's output goes to a file: a pipe left unread while the test waits would stall it
  const outFile = join(work, 'program.log');
  const outFd = openSync(outFile, 'w');
  program = spawn(exe(), [], { env: env(), stdio: ['ignore', outFd, outFd], detached: true });
  closeSync(outFd);
  const output = { join: () => (existsSync(outFile) ? readFileSync(outFile, 'utf8') : '') };
  let win = null;
  for (let i = 0; i < 1200 && !win; i++) {
    await sleep(100);
    win = windowId();
  }
  assert.ok(win, `no window:\n${output.join('').slice(-4000)}`);
  const shots = artifactsDir();
  const shot = (name) => {
    const png = join(shots, `sessions-window-${name}.png`);
    execFileSync('import', ['-window', win, png], { env: env() });
    return png;
  };
  // the page is mounted once the interface says so through the real command channel
  const log = join(work, 'local', 'KorvaneManager', 'logs', 'korvane-manager.log');
  const mounted = () => existsSync(log) && /"message":"interface mounted"[\s\S]*first painted frame|first painted frame[\s\S]*"message":"interface mounted"/.test(readFileSync(log, 'utf8'));
  for (let i = 0; i < 1200 && !mounted(); i++) await sleep(100);
  assert.ok(mounted(), `the interface did not mount:\n${output.join('').slice(-4000)}`);
  await sleep(1500);
  await click(win, at.sessions);
  await sleep(2500);
  await click(win, at.toggle);
  await sleep(1000);
  const before = editorIn(shot('list'), at.editor);
  let seen = before;
  // a press can land while the list is still being drawn under load: the row is pressed again
  for (let attempt = 0; attempt < 3 && seen.background < 0.5; attempt++) {
    await click(win, at.row);
    for (let j = 0; j < 20 && (seen.background < 0.5 || seen.ink < 0.004); j++) {
      await sleep(500);
      seen = editorIn(shot('viewer'), at.editor);
    }
  }
  assert.ok(before.background < 0.1, `the editor was there before the session opened: ${JSON.stringify(before)}`);
  assert.ok(seen.background > 0.5 && seen.ink > 0.004, `the editor with text: ${JSON.stringify(seen)}\n${output.join('').slice(-4000)}`);
});
