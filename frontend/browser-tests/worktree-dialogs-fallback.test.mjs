// The fetch before an update when the broad fetch fails and the one branch is fetched alone. That
// failure needs a remote in a bad state, so a stub `git` on PATH replays it: every fetch without a
// refspec fails as git does when it cannot lock a remote-tracking ref; the rest reaches git.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, commit, git, launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';

let harness;
let browser;
let work;

const wt = (name) => join(work, 'wt', name);

const STUB = `#!/bin/bash
for a in "$@"; do case "$a" in *:*) exec /usr/bin/git "$@";; esac; done
for a in "$@"; do
  if [ "$a" = fetch ]; then
    echo "error: cannot lock ref 'refs/remotes/origin/Other-B': is at 1111111 but expected 2222222" >&2
    echo " ! 2222222..3333333  Other-B -> origin/Other-B  (unable to update local ref)" >&2
    exit 1
  fi
done
exec /usr/bin/git "$@"
`;

function makeFixtures() {
  const seed = join(work, 'seed');
  mkdirSync(seed, { recursive: true });
  git(seed, 'init', '-q', '-b', 'main');
  commit(seed, 'readme.md', 'hola\n', 'first');
  for (const b of ['behind-b', 'even-b']) git(seed, 'branch', b);
  git(work, 'clone', '-q', '--bare', seed, 'origin.git');
  const alpha = join(work, 'repos', 'alpha');
  git(work, 'clone', '-q', join(work, 'origin.git'), alpha);
  git(alpha, 'worktree', 'add', '-q', '--track', '-b', 'behind-b', wt('wt-behind'), 'origin/behind-b');
  git(alpha, 'worktree', 'add', '-q', '--track', '-b', 'even-b', wt('wt-even'), 'origin/even-b');
  const pusher = join(work, 'pusher');
  git(work, 'clone', '-q', '-b', 'behind-b', join(work, 'origin.git'), pusher);
  commit(pusher, 'later.txt', 'later\n', 'later');
  git(pusher, 'push', '-q', 'origin', 'behind-b');
  mkdirSync(join(work, 'bin'));
  writeFileSync(join(work, 'bin', 'git'), STUB);
  chmodSync(join(work, 'bin', 'git'), 0o755);
}

const shot = (page, name) => page.screenshot({ path: join(artifactsDir(), `worktree-dialogs-fallback-${name}.png`) });
const card = (page, alias) => page.locator(`[data-worktree-card][data-alias="${alias}"]`);

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-fallback-'));
  makeFixtures();
  harness = await startHarness({ env: { LOCALAPPDATA: join(work, 'local'), PATH: `${join(work, 'bin')}:${process.env.PATH}` } });
  browser = await launchBrowser();
  await seedAppState(browser, harness, { root: work, repos: [{ name: 'alpha', path: join(work, 'repos', 'alpha'), enabled: true }] });
});

after(async () => {
  await browser?.close();
  await harness?.stop();
  rmSync(work, { recursive: true, force: true });
});

test('a fetch fallback shows in the update dialog, and alone as a warning toast with its detail', async () => {
  const page = await openApp(browser, harness);
  await card(page, 'wt-behind').waitFor();
  await card(page, 'wt-behind').click({ position: { x: 150, y: 4 } });
  await page.getByTestId('working-tree').waitFor();
  await page.getByTestId('detail-update').click();
  const dialog = page.getByTestId('update-dialog');
  await dialog.getByText('No se pudieron actualizar origin/Other-B; origin/behind-b si se actualizo.').waitFor({ timeout: 20000 });
  assert.equal(await dialog.getByTestId('update-counts').textContent(), '1 behind - 0 ahead - 0 archivos dirty');
  await shot(page, 'update');
  await dialog.getByRole('button', { name: 'Cancelar' }).click();
  await page.getByTestId('worktree-detail').getByRole('button', { name: 'Volver' }).click();
  await page.getByRole('button', { name: 'Inicio' }).click();

  await card(page, 'wt-even').click({ position: { x: 150, y: 4 } });
  await page.getByTestId('working-tree').waitFor();
  await page.getByTestId('detail-update').click();
  await page.getByText('No se pudieron actualizar origin/Other-B; origin/even-b si se actualizo.').waitFor({ timeout: 20000 });
  assert.equal(await page.getByTestId('update-dialog').count(), 0);
  await shot(page, 'toast');
  await page.getByRole('button', { name: 'Ver detalle tecnico' }).click();
  await page.getByText('Revisar el remoto: suele ser una rama duplicada que solo difiere en mayusculas.').waitFor();
  await page.getByText(/cannot lock ref 'refs\/remotes\/origin\/Other-B'/).first().waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});
