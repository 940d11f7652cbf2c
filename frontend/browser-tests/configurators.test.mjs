// The configurators screen, the documentation viewer, the apply wizard, the guided dialog and
// triage against the real command table: the shipped configurators extracted into a temporary
// data folder plus test-only folders, registered repositories with linked worktrees under the
// target names, and recording stubs for PowerShell, docker, claude, the terminal and elevation.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactsDir, commit, git, launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';
import { configuratorCommandsBuilt, filesHolding, recordedCalls, writeBrokenConfigurator, writeStubs, writeTestConfigurators } from './configurators-fixtures.mjs';

let harness;
let browser;
let work;
const SECRET = 'sk-prueba-9c1f7e3ab2d4';
let commandsBuilt = false;

// Every case needs the configurator commands; a build without them skips the cases.
const cfgTest = (name, body) =>
  test(name, async (t) => {
    if (!commandsBuilt) return t.skip('the configurator commands are not in this build');
    await body(t);
  });

const data = () => join(work, 'local', 'KorvaneManager');
const cfgRoot = () => join(data(), 'configurators');
const calls = (name) => recordedCalls(join(work, 'calls', name));
const repo = (name) => join(work, 'repos', name);
const shot = (page, name) => page.screenshot({ path: join(artifactsDir(), `configurators-${name}.png`) });
const card = (page, id) => page.locator(`[data-testid="cfg-card"][data-id="${id}"]`);
const entry = (name, path = repo(name)) => ({ name, path, enabled: true });

// api-service and web-portal with one linked worktree each; api-service tracks config/local.json.
function makeRepos() {
  for (const name of ['api-service', 'web-portal']) {
    mkdirSync(repo(name), { recursive: true });
    git(repo(name), 'init', '-q', '-b', 'main');
    commit(repo(name), 'readme.md', `${name}\n`, 'first');
    git(repo(name), 'worktree', 'add', '-q', '-b', 'feat', join(work, 'worktrees', name, 'feat'));
  }
  mkdirSync(join(repo('api-service'), 'config'));
  commit(repo('api-service'), 'config/local.json', '{}\n', 'config');
}

const consoleLines = [];
async function open(path = '/') {
  const page = await openApp(browser, harness, { path });
  page.on('console', (m) => consoleLines.push(m.text()));
  return page;
}
async function openScreen() {
  const page = await open();
  await page.getByRole('button', { name: 'Configuradores' }).click();
  await page.getByTestId('configurators-screen').waitFor();
  return page;
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'korvane-configurators-'));
  makeRepos();
  const bin = join(work, 'bin');
  writeStubs(bin, join(work, 'calls'));
  mkdirSync(join(work, 'tmp'), { recursive: true });
  harness = await startHarness({
    env: {
      LOCALAPPDATA: join(work, 'local'),
      PATH: `${bin}:${process.env.PATH}`,
      KORVANE_TERMINAL: join(bin, 'term'),
      KORVANE_ELEVATE: join(bin, 'elevate'),
      TMPDIR: join(work, 'tmp'),
    },
  });
  browser = await launchBrowser();
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.origin });
  // a registered repository whose name differs from its target only in case
  await seedAppState(browser, harness, { root: join(work, 'repos'), repos: [entry('API-Service', repo('api-service'))] });
  // the extraction has run once the list answers; the test-only folders go in beside the shipped ones
  const page = await open();
  commandsBuilt = await configuratorCommandsBuilt(page);
  await page.close();
  writeTestConfigurators(cfgRoot(), work);
});

after(async () => {
  await browser?.close();
  await harness?.stop();
  rmSync(work, { recursive: true, force: true });
});

