import { beforeEach, describe, expect, it, vi } from 'vitest';

const toasts: [string, string][] = [];
vi.mock('./toast', () => ({
  toast: {
    loading: (m: string) => toasts.push(['loading', m]),
    success: (m: string) => toasts.push(['success', m]),
    error: (m: string) => toasts.push(['error', m]),
    dismiss: () => {},
  },
  errorToast: (_e: unknown, wrap: (m: string) => string) => toasts.push(['error', wrap('boom')]),
}));

const { defaultIde, openInIde } = await import('./launch');
type Steps = Parameters<typeof openInIde>[0];

const sol = (name: string, preloaded = false) => ({ abs_path: `/w/${name}.sln`, rel_path: `${name}.sln`, name, preloaded });

function steps(lists: ReturnType<typeof sol>[][], openFails: (path: string) => boolean, choose: Steps['choose'] = async (l) => l[0]) {
  const scans: boolean[] = [];
  const opened: string[] = [];
  let folder = 0;
  const s: Steps = {
    ide: 'code',
    toastId: 'x',
    choose,
    scan: async (force) => {
      scans.push(force);
      return lists[Math.min(scans.length - 1, lists.length - 1)];
    },
    openFile: async (p) => {
      opened.push(p);
      if (openFails(p)) throw { code: 'io', context: 'open', cause: 'missing' };
    },
    openFolder: async () => void (folder += 1),
  };
  return { s, scans, opened, folders: () => folder };
}

beforeEach(() => void toasts.splice(0));

describe('open in IDE', () => {
  it('takes the default IDE from the settings, trimmed, or code', () => {
    expect(defaultIde({ revision: 1, default_ide: '  ' })).toBe('code');
    expect(defaultIde({ revision: 1 })).toBe('code');
    expect(defaultIde({ revision: 1, default_ide: ' cursor ' })).toBe('cursor');
  });

  it('opens the folder when no solution is found', async () => {
    const r = steps([[]], () => false);
    await openInIde(r.s);
    expect([r.scans, r.folders()]).toEqual([[false], 1]);
    expect(toasts.at(-1)).toEqual(['success', 'No se encontro solucion - abriendo la carpeta en tu IDE']);
  });

  it('rescans once after a preloaded entry fails, and never twice', async () => {
    const r = steps([[sol('a', true)], [sol('a', true)]], () => true);
    await openInIde(r.s);
    expect(r.scans).toEqual([false, true]);
    expect(r.opened).toEqual(['/w/a.sln', '/w/a.sln']);
    expect(toasts.at(-1)?.[0]).toBe('error');
    expect(toasts.at(-1)?.[1]).toMatch(/^No se pudo abrir la solucion: /);
  });

  it('does not rescan for a scanned entry and asks which one when there are several', async () => {
    const one = steps([[sol('a')]], () => true);
    await openInIde(one.s);
    expect(one.scans).toEqual([false]);
    const chosen: string[][] = [];
    const many = steps([[sol('a'), sol('b', true)], [sol('b')]], (p) => p.endsWith('b.sln') && chosen.length === 1, async (l) => {
      chosen.push(l.map((x) => x.name));
      return l[l.length - 1];
    });
    await openInIde(many.s);
    expect(chosen).toEqual([['a', 'b']]);
    expect(many.scans).toEqual([false, true]);
    expect(many.opened).toEqual(['/w/b.sln', '/w/b.sln']);
    const dropped = steps([[sol('a'), sol('b')]], () => false, async () => null);
    await openInIde(dropped.s);
    expect(dropped.opened).toEqual([]);
  });
});
