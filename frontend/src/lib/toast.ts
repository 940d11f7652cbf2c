import { createElement, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { toast as sonner, type ExternalToast } from 'sonner';
import { errorToastOptions } from './errors';

export interface ToastOptions {
  id?: string;
  description?: string;
  action?: { label: string; onClick: () => void };
  duration?: number;
}

function opts(o?: ToastOptions): ExternalToast {
  if (!o) return {};
  const out: ExternalToast = {};
  if (o.id !== undefined) out.id = o.id;
  if (o.description !== undefined) out.description = o.description;
  if (o.duration !== undefined) out.duration = o.duration;
  if (o.action) out.action = { label: o.action.label, onClick: o.action.onClick };
  return out;
}

function CatalogText({ k, values }: { k: string; values?: Record<string, unknown> }) {
  const { t } = useTranslation();
  return String(t(k, values as never));
}

// A catalog text that follows a language switch, for a toast that may stay up for long.
export function liveText(key: string, values?: Record<string, unknown>): ReactNode {
  return createElement(CatalogText, { k: key, values });
}

// The longest a toast stays by itself; the default one is read in time only up to about a dozen
// words, so a longer error stays this long (its close button ends it sooner).
export const LONG_TOAST_MS = 10_000;
const READ_IN_DEFAULT_WORDS = 12;

export function errorDuration(message: ReactNode, asked?: number): number | undefined {
  if (asked !== undefined || typeof message !== 'string') return asked;
  return message.split(/\s+/).filter(Boolean).length > READ_IN_DEFAULT_WORDS ? LONG_TOAST_MS : undefined;
}

export const toast = {
  success: (message: ReactNode, o?: ToastOptions) => sonner.success(message, opts(o)),
  error: (message: ReactNode, o?: ToastOptions) => sonner.error(message, opts({ ...o, duration: errorDuration(message, o?.duration) })),
  warning: (message: ReactNode, o?: ToastOptions) => sonner.warning(message, opts(o)),
  info: (message: ReactNode, o?: ToastOptions) => sonner.info(message, opts(o)),
  plain: (message: ReactNode, o?: ToastOptions) => sonner(message, opts(o)),
  loading: (message: ReactNode, o?: ToastOptions) => sonner.loading(message, opts(o)),
  dismiss: (id?: string) => sonner.dismiss(id),
};

export function errorToast(error: unknown, wrap?: (message: string) => string, options?: ToastOptions) {
  const built = errorToastOptions(error, wrap);
  return toast[built.kind](built.message, { action: built.action, duration: built.duration, ...options });
}