cfgTest('the screen: hidden triage, missing and case-matched targets, guided never blocked, a broken folder after Refresh', async () => {
  const page = await openScreen();
  await card(page, 'sandbox-services').waitFor();
  assert.equal(await card(page, 'triage').count(), 0);
  assert.equal(await page.getByTestId('cfg-triage').isEnabled(), true);
  // sandbox-services needs web-portal too
  const sandbox = card(page, 'sandbox-services');
  assert.equal(await sandbox.getByTestId('cfg-play').isDisabled(), true);
  assert.equal(await sandbox.getByTestId('cfg-missing').textContent(), 'Falta el repo registrado para: web-portal');
  assert.equal(await sandbox.locator('[data-testid="cfg-chip"][data-missing="true"]').textContent(), 'web-portal');
  // api-service matches API-Service
  assert.equal(await card(page, 'prueba-pasos').getByTestId('cfg-play').isEnabled(), true);
  assert.equal(await card(page, 'prueba-pasos').getByTestId('cfg-missing').count(), 0);
  assert.equal(await card(page, 'asistente-notas').getByTestId('cfg-guide').isEnabled(), true);
  await card(page, 'asistente-notas').getByText('Guiada con Claude Code').waitFor();
  await shot(page, 'screen');
  writeBrokenConfigurator(cfgRoot());
  assert.equal(await page.getByTestId('cfg-invalid').count(), 0);
  await page.getByTestId('cfg-refresh').click();
  const invalid = page.getByTestId('cfg-invalid');
  await invalid.getByText('1 configurador(es) no se pudieron leer').click();
  await invalid.getByTestId('cfg-invalid-entry').getByText('prueba-rota', { exact: true }).waitFor();
  await invalid.getByText(/Manifest de configurador invalido/).waitFor();
  rmSync(join(cfgRoot(), 'prueba-rota'), { recursive: true });
  await page.close();
});

cfgTest('every shipped configurator documents itself: its README opens with its image drawn and a code block', async () => {
  const page = await openScreen();
  const listing = await page.evaluate(() => window.__KORVANE__.core.invoke('get_configurators'));
  const shipped = ['asistente-notas', 'sandbox-services', 'tema-terminal', 'triage'];
  for (const id of shipped) assert.equal(listing.configurators.find((c) => c.id === id)?.has_readme, true, id);
  for (const id of shipped.filter((x) => x !== 'triage')) {
    await card(page, id).getByTestId('cfg-readme').click();
    const dialog = page.getByTestId('readme-dialog');
    const doc = dialog.getByTestId('md-doc');
    await doc.locator('h1').waitFor();
    const image = doc.locator('img').first();
    await image.waitFor();
    assert.match(await image.getAttribute('src'), /^data:image\/svg\+xml;base64,/, id);
    assert.ok(await image.evaluate((img) => img.complete && img.naturalWidth > 0), id);
    assert.ok((await doc.getByTestId('md-fence').count()) >= 1, id);
    assert.equal(await doc.getByTestId('md-image-failed').count(), 0, id);
    if (id === 'sandbox-services') await shot(page, 'readme-sandbox-services');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  }
  // the hidden triage's README is served too
  const triage = await page.evaluate(() => window.__KORVANE__.core.invoke('get_configurator_readme', { configuratorId: 'triage' }));
  assert.ok(triage.startsWith('# Informar de un problema\n'));
  await page.close();
});

