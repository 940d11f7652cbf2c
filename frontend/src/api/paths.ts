// Folders on disk: whether a path exists, and creating a folder inside one that does.
import { invokeCommand, type Invoke } from '../lib/commands';

export const pathExists = (path: string, send: Invoke = invokeCommand) => send<boolean>('path_exists', { path });

// `rel` may hold several levels ("a/b"); the application refuses one that leaves `root`.
export const createDirectory = (root: string, rel: string, send: Invoke = invokeCommand) => send<null>('create_directory', { root, rel });
