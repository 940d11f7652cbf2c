import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openApp, startHarness } from './support.mjs';

let harness;
let browser;

before(async () => {
  harness = await startHarness();
  browser = await launchBrowser();
});

beforeEach(() => harness.reset());

after(async () => {
  await browser?.close();
  await harness?.stop();
});

test('commands reach the host: unknown names are rejected, boot calls arrive', async () => {
  const page = await openApp(browser, harness);
  await page.getByTestId('window-controls').waitFor();
  const rejection = await page.evaluate(() =>
    window.__KORVANE__.core.invoke('no_such_command', {}).then(
      () => 'resolved',
      (e) => e,
    ),
  );
  assert.equal(rejection, 'Command no_such_command not found');
  const refused = await page.evaluate(() =>
    window.__KORVANE__.core.invoke('plugin:window|set_title', { title: 'x' }).catch((e) => e),
  );
  assert.equal(refused, 'plugin:window|set_title not allowed');
  await waitFor(() => harness.output.join('').includes('interface mounted scope="app"'));
  await page.close();
});

test('events emitted by the host reach listeners in order', async () => {
  const page = await openApp(browser, harness);
  await page.evaluate(async () => {
    window.seen = [];
    await window.__KORVANE__.event.listen('task-update', (e) => window.seen.push(e.payload.id));
  });
  for (const id of [1, 2, 3]) await harness.emit('task-update', { id });
  await harness.emit('task-event', { id: 9 });
  await page.waitForFunction(() => window.seen.length === 3);
  assert.deepEqual(await page.evaluate(() => window.seen), [1, 2, 3]);
  await page.close();
});

test('window buttons and the close guard go through the shell', async () => {
  const page = await openApp(browser, harness);
  // The interface also reads the maximised state and asks for updates at start: only the buttons' calls count.
  const buttonOps = async () =>
    (await harness.calls()).map((c) => c.op).filter((op) => op === 'plugin:window|minimize' || op === 'plugin:window|close');
  await page.getByRole('button', { name: 'Minimizar' }).click();
  await waitFor(async () => (await buttonOps()).length === 1);
  await page.getByRole('button', { name: 'Cerrar' }).click();
  await waitFor(async () => (await harness.state()).closed);
  const ops = await buttonOps();
  assert.deepEqual(ops, ['plugin:window|minimize', 'plugin:window|close']);
  await page.close();
});

test('drag regions and external links follow the shell rules', async () => {
  const page = await openApp(browser, harness);
  await page.getByTestId('window-controls').waitFor();
  const brand = page.locator('[data-korvane-drag-region]');
  const box = await brand.boundingBox();
  const empty = { x: box.x + box.width - 20, y: box.y + box.height / 2 };
  const opsAfter = async (action) => {
    await harness.reset();
    await page.waitForTimeout(700); // apart from the previous press, so it is no double press
    await action();
    await page.waitForTimeout(300);
    return (await harness.calls()).map((c) => c.op);
  };
  // The empty end of the brand area drags; the product name does not; a double press maximizes.
  assert.deepEqual(await opsAfter(() => page.mouse.click(empty.x, empty.y)), ['plugin:window|start_dragging']);
  assert.deepEqual(await opsAfter(() => page.getByText('Korvane Manager').click()), []);
  // Calls of one page may overtake each other on their own connections: compare as a set.
  assert.deepEqual((await opsAfter(() => page.mouse.dblclick(empty.x, empty.y))).sort(), [
    'plugin:window|internal_toggle_maximize',
    'plugin:window|start_dragging',
  ]);
  await harness.reset();
  await page.evaluate(() => {
    for (const [href, target] of [['https://example.org/a', '_blank'], ['file:///etc/passwd', '_blank'], ['#here', '']]) {
      const a = document.createElement('a');
      a.href = href;
      a.target = target;
      a.textContent = href;
      document.body.append(a);
    }
  });
  await page.getByText('https://example.org/a').click();
  await page.getByText('file:///etc/passwd').click().catch(() => {});
  await page.getByText('#here').click();
  await waitFor(async () => (await harness.calls()).some((c) => c.op === 'plugin:opener|open_url'));
  const calls = await harness.calls();
  assert.deepEqual(calls, [{ op: 'plugin:opener|open_url', args: { url: 'https://example.org/a' } }]);
  await page.close();
});

test('scripted dialogs and updates answer the page and are recorded', async () => {
  const page = await openApp(browser, harness);
  // Let the interface's own update check at start pass before scripting answers.
  await waitFor(async () => (await harness.calls()).some((c) => c.op === 'plugin:updater|check'));
  await harness.reset();
  await harness.answer('dialog|open', '/tmp/repos/demo.zip');
  await harness.answer('updater|check', { currentVersion: '1.8.24', version: '1.9.0', date: null, body: 'x', rawJson: {} });
  await harness.answer('updater|download_and_install', null, { progress: [400, 600] });
  await harness.fail('opener|open_path', 'path does not exist: /nope');
  const result = await page.evaluate(async () => {
    const k = window.__KORVANE__;
    const picked = await k.dialog.open({ filters: [{ name: 'Zip', extensions: ['zip'] }] });
    const update = await k.updater.check();
    const events = [];
    await update.downloadAndInstall((e) => events.push(e));
    const openError = await k.opener.openPath('/nope').catch((e) => e);
    return { picked, version: update.version, events, openError };
  });
  assert.equal(result.picked, '/tmp/repos/demo.zip');
  assert.equal(result.version, '1.9.0');
  assert.deepEqual(result.events, [
    { event: 'Started', data: { contentLength: 1000 } },
    { event: 'Progress', data: { chunkLength: 400 } },
    { event: 'Progress', data: { chunkLength: 600 } },
    { event: 'Finished' },
  ]);
  assert.equal(result.openError, 'path does not exist: /nope');
  const calls = await harness.calls();
  assert.deepEqual(calls[0], {
    op: 'plugin:dialog|open',
    args: { options: { filters: [{ name: 'Zip', extensions: ['zip'] }] } },
  });
  assert.deepEqual(
    calls.map((c) => c.op),
    ['plugin:dialog|open', 'plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:opener|open_path'],
  );
  await page.close();
});

test('invocations from another origin or without the page token are refused', async () => {
  const post = (origin, body) =>
    fetch(`${harness.origin}/__harness/ipc`, {
      method: 'POST',
      headers: { origin, 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
  const foreign = await post('http://localhost:1', { t: 'x', cmd: 'exit_app', args: {} });
  assert.equal(foreign.status, 403);
  const noToken = await post(harness.origin, { t: 'guess', cmd: 'exit_app', args: {} });
  assert.deepEqual(await noToken.json(), { err: 'invocation refused' });
  assert.deepEqual(await harness.calls(), []);
});

async function waitFor(predicate, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('condition not met in time');
}
