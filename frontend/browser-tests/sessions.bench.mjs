// Sessions benchmark, one run, in headless chromium through the harness.
// Volume: 5,000 sessions in 250 folders painted after the list answer; one search keystroke;
// ten Codex sessions passed through quickly (manifest reads asked); a transcript holding a 5 MB
// line, scrolled. Then, from the click on a session to its first visible text, a 20 MB Claude
// transcript and the first page of a 200 MB rollout, read by the real commands, beside a `jq -r`
// pass over the same file that writes its message texts to a file; command, transfer and editor
// times apart. Run: node browser-tests/sessions.bench.mjs
import { execFileSync } from 'node:child_process';
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync, statSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { claudeTranscript, codexRollout, projectFolder, rolloutName } from './session-fixtures.mjs';
import { git, launchBrowser, openApp, seedAppState, startHarness } from './support.mjs';

const work = mkdtempSync(join(tmpdir(), 'korvane-sessions-bench-'));
const result = {};
const ms = (x) => +x.toFixed(1);

// --- fixtures on disk for the end-to-end part
const repo = join(work, 'repos', 'alpha');
mkdirSync(join(work, 'repos'), { recursive: true });
git(join(work, 'repos'), 'init', '-q', '-b', 'main', 'alpha');
const claudeRoot = join(work, 'claude');
const codexHome = join(work, 'codex');
const bigClaude = join(claudeRoot, projectFolder(repo), '0b7c5e2a-9f41-4c1e-8a53-2d6f0e9b1cff.jsonl');
mkdirSync(join(bigClaude, '..'), { recursive: true });
{
  const fd = openSync(bigClaude, 'w');
  const prompts = Array.from({ length: 200 }, (_, i) => `Pedido ${i}: ${'texto de relleno '.repeat(40)}`);
  const chunk = claudeTranscript({ sessionId: '0b7c5e2a-9f41-4c1e-8a53-2d6f0e9b1cff', cwd: repo, prompts });
  let size = 0;
  while (size < 20 * 1024 * 1024) {
    writeSync(fd, chunk);
    size += Buffer.byteLength(chunk);
  }
  closeSync(fd);
}
const codexId = '5973b6c0-94b8-487b-a530-2aeb6098aeff';
const bigRollout = join(codexHome, 'sessions', '2025', '05', '07', rolloutName(codexId));
mkdirSync(join(bigRollout, '..'), { recursive: true });
{
  const fd = openSync(bigRollout, 'w');
  const whole = codexRollout({ id: codexId, cwd: repo, turns: 2, longTurnLines: 2000 });
  const head = whole.slice(0, whole.indexOf('{"timestamp":"2025-05-07T17:24:59.000Z"'));
  writeSync(fd, head);
  let size = head.length;
  let t = 0;
  while (size < 200 * 1024 * 1024) {
    const turn = codexRollout({ id: codexId, cwd: repo, turns: 1, longTurnLines: 0 }).slice(head.length).replaceAll('turn-1', `turn-${++t}`);
    const filler = Array.from({ length: 400 }, (_, i) => JSON.stringify({ timestamp: '2025-05-07T17:25:02.000Z', type: 'response_item', payload: { type: 'message', role: 'assistant', content: [{ type: 'output_text', text: `Respuesta ${t}.${i} ${'relleno '.repeat(20)}` }] } }) + '\n').join('');
    writeSync(fd, turn + filler);
    size += Buffer.byteLength(turn + filler);
  }
  closeSync(fd);
}

// --- the peers
const time = (f) => {
  const t0 = performance.now();
  f();
  return performance.now() - t0;
};
const jqClaude =
  'select(.type == "user" or .type == "assistant") | .message.content | if type == "string" then . else (map(select(.type == "text") | .text) | join("\\n")) end';
const jqCodex = 'select(.type == "response_item" and .payload.type == "message") | .payload.content[] | .text // empty';
const out = join(work, 'jq-out.txt');
result.jqClaudeMs = ms(time(() => execFileSync('sh', ['-c', `jq -r '${jqClaude}' '${bigClaude}' > '${out}'`])));
result.jqCodexMs = ms(time(() => execFileSync('sh', ['-c', `jq -r '${jqCodex}' '${bigRollout}' > '${out}'`])));

const harness = await startHarness({ env: { KORVANE_CLAUDE_HOME: claudeRoot, KORVANE_CODEX_HOME: codexHome, KORVANE_SESSION_CACHE: join(work, 'cache.json') } });
const browser = await launchBrowser();
await seedAppState(browser, harness, { root: work, repos: [{ name: 'alpha', path: repo, enabled: true }] });

// Every command the page sends, with its time (command and transfer) and answer size, kept in
// the page: the channel's requests are watched below the application's script interface.
const recordCalls = (p) =>
  p.addInitScript(() => {
    const send = window.fetch.bind(window);
    window.__calls = [];
    window.fetch = async (url, init) => {
      if (!String(url).endsWith('/__harness/ipc')) return send(url, init);
      const { cmd, args } = JSON.parse(init.body);
      const t0 = performance.now();
      const r = await send(url, init);
      const body = await r.text();
      window.__calls.push({ cmd, args, ms: performance.now() - t0, bytes: body.length });
      return new Response(body, { status: r.status, headers: r.headers });
    };
  });
