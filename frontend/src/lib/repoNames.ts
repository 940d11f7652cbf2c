// Clone addresses, the folder name they give, and the checks of a repository folder name.
import { folderNameIssue, folderNameMessage, t } from './i18n';

// The checkout of this program: its glyph can change, it is neither renamed nor removed.
export const SELF_HOST = 'korvane-manager';

const SCHEME = /^(https?|ssh|git):\/\/./i;
const SCP_FORM = /^[^@\s]+@[^:\s]+:./;

// A text that begins with "-" would reach git as an option and is never an address here.
export function isCloneUrl(text: string): boolean {
  if (text.startsWith('-')) return false;
  return SCHEME.test(text) || SCP_FORM.test(text);
}

export function cloneUrlIssue(url: string): string | null {
  const trimmed = url.trim();
  if (trimmed === '') return t('cloneRepo.urlRequired');
  return isCloneUrl(trimmed) ? null : t('cloneRepo.urlInvalid');
}

// The last segment after "/", ":" or "\" (trailing slashes ignored), without a final ".git".
export function folderNameFromUrl(url: string): string {
  const trimmed = url.trim().replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf(':'), trimmed.lastIndexOf('\\'));
  const last = trimmed.slice(cut + 1);
  return last.replace(/\.git$/i, '').trim();
}

export function cloneFolderIssue(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === '') return t('cloneRepo.folderRequired');
  return folderNameIssue(trimmed) ? t('cloneRepo.folderInvalid') : null;
}

// The first failing check of a repository's new folder name, or null.
export function repoNameIssue(name: string, current: string, registered: readonly string[]): string | null {
  const trimmed = name.trim();
  if (trimmed === '') return t('repoView.edit.nameRequired');
  const issue = folderNameIssue(trimmed);
  if (issue) return folderNameMessage(issue);
  const lower = trimmed.toLowerCase();
  if (registered.some((r) => r !== current && r.toLowerCase() === lower)) return t('repoView.edit.nameTaken');
  return null;
}
