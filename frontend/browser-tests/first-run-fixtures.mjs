// Local bare repositories standing in for the team list, and the first-run steps a test walks.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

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

// One seed of `files` files, pushed into one bare repository per name under work/remotes.
export function makeRemotes(work, names, files = 50) {
  const seed = join(work, 'seed');
  mkdirSync(seed, { recursive: true });
  git(seed, 'init', '-q', '-b', 'main');
  for (let i = 0; i < files; i += 1) {
    const dir = join(seed, `d${i % 50}`);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, `f${i}.txt`), `file ${i}\n`.repeat(20));
  }
  git(seed, 'add', '-A');
  git(seed, 'commit', '-q', '-m', 'seed');
  const remotes = join(work, 'remotes');
  mkdirSync(remotes, { recursive: true });
  for (const name of names) git(remotes, 'clone', '-q', '--bare', seed, `${name}.git`);
  return names.map((name) => join(remotes, `${name}.git`));
}

// The bootstrap list the harness answers in place of the built-in one.
export const bootstrapList = (work, names, optional = []) =>
  names.map((name) => ({ name, url: join(work, 'remotes', `${name}.git`), default_branch: 'main', optional: optional.includes(name) }));

export const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__KORVANE__.core.invoke(c, a), [cmd, args]);

export async function chooseFull(page, root) {
  await page.getByTestId('bootstrap-full').click();
  await page.getByRole('textbox', { name: 'Carpeta raiz del workspace' }).fill(root);
  await page.getByRole('button', { name: 'Siguiente' }).click();
}
