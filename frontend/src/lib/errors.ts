import { t, hasText } from './i18n';
import { ERROR_CODES } from './i18n/errors.es';
import { createStore } from './store';

export interface ErrorValue {
  code: string;
  [field: string]: unknown;
}

export interface PresentedError {
  message: string;
  technicalDetail?: string;
  code?: string;
}

export function isErrorValue(v: unknown): v is ErrorValue {
  return typeof v === 'object' && v !== null && typeof (v as { code?: unknown }).code === 'string';
}

function cut(text: string, max: number): string {
  return text.length > max ? text.slice(0, max - 3) + '...' : text;
}

const NOISE = [
  'some local refs could not be updated',
  'failed to push some refs',
  'the remote end hung up unexpectedly',
  'early eof',
];

// The one line of a git error output a person should read first.
export function gitStderrSummary(stderr: string): string {
  const lines = stderr
    .split(/\r\n|\r|\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '' && !l.toLowerCase().startsWith('hint:'));
  if (lines.length === 0) return t('errors.noDetail');
  const isNoise = (l: string) => NOISE.some((n) => l.toLowerCase().includes(n));
  const primary = lines.find((l) => /^(error|fatal):/i.test(l) && !isNoise(l));
  const lastNoise = [...lines].reverse().find(isNoise);
  return cut(primary ?? lastNoise ?? lines[lines.length - 1], 200);
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : v == null ? '' : String(v);
}

function list(v: unknown): string[] {
  return Array.isArray(v) ? v.map(text) : [];
}

function extraFields(e: ErrorValue): Record<string, unknown> {
  switch (e.code) {
    case 'git_failed':
      return { command: cut(text(e.command), 80), summary: gitStderrSummary(text(e.stderr)) };
    case 'credentials_file_invalid': {
      const reasonKey =
        e.reason === 'duplicate_key' && e.key == null
          ? 'credentials_reason_duplicate_key_unnamed'
          : `credentials_reason_${text(e.reason)}`;
      const position = e.line != null ? t('errors.credentials_position', { line: e.line, column: e.column }) : '';
      return { position, reason_text: t(`errors.${reasonKey}`, { ...e, position }) };
    }
    case 'credentials_incomplete': {
      const subject = e.path
        ? t('errors.credentials_incomplete_file', { path: e.path })
        : t('errors.credentials_incomplete_no_file');
      const keys = list(e.missing_keys);
      const files = list(e.missing_files);
      const missing = [
        keys.length ? t('errors.credentials_missing_keys', { items: keys.join(', ') }) : '',
        files.length ? t('errors.credentials_missing_files', { items: files.join(', ') }) : '',
      ]
        .filter((s) => s !== '')
        .join(' ');
      return { subject, missing };
    }
    default:
      return {};
  }
}

function asJson(v: unknown): string {
  if (typeof v === 'string') return v;
  try {
    return JSON.stringify(v) ?? String(v);
  } catch {
    return String(v);
  }
}

// The host answers a command whose body is not built yet with this cause. Such an answer is shown
// as a missing feature, not as a bug, and goes away by itself once the command lands.
export function isNotBuilt(error: unknown): boolean {
  return isErrorValue(error) && error.code === 'internal' && error.cause === 'not implemented';
}

export function presentError(error: unknown): PresentedError {
  if (error == null) return { message: '' };
  if (isErrorValue(error)) {
    const { code } = error;
    if (isNotBuilt(error)) return { message: t('app.notBuilt'), technicalDetail: asJson(error), code };
    if (!ERROR_CODES.has(code)) {
      const message = hasText('errors.unknown') ? t('errors.unknown', { code }) : `Error (${code})`;
      return { message, technicalDetail: asJson(error), code };
    }
    const fields: Record<string, unknown> = { ...error, ...extraFields(error), code };
    const message = t(`errors.${code}`, fields);
    const detailKey = `errors.${code}_detail`;
    let technicalDetail: string | undefined;
    if (hasText(detailKey)) {
      const d = t(detailKey, fields).trim();
      if (d !== '' && d !== text(fields.summary).trim()) technicalDetail = t(detailKey, fields);
    }
    return technicalDetail === undefined ? { message, code } : { message, technicalDetail, code };
  }
  if (error instanceof Error) return { message: t('errors.unexpected'), technicalDetail: error.message };
  return { message: t('errors.unexpected'), technicalDetail: asJson(error) };
}

// One line for banners, inline messages, task rows and hand-built toasts.
export function errorText(error: unknown): string {
  if (isErrorValue(error) && error.code === 'git_failed') {
    return t('errors.git_failed', { ...error, command: cut(text(error.command), 80), summary: text(error.stderr) });
  }
  const { message, technicalDetail } = presentError(error);
  if (isNotBuilt(error)) return message;
  if (message && technicalDetail) return `${message}: ${technicalDetail}`;
  if (!message && technicalDetail) return technicalDetail;
  return message;
}

export interface ErrorDetail {
  message: string;
  text: string;
}

export const errorDetailStore = createStore<ErrorDetail | null>(null);

export function openErrorDetail(message: string, text: string): void {
  errorDetailStore.set({ message, text });
}

export function closeErrorDetail(): void {
  errorDetailStore.set(null);
}

export interface ErrorToastOptions {
  kind: 'error' | 'info';
  message: string;
  action?: { label: string; onClick: () => void };
  duration?: number;
}

const identity = (m: string) => m;

// A command that is not built yet gives a notice in the texts of an unbuilt screen instead of the
// caller's failure text; the host's answer stays behind the detail action.
export function errorToastOptions(error: unknown, wrap: (message: string) => string = identity): ErrorToastOptions {
  const presented = presentError(error);
  const notBuilt = isNotBuilt(error);
  const kind = notBuilt ? 'info' : 'error';
  const message = notBuilt ? presented.message : wrap(presented.message);
  const detail = presented.technicalDetail;
  if (detail === undefined) return { kind, message };
  return {
    kind,
    message,
    action: { label: t('errorBanner.showDetail'), onClick: () => openErrorDetail(message, detail) },
    duration: 10_000,
  };
}
