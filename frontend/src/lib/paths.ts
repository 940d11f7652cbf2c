// Path helpers shared by every screen. Stored paths may carry Windows forms; keys compare them.

function stripLongPrefix(path: string): string {
  if (path.startsWith('\\\\?\\UNC\\')) return '\\\\' + path.slice(8);
  if (path.startsWith('\\\\?\\')) return path.slice(4);
  return path;
}

// Native paths compare exactly here: two folders may differ only in letter case, so case is kept.
export function normalizePathKey(path: string): string {
  return stripLongPrefix(path).replace(/\\/g, '/').replace(/\/+$/, '');
}

// The form a person sees and the opener takes: a POSIX path stays as it is; a Windows one (drive or
// share) gets backslashes and loses its long-path prefix.
export function toNativePath(path: string): string {
  if (path.startsWith('/')) return path;
  return stripLongPrefix(path).replace(/\//g, '\\');
}

// A folder as a person sees it: its native form without a trailing separator (the main worktree's
// path arrives with one); a root keeps its own.
export function shownFolder(path: string): string {
  const native = toNativePath(path);
  const trimmed = native.replace(/[\\/]+$/, '');
  return trimmed === '' || /^[A-Za-z]:$/.test(trimmed) ? native : trimmed;
}

export function parentFolder(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  if (cut < 0) return path;
  const parent = trimmed.slice(0, cut);
  if (/^[A-Za-z]:$/.test(parent)) return parent + trimmed[cut];
  return parent === '' ? trimmed[cut] : parent;
}

export function joinPath(folder: string, name: string): string {
  const sep = folder.includes('/') && !folder.includes('\\') ? '/' : '\\';
  return folder.endsWith('/') || folder.endsWith('\\') ? folder + name : folder + sep + name;
}

// The last `keep` folder names of a path behind an ellipsis: enough to tell apart two folders
// of one name (a main clone and a workflow's worktree), short enough for a row.
export function shortPath(path: string, keep = 2): string {
  const native = toNativePath(path).replace(/[\\/]+$/, '');
  const sep = native.startsWith('/') ? '/' : '\\';
  const parts = native.split(sep).filter(Boolean);
  if (parts.length <= keep) return native || path;
  return `…${sep}${parts.slice(-keep).join(sep)}`;
}
