// Session logs for browser tests, shaped like the agents' own: Claude Code transcripts (records
// chained by uuid and parentUuid, assistant messages with model and usage) and Codex rollouts
// (session_meta, turn_context, response items, events and token counts).

// The folder name Claude Code gives a working folder: every character but ASCII letters and
// digits becomes '-'.
export const projectFolder = (cwd) => [...cwd].map((c) => (/[A-Za-z0-9]/.test(c) ? c : '-')).join('');

export const rolloutName = (id) => `rollout-2025-05-07T17-24-21-${id}.jsonl`;

// One prompt and one answer per entry of `prompts`.
export function claudeTranscript({ sessionId, cwd, branch = 'main', prompts, start = Date.parse('2025-06-01T10:00:00.000Z') }) {
  let parent = null;
  let n = 0;
  const lines = [];
  const base = (type, timestamp) => {
    const uuid = `5d1e0c3a-7b2f-4e8d-9a61-${String(++n).padStart(12, '0')}`;
    const r = { parentUuid: parent, isSidechain: false, userType: 'external', cwd, sessionId, version: '2.0.14', gitBranch: branch, type, uuid, timestamp };
    parent = uuid;
    return r;
  };
  prompts.forEach((text, i) => {
    const at = start + i * 60_000;
    lines.push({ ...base('user', new Date(at).toISOString()), message: { role: 'user', content: text } });
    lines.push({
      ...base('assistant', new Date(at + 5000).toISOString()),
      message: {
        id: `msg_01${n}`,
        type: 'message',
        role: 'assistant',
        model: 'claude-sonnet-4-5-20250929',
        content: [{ type: 'text', text: `## Respuesta ${i + 1}\n\n- punto uno\n- punto dos\n\n\`\`\`ts\nconst x = ${i};\n\`\`\`` }],
        stop_reason: null,
        usage: { input_tokens: 4, cache_creation_input_tokens: 1200, cache_read_input_tokens: 15000, output_tokens: 85, service_tier: 'standard' },
      },
      requestId: `req_011C${n}`,
    });
  });
  return lines.map((l) => JSON.stringify(l) + '\n').join('');
}

const item = (timestamp, payload) => ({ timestamp, type: 'response_item', payload });
const event = (payload) => ({ timestamp: '2025-05-07T17:25:01.000Z', type: 'event_msg', payload });
const message = (role, text) => ({ type: 'message', role, content: [{ type: role === 'assistant' ? 'output_text' : 'input_text', text }] });
const line = (r) => JSON.stringify(r) + '\n';
const userLine = (text) => line(item('2025-05-07T17:25:00.000Z', message('user', text)));
const usage = (t) => ({ input_tokens: t - 10, cached_input_tokens: 5, output_tokens: 10, reasoning_output_tokens: 2, total_tokens: t });

// A rollout with its set-up and `turns` turns; the second turn holds `longTurnLines` answers, so
// that it takes several pages. As the agent writes them, each turn has a turn_context per model
// call (`modelCalls`, all with the turn's id); `turnIds` names the turns (an id may come back).
// `shape` 'desktop' writes the prompt before the turn's first turn_context, as the desktop app
// does; 'noIds' writes no turn ids at all, as older versions do.
export function codexRollout({ id, cwd, turns = 3, longTurnLines = 0, model = 'gpt-5-codex', modelCalls = 1, turnIds, shape = 'cli' }) {
  const ids = turnIds ?? Array.from({ length: turns }, (_, i) => `turn-${i + 1}`);
  let out = line({
    timestamp: '2025-05-07T17:24:21.500Z',
    type: 'session_meta',
    payload: {
      timestamp: '2025-05-07T17:24:21.123Z',
      cwd,
      originator: 'codex_cli_rs',
      cli_version: '0.46.0',
      instructions: null,
      id,
      git: { commit_hash: '3f2a9c1', branch: 'main', repository_url: 'git@example.invalid:r.git' },
    },
  });
  out += line(item('2025-05-07T17:24:22.000Z', message('developer', 'Sos un agente de pruebas.')));
  out += userLine(`<environment_context>\n  <cwd>${cwd}</cwd>\n  <shell>bash</shell>\n</environment_context>`);
  ids.forEach((turnId, index) => {
    const t = index + 1;
    const ids = shape === 'noIds' ? {} : { turn_id: turnId };
    const prompt = () => userLine(`Pedido del turno ${t}`) + line(event({ type: 'user_message', message: `Pedido del turno ${t}`, images: [] }));
    out += line(event({ type: 'task_started', ...ids }));
    if (shape === 'desktop') out += prompt();
    for (let call = 0; call < modelCalls; call++) {
      out += line({
        timestamp: '2025-05-07T17:24:59.000Z',
        type: 'turn_context',
        payload: { ...ids, cwd, approval_policy: 'on-request', sandbox_policy: { type: 'workspace-write' }, model, effort: 'medium', summary: 'auto' },
      });
      if (call === 0 && shape !== 'desktop') out += prompt();
      out += line(item('2025-05-07T17:25:03.000Z', { type: 'function_call', name: 'shell', arguments: '{"command":["ls"]}', call_id: `call_${t}_${call}` }));
      out += line(item('2025-05-07T17:25:04.000Z', { type: 'function_call_output', call_id: `call_${t}_${call}`, output: '{"output":"a\\nb\\n","metadata":{"exit_code":0}}' }));
    }
    const answers = t === 2 ? longTurnLines : 1;
    for (let i = 0; i < answers; i++) out += line(item('2025-05-07T17:25:02.000Z', message('assistant', `Respuesta ${t}.${i}`)));
    out += line(event({ type: 'agent_message', message: `Listo el turno ${t}` }));
    out += line(event({ type: 'token_count', info: { total_token_usage: usage(1000 * t), last_token_usage: usage(100), model_context_window: 272000 }, rate_limits: { primary: { used_percent: 4.0, window_minutes: 300 } } }));
    out += line(event({ type: 'task_complete', ...ids }));
  });
  return out;
}
codexRollout.userLine = userLine;
