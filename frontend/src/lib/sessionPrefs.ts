// The chosen agent of every session view and the sessions screen's filter, kept in the web view's
// storage. Storage that cannot be read or written leaves the defaults in force.
import type { SessionTool } from '../models/session';
import { createStore, useStore } from './store';

export const TOOL_KEY = 'korvane.sessions.tool';
export const FILTER_KEY = 'korvane.sessions.filter';

export type SessionFilter = 'all' | 'unmanaged' | 'managed';

export function readStoredTool(raw: string | null): SessionTool {
  if (raw === null) return 'claude';
  try {
    const v = JSON.parse(raw) as { state?: { tool?: unknown } } | null;
    return v?.state?.tool === 'codex' ? 'codex' : 'claude';
  } catch {
    return 'claude';
  }
}

export const storedToolText = (tool: SessionTool): string => JSON.stringify({ state: { tool }, version: 0 });

export function readStoredFilter(raw: string | null): SessionFilter {
  return raw === 'unmanaged' || raw === 'managed' ? raw : 'all';
}

function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // a refused storage keeps the choice for this run only
  }
}

export const sessionToolStore = createStore<SessionTool>(readStoredTool(read(TOOL_KEY)));
export const sessionFilterStore = createStore<SessionFilter>(readStoredFilter(read(FILTER_KEY)));

export function setSessionTool(tool: SessionTool): void {
  sessionToolStore.set(tool);
  write(TOOL_KEY, storedToolText(tool));
}

export function setSessionFilter(filter: SessionFilter): void {
  sessionFilterStore.set(filter);
  write(FILTER_KEY, filter);
}

export const useSessionTool = (): SessionTool => useStore(sessionToolStore, (t) => t);
export const useSessionFilter = (): SessionFilter => useStore(sessionFilterStore, (f) => f);
