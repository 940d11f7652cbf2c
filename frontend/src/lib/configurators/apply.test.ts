import { describe, expect, it } from 'vitest';
import type { ConfiguratorInfo } from '../../models/configurator';
import { i18n } from '../i18n';
import { applyConsole, endNotes, formatElapsed, stepKindText, stepProgress } from './applyRows';
import { applyInputs, applyPlan, applySteps, canJump, credentialsValid, initialTargets, runPhase } from './apply';

const t = (key: string, v?: Record<string, unknown>) => (v ? `${key} ${JSON.stringify(v)}` : key);
const err = (e: unknown) => `E(${(e as { code?: string })?.code ?? String(e)})`;

const info = (more: Partial<ConfiguratorInfo['manifest']> = {}, targets = ['Api', 'web']): ConfiguratorInfo => ({
  id: 'sb',
  name: 'Sandbox',
  version: '1.0.0',
  description: '',
  targets,
  has_readme: false,
  manifest: { kind: 'apply', inputs: [{ key: 'port', label: 'Puerto', type: 'text' }], credentials: [], steps: [], detect: null, ...more },
});

describe('wizard steps and plan', () => {
  it('start on the inputs without detection, and add the fallback inputs after the manifest ones', () => {
    expect(applySteps(info())).toEqual(['inputs', 'targets', 'summary', 'run']);
    const d = info({ detect: { label: 'Bases', fallback: [{ key: 'host', label: 'Host', type: 'text' }] } });
    expect(applySteps(d)).toEqual(['detect', 'inputs', 'targets', 'summary', 'run']);
    expect(applyInputs(d).map((s) => s.key)).toEqual(['port', 'host']);
  });

  it('preset targets match without case; the others take the main worktree, else the first', () => {
    const lists: Record<string, { path: string; alias: string; is_main: boolean }[]> = {
      Api: [{ path: '/api-b', alias: 'b', is_main: false }, { path: '/api', alias: 'api', is_main: true }],
      web: [{ path: '/web-x', alias: 'x', is_main: false }],
    };
    expect(initialTargets(['Api', 'web', 'docs'], undefined, (t) => lists[t])).toEqual({ Api: '/api', web: '/web-x' });
    expect(initialTargets(['Api', 'web'], { api: '/wf/api' }, (t) => lists[t])).toEqual({ Api: '/wf/api', web: '/web-x' });
  });

  it('sends the credentials file only when credentials are declared, and every target by its manifest name', () => {
    expect(applyPlan(info(), { port: '80' }, { Api: '/a', web: '/w' }, ' /c.yaml ')).toEqual({
      configurator_id: 'sb',
      values: { port: '80' },
      target_worktrees: { Api: '/a', web: '/w' },
      credentials_file: null,
    });
    const c = info({ credentials: [{ key: 'k', label: 'K', type: 'string' }] });
    expect(applyPlan(c, {}, {}, ' /c.yaml ').credentials_file).toBe('/c.yaml');
  });

  it('pass the credentials only on a settled inspection with every key present', () => {
    const ok = [{ key: 'a', present: true }];
    expect(credentialsValid(0, { data: undefined, isSuccess: false, isFetching: false })).toBe(true);
    expect(credentialsValid(1, { data: ok, isSuccess: true, isFetching: false })).toBe(true);
    expect(credentialsValid(1, { data: ok, isSuccess: true, isFetching: true })).toBe(false);
    expect(credentialsValid(1, { data: [{ key: 'a', present: false }], isSuccess: true, isFetching: false })).toBe(false);
    expect(credentialsValid(1, { data: undefined, isSuccess: false, isFetching: false })).toBe(false);
  });

  it('jump only before the start and over valid steps', () => {
    const valid = (i: number) => i !== 1;
    expect(canJump(1, false, valid)).toBe(true);
    expect(canJump(2, false, valid)).toBe(false);
    expect(canJump(1, true, valid)).toBe(false);
  });

  it('read the run phase from the runner', () => {
    expect(runPhase({ taskId: null, status: 'idle' }, false)).toBe('idle');
    expect(runPhase({ taskId: null, status: 'idle' }, true)).toBe('queued');
    expect(runPhase({ taskId: null, status: 'failed' }, false)).toBe('failed');
    expect(runPhase({ taskId: 3, status: 'idle' }, false)).toBe('queued');
    expect(runPhase({ taskId: 3, status: 'cancelled' }, false)).toBe('cancelled');
  });
});

