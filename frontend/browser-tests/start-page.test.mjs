import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifactsDir, launchBrowser, openApp, startHarness } from './support.mjs';

let harness;
let browser;

before(async () => {
  harness = await startHarness();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await harness?.stop();
});

test('outside the shell the start page shows its splash without window buttons', async () => {
  // Keep the interface's script away to see the start page as it paints first.
  const page = await openApp(browser, harness, {
    shell: false,
    beforeLoad: (p) => p.route('**/assets/*.js', (route) => route.abort()),
  });
  await page.locator('.km-splash').waitFor();
  assert.equal(await page.locator('.km-titlebar-brand span').textContent(), 'Korvane Manager');
  assert.equal(await page.locator('#km-titlebar-controls').isVisible(), false);
  assert.equal(await page.locator('.km-sr-only').textContent(), 'Cargando espacio de trabajo');
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(background, 'rgb(14, 15, 18)');
  await page.screenshot({ path: join(artifactsDir(), 'start-page.png') });
  await page.close();
});

test('the mounted interface repeats the splash, without window buttons outside the shell', async () => {
  // The workspace may answer before the first render, which then has nothing to wait for: hold it back.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const page = await openApp(browser, harness, {
    shell: false,
    beforeLoad: (p) =>
      p.route('**/__harness/ipc', async (route) => {
        if (route.request().postData()?.includes('"get_workspace"')) await held;
        await route.continue();
      }),
  });
  try {
    await page.getByTestId('splash').waitFor();
    assert.equal(await page.locator('.km-titlebar').count(), 0, 'the static splash is replaced on mount');
    assert.equal(await page.getByTestId('window-controls').count(), 0);
    assert.deepEqual(page.errors, []);
    await page.screenshot({ path: join(artifactsDir(), 'mounted.png') });
  } finally {
    release();
  }
  await page.close();
});

test('unknown paths answer the start page with its policy', async () => {
  const res = await fetch(`${harness.origin}/some/route`);
  assert.equal(res.status, 200);
  assert.match(res.headers.get('content-type'), /^text\/html/);
  assert.match(res.headers.get('content-security-policy'), /style-src 'self' 'unsafe-inline'(;|$)/);
  assert.match(await res.text(), /id="km-splash-close"/);
});

test('the policy lets only the page\'s own scripts run and keeps inline styles', async () => {
  const page = await openApp(browser, harness, { shell: false });
  // Mounted: the interface has replaced the static start page.
  await page.waitForFunction(() => !document.querySelector('.km-titlebar'));
  const result = await page.evaluate(async () => {
    window.injected = false;
    const script = document.createElement('script');
    script.textContent = 'window.injected = true;';
    document.body.append(script);
    const styled = document.createElement('div');
    styled.setAttribute('style', 'color: rgb(1, 2, 3)');
    document.body.append(styled);
    const load = (src) =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('refused');
        img.src = src;
      });
    const pixel = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
    return {
      injected: window.injected,
      color: getComputedStyle(styled).color,
      dataImage: await load(pixel),
      otherOrigin: await load('http://127.0.0.2:9/x.png'),
    };
  });
  assert.deepEqual(result, { injected: false, color: 'rgb(1, 2, 3)', dataImage: 'loaded', otherOrigin: 'refused' });
  await page.close();
});
