import { normalizePathKey } from './paths';

// Limits concurrent status reads (each a git status run in the application) to four, worktree and
// workflow repository reads together, and shares a queued or running read between identical keys.
// A read its first caller gave up on (a refetch after a change cancels the read before it) is shared
// no more: a later caller may have asked after the change, and gets a read of its own.
export const STATUS_CONCURRENCY = 4;
export const STATUS_CANCELLED = 'Status dispatch cancelled';

interface Pending {
  key: string;
  promise: Promise<unknown>;
  run: () => Promise<unknown>;
  signal?: AbortSignal;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

export function createStatusScheduler(limit = STATUS_CONCURRENCY) {
  const byKey = new Map<string, Promise<unknown>>();
  const queue: Pending[] = [];
  let running = 0;

  const forget = (p: Pending) => {
    if (byKey.get(p.key) === p.promise) byKey.delete(p.key);
  };

  function drain() {
    while (running < limit && queue.length > 0) {
      const next = queue.shift()!;
      if (next.signal?.aborted) {
        forget(next);
        next.reject(new DOMException(STATUS_CANCELLED, 'AbortError'));
        continue;
      }
      running += 1;
      let started: Promise<unknown>;
      try {
        started = Promise.resolve(next.run());
      } catch (e) {
        started = Promise.reject(e);
      }
      started.then(next.resolve, next.reject).finally(() => {
        running -= 1;
        forget(next);
        drain();
      });
    }
  }

  return {
    schedule<T>(key: string, run: () => Promise<T>, signal?: AbortSignal): Promise<T> {
      const existing = byKey.get(key);
      if (existing) return existing as Promise<T>;
      let settle!: Pick<Pending, 'resolve' | 'reject'>;
      const promise = new Promise<unknown>((resolve, reject) => (settle = { resolve, reject }));
      const pending: Pending = { key, promise, run, signal, ...settle };
      queue.push(pending);
      byKey.set(key, promise);
      signal?.addEventListener('abort', () => forget(pending), { once: true });
      drain();
      return promise as Promise<T>;
    },
    get running() {
      return running;
    },
  };
}

export const statusScheduler = createStatusScheduler();

export function worktreeStatusKey(repo: string, worktreePath: string): string {
  return `${repo}\u0000${normalizePathKey(worktreePath)}`;
}

export function workflowRepoStatusKey(slug: string, dir: string): string {
  return `workflow\u0000${slug}\u0000${dir}`;
}