describe('run rows', () => {
  const events = [
    { type: 'started', step_count: 3 },
    { type: 'check_started', name: 'Credenciales completas' },
    { type: 'check_ok', name: 'Credenciales completas' },
    { type: 'check_log', line: 'docker 24' },
    { type: 'check_started', name: 'Docker en marcha' },
    { type: 'check_started', name: 'Docker en marcha' },
    { type: 'check_ok', name: 'Docker en marcha' },
    { type: 'step_started', idx: 1, name: 'Entorno', kind: 'template' },
    { type: 'step_warning', name: 'Entorno', files: ['/w/.env.local', '/w/x'] },
    { type: 'step_started', idx: 0, name: 'Config', kind: 'template' },
    { type: 'step_log', idx: 0, line: 'escrito' },
    { type: 'step_completed', idx: 0 },
    { type: 'step_log', idx: 1, line: 'uno' },
    { type: 'step_failed', idx: 1, error: { code: 'script_failed' } },
    { type: 'rollback_started' },
    { type: 'rollback_log', line: 'restaurado config' },
    { type: 'rollback_completed', incomplete_step: null },
    { type: 'failed', error: { code: 'step_failed' } },
  ];

  it('keep one row per check, put warnings before steps in first-start order, and rollback lines last', () => {
    const c = applyConsole(events, t, err);
    expect(c.rows.map((r) => [r.key, r.status, r.label, r.output ?? null])).toEqual([
      ['check:Credenciales completas', 'ok', 'configurators.wizard.credentials.completeCheck', null],
      ['check-log:0', 'ok', 'docker 24', null],
      ['check:Docker en marcha', 'ok', 'Docker en marcha', null],
      ['warn:0', 'warn', 'configurators.wizard.dirtyOverwrite {"name":"Entorno","count":2}', '/w/.env.local\n/w/x'],
      ['step:1', 'fail', 'Entorno', 'uno\nE(script_failed)'],
      ['step:0', 'ok', 'Config', 'escrito'],
      ['rollback:0', 'warn', 'restaurado config', null],
    ]);
    expect(c.rows.find((r) => r.key === 'step:1')?.sub).toBe('configurators.wizard.stepKinds.template');
    expect(stepProgress(c)).toEqual({ i: 2, n: 3 });
    expect(stepProgress(applyConsole([{ type: 'started', step_count: 3 }], t, err))).toBeNull();
  });

  it.each(['es', 'en'] as const)('name every step kind in words of the %s interface', (lang) => {
    const named = (kind: string) => stepKindText(kind, (key) => String(i18n.t(key, { lng: lang })));
    const words = ['template', 'copy', 'script', 'script_elevated', 'SCRIPT_ELEVATED'].map(named);
    for (const w of words) expect(w).toMatch(/^[A-Z][a-z]+( [a-z]+)?$/);
    expect(new Set(words.slice(0, 4)).size).toBe(4);
    expect(words[4]).toBe(words[3]);
    // A kind this build does not know shows as sent; none shows nothing.
    expect(named('wasm')).toBe('wasm');
    expect(named('')).toBeUndefined();
  });

  it('mark a failed check with its error and a check started again as running', () => {
    const c = applyConsole(
      [
        { type: 'check_started', name: 'A' },
        { type: 'check_failed', name: 'A', error: { code: 'check_failed' } },
        { type: 'check_started', name: 'A' },
      ],
      t,
      err,
    );
    expect(c.rows).toEqual([{ key: 'check:A', status: 'running', label: 'A', output: 'E(check_failed)' }]);
  });

  it.each([
    ['completed, nothing failed', [], 'completed', '', ['ok:configurators.wizard.completed']],
    ['failed check', [{ type: 'failed', error: { code: 'check_failed' } }], 'completed', '', ['error:E(check_failed)']],
    ['rolled back', events, 'completed', '', ['error:E(step_failed)', 'warn:configurators.wizard.rollbackOk']],
    [
      'rolled back with an incomplete step',
      [{ type: 'rollback_started' }, { type: 'rollback_completed', incomplete_step: 'Hosts' }, { type: 'failed', error: { code: 'step_failed' } }],
      'completed',
      '',
      ['error:E(step_failed)', 'warn:configurators.wizard.rollbackIncomplete {"step":"Hosts"}'],
    ],
    ['cancelled with rollback', [{ type: 'rollback_started' }, { type: 'rollback_completed' }], 'cancelled', '', ['info:configurators.wizard.cancelledNote']],
    [
      'cancelled with an incomplete step',
      [{ type: 'rollback_started' }, { type: 'rollback_completed', incomplete_step: 'Hosts' }],
      'cancelled',
      '',
      ['warn:configurators.wizard.rollbackIncomplete {"step":"Hosts"}', 'info:configurators.wizard.cancelledNote'],
    ],
    ['task failed without an event', [], 'failed', 'boom', ['error:boom']],
    ['rollback still running', [{ type: 'rollback_started' }], 'running', '', []],
  ])('end notes: %s', (_name, evs, status, runnerError, want) => {
    const c = applyConsole(evs as unknown[], t, err);
    expect(endNotes(c, status as 'completed', runnerError, t, err).map((n) => `${n.kind}:${n.text}`)).toEqual(want);
  });

  it.each([
    [0, '0:00'],
    [999, '0:00'],
    [9_000, '0:09'],
    [61_500, '1:01'],
    [3_600_000, '60:00'],
  ])('timer %i ms -> %s', (ms, text) => expect(formatElapsed(ms)).toBe(text));
});
