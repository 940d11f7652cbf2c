// The TortoiseGit settings service: status, preview, apply and export of the preferences.
import { queryOptions } from '@tanstack/react-query';
import { invokeCommand } from '../lib/commands';
import type { ApplyAnswer, PreviewSource, SettingsPreview, TortoiseGitStatus } from '../models/tortoisegit';

export const tortoisegitKeys = {
  status: () => ['tortoisegit-settings'] as const,
};

export const tortoisegitStatusQuery = () =>
  queryOptions({
    queryKey: tortoisegitKeys.status(),
    queryFn: () => invokeCommand<TortoiseGitStatus>('get_tortoisegit_settings_status', {}),
    staleTime: 0,
    refetchOnWindowFocus: true,
    retry: false,
  });

export const previewTortoiseGitSettings = (source: PreviewSource) => invokeCommand<SettingsPreview>('preview_tortoisegit_settings', { source });
export const applyTortoiseGitSettings = (token: string) => invokeCommand<ApplyAnswer>('apply_tortoisegit_settings', { token });
export const exportTortoiseGitSettings = (path: string) => invokeCommand<unknown>('export_tortoisegit_settings', { path });
