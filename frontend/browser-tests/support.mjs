// Browser-test support: the harness process (the embedded interface and the command channel on
// loopback) and Debian's chromium driven by playwright-core, never a downloaded browser.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..', '..');

// The build folder whose harness is tested: KORVANE_BUILD_DIR, else the test build, else dev.
export function buildDir() {
  if (process.env.KORVANE_BUILD_DIR) return resolve(process.env.KORVANE_BUILD_DIR);
  for (const name of ['test', 'dev']) {
    const dir = join(repo, 'build', name);
    if (existsSync(join(dir, 'desktop/korvane-harness'))) return dir;
  }
  throw new Error('no korvane-harness built: run cmake --build --preset test first');
}

export function artifactsDir() {
  const dir = join(buildDir(), 'artifacts', 'browser');
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Starts korvane-harness on a free loopback port; output lines are kept in `output`.
export async function startHarness({ env = {} } = {}) {
  const exe = join(buildDir(), 'desktop/korvane-harness');
  const data = mkdtempSync(join(tmpdir(), 'korvane-harness-'));
  const child = spawn(exe, ['--port', '0'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      ...process.env,
      LOCALAPPDATA: join(data, 'local'),
      APPDATA: join(data, 'roaming'),
      HOME: join(data, 'home'),
      USERPROFILE: join(data, 'home'),
      XDG_DATA_HOME: join(data, 'data'),
      XDG_CONFIG_HOME: join(data, 'config'),
      GIT_CONFIG_NOSYSTEM: '1',
      GIT_CONFIG_GLOBAL: join(data, 'gitconfig'),
      ASAN_OPTIONS: 'detect_leaks=0',
      UBSAN_OPTIONS: `suppressions=${join(repo, 'desktop/window/testing/ubsan.supp')}`,
      ...env,
    },
  });
  const output = [];
  const origin = await new Promise((resolvePromise, reject) => {
    const timer = setTimeout(() => reject(new Error(`harness did not start:\n${output.join('')}`)), 60000);
    const onData = (chunk) => {
      output.push(chunk.toString());
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(output.join(''));
      if (m) {
        clearTimeout(timer);
        resolvePromise(m[1]);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (c) => output.push(c.toString()));
    child.on('exit', (code) => reject(new Error(`harness ended with ${code}:\n${output.join('')}`)));
  });
  const call = async (method, path, body) => {
    const res = await fetch(origin + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${await res.text()}`);
    return res.json();
  };
  return {
    origin,
    output,
    // Scripted answers for the shell's stand-ins: answer(op, value) or fail(op, message).
    answer: (op, answer, extra = {}) => call('POST', '/__harness/answers', { op, answer, ...extra }),
    fail: (op, error) => call('POST', '/__harness/answers', { op, error }),
    emit: (event, payload) => call('POST', '/__harness/emit', { event, payload }),
    calls: async () => (await call('GET', '/__harness/calls')).calls,
    state: () => call('GET', '/__harness/state'),
    reset: () => call('POST', '/__harness/reset'),
    bridge: async () => (await fetch(origin + '/__harness/bridge.js')).text(),
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      rmSync(data, { recursive: true, force: true });
    },
  };
}

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// A browser with a new empty profile; close() removes the profile.
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'korvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1440, height: 900 },
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the interface. With shell, the harness's script interface is inserted before the page's
// scripts, as the window does; without it the page runs as in a plain browser.
export async function openApp(browser, harness, { shell = true, path = '/', beforeLoad } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (shell) await page.addInitScript({ content: await harness.bridge() });
  if (beforeLoad) await beforeLoad(page);
  await page.goto(harness.origin + path);
  page.errors = errors;
  return page;
}

// Git for fixtures: no system or user configuration, one fixed identity.
export const gitEnv = {
  ...process.env,
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_CONFIG_GLOBAL: '/dev/null',
  GIT_AUTHOR_NAME: 'Ana',
  GIT_AUTHOR_EMAIL: 'ana@example.org',
  GIT_COMMITTER_NAME: 'Ana',
  GIT_COMMITTER_EMAIL: 'ana@example.org',
};
export const git = (cwd, ...args) => execFileSync('git', args, { cwd, stdio: 'pipe', env: gitEnv }).toString();
export function commit(cwd, file, text, message) {
  writeFileSync(join(cwd, file), text);
  git(cwd, 'add', file);
  git(cwd, 'commit', '-q', '-m', message);
}

// The benchmarks' seed: a repository at `dir` of `files` one-line files spread over `folders`
// folders, committed on main through the given git runner.
export function seedRepository(run, dir, files, folders) {
  mkdirSync(dir, { recursive: true });
  run(dir, 'init', '-q', '-b', 'main');
  for (let d = 0; d < folders; d++) {
    mkdirSync(join(dir, `d${d}`));
    for (let f = 0; f < files / folders; f++) writeFileSync(join(dir, `d${d}`, `f${f}.txt`), `file ${d}/${f}\n`);
  }
  run(dir, 'add', '.');
  run(dir, 'commit', '-q', '-m', 'seed');
}

// Saves the work root and repositories over the state the harness starts with, in Spanish, with
// the tour and the pack notice already seen; `extra` fields go over the rest.
export async function seedAppState(browser, harness, { root, repos, extra = {} }) {
  const page = await openApp(browser, harness);
  await page.waitForFunction(() => Boolean(window.__KORVANE__));
  await page.evaluate(
    async ({ root, repos, extra }) => {
      const k = window.__KORVANE__.core;
      const s = await k.invoke('get_app_state');
      await k.invoke('save_app_state', { newState: { ...s, root, repos, locale: 'es', tour_seen: true, config_packs_migration_seen: true, ...extra } });
    },
    { root, repos, extra },
  );
  await page.close();
}

// Opens a sidebar repository's context menu and picks `item`; a right click that lands before the
// entry's menu is wired opens nothing, so it clicks again until the item shows.
export async function repoMenu(page, name, item) {
  const entry = page.getByRole('menuitem', { name: item });
  const button = page.locator(`[data-testid="sidebar-repo"][data-name="${name}"]`);
  for (let i = 0; i < 10 && !(await entry.isVisible()); ++i) {
    await button.click({ button: 'right' });
    await entry.waitFor({ timeout: 3000 }).catch(() => {});
  }
  await entry.click();
}
