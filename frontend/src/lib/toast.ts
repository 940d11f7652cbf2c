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

export const toast = {
  success: (message: string, o?: ToastOptions) => sonner.success(message, opts(o)),
  error: (message: string, o?: ToastOptions) => sonner.error(message, opts(o)),
  warning: (message: string, o?: ToastOptions) => sonner.warning(message, opts(o)),
  info: (message: string, o?: ToastOptions) => sonner.info(message, opts(o)),
  plain: (message: string, o?: ToastOptions) => sonner(message, opts(o)),
  loading: (message: string, o?: ToastOptions) => sonner.loading(message, opts(o)),
  dismiss: (id?: string) => sonner.dismiss(id),
};

export function errorToast(error: unknown, wrap?: (message: string) => string, options?: ToastOptions) {
  const built = errorToastOptions(error, wrap);
  return toast.error(built.message, { action: built.action, duration: built.duration, ...options });
}
