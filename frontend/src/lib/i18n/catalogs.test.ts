import { afterEach, describe, expect, it } from 'vitest';
import { changeLanguage, folderNameIssue, formatBytes, formatList, t } from '.';
import { en } from './en';
import { es } from './es';
import { ERROR_CODES } from './errors.es';

type Tree = { [k: string]: string | Tree };

function leaves(tree: Tree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === 'string') out.set(key, v);
    else for (const [kk, vv] of leaves(v, key)) out.set(kk, vv);
  }
  return out;
}

const placeholders = (s: string) => [...s.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

afterEach(() => changeLanguage('es'));

describe('catalogs', () => {
  it('have the same keys and the same placeholders in both languages, and no empty text', () => {
    const a = leaves(es as unknown as Tree);
    const b = leaves(en as unknown as Tree);
    expect([...b.keys()].sort()).toEqual([...a.keys()].sort());
    for (const [key, text] of a) {
      expect(placeholders(b.get(key)!), key).toEqual(placeholders(text));
      expect(text.trim(), key).not.toBe('');
      expect(b.get(key)!.trim(), key).not.toBe('');
    }
  });

  it('keep one key per text in the clone dialog section', () => {
    for (const catalog of [es, en]) {
      const texts = Object.values(catalog.cloneRepo);
      expect(texts.length).toBe(new Set(texts).size);
    }
  });

  it('recognise the 93 error codes', () => {
    expect(ERROR_CODES.size).toBe(93);
    expect(ERROR_CODES.has('git_failed')).toBe(true);
    expect(ERROR_CODES.has('unknown')).toBe(false);
    expect(ERROR_CODES.has('credentials_reason_syntax')).toBe(false);
  });

  it('fill placeholders without escaping and pick the plural form by count', () => {
    expect(t('tasks.kind.clone_repo', { name: '<b>&x' })).toBe('Clonar <b>&x');
    expect(t('tasks.panel.truncatedNote', { count: 1 })).toBe('1 linea omitida');
    expect(t('tasks.panel.truncatedNote', { count: 0 })).toBe('0 lineas omitidas');
    expect(t('tasks.panel.truncatedNote', { count: 7 })).toBe('7 lineas omitidas');
    expect(t('worktreeDialogs.console.started', { count: 1 })).toBe('Started: 1 step');
    expect(t('worktreeDialogs.console.started', { count: 3 })).toBe('Started: 3 steps');
  });

  it('switch language and fall back to Spanish for a missing key', async () => {
    await changeLanguage('en');
    expect(t('tasks.status.running')).toBe('Running');
    expect(t('tasks.panel.truncatedNote', { count: 1 })).toBe('1 line omitted');
    expect(t('worktreeDialogs.console.started', { count: 1 })).toBe('Started: 1 step');
    expect(formatList(['a', 'b', 'c'])).toBe('a, b, and c');
    await changeLanguage('es');
    expect(formatList(['a', 'b', 'c'])).toBe('a, b y c');
  });
});

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [102400, '100 KB'],
    [1048576, '1 MB'],
    [157286400, '150 MB'],
    [1024 ** 4 * 1024, '1024 TB'],
  ])('%d gives %s', (n, text) => expect(formatBytes(n)).toBe(text));
});

describe('folderNameIssue', () => {
  it.each([
    ['', null],
    ['feature-x', null],
    ['.', { kind: 'dotSegment' }],
    ['..', { kind: 'dotSegment' }],
    ['name.', { kind: 'endsDot' }],
    ['name ', { kind: 'endsDot' }],
    ['a:b', { kind: 'forbidden', char: ':' }],
    ['a*b?c', { kind: 'forbidden', char: '*' }],
    ['tab\there', { kind: 'forbidden', char: '\t' }],
    ['con.txt', { kind: 'reserved', stem: 'con' }],
    ['LPT9', { kind: 'reserved', stem: 'LPT9' }],
    ['com10', null],
    ['console', null],
  ])('%j', (name, issue) => expect(folderNameIssue(name)).toEqual(issue));
});
