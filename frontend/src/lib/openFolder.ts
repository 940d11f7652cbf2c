import { presentError } from './errors';
import { toNativePath } from './paths';
import type { AppState } from '../models/settings';
import { toast } from './toast';
import { opener } from '../platform/bridge';

// Reveals the folder in the file manager, or opens it, as the settings ask.
export function openFolder(path: string, state: AppState | undefined, wrap: (message: string) => string = (m) => m): void {
  const target = toNativePath(path);
  const reveal = state?.reveal_worktree_in_explorer ?? true;
  let done: Promise<void>;
  try {
    done = reveal ? opener.revealItemInDir(target) : opener.openPath(target);
  } catch (e) {
    done = Promise.reject(e);
  }
  done.catch((e) => toast.error(wrap(presentError(e).message || String(e))));
}