cfgTest('a README: tables, fences and copy, an asset image and a missing one, raw HTML as text, inert and external links, the rail', async () => {
  const page = await openScreen();
  await card(page, 'prueba-docs').getByTestId('cfg-readme').click();
  const dialog = page.getByTestId('readme-dialog');
  const doc = dialog.getByTestId('md-doc');
  await doc.locator('h2#paso-2-configurar-sql').waitFor();
  assert.equal(await doc.locator('table').count(), 1);
  assert.equal(await doc.locator('td').first().textContent(), 'api');
  // fences: their language or "code" in the header, highlighted when known
  const fences = doc.getByTestId('md-fence');
  assert.deepEqual(await fences.evaluateAll((fs) => fs.map((f) => f.dataset.language)), ['bash', 'yaml', '']);
  assert.equal(await fences.nth(2).locator('span.font-mono').textContent(), 'text');
  // only what is wider than the document scrolls sideways, measured again when the width changes
  const sideways = () => page.evaluate(() => [...document.querySelectorAll('[data-side-scroll]')].map((b) => getComputedStyle(b).overflowX));
  assert.deepEqual(await sideways(), ['visible', 'visible', 'visible', 'auto']);
  const size = page.viewportSize();
  await page.setViewportSize({ width: 560, height: size.height });
  await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-testid="md-table"]')).overflowX === 'auto');
  assert.deepEqual(await sideways(), ['auto', 'visible', 'visible', 'auto']);
  await page.setViewportSize(size);
  await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-testid="md-table"]')).overflowX === 'visible');
  assert.ok((await fences.nth(0).locator('.hljs-string, .hljs-built_in, .hljs-keyword').count()) > 0);
  await fences.nth(0).getByTestId('md-copy').click();
  await fences.nth(0).getByText('Copiado').waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'echo "hola" && ls -la');
  await fences.nth(0).getByText('Copiar').waitFor({ timeout: 4000 });
  // images: the folder's through the asset command, the missing one and the remote one in the failure box
  const logo = doc.locator('img[alt="Logo del servicio"]');
  await logo.waitFor();
  assert.match(await logo.getAttribute('src'), /^data:image\/png;base64,/);
  assert.ok(await logo.evaluate((img) => img.complete && img.naturalWidth === 24));
  await doc.getByText('No se pudo cargar la imagen: Diagrama que falta').waitFor();
  await doc.getByText('No se pudo cargar la imagen: Remota').waitFor();
  // raw HTML stays text
  assert.equal(await doc.locator('b, div.raw, [onclick]').count(), 0);
  await doc.getByText('<b onclick="alert(1)">negrita cruda</b>', { exact: false }).waitFor();
  await doc.getByText('<div class="raw">bloque HTML crudo</div>').waitFor();
  // links: relative and odd schemes do nothing; http reaches the opener; "#" scrolls in the dialog
  await harness.reset();
  const url = page.url();
  await doc.getByText('un archivo').click();
  await doc.getByText('un esquema raro').click();
  await doc.getByText('la guia externa').click();
  await page.waitForTimeout(300);
  assert.equal(page.url(), url);
  const opened = (await harness.calls()).filter((c) => c.op.includes('opener'));
  assert.deepEqual(opened.map((c) => [c.op, c.args.url]), [['plugin:opener|open_url', 'https://example.org/guia']]);
  // the rail: marks for h2 and h3, the panel on hover, a picked heading marked
  const rail = dialog.getByTestId('md-rail');
  assert.equal(await rail.getByTestId('md-rail-mark').count(), 15);
  await shot(page, 'readme');
  await rail.hover();
  await rail.getByTestId('md-outline').getByText('Contenido').waitFor();
  await shot(page, 'readme-outline');
  await rail.getByTestId('md-outline-item').filter({ hasText: 'Paso 3: Terminar' }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid="md-rail"]').dataset.active === 'paso-3-terminar');
  await page.mouse.move(10, 10);
  await doc.getByText('volver arriba').click();
  await page.waitForFunction(() => document.querySelector('[data-testid="md-rail"]').dataset.active === 'paso-1-preparar', null, { timeout: 4000 });
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.close();
});

async function toStep(page, label) {
  await page.getByTestId('wizard-steps').getByRole('button', { name: label }).waitFor();
}

