// Folders on disk: whether a path exists, and creating a folder inside one that does.
import { queryOptions } from '@tanstack/react-query';
import { invokeCommand, type Invoke } from '../lib/commands';

export const pathExists = (path: string, send: Invoke = invokeCommand) => send<boolean>('path_exists', { path });

// `rel` may hold several levels ("a/b"); the application refuses one that leaves `root`.
export const createDirectory = (root: string, rel: string, send: Invoke = invokeCommand) => send<null>('create_directory', { root, rel });

export const pathKeys = {
  exists: (path: string) => ['path-exists', path] as const,
};

// Asked again whenever it is shown: the folder may appear or go at any time.
export const pathExistsQuery = (path: string) =>
  queryOptions({ queryKey: pathKeys.exists(path), queryFn: () => pathExists(path), staleTime: 0, gcTime: 30_000 });
