import { QueryClient } from '@tanstack/react-query';
import type { PersistedClient, Persister, PersistQueryClientOptions } from '@tanstack/react-query-persist-client';

const DAY_MS = 24 * 60 * 60 * 1000;

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { gcTime: DAY_MS, retry: 1, retryDelay: 1000 },
      mutations: { networkMode: 'always', retry: false },
    },
  });
}

export const queryClient = createQueryClient();

// Only these families are kept across reloads; writes and everything else never are, and no key
// carries a credential.
export const PERSISTED_PREFIXES: ReadonlySet<string> = new Set(['worktrees', 'branches', 'workflow', 'workflow-repo-status']);
export const PERSIST_KEY = 'korvane-rq-cache';
export const PERSIST_BUSTER = 'korvane-rq-v1';

// The persisted copy lives in the web view's local storage; a copy that cannot be read is dropped.
// Writes go out at most once per `throttleMs` (the first at once, the latest one always last): the
// cache changes with every answer, and writing the whole copy each time stalls the page.
export const PERSIST_THROTTLE_MS = 1000;

export function storagePersister(storage: Storage, throttleMs = PERSIST_THROTTLE_MS): Persister {
  let lastWrite = -Infinity;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pending: PersistedClient | undefined;
  const write = (client: PersistedClient) => {
    lastWrite = Date.now();
    try {
      storage.setItem(PERSIST_KEY, JSON.stringify(client));
    } catch {
      // a full or refused storage only loses the head start at the next load
    }
  };
  return {
    persistClient(client: PersistedClient) {
      const wait = lastWrite + throttleMs - Date.now();
      if (wait <= 0 && timer === undefined) return write(client);
      pending = client;
      timer ??= setTimeout(() => {
        timer = undefined;
        const latest = pending;
        pending = undefined;
        if (latest) write(latest);
      }, Math.max(wait, 0));
    },
    restoreClient() {
      try {
        const raw = storage.getItem(PERSIST_KEY);
        return raw ? (JSON.parse(raw) as PersistedClient) : undefined;
      } catch {
        return undefined;
      }
    },
    removeClient() {
      clearTimeout(timer);
      timer = undefined;
      pending = undefined;
      storage.removeItem(PERSIST_KEY);
    },
  };
}

export function persistOptions(storage: Storage = window.localStorage): Omit<PersistQueryClientOptions, 'queryClient'> {
  return {
    persister: storagePersister(storage),
    maxAge: DAY_MS,
    buster: PERSIST_BUSTER,
    dehydrateOptions: {
      shouldDehydrateQuery: (q) => q.state.status === 'success' && PERSISTED_PREFIXES.has(String(q.queryKey[0])),
      shouldDehydrateMutation: () => false,
    },
  };
}