cfgTest('the apply wizard end to end: detection, inputs, credentials, preset worktrees, Elevado, the run, values remembered', async () => {
  await seedAppState(browser, harness, { root: join(work, 'repos'), repos: [entry('API-Service', repo('api-service')), entry('web-portal')] });
  const creds = join(work, 'creds');
  mkdirSync(creds, { recursive: true });
  writeFileSync(join(creds, 'sandbox.yaml'), 'otra: "x"\n');
  const page = await openScreen();
  await card(page, 'sandbox-services').getByTestId('cfg-play').click();
  const wiz = page.getByTestId('apply-wizard');
  // the shipped detection script prints nothing through the stub: manual entry
  await wiz.getByTestId('apply-detect-none').waitFor();
  assert.equal(await wiz.getByTestId('wizard-steps').getByRole('button').count(), 5);
  await shot(page, 'apply-detect');
  await wiz.getByTestId('apply-manual').click();
  await wiz.getByLabel('Puerto de la API').waitFor();
  assert.equal(await wiz.getByLabel('Servidor de base de datos').inputValue(), 'localhost');
  await wiz.getByLabel('Puerto de la API').fill('50a');
  await wiz.getByText('El valor no coincide con el formato esperado.').waitFor();
  await wiz.getByLabel('Puerto de la API').fill('5090');
  await wiz.getByLabel('Fichero de datos iniciales').fill(join(work, 'seed.json'));
  await harness.answer('dialog|open', join(work, 'repos'));
  await wiz.getByTestId('cfg-browse-dataFolder').click();
  // the chosen folder arrives with the dialog's answer, after the click returns
  await page.waitForFunction((want) => document.querySelector('input[data-key="dataFolder"]')?.value === want, join(work, 'repos'));
  assert.equal(await wiz.getByLabel('Carpeta de datos locales').inputValue(), join(work, 'repos'));
  // the folder must exist
  await wiz.getByLabel('Carpeta de datos locales').fill(join(work, 'no-existe'));
  await wiz.getByTestId('cfg-error-dataFolder').getByText('La ruta no existe.').waitFor();
  await wiz.getByLabel('Carpeta de datos locales').fill(join(work, 'repos'));
  await wiz.getByTestId('cfg-error-dataFolder').waitFor({ state: 'detached' });
  await wiz.getByLabel('Perfil').selectOption('demo');
  // credentials: an incomplete file, then a complete one
  await harness.answer('dialog|open', join(creds, 'sandbox.yaml'));
  await wiz.getByTestId('apply-credentials-browse').click();
  await wiz.locator('[data-testid="apply-credential"][data-state="missing"]').first().waitFor();
  assert.equal(await wiz.getByTestId('apply-next').isDisabled(), true);
  await shot(page, 'apply-inputs');
  writeFileSync(join(creds, 'sandbox.yaml'), 'dbPassword: "clave-dev"\n');
  writeFileSync(join(creds, 'dev-cert.pfx'), 'cert');
  await wiz.getByTestId('apply-credentials-recheck').click();
  await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="apply-credential"]')].every((e) => e.dataset.state === 'present'));
  await wiz.getByTestId('apply-next').click();
  // targets: the main worktree of each, case-matched
  await wiz.getByLabel('Worktree para api-service').waitFor();
  await page.waitForFunction(() => document.querySelector('select[data-target="web-portal"]')?.value !== '');
  const chosen = async (target) => (await wiz.getByLabel(`Worktree para ${target}`).inputValue()).replace(/\/+$/, '');
  assert.equal(await chosen('api-service'), repo('api-service'));
  assert.equal(await chosen('web-portal'), repo('web-portal'));
  await shot(page, 'apply-targets');
  await wiz.getByTestId('apply-next').click();
  const summary = wiz.getByTestId('apply-summary');
  await summary.getByText('5090').waitFor();
  assert.equal(await summary.getByTestId('apply-elevated').count(), 1);
  await summary.getByTestId('apply-summary-step').filter({ hasText: 'Nombre local en hosts' }).getByText('Elevado').waitFor();
  await shot(page, 'apply-summary');
  await wiz.getByTestId('apply-apply').click();
  await wiz.getByTestId('apply-completed').getByText('Configurador aplicado correctamente.').waitFor({ timeout: 60000 });
  const rows = await wiz.getByTestId('step-row').evaluateAll((rs) => rs.map((r) => [r.dataset.status, r.textContent]));
  assert.ok(rows.some(([s, t]) => s === 'ok' && t.startsWith('Credenciales completas')));
  assert.ok(rows.some(([s, t]) => s === 'ok' && t.startsWith('Docker en marcha')));
  assert.ok(rows.filter(([s]) => s === 'ok').length >= 8);
  assert.ok(calls('elevate').length >= 1);
  await shot(page, 'apply-completed');
  await wiz.getByTestId('apply-close').click();
  await wiz.waitFor({ state: 'detached' });
  // remembered on reopening
  await card(page, 'sandbox-services').getByTestId('cfg-play').click();
  await wiz.getByTestId('apply-manual').click();
  await page.waitForFunction(() => document.querySelector('input[data-key="apiPort"]')?.value === '5090');
  assert.equal(await wiz.getByLabel('Perfil').inputValue(), 'demo');
  assert.equal(await wiz.getByTestId('apply-credentials-path').inputValue(), join(creds, 'sandbox.yaml'));
  // past the first step the wizard asks before closing
  await page.keyboard.press('Escape');
  await page.getByTestId('apply-wizard-discard').getByRole('button', { name: 'Descartar' }).click();
  await wiz.waitFor({ state: 'detached' });
  await page.close();
});

