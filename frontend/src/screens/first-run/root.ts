// The work root of step 1: it has to be a full path to a folder that exists, or that the user asked
// to create, before the wizard goes on.
import { createDirectory, pathExists } from '../../api/paths';
import type { Invoke } from '../../lib/commands';
import { parentFolder } from '../../lib/paths';

export type RootCheck = 'exists' | 'missing' | 'relative';

// A full path on this system starts at "/"; a drive or share form (C:\Dev, \\srv) is a relative name here.
export const isFullPath = (path: string): boolean => path.startsWith('/');

export async function checkRoot(root: string, invoke?: Invoke): Promise<RootCheck> {
  if (!isFullPath(root)) return 'relative';
  return (await pathExists(root, invoke)) ? 'exists' : 'missing';
}

// Creates the root below its nearest existing ancestor, every missing level at once.
export async function createRoot(root: string, invoke?: Invoke): Promise<void> {
  const missing: string[] = [];
  let folder = root.replace(/[\\/]+$/, '');
  for (;;) {
    const parent = parentFolder(folder);
    if (parent === folder) throw new Error(`no existing folder above ${root}`);
    missing.unshift(folder.slice(parent.replace(/[\\/]+$/, '').length).replace(/^[\\/]+/, ''));
    folder = parent;
    if (await pathExists(folder, invoke)) break;
  }
  await createDirectory(folder, missing.join('/'), invoke);
}
