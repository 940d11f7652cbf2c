import { afterEach, expect, it } from 'vitest';
import { changeLanguage, currentLanguage, t, textsFor } from '.';

afterEach(() => changeLanguage('es'));

it('keeps the latest choice when English is chosen and then Spanish before it loads', async () => {
  // asked for before English has loaded: the Spanish fallback, not kept past the load
  expect(textsFor('en')('tasks.status.running')).toBe('En curso');
  await Promise.all([changeLanguage('en'), changeLanguage('es')]);
  expect(currentLanguage()).toBe('es');
  expect(document.documentElement.lang).toBe('es');
});

it('resolves each text once per language and takes English once its catalog has loaded', async () => {
  await changeLanguage('en');
  const en = textsFor('en');
  expect(en('tasks.status.running')).toBe('Running');
  expect(en('tasks.panel.truncatedNote', { count: 1 })).toBe('1 line omitted');
  expect(en('tasks.panel.truncatedNote', { count: 7 })).toBe('7 lines omitted');
  expect(en('tasks.kind.clone_repo', { name: 'a' })).toBe(t('tasks.kind.clone_repo', { name: 'a' }));
  expect(en('tasks.kind.clone_repo', { name: 'b' })).toBe(t('tasks.kind.clone_repo', { name: 'b' }));
  expect(textsFor('es')('tasks.panel.truncatedNote', { count: 1 })).toBe('1 linea omitida');
  expect(textsFor('en')).toBe(en);
});
