import { normalizePathKey } from './paths';

// Limits concurrent status reads (each a git status run in the application) to four, worktree and
// workflow repository reads together, and shares a queued or running read between identical keys.
export const STATUS_CONCURRENCY = 4;
export const STATUS_CANCELLED = 'Status dispatch cancelled';

interface Pending {
  key: string;
  run: () => Promise<unknown>;
  signal?: AbortSignal;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

export function createStatusScheduler(limit = STATUS_CONCURRENCY) {
  const byKey = new Map<string, Promise<unknown>>();
  const queue: Pending[] = [];
  let running = 0;

  function drain() {
    while (running < limit && queue.length > 0) {
      const next = queue.shift()!;
      if (next.signal?.aborted) {
        byKey.delete(next.key);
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
        byKey.delete(next.key);
        drain();
      });
    }
  }

  return {
    schedule<T>(key: string, run: () => Promise<T>, signal?: AbortSignal): Promise<T> {
      const existing = byKey.get(key);
      if (existing) return existing as Promise<T>;
      const promise = new Promise<unknown>((resolve, reject) => {
        queue.push({ key, run, signal, resolve, reject });
      });
      byKey.set(key, promise);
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
