import { describe, expect, it } from 'vitest';
import { logRows, mergePolicyStatus, parseLogLine } from './diagnostics';

describe('log rows', () => {
  it('reads a full JSON line, leaving message and log.target out of the fields', () => {
    const line = JSON.stringify({ timestamp: '2026-12-15T23:59:01.123456Z', level: 'warn', target: 'korvane::git', fields: { message: 'slow', 'log.target': 'x', ms: 12, repo: 'a' } });
    expect(parseLogLine(line)).toEqual({ kind: 'json', time: '23:59:01.123', level: 'WARN', target: 'korvane::git', message: 'slow', extra: 'ms=12 repo="a"' });
  });

  it.each([
    ['JSON without fields', '{"timestamp":"2026-12-15T01:02:03.004Z","level":"INFO","target":"t"}', { kind: 'json', time: '01:02:03.004', level: 'INFO', target: 't', message: '', extra: '' }],
    ['fields without message', '{"level":"ERROR","fields":{"code":"x"}}', { kind: 'json', time: '', level: 'ERROR', target: '', message: '', extra: 'code="x"' }],
    ['a brace line that is not JSON', '{not json', { kind: 'raw', text: '{not json' }],
    ['JSON that is not an object', '  [1,2]', { kind: 'raw', text: '  [1,2]' }],
    ['plain text', 'thread panicked <b>', { kind: 'raw', text: 'thread panicked <b>' }],
  ])('%s', (_n, line, row) => {
    expect(parseLogLine(line)).toEqual(row);
  });

  it('drops blank lines', () => {
    expect(logRows('a\n\n  \r\nb\n')).toHaveLength(2);
  });
});

describe('policy status merge', () => {
  const s = (version: number) => ({ version, checking: false, repos: [] });
  it('never lets an older version win, from an event or a read', () => {
    expect(mergePolicyStatus(s(8), s(7)).version).toBe(8);
    expect(mergePolicyStatus(s(7), s(8)).version).toBe(8);
    expect(mergePolicyStatus(undefined, s(1)).version).toBe(1);
    const same = s(8);
    expect(mergePolicyStatus(s(8), same)).toBe(same);
  });
});
