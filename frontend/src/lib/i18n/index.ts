import i18next from 'i18next';
import { useSyncExternalStore } from 'react';
import { initReactI18next } from 'react-i18next';
import { es } from './es';

export type Language = 'es' | 'en';
export const LANGUAGES: readonly Language[] = ['es', 'en'];

export const i18n = i18next.createInstance();
void i18n.use(initReactI18next).init({
  // English loads when it is first chosen.
  resources: { es: { translation: es } },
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

let chosen: Language = 'es';

export async function changeLanguage(code: Language): Promise<unknown> {
  chosen = code;
  if (code === 'en' && !i18n.hasResourceBundle('en', 'translation')) {
    const { en } = await import('./en');
    i18n.addResourceBundle('en', 'translation', en);
    // a later choice wins over this one
    if (chosen !== code) return;
  }
  document.documentElement.lang = code;
  return i18n.changeLanguage(code);
}

export type Texts = (key: string, values?: Record<string, string | number>) => string;

// One translator per language that resolves each text (with its values) once: cards and buttons
// by the hundred ask for the same few texts on every render.
const translators = new Map<string, Texts>();
i18n.store.on('added', () => translators.clear());

export function textsFor(language: string): Texts {
  let texts = translators.get(language);
  if (!texts) {
    const resolved = new Map<string, string>();
    texts = (key, values) => {
      const id = values ? `${key}\u0000${JSON.stringify(values)}` : key;
      let text = resolved.get(id);
      if (text === undefined) {
        text = String(i18n.t(key, { ...values, lng: language } as never));
        resolved.set(id, text);
      }
      return text;
    };
    translators.set(language, texts);
  }
  return texts;
}

const onLanguage = (changed: () => void) => {
  i18n.on('languageChanged', changed);
  return () => i18n.off('languageChanged', changed);
};
const languageNow = () => i18n.language;

// The texts of the current language; the component renders again when the language changes.
export function useTexts(): Texts {
  return textsFor(useSyncExternalStore(onLanguage, languageNow));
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