cfgTest('the apply console: live rows with timers and an overwrite warning, a failing step with its rollback, cancel, background and the close guard', async () => {
  writeFileSync(join(repo('api-service'), 'config', 'local.json'), '{ "mio": true }\n');
  const page = await openScreen();
  const wiz = page.getByTestId('apply-wizard');
  const start = async (modo, espera) => {
    await card(page, 'prueba-pasos').getByTestId('cfg-play').click();
    await wiz.getByLabel('Modo').selectOption(modo);
    await wiz.getByLabel('Segundos de espera').fill(espera);
    // a folder that may be missing gets a note for the value it holds
    await wiz.getByLabel('Carpeta de trabajo').fill(join(work, 'repos'));
    await wiz.getByTestId('cfg-note-carpeta').getByText('La carpeta ya existe en disco.').waitFor();
    await wiz.getByLabel('Carpeta de trabajo').fill(join(work, 'carpeta-nueva'));
    await wiz.getByTestId('cfg-note-carpeta').getByText('La carpeta no existe en disco.').waitFor();
    // the close guard asks before dropping typed values
    await page.keyboard.press('Escape');
    await page.getByTestId('apply-wizard-discard').getByText('Descartar los cambios?').waitFor();
    await page.getByRole('button', { name: 'Seguir editando' }).click();
    await wiz.getByTestId('apply-next').click();
    await wiz.getByTestId('apply-next').click();
    await wiz.getByTestId('apply-apply').click();
  };
  await start('falla', '8');
  // the slow step runs with its timer, its output open, and the overwrite warning above it
  const running = wiz.locator('[data-testid="step-row"][data-status="running"]').filter({ hasText: 'Espera' });
  await running.getByText(/0:0[1-9]/).waitFor({ timeout: 15000 });
  await running.getByText('esperando 8 s').waitFor();
  await wiz.getByTestId('apply-progress').getByText('Paso 2 de 3').waitFor();
  await wiz.locator('[data-testid="step-row"][data-status="warn"]').getByText("Se pisan cambios locales de 'Config local' (1 archivo(s))").waitFor();
  assert.equal(await wiz.getByTestId('apply-wizard-close').isDisabled(), true);
  await page.keyboard.press('Escape');
  assert.equal(await wiz.count(), 1);
  await shot(page, 'apply-running');
  await wiz.getByTestId('apply-failed').waitFor({ timeout: 30000 });
  await wiz.getByTestId('apply-rollback').getByText('Fallo a mitad de camino; los cambios se revirtieron.').waitFor();
  await wiz.locator('[data-testid="step-row"][data-status="fail"]').filter({ hasText: 'Final' }).waitFor();
  assert.equal(readFileSync(join(repo('api-service'), 'config', 'local.json'), 'utf8'), '{ "mio": true }\n');
  await shot(page, 'apply-failed');
  await wiz.getByTestId('apply-close').click();
  // cancel while the slow step runs
  await start('ok', '20');
  await wiz.locator('[data-testid="step-row"][data-status="running"]').filter({ hasText: 'Espera' }).waitFor({ timeout: 15000 });
  await wiz.getByTestId('apply-cancel').click();
  await wiz.getByTestId('apply-cancelled').getByText('Aplicacion cancelada; los cambios se revirtieron.').waitFor({ timeout: 30000 });
  assert.equal(readFileSync(join(repo('api-service'), 'config', 'local.json'), 'utf8'), '{ "mio": true }\n');
  await wiz.getByTestId('apply-close').click();
  // continue in the background: the dialog closes, the task goes on
  await start('ok', '2');
  await wiz.getByTestId('apply-background').click();
  await wiz.waitFor({ state: 'detached' });
  await page.getByText('Prueba de pasos').first().waitFor();
  await page.close();
});

