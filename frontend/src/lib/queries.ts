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

// Hands the queries' notifications to the views once per frame, so that the answers of one frame
// make one render; a window that draws no frames (hidden) still gets them after `fallbackMs`.
export function createFrameScheduler(fallbackMs = 100): (cb: () => void) => void {
  let queue: (() => void)[] = [];
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const flush = () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    const run = queue;
    queue = [];
    for (const cb of run) cb();
  };
  return (cb) => {
    queue.push(cb);
    if (queue.length > 1) return;
    frame = requestAnimationFrame(flush);
    timer = setTimeout(flush, fallbackMs);
  };
}

// Only these families are kept across reloads; writes and everything else never are, and no key
// carries a credential.
export const PERSISTED_PREFIXES: ReadonlySet<string> = new Set(['worktrees', 'branches', 'workflow', 'workflow-repo-status']);
export const PERSIST_KEY = 'korvane-rq-cache';
export const PERSIST_BUSTER = 'korvane-rq-v1';

// The persisted copy lives in the web view's local storage; a copy that cannot be read is dropped.
// Writes go out at most once per `throttleMs` (the first at once, the latest one always last): the
// cache changes with every answer, and writing the whole copy each time stalls the page.
export const PERSIST_THROTTLE_MS = 1000;

export function storagePersister(storage: Storage, throttleMs = PERSIST_THROTTLE_MS): Persister & { flush(): void } {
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
    // writes the held copy now: a page that goes away keeps the latest counts for its next start
    flush() {
      if (timer === undefined) return;
      clearTimeout(timer);
      timer = undefined;
      const latest = pending;
      pending = undefined;
      if (latest) write(latest);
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
  const persister = storagePersister(storage);
  window.addEventListener('pagehide', () => persister.flush());
  return {
    persister,
    maxAge: DAY_MS,
    buster: PERSIST_BUSTER,
    dehydrateOptions: {
      shouldDehydrateQuery: (q) => q.state.status === 'success' && PERSISTED_PREFIXES.has(String(q.queryKey[0])),
      shouldDehydrateMutation: () => false,
    },
  };
}
