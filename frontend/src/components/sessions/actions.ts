// What the session rows and viewers do outside the cache: resume, copy paths, reveal and open.
import { continueSession } from '../../api/sessions';
import { presentError } from '../../lib/errors';
import { t } from '../../lib/i18n';
import { toNativePath } from '../../lib/paths';
import { toast } from '../../lib/toast';
import type { SessionSummary } from '../../models/session';
import { opener } from '../../platform/bridge';
import { copyText } from '../worktrees/CopyControl';
import { pathLines } from './model';

const message = (e: unknown) => presentError(e).message || String(e);

function viaOpener(run: () => Promise<void>, failedKey: string) {
  let done: Promise<void>;
  try {
    done = run();
  } catch (e) {
    done = Promise.reject(e);
  }
  done.catch((e) => toast.error(t(failedKey, { message: message(e) })));
}

export function resumeSession(s: SessionSummary): void {
  const id = `session-continue-${s.path}`;
  toast.loading(t('sessions.resume.opening', { title: s.title }), { id });
  continueSession(s.tool, s.id, s.cwd).then(
    () => toast.success(t('sessions.resume.done', { title: s.title }), { id }),
    (e) => toast.error(t('sessions.resume.failed', { message: message(e) }), { id }),
  );
}

export const copySessionPath = (s: SessionSummary) =>
  copyText(toNativePath(s.path), t('sessions.copy.pathCopied'), (m) => t('sessions.copy.failed', { message: m }));

export const copySessionPaths = (list: readonly SessionSummary[]) =>
  copyText(pathLines(list, toNativePath), t('sessions.copy.pathsCopied', { n: list.length }), (m) => t('sessions.copy.failed', { message: m }));

// The log file, shown selected in its folder.
export const revealSessionLog = (s: SessionSummary) => viaOpener(() => opener.revealItemInDir(toNativePath(s.path)), 'sessions.openFolderFailed');

// The working folder, only while it exists.
export function revealWorkingFolder(s: SessionSummary): void {
  if (s.cwdExists === false) return;
  viaOpener(() => opener.revealItemInDir(toNativePath(s.cwd)), 'sessions.openFolderFailed');
}

// The log opens with the viewer its type has; it is never run.
export const openSessionLog = (s: SessionSummary) => viaOpener(() => opener.openPath(toNativePath(s.path)), 'sessions.codex.openJsonlFailed');
