// Configuration packs: the preview of a pack file, its import and the deletion of an installed pack.
import type { QueryClient } from '@tanstack/react-query';
import { invokeCommand } from '../lib/commands';
import type { PackPreview } from '../models/configPacks';
import { repoKeys } from './repos';

export const previewConfigPack = (path: string) => invokeCommand<PackPreview>('preview_config_pack', { path });
export const importConfigPack = (path: string) => invokeCommand<string>('import_config_pack', { path });
export const deleteConfigPack = (packId: string) => invokeCommand<null>('delete_config_pack', { packId });

// What an installed pack feeds: the list itself and the built-in commands, favourites and excludes.
export function invalidatePackReads(client: QueryClient): void {
  for (const queryKey of [repoKeys.configPacks(), repoKeys.builtinCommands(), repoKeys.builtinFavorites(), repoKeys.builtinExcludes()]) {
    void client.invalidateQueries({ queryKey });
  }
}
