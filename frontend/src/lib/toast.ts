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

export const toast = {
  success: (message: ReactNode, o?: ToastOptions) => sonner.success(message, opts(o)),
  error: (message: ReactNode, o?: ToastOptions) => sonner.error(message, opts(o)),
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
