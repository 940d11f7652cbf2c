// Local bare repositories standing in for the team list, and the first-run steps a test walks.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { git } from './support.mjs';

export { git, gitEnv } from './support.mjs';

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

// The root is made first: the wizard goes on only with a folder that exists.
export async function chooseFull(page, root) {
  mkdirSync(root, { recursive: true });
  await page.getByTestId('bootstrap-full').click();
  await page.getByRole('textbox', { name: 'Carpeta raiz del workspace' }).fill(root);
  await page.getByRole('button', { name: 'Siguiente' }).click();
  await page.locator('[data-testid="bootstrap-step"][data-step="step2"]').waitFor();
}
