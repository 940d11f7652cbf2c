import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { en } from './en';
import { es } from './es';

export type Language = 'es' | 'en';
export const LANGUAGES: readonly Language[] = ['es', 'en'];

export const i18n = i18next.createInstance();
void i18n.use(initReactI18next).init({
  resources: { es: { translation: es }, en: { translation: en } },
  lng: 'es',
  fallbackLng: 'es',
  initAsync: false,
  // The interface renders every text as text, never as markup: no HTML escaping of values.
  interpolation: { escapeValue: false },
  returnNull: false,
});

export function t(key: string, values?: Record<string, unknown>): string {
  return String(i18n.t(key, values as never));
}

export function hasText(key: string): boolean {
  return i18n.exists(key);
}

export function currentLanguage(): Language {
  return i18n.language === 'en' ? 'en' : 'es';
}

export function changeLanguage(code: Language): Promise<unknown> {
  document.documentElement.lang = code;
  return i18n.changeLanguage(code);
}

export function isLanguage(value: unknown): value is Language {
  return value === 'es' || value === 'en';
}

const UNITS = ['KB', 'MB', 'GB', 'TB'];

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  let value = n;
  let unit = -1;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = value >= 100 ? String(Math.round(value)) : value.toFixed(1).replace(/\.0$/, '');
  return `${text} ${UNITS[unit]}`;
}

export function formatList(items: string[]): string {
  return new Intl.ListFormat(currentLanguage(), { style: 'long', type: 'conjunction' }).format(items);
}

export type FolderNameIssue =
  | { kind: 'dotSegment' }
  | { kind: 'endsDot' }
  | { kind: 'forbidden'; char: string }
  | { kind: 'reserved'; stem: string };

const FORBIDDEN = new Set(['<', '>', ':', '"', '/', '\\', '|', '?', '*']);
const RESERVED = /^(con|nul|aux|prn|com[1-9]|lpt[1-9])$/i;

// Folders travel to Windows machines, so names follow Windows' rules.
export function folderNameIssue(name: string): FolderNameIssue | null {
  if (name === '') return null;
  if (name === '.' || name === '..') return { kind: 'dotSegment' };
  if (name.endsWith(' ') || name.endsWith('.')) return { kind: 'endsDot' };
  for (const ch of name) {
    if (FORBIDDEN.has(ch) || ch.charCodeAt(0) < 32) return { kind: 'forbidden', char: ch };
  }
  const stem = name.split('.')[0];
  if (RESERVED.test(stem)) return { kind: 'reserved', stem };
  return null;
}

export function folderNameMessage(issue: FolderNameIssue): string {
  return t(`folderName.errors.${issue.kind}`, issue);
}