const open = () =>
  openApp(browser, harness, {
    shell: false,
    beforeLoad: async (p) => {
      await recordCalls(p);
      await p.addInitScript({ content: await harness.bridge() });
    },
  });
const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c), cmd);
const toSessions = async (page) => {
  await page.getByRole('button', { name: /^Sesiones · / }).click();
  await page.getByTestId('sessions-screen').waitFor();
};
const pickTool = async (page, tool) => {
  const screen = page.getByTestId('sessions-screen');
  if ((await screen.getAttribute('data-tool')) !== tool) await screen.getByRole('radio', { name: tool === 'codex' ? 'Codex' : 'Claude' }).first().click();
};
// From a click to the first frame where `ready` holds.
const clickUntil = (page, selector, ready) =>
  page.evaluate(
    ({ selector, ready }) =>
      new Promise((resolve) => {
        const done = new Function(`return (${ready})`);
        const t0 = performance.now();
        document.querySelector(selector).click();
        const poll = () => (done() ? resolve(performance.now() - t0) : requestAnimationFrame(poll));
        requestAnimationFrame(poll);
      }),
    { selector, ready },
  );
// the editor draws spaces as no-break spaces
const visibleText = (needle) => `(document.querySelector('[data-testid="transcript-editor"] .view-lines')?.textContent ?? '').replace(/\\u00a0/g, ' ').includes(${JSON.stringify(needle)})`;

// --- end to end: the 20 MB Claude transcript
{
  const page = await open();
  await toSessions(page);
  await pickTool(page, 'claude');
  await page.locator('[data-testid="session-group"]').first().getByTestId('group-toggle').click();
  const total = await clickUntil(page, `[data-testid="session-row"][data-path="${bigClaude}"]`, visibleText('Pedido 0'));
  const [read] = await calls(page, 'read_session');
  // the same answer again from a script: the transfer alone
  const answer = await page.evaluate((path) => window.__KORVANE__.core.invoke('read_session', { tool: 'claude', path }), bigClaude);
  await harness.answer('command:read_session', answer);
  const transfer = await page.evaluate(async (path) => {
    const t0 = performance.now();
    await window.__KORVANE__.core.invoke('read_session', { tool: 'claude', path });
    return performance.now() - t0;
  }, bigClaude);
  await harness.reset();
  result.claude = { fileMiB: +(statSync(bigClaude).size / 1048576).toFixed(1), answerMiB: +(answer.text.length / 1048576).toFixed(1), clickToTextMs: ms(total), commandMs: ms(read.ms - transfer), transferMs: ms(transfer), editorMs: ms(total - read.ms) };
  result.claude.ratioToJq = +(total / result.jqClaudeMs).toFixed(2);
  await page.close();
}

// --- end to end: the first page of the 200 MB rollout
{
  const page = await open();
  await toSessions(page);
  await pickTool(page, 'codex');
  await page.locator('[data-testid="session-group"]').first().waitFor({ timeout: 60000 });
  await page.locator('[data-testid="session-group"]').first().getByTestId('group-toggle').click();
  const total = await clickUntil(page, `[data-testid="session-row"][data-path="${bigRollout}"]`, visibleText('Respuesta'));
  const [manifest] = await calls(page, 'read_session_manifest');
  const [firstPage] = await calls(page, 'read_session_page');
  result.codex = {
    fileMiB: +(statSync(bigRollout).size / 1048576).toFixed(1),
    clickToTextMs: ms(total),
    settleMs: 180,
    manifestMs: ms(manifest.ms),
    pageMs: ms(firstPage.ms),
    editorAndRestMs: ms(total - 180 - manifest.ms - firstPage.ms),
  };
  result.codex.ratioToJq = +(total / result.jqCodexMs).toFixed(2);
  await page.close();
}

// --- volume: scripted lists
{
  const folders = 250;
  const list = Array.from({ length: 5000 }, (_, i) => ({
    id: `id-${i}`,
    tool: 'claude',
    title: `Sesion ${i} sobre el modulo ${i % 97}`,
    titleSource: 'first_prompt',
    firstPrompt: `Pedido ${i}`,
    lastPrompt: null,
    branch: `rama-${i % 13}`,
    cwd: `/home/ana/src/carpeta-${i % folders}`,
    subpath: '',
    created: 1_700_000_000 + i,
    lastActivity: 1_700_000_000 + i,
    path: `/home/ana/.claude/projects/p${i % folders}/${i}.jsonl`,
    cwdExists: i % 7 !== 0,
    repoName: i % 3 === 0 ? `repo-${i % 11}` : null,
  }));
  await harness.answer('command:list_all_sessions', list);
  const page = await open();
  await page.getByTestId('sidebar').waitFor();
  const paint = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const button = [...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? '').startsWith('Sesiones · '));
        const before = window.__calls.length;
        const t0 = performance.now();
        button.click();
        const poll = () => {
          const answered = window.__calls.slice(before).find((c) => c.cmd === 'list_all_sessions');
          if (answered && document.querySelectorAll('[data-testid="session-group"]').length === 250) resolve(performance.now() - t0);
          else requestAnimationFrame(poll);
        };
        requestAnimationFrame(poll);
      }),
  );
  // the list answer's own time is measured in the wrapper; the paint after it is the rest
  const [listed] = await calls(page, 'list_all_sessions');
  const keystroke = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const input = document.querySelector('[data-testid="sessions-search"]');
        const t0 = performance.now();
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        setter.call(input, 'carpeta-17');
        input.dispatchEvent(new Event('input', { bubbles: true }));
        const poll = () => (document.querySelectorAll('[data-testid="session-group"]').length < 250 ? resolve(performance.now() - t0) : requestAnimationFrame(poll));
        requestAnimationFrame(poll);
      }),
  );
  result.volume = { sessions: 5000, folders, listAnswerMs: ms(listed.ms), clickToGroupsMs: ms(paint), paintAfterAnswerMs: ms(paint - listed.ms), searchKeystrokeMs: ms(keystroke) };
  await page.close();
  await harness.reset();
}