cfgTest('the guided dialog: stub options after a failing run and "Reintentar", the secret kept out of every file, storage, log and page', async () => {
  writeFileSync(join(work, 'options-fail'), '');
  const page = await openScreen();
  await card(page, 'prueba-opciones').getByTestId('cfg-guide').click();
  const dlg = page.getByTestId('guided-dialog');
  const secret = dlg.getByLabel('Clave de la cuenta', { exact: true });
  assert.equal(await secret.getAttribute('type'), 'password');
  assert.equal(await secret.getAttribute('autocomplete'), 'off');
  assert.equal(await dlg.getByTestId('guided-next').isDisabled(), true);
  await secret.fill(`  ${SECRET} `);
  assert.equal(await page.evaluate((s) => document.documentElement.outerHTML.includes(s), SECRET), false);
  await shot(page, 'guided-credentials');
  await dlg.getByTestId('guided-next').click();
  const failed = dlg.getByTestId('guided-options-failed');
  await failed.waitFor({ timeout: 40000 });
  assert.equal(await failed.getAttribute('data-code'), 'options_script_failed');
  assert.equal(await dlg.getByTestId('guided-next').isDisabled(), true);
  await shot(page, 'guided-options-failed');
  rmSync(join(work, 'options-fail'));
  await failed.getByText('Reintentar').click();
  await dlg.getByTestId('guided-options-notes').getByText('Dos modelos disponibles para esta cuenta.').waitFor({ timeout: 40000 });
  assert.equal(await dlg.getByLabel('Modelo').inputValue(), 'm2');
  assert.equal(await dlg.getByLabel('Esfuerzo').inputValue(), 'alto');
  await dlg.getByLabel('Modelo').selectOption('m1');
  assert.equal(await dlg.getByLabel('Esfuerzo').inputValue(), 'bajo');
  await shot(page, 'guided-options');
  await dlg.getByTestId('guided-next').click();
  await dlg.getByTestId('guided-summary').getByText('proporcionada').waitFor();
  await dlg.getByTestId('guided-summary').getByText('Modelo uno').waitFor();
  await shot(page, 'guided-summary');
  await dlg.getByTestId('guided-open').click();
  await dlg.getByTestId('guided-launched').getByText('La guia quedo abierta en una consola nueva.').waitFor({ timeout: 30000 });
  const dir = await dlg.getByTestId('guided-session-dir').textContent();
  assert.ok(dir.startsWith(join(data(), 'guided-sessions')));
  assert.equal(await dlg.getByTestId('guided-back').count(), 0);
  await shot(page, 'guided-launched');
  await harness.reset();
  await dlg.getByTestId('guided-open-folder').click();
  await page.waitForTimeout(200);
  assert.deepEqual((await harness.calls()).filter((c) => c.op.includes('opener')).map((c) => c.args.path), [dir]);
  // the secret reached the options script and the console, trimmed, and nothing else
  const options = calls('options');
  assert.ok(options.length >= 2);
  assert.ok(options.every((c) => c.env.KRM_CREDENTIAL_APIKEY === SECRET));
  const term = calls('term');
  assert.equal(term.length, 1);
  assert.ok(term[0].raw.includes(SECRET));
  assert.ok(!term[0].args.join(' ').includes(SECRET));
  // the interpreter saw it only when it ran the options script
  const isOptions = (c) => c.args.some((a) => a.endsWith('options.ps1'));
  assert.ok(calls('powershell').some((c) => isOptions(c) && c.raw.includes(SECRET)));
  assert.deepEqual(calls('powershell').filter((c) => !isOptions(c) && c.raw.includes(SECRET)), []);
  for (const other of ['pwsh', 'claude', 'docker', 'elevate']) assert.deepEqual(calls(other).filter((c) => c.raw.includes(SECRET)), [], other);
  assert.deepEqual(filesHolding(data(), SECRET), []);
  assert.equal(await page.evaluate((s) => JSON.stringify({ ...localStorage }).includes(s), SECRET), false);
  assert.equal(await page.evaluate((s) => document.documentElement.outerHTML.includes(s), SECRET), false);
  assert.ok(!consoleLines.some((l) => l.includes(SECRET)));
  await dlg.getByTestId('guided-close').click();
  await dlg.waitFor({ state: 'detached' });
  await page.close();
});

