import { afterEach, describe, expect, it, vi } from 'vitest';
import { appWindow, invoke, isInAppWindow, listen, NOT_IN_APP_WINDOW, type KorvaneBridge } from './bridge';

afterEach(() => {
  delete window.__KORVANE__;
});

describe('host bridge', () => {
  it('rejects commands and ignores listeners outside the application window', async () => {
    expect(isInAppWindow()).toBe(false);
    await expect(invoke('get_workspace')).rejects.toBe(NOT_IN_APP_WINDOW);
    const unlisten = await listen('task-update', () => {});
    expect(() => unlisten()).not.toThrow();
    expect(() => appWindow.close()).toThrow();
  });

  it('passes commands, answers and rejections through unchanged', async () => {
    const invokeFn = vi.fn((cmd: string) =>
      cmd === 'bad' ? Promise.reject({ code: 'io', context: 'x' }) : Promise.resolve({ ok: cmd }),
    );
    const close = vi.fn(() => Promise.resolve());
    window.__KORVANE__ = {
      core: { invoke: invokeFn },
      window: { getCurrentWindow: () => ({ close }) },
    } as unknown as KorvaneBridge;
    expect(isInAppWindow()).toBe(true);
    await expect(invoke('get_workspace', { a: 1 })).resolves.toEqual({ ok: 'get_workspace' });
    expect(invokeFn).toHaveBeenCalledWith('get_workspace', { a: 1 });
    await expect(invoke('bad')).rejects.toEqual({ code: 'io', context: 'x' });
    await appWindow.close();
    expect(close).toHaveBeenCalledOnce();
  });
});
