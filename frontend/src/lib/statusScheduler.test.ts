import { describe, expect, it } from 'vitest';
import { createStatusScheduler, STATUS_CANCELLED, worktreeStatusKey } from './statusScheduler';

function deferred() {
  let resolve!: (v: string) => void;
  const promise = new Promise<string>((r) => (resolve = r));
  return { promise, resolve };
}

describe('status scheduler', () => {
  it('runs at most four at once, shares identical keys and cancels aborted waiters', async () => {
    const s = createStatusScheduler();
    const started: string[] = [];
    const gates = new Map<string, ReturnType<typeof deferred>>();
    const run = (k: string) => () => {
      started.push(k);
      const d = deferred();
      gates.set(k, d);
      return d.promise;
    };
    const ps = ['a', 'b', 'c', 'd', 'e'].map((k) => s.schedule(k, run(k)));
    expect(started).toEqual(['a', 'b', 'c', 'd']);
    expect(s.schedule('e', run('e2'))).toBe(ps[4]);
    const abort = new AbortController();
    const f = s.schedule('f', run('f'), abort.signal);
    abort.abort();
    gates.get('a')!.resolve('A');
    await expect(ps[0]).resolves.toBe('A');
    await Promise.resolve();
    expect(started).toEqual(['a', 'b', 'c', 'd', 'e']);
    gates.get('b')!.resolve('B');
    await expect(f).rejects.toThrow(STATUS_CANCELLED);
    expect(started).not.toContain('f');
  });

  it('gives a caller after a cancelled running read a read of its own, still four at once', async () => {
    const s = createStatusScheduler();
    const runs: ReturnType<typeof deferred>[] = [];
    const run = () => {
      const d = deferred();
      runs.push(d);
      return d.promise;
    };
    const first = new AbortController();
    const stale = s.schedule('k', run, first.signal);
    const joined = s.schedule('k', run);
    for (const k of ['x', 'y', 'z']) void s.schedule(k, run);
    // the refetch after a change cancels the read running since before it, then asks again
    first.abort();
    const fresh = s.schedule('k', run);
    expect(fresh).not.toBe(stale);
    expect(runs).toHaveLength(4);
    runs[0].resolve('before');
    await expect(joined).resolves.toBe('before');
    await Promise.resolve();
    expect(runs).toHaveLength(5);
    // the stale read's end left the fresh one shared
    expect(s.schedule('k', run)).toBe(fresh);
    runs[4].resolve('after');
    await expect(fresh).resolves.toBe('after');
  });

  it('keys worktree reads by repository and normalised path', () => {
    expect(worktreeStatusKey('r', 'C:\\Work\\Repo\\')).toBe('r\u0000C:/Work/Repo');
  });
});