cfgTest('a guided configurator without inputs or string credentials has only the summary and the launched view', async () => {
  const page = await openScreen();
  await card(page, 'prueba-docs').getByTestId('cfg-guide').click();
  const dlg = page.getByTestId('guided-dialog');
  assert.deepEqual(await dlg.getByTestId('wizard-steps').getByRole('button').allTextContents(), ['1Resumen', '2Guia abierta']);
  await harness.reset();
  await dlg.getByTestId('guided-open').click();
  await dlg.getByTestId('guided-launched').waitFor({ timeout: 30000 });
  const sent = (await harness.calls()).find((c) => c.op.endsWith('start_guided_session'));
  if (sent) assert.equal(sent.args.plan.credentials, null);
  await dlg.getByTestId('guided-close').click();
  await page.close();
});

cfgTest('triage from the title bar with the offered inbox and a typed one, and its blocked toast shown once on repeated clicks', async () => {
  const page = await open();
  await page.getByTestId('main-view').waitFor();
  // another dialog open: one toast however often the button is pressed
  await page.keyboard.press('Control+n');
  await page.locator('[data-app-dialog]').first().waitFor();
  for (let i = 0; i < 3; i++) await page.getByTestId('titlebar-triage').click();
  await page.getByText('Cerra el dialogo abierto antes de abrir el triage.').waitFor();
  assert.equal(await page.getByText('Cerra el dialogo abierto antes de abrir el triage.').count(), 1);
  assert.equal(await page.getByTestId('triage-dialog').count(), 0);
  await shot(page, 'triage-blocked');
  await page.keyboard.press('Escape');
  await page.locator('[data-app-dialog]').first().waitFor({ state: 'detached' });
  // nothing typed: the hint names the data folder's inbox, which the session then uses
  const termBefore = calls('term').length;
  await page.getByTestId('titlebar-triage').click();
  let dlg = page.getByTestId('triage-dialog');
  await dlg.getByText('Triage de Korvane Manager').waitFor();
  const defaultInbox = join(data(), 'triage-inbox');
  await dlg.getByText('Si dejas el campo vacio se usa la carpeta triage-inbox de la carpeta de datos del programa.', { exact: false }).waitFor();
  await page.waitForFunction(() => !document.querySelector('[data-testid="triage-open"]').disabled);
  assert.equal(await dlg.getByLabel('Bandeja de informes').inputValue(), '');
  await shot(page, 'triage-default-inbox');
  await dlg.getByTestId('triage-open').click();
  await dlg.getByTestId('guided-launched').waitFor({ timeout: 30000 });
  const session = (await dlg.getByTestId('guided-session-dir').textContent()).trim();
  assert.deepEqual(JSON.parse(readFileSync(join(session, 'session.json'), 'utf8')).inputs, { inbox: defaultInbox });
  assert.ok(readFileSync(join(session, 'context.md'), 'utf8').includes('\n## Triage de Korvane Manager\n'));
  const term = calls('term');
  assert.equal(term.length, termBefore + 1);
  assert.equal(readFileSync(join(work, 'calls', 'term', `${term.length}.cwd`), 'utf8').trim(), session);
  await dlg.getByTestId('triage-close').click();
  await dlg.waitFor({ state: 'detached' });

  // an inbox typed in the field
  await page.getByTestId('titlebar-triage').click();
  dlg = page.getByTestId('triage-dialog');
  await dlg.getByText('Triage de Korvane Manager').waitFor();
  const inbox = join(work, 'bandeja');
  mkdirSync(inbox);
  await dlg.getByLabel('Bandeja de informes').fill(join(work, 'no-existe'));
  await dlg.getByText('La ruta no existe.').waitFor();
  await dlg.getByLabel('Bandeja de informes').fill(inbox);
  await page.waitForFunction(() => !document.querySelector('[data-testid="triage-open"]').disabled);
  await shot(page, 'triage');
  await dlg.getByTestId('triage-open').click();
  await dlg.getByTestId('guided-launched').waitFor({ timeout: 30000 });
  const typed = (await dlg.getByTestId('guided-session-dir').textContent()).trim();
  assert.deepEqual(JSON.parse(readFileSync(join(typed, 'session.json'), 'utf8')).inputs, { inbox });
  await dlg.getByTestId('triage-close').click();
  await page.close();
});