// --- volume: ten Codex sessions passed through at under 180 ms each, in a worktree's tab
{
  const rows = Array.from({ length: 10 }, (_, i) => ({
    id: `c-${i}`,
    tool: 'codex',
    title: `Codex ${i}`,
    titleSource: 'first_prompt',
    firstPrompt: '',
    lastPrompt: '',
    branch: 'main',
    cwd: repo,
    subpath: '',
    created: 0,
    lastActivity: 1_700_000_000 - i,
    path: `/codex/sessions/${i}.jsonl`,
  }));
  await harness.answer('command:list_sessions', rows);
  await harness.answer('command:read_session_manifest', { revision: 'v1', sections: [{ id: 'setup', kind: 'setup', label: 'setup' }], initialSection: 'setup', model: null, sourceBytes: 1, parseStatus: 'complete', recordCounts: { userRole: 0, assistant: 0, developer: 0, agentMessages: 0, toolCalls: 0, toolOutputs: 0, reasoning: 0, runtime: 0 }, newerDataAvailable: false, partialTail: false, tokens: null });
  await harness.answer('command:read_session_page', { text: 'hola', revision: 'v1', section: 'setup', cursor: 0, nextCursor: null, sourceLineStart: 1, sourceLineEnd: 1 });
  const page = await open();
  await page.evaluate(() => localStorage.setItem('korvane.sessions.tool', JSON.stringify({ state: { tool: 'codex' }, version: 0 })));
  await page.reload();
  await page.locator('[data-testid="sidebar-repo"][data-name="alpha"]').click();
  await page.getByTestId('repo-tab-sessions').click();
  await page.locator('[data-testid="session-row"]').nth(9).waitFor();
  // one row after the other, 100 ms apart (the list stays in the page while a session is open)
  const before = (await calls(page, 'read_session_manifest')).length;
  for (let i = 0; i < 10; i++) {
    await page.evaluate((i) => document.querySelectorAll('[data-testid="sessions-tab"] [data-testid="session-row"]')[i].click(), i);
    if (i < 9) await page.waitForTimeout(100);
  }
  await page.getByTestId('codex-facts').waitFor();
  const manifests = (await calls(page, 'read_session_manifest')).slice(before);
  result.quickMoves = { sessions: 10, gapMs: 100, manifestReads: manifests.length, lastOnly: manifests.length === 1 && manifests[0].args.path === rows[9].path };
  await page.close();
  await harness.reset();
}

// --- volume: a transcript with one 5 MB line stays scrollable
{
  const text = `# Transcript\n\n${'x'.repeat(5 * 1024 * 1024)}\n\n${Array.from({ length: 2000 }, (_, i) => `linea ${i}`).join('\n')}\n`;
  await harness.answer('command:list_all_sessions', [{ id: 'big', tool: 'claude', title: 'Linea enorme', titleSource: 'custom', firstPrompt: '', lastPrompt: '', branch: '', cwd: repo, subpath: '', created: 0, lastActivity: 0, path: '/big.jsonl', cwdExists: true, repoName: 'alpha' }]);
  await harness.answer('command:read_session', { text, messageCount: 1 });
  const page = await open();
  await toSessions(page);
  await pickTool(page, 'claude');
  await page.locator('[data-testid="session-group"]').first().getByTestId('group-toggle').click();
  const shown = await clickUntil(page, '[data-testid="session-row"]', visibleText('Transcript'));
  const box = await page.getByTestId('transcript-editor').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const t0 = Date.now();
  for (let i = 0; i < 20; i++) await page.mouse.wheel(0, 600);
  await page.waitForFunction(() => /linea[\s\u00a0]\d+/.test(document.querySelector('[data-testid="transcript-editor"] .view-lines')?.textContent ?? ''), null, { timeout: 30000 });
  result.longLine = { lineMiB: 5, clickToTextMs: ms(shown), twentyWheelsToLaterLinesMs: Date.now() - t0 };
  await page.close();
}

await browser.close();
await harness.stop();
rmSync(work, { recursive: true, force: true });
console.log(JSON.stringify(result, null, 1));
