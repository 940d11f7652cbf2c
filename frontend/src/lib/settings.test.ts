import { QueryClient } from '@tanstack/react-query';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { KorvaneBridge } from '../platform/bridge';
import type { AppState } from '../models/settings';
import { appStateQuery } from '../api/settings';
import { updateSettingsState } from './settings';

vi.mock('./toast', () => ({ errorToast: vi.fn(), toast: {} }));
import { errorToast } from './toast';

function bridgeWith(handler: (cmd: string, args: Record<string, unknown>) => Promise<unknown>) {
  const invoke = vi.fn(handler);
  window.__KORVANE__ = { core: { invoke } } as unknown as KorvaneBridge;
  return invoke;
}

afterEach(() => {
  delete window.__KORVANE__;
  vi.mocked(errorToast).mockClear();
});

const base: AppState = { revision: 4, locale: 'es', tour_seen: false };
const setTour = (s: AppState) => (s.tour_seen ? s : { ...s, tour_seen: true });

describe('updateSettingsState', () => {
  it('does nothing without a cached state or when the edit changes nothing', async () => {
    const invoke = bridgeWith(() => Promise.resolve(5));
    const client = new QueryClient();
    await updateSettingsState(setTour, client);
    client.setQueryData(['app-state'], { ...base, tour_seen: true });
    await updateSettingsState(setTour, client);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('writes the cache at once and saves the edited state', async () => {
    const client = new QueryClient();
    client.setQueryData(['app-state'], base);
    const invoke = bridgeWith(() => {
      expect(client.getQueryData<AppState>(['app-state'])).toMatchObject({ revision: 5, tour_seen: true });
      return Promise.resolve(5);
    });
    await updateSettingsState(setTour, client);
    expect(invoke).toHaveBeenCalledWith('save_app_state', { newState: { ...base, tour_seen: true } });
  });

  it('retries once on a conflict, re-applying the edit to the fresh state', async () => {
    const client = new QueryClient();
    client.setQueryData(['app-state'], base);
    const fresh = { ...base, revision: 9, locale: 'en' };
    const invoke = bridgeWith((cmd, args) => {
      if (cmd === 'get_app_state') return Promise.resolve(fresh);
      if ((args.newState as AppState).revision === 4) return Promise.reject({ code: 'state_conflict' });
      return Promise.resolve(10);
    });
    await updateSettingsState(setTour, client);
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['save_app_state', 'get_app_state', 'save_app_state']);
    expect(client.getQueryData(['app-state'])).toEqual({ ...fresh, tour_seen: true, revision: 10 });
  });

  it('stops without a second save when the fresh state already holds the edit', async () => {
    const client = new QueryClient();
    client.setQueryData(['app-state'], base);
    const fresh = { ...base, revision: 9, tour_seen: true };
    const invoke = bridgeWith((cmd) => (cmd === 'get_app_state' ? Promise.resolve(fresh) : Promise.reject({ code: 'state_conflict' })));
    await updateSettingsState(setTour, client);
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(client.getQueryData(['app-state'])).toEqual(fresh);
    expect(errorToast).not.toHaveBeenCalled();
  });

  it('shows the save error and re-reads on any other failure', async () => {
    const client = new QueryClient();
    client.setQueryData(['app-state'], base);
    const invalidate = vi.spyOn(client, 'invalidateQueries');
    bridgeWith(() => Promise.reject({ code: 'internal', context: 'save_app_state', cause: 'not implemented' }));
    await updateSettingsState(setTour, client);
    expect(errorToast).toHaveBeenCalledOnce();
    const wrap = vi.mocked(errorToast).mock.calls[0][1]!;
    expect(wrap('m')).toBe('No se pudo guardar: m');
    expect(invalidate).toHaveBeenCalledWith({ queryKey: ['app-state'] });
  });

  it('keeps the edit when a read started before it answers afterwards', async () => {
    const client = new QueryClient();
    client.setQueryData(['app-state'], base);
    let answerRead: (s: AppState) => void = () => {};
    let reads = 0;
    bridgeWith((cmd) => {
      if (cmd === 'get_app_state') return ++reads === 1 ? new Promise((resolve) => (answerRead = resolve)) : new Promise(() => {});
      return Promise.resolve(5);
    });
    void client.fetchQuery({ ...appStateQuery(), staleTime: 0 }).catch(() => {});
    await Promise.resolve();
    const saved = updateSettingsState(setTour, client);
    // the read reaches the disk before the save and answers after the edit
    answerRead(base);
    await saved;
    expect(client.getQueryData(['app-state'])).toMatchObject({ revision: 5, tour_seen: true });
  });

  it('keeps the edit when a read made while the save is on its way answers first', async () => {
    const client = new QueryClient();
    client.setQueryData(['app-state'], base);
    let answerWrite: (n: number) => void = () => {};
    let reads = 0;
    bridgeWith((cmd) => {
      if (cmd === 'get_app_state') return ++reads === 1 ? Promise.resolve(base) : new Promise(() => {});
      return new Promise((resolve) => (answerWrite = resolve));
    });
    const saved = updateSettingsState(setTour, client);
    await vi.waitFor(() => expect(client.getQueryData(['app-state'])).toMatchObject({ tour_seen: true }));
    await client.fetchQuery({ ...appStateQuery(), staleTime: 0 });
    answerWrite(5);
    await saved;
    expect(client.getQueryData(['app-state'])).toMatchObject({ revision: 5, tour_seen: true });
  });

  it('leaves the first read of the state alone', async () => {
    const client = new QueryClient();
    let answerRead: (s: AppState) => void = () => {};
    bridgeWith((cmd) => (cmd === 'get_app_state' ? new Promise((resolve) => (answerRead = resolve)) : Promise.resolve(5)));
    const read = client.fetchQuery({ ...appStateQuery(), staleTime: 0 });
    await Promise.resolve();
    await updateSettingsState(setTour, client);
    answerRead(base);
    await expect(read).resolves.toEqual(base);
  });
});
