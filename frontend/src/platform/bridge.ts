// The one door to the host: the application window's global script interface, typed. Outside the window (a
// plain browser) commands reject and events never arrive.

export interface BridgeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

export interface BridgeWindow {
  label: string;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
  onResized(handler: (e: BridgeEvent<{ width: number; height: number }>) => void): Promise<UnlistenFn>;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface Update {
  currentVersion: string;
  version: string;
  date: string | null;
  body: string;
  rawJson: unknown;
  download(onEvent?: (e: DownloadEvent) => void): Promise<void>;
  install(): Promise<void>;
  downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void>;
}

export interface KorvaneBridge {
  core: { invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> };
  event: { listen<T>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<UnlistenFn> };
  window: { getCurrentWindow(): BridgeWindow };
  app: { getVersion(): Promise<string> };
  opener: {
    openPath(path: string): Promise<void>;
    openUrl(url: string): Promise<void>;
    revealItemInDir(path: string): Promise<void>;
  };
  dialog: {
    open(options?: OpenDialogOptions): Promise<string | string[] | null>;
    save(options?: SaveDialogOptions): Promise<string | null>;
    message(message: string, options?: MessageDialogOptions | string): Promise<string>;
  };
  process: { exit(code?: number): Promise<void>; relaunch(): Promise<void> };
  updater: { check(): Promise<Update | null> };
}

declare global {
  interface Window {
    __KORVANE__?: KorvaneBridge;
  }
}

export const NOT_IN_APP_WINDOW = 'not running inside the application window';

export function bridge(): KorvaneBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__KORVANE__;
}

export function isInAppWindow(): boolean {
  return Boolean(bridge()?.window);
}

function required(): KorvaneBridge {
  const s = bridge();
  if (!s) throw NOT_IN_APP_WINDOW;
  return s;
}

export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const s = bridge();
  if (!s) return Promise.reject(NOT_IN_APP_WINDOW);
  return s.core.invoke<T>(cmd, args);
}

export function listen<T>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  const s = bridge();
  if (!s) return Promise.resolve(() => {});
  return s.event.listen<T>(event, handler);
}

export const appWindow = {
  minimize: () => required().window.getCurrentWindow().minimize(),
  toggleMaximize: () => required().window.getCurrentWindow().toggleMaximize(),
  isMaximized: () => required().window.getCurrentWindow().isMaximized(),
  close: () => required().window.getCurrentWindow().close(),
};

export const opener = {
  openPath: (path: string) => required().opener.openPath(path),
  openUrl: (url: string) => required().opener.openUrl(url),
  revealItemInDir: (path: string) => required().opener.revealItemInDir(path),
};

export const dialogs = {
  open: (options?: OpenDialogOptions) => required().dialog.open(options),
  save: (options?: SaveDialogOptions) => required().dialog.save(options),
  message: (message: string, options?: MessageDialogOptions) => required().dialog.message(message, options),
};

export const app = {
  version: () => required().app.getVersion(),
  exit: (code = 0) => required().process.exit(code),
  relaunch: () => required().process.relaunch(),
  checkForUpdate: () => required().updater.check(),
};
