import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { KorvaneBridge } from '../../platform/bridge';
import type { PackPreview } from '../../models/configPacks';
import type { SettingsPreview } from '../../models/tortoisegit';
import { renderInApp } from '../../testing/render';
import { DeletePackDialog, PackPreviewDialog } from './packs/PacksSection';
import { TortoiseGitPreviewDialog } from './tortoisegit/PreviewDialog';

afterEach(() => {
  cleanup();
  delete window.__KORVANE__;
});

const pack: PackPreview = { id: 'team', name: 'Team', version: 3, replaces_version: 2, warnings: [], repos: [] };
const tgPreview: SettingsPreview = {
  token: '1',
  source: { kind: 'recommended' },
  preference_count: 2,
  changes: [{ id: 'tortoisegit.DarkTheme', label: 'DarkTheme', group: 'tortoisegit', mode: null, channel: null, color: false, current: null, incoming: { type: 'dword', value: 1 } }],
  samples: [],
};

const pressEscape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
const closeButton = () => screen.queryByRole('button', { name: 'Cerrar' });

describe('dialogs with a pending write', () => {
  it('the pack preview stays while importing and closes otherwise', () => {
    const onCancel = vi.fn();
    const view = renderInApp(<PackPreviewDialog preview={pack} importing onImport={() => {}} onCancel={onCancel} onClone={() => {}} />);
    expect(screen.getByText('Team v3 · reemplaza v2')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Importando...' })).toHaveProperty('disabled', true);
    expect(closeButton()).toBeNull();
    pressEscape();
    expect(onCancel).not.toHaveBeenCalled();
    view.rerender(<PackPreviewDialog preview={pack} importing={false} onImport={() => {}} onCancel={onCancel} onClone={() => {}} />);
    pressEscape();
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it('the delete confirmation stays while deleting', () => {
    const onCancel = vi.fn();
    renderInApp(<DeletePackDialog pack={{ id: 'team', name: 'Team', version: 1, repos: [] }} running onConfirm={() => {}} onCancel={onCancel} />);
    expect(screen.getByText('Eliminar "Team"?')).toBeTruthy();
    expect(closeButton()).toBeNull();
    expect(screen.getByRole('button', { name: 'Cancelar' })).toHaveProperty('disabled', true);
    pressEscape();
    expect(onCancel).not.toHaveBeenCalled();
  });

  it('the TortoiseGit preview stays while an apply or a refresh runs', async () => {
    const pending: Record<string, (v: unknown) => void> = {};
    const invoke = (cmd: string) =>
      cmd === 'apply_tortoisegit_settings' && !pending.failed
        ? ((pending.failed = () => {}), Promise.reject({ code: 'tortoise_git_settings_preview_expired' }))
        : new Promise((resolve) => (pending[cmd] = resolve));
    window.__KORVANE__ = { core: { invoke } } as unknown as KorvaneBridge;
    const onClose = vi.fn();
    renderInApp(<TortoiseGitPreviewDialog preview={tgPreview} blockReason={null} onClose={onClose} onApplied={() => {}} />);
    // the first apply fails, which offers the refresh
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Aplicar cambios' })));
    const refresh = await screen.findByRole('button', { name: 'Actualizar comparación' });
    await act(async () => fireEvent.click(refresh));
    expect(pending.preview_tortoisegit_settings).toBeTypeOf('function');
    expect(closeButton()).toBeNull();
    pressEscape();
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => pending.preview_tortoisegit_settings({ ...tgPreview, token: '2' }));
    expect(await screen.findByText(/La comparación se actualizó/)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Aplicar cambios' })));
    expect(pending.apply_tortoisegit_settings).toBeTypeOf('function');
    expect(closeButton()).toBeNull();
    pressEscape();
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => pending.apply_tortoisegit_settings({ status: 'refreshed', preview: { ...tgPreview, token: '3' } }));
    expect(closeButton()).not.toBeNull();
    pressEscape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
