import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { bootstrapReposQuery } from '../../api/repos';
import { Button } from '../../components/AppDialog';
import { ErrorBanner } from '../../components/ErrorBanner';
import { CheckIcon, CircleIcon, FolderIcon, SkipIcon, Spinner, WarningIcon } from '../../components/Icons';
import { RepoGlyph } from '../../components/RepoGlyph';
import { SegmentedControl } from '../../components/SegmentedControl';
import { errorText } from '../../lib/errors';
import { changeLanguage, currentLanguage, type Language } from '../../lib/i18n';
import { joinPath } from '../../lib/paths';
import { saveAppState } from '../../api/settings';
import { createStore, useStore } from '../../lib/store';
import { taskStore, useTaskState, type TaskState } from '../../lib/tasks/store';
import { dialogs } from '../../platform/bridge';
import { inputClass, Toggle } from '../settings/controls';
import { createCloneController, type CloneController } from './clones';
import { finishWizard, RegistrationMissing } from './finish';
import type { BootstrapRepo } from '../../models/repo';
import { canRetry, isDestinationConflict, isSelected, reposFolder, rowStatus, stepNumber, stuckOnFailures, validFolderName, type Mode, type RepoRow, type RowStatus, type Step } from './model';
import { checkRoot, createRoot } from './root';

const NO_REPOS: BootstrapRepo[] = [];
const EMPTY_ROWS = createStore<RepoRow[]>([]);
const taskOf = (tasks: TaskState['tasks'], row: RepoRow) => (row.taskId === null ? undefined : tasks.get(row.taskId)?.snapshot.status);

function LanguageSwitch({ label }: { label: string }) {
  const { i18n } = useTranslation();
  const lang = (i18n.language === 'en' ? 'en' : 'es') as Language;
  return (
    <SegmentedControl
      label={label}
      value={lang}
      onChange={(v) => void changeLanguage(v)}
      options={[
        { value: 'es', label: 'Español' },
        { value: 'en', label: 'English' },
      ]}
    />
  );
}

function StatusIcon({ status }: { status: RowStatus }) {
  switch (status) {
    case 'cloning':
      return <Spinner size={14} />;
    case 'registered':
      return <CheckIcon size={14} className="text-success" />;
    case 'error':
      return <WarningIcon size={14} className="text-destructive" />;
    case 'skipped':
      return <SkipIcon size={14} className="text-faint" />;
    default:
      return <CircleIcon size={14} className="text-faint" />;
  }
}

function RepoRowView({ c, i, repo, parentDir }: { c: CloneController; i: number; repo: BootstrapRepo; parentDir: string }) {
  const { t } = useTranslation();
  const row = useStore(c.rows, (rows) => rows[i]);
  const task = useTaskState((s) => (row.taskId === null ? undefined : s.tasks.get(row.taskId)?.snapshot));
  const status = rowStatus(repo, row, task?.status);
  const error = row.startError ?? (task?.status === 'failed' ? task.error : null);
  const message = status === 'error' && error != null ? errorText(error) : '';
  const conflict = status === 'error' && isDestinationConflict(error);
  const retryable = status === 'error' && canRetry(row, task?.status);
  const retry = () => c.retry(i);
  return (
    <li className="flex flex-col gap-1.5 rounded-md border border-border-soft bg-background px-3 py-2" data-testid="bootstrap-row" data-repo={repo.name} data-status={status}>
      <div className="flex items-center gap-3">
        <RepoGlyph name={repo.name} />
        <div className="min-w-0 flex-1">
          <div className="text-[12.5px] font-medium">{repo.name}</div>
          <div className="truncate font-mono text-[11px] text-muted-foreground" title={repo.url}>
            {repo.url}
          </div>
          <div className="truncate font-mono text-[11px] text-faint" data-testid="bootstrap-dest">
            {joinPath(parentDir, row.dest)}
          </div>
        </div>
        {repo.optional && (
          <div className="flex items-center gap-2 text-[11.5px] text-muted-foreground">
            <span>{t('bootstrap.step2.optionalHint')}</span>
            <Toggle checked={row.included} onChange={(on) => c.setIncluded(i, on)} label="" actionLabel={t('bootstrap.step2.include', { name: repo.name })} />
          </div>
        )}
        <div className="flex w-28 shrink-0 items-center justify-end gap-1.5 text-[11.5px]" data-testid="bootstrap-status">
          <StatusIcon status={status} />
          <span>{t(`bootstrap.step2.repoStatus.${status}`)}</span>
        </div>
      </div>
      {message && (
        <p className="m-0 truncate text-[11.5px] text-[#fca5a5]" title={message} data-testid="bootstrap-row-error">
          {message}
        </p>
      )}
      {status === 'error' && (
        <div className="flex flex-wrap items-center gap-2">
          {conflict && row.draft === null && (
            <Button variant="ghost" onClick={() => c.chooseFolder(i)}>
              {t('cloneRepo.chooseFolder')}
            </Button>
          )}
          {row.draft !== null && (
            <input
              className={`${inputClass} w-56 font-mono`}
              aria-label={t('bootstrap.step2.folderName')}
              aria-invalid={!validFolderName(row.draft)}
              value={row.draft}
              disabled={status !== 'error'}
              onChange={(e) => c.setDraft(i, e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && retryable) retry();
              }}
            />
          )}
          <Button disabled={!retryable} onClick={retry}>
            {t('bootstrap.step2.repoRetry')}
          </Button>
        </div>
      )}
    </li>
  );
}

function TeamRepos({ c, repos, parentDir, onNext, onBack }: { c: CloneController | null; repos: BootstrapRepo[]; parentDir: string; onNext: () => void; onBack: () => void }) {
  const { t } = useTranslation();
  const rows = useStore(c?.rows ?? EMPTY_ROWS, (r) => r);
  const tasks = useTaskState((s) => s.tasks);
  const statuses = rows.map((r, i) => rowStatus(repos[i], r, taskOf(tasks, r)));
  useEffect(() => {
    c?.activate(parentDir);
  }, [c, parentDir]);
  if (!c || repos.length === 0) {
    return (
      <div className="flex items-center justify-center gap-2 py-10 text-muted-foreground" role="status">
        <Spinner size={16} /> {t('bootstrap.step2.loading')}
      </div>
    );
  }
  const selected = repos.filter((r, i) => isSelected(r, rows[i])).length;
  const done = statuses.filter((s) => s === 'registered').length;
  const ready = selected > 0 && done === selected;
  const stuck = stuckOnFailures(statuses);
  return (
    <>
      <ul className="m-0 flex max-h-[55vh] list-none flex-col gap-2 overflow-y-auto p-0">
        {repos.map((repo, i) => (
          <RepoRowView key={`${repo.name}-${i}`} c={c} i={i} repo={repo} parentDir={parentDir} />
        ))}
      </ul>
      <footer className="flex items-center gap-3 pt-2">
        <span className="text-[12px] text-muted-foreground" data-testid="bootstrap-progress">
          {t('bootstrap.step2.progress', { done, total: selected })}
        </span>
        {!ready && <span className="text-[11.5px] text-faint">{t('bootstrap.step2.blockedUntilAll')}</span>}
        <span className="flex-1" />
        {stuck && (
          <>
            <Button variant="ghost" onClick={onBack}>
              {t('bootstrap.back')}
            </Button>
            <Button
              onClick={() => {
                c.leaveOutFailed();
                onNext();
              }}
            >
              {t('bootstrap.step2.continueWithoutFailed')}
            </Button>
          </>
        )}
        <Button variant="primary" disabled={!ready} onClick={onNext}>
          {t('bootstrap.step2.next')}
        </Button>
      </footer>
    </>
  );
}

function ChoiceCard({ title, body, onClick, testId }: { title: string; body: string; onClick: () => void; testId: string }) {
  return (
    <button
      type="button"
      onClick={onClick}
      data-testid={testId}
      className="flex flex-1 flex-col gap-2 rounded-[var(--radius)] border border-border bg-background p-5 text-left text-foreground transition-colors duration-[120ms] hover:border-primary hover:bg-hover"
    >
      <span className="text-[14px] font-semibold">{title}</span>
      <span className="text-[12.5px] text-muted-foreground">{body}</span>
    </button>
  );
}

// The first-run view: choose, root, team repositories, preferences; it ends only by finishing.
export function FirstRunWizard({ onComplete }: { onComplete: () => void }) {
  const { t } = useTranslation();
  const [step, setStep] = useState<Step>('choose');
  const [mode, setMode] = useState<Mode>('full');
  const [root, setRoot] = useState('');
  const rootField = useRef<HTMLInputElement>(null);
  // the root step's check: running, a root that is not a full path or not there yet, or a failure
  const [rootCheck, setRootCheck] = useState<{ kind: 'checking' | 'relative' | 'missing' | 'creating' } | { kind: 'failed'; error: unknown } | null>(null);
  const [reveal, setReveal] = useState(false);
  const [finishing, setFinishing] = useState(false);
  const [failure, setFailure] = useState<{ error: unknown; text: string } | null>(null);
  const list = useQuery({ ...bootstrapReposQuery(), enabled: mode === 'full' });
  const repos = Array.isArray(list.data) ? (list.data as BootstrapRepo[]) : NO_REPOS;
  const [controller, setController] = useState<CloneController | null>(null);
  useEffect(() => {
    if (repos.length === 0) return;
    const c = createCloneController(repos, taskStore);
    setController(c);
    return () => c.dispose();
  }, [repos]);
  // Re-rendered on every row and task change; the controller tells whether a clone still runs.
  useStore(controller?.rows ?? EMPTY_ROWS, (r) => r);
  useTaskState((s) => s.tasks);
  const busy = controller?.busy() ?? false;
  const parentDir = reposFolder(root);
  const checkingRoot = rootCheck?.kind === 'checking' || rootCheck?.kind === 'creating';
  const number = stepNumber(step, mode);

  const browse = async () => {
    try {
      const picked = await dialogs.open({ directory: true, multiple: false, defaultPath: root.trim() || undefined });
      if (typeof picked === 'string' && picked) setRoot(picked);
    } catch {
      // a picker that cannot open leaves the text as it is
    }
  };

  const afterRoot = () => {
    setRootCheck(null);
    setStep(mode === 'full' ? 'step2' : 'step3');
  };
  // The root saved is the text the field shows at this moment, and it has to exist to go on.
  const leaveRoot = async () => {
    const shown = rootField.current?.value ?? root;
    setRoot(shown);
    if (shown.trim() === '') return;
    setRootCheck({ kind: 'checking' });
    try {
      const found = await checkRoot(shown.trim());
      if (found === 'exists') afterRoot();
      else setRootCheck({ kind: found });
    } catch (error) {
      setRootCheck({ kind: 'failed', error });
    }
  };
  const makeRoot = async () => {
    setRootCheck({ kind: 'creating' });
    try {
      await createRoot(root.trim());
      afterRoot();
    } catch (error) {
      setRootCheck({ kind: 'failed', error });
    }
  };

  const finish = async () => {
    if (finishing || busy) return;
    setFinishing(true);
    setFailure(null);
    try {
      await finishWizard(
        { mode, repos, rows: controller?.rows.get() ?? [], root, reveal, locale: currentLanguage() },
        { tasks: taskStore, save: (s) => saveAppState(s) },
      );
      controller?.release();
      onComplete();
    } catch (error) {
      const text = error instanceof RegistrationMissing ? t('bootstrap.registrationMissing', { name: error.repoName }) : errorText(error);
      setFailure({ error: error instanceof RegistrationMissing ? null : error, text });
      setFinishing(false);
    }
  };

  let title = t('bootstrap.choose.title');
  let content: React.ReactNode;
  if (step === 'choose') {
    content = (
      <div className="flex gap-4">
        <ChoiceCard
          testId="bootstrap-full"
          title={t('bootstrap.choose.full.title')}
          body={t('bootstrap.choose.full.body')}
          onClick={() => {
            setMode('full');
            setStep('step1');
          }}
        />
        <ChoiceCard
          testId="bootstrap-blank"
          title={t('bootstrap.choose.blank.title')}
          body={t('bootstrap.choose.blank.body')}
          onClick={() => {
            setMode('blank');
            setStep('step1');
          }}
        />
      </div>
    );
  } else if (step === 'step1') {
    title = t('bootstrap.step1.title');
    content = (
      <>
        <div className="flex gap-2">
          <input
            className={`${inputClass} flex-1 font-mono`}
            aria-label={t('bootstrap.step1.label')}
            placeholder={t('bootstrap.step1.placeholder')}
            ref={rootField}
            value={root}
            onChange={(e) => {
              setRoot(e.target.value);
              setRootCheck(null);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !checkingRoot) void leaveRoot();
            }}
            autoFocus
          />
          <Button
            onClick={() => {
              setRootCheck(null);
              void browse();
            }}
          >
            <FolderIcon size={14} /> {t('bootstrap.step1.browse')}
          </Button>
        </div>
        {rootCheck?.kind === 'relative' && (
          <p className="m-0 text-[12px] text-destructive" role="alert" data-testid="bootstrap-root-issue">
            {t('bootstrap.step1.fullPathRequired')}
          </p>
        )}
        {(rootCheck?.kind === 'missing' || rootCheck?.kind === 'creating') && (
          <div className="flex flex-wrap items-center gap-3 rounded-md border border-warning/40 bg-warning/10 px-3 py-2 text-[12px] text-warning" role="alert" data-testid="bootstrap-root-issue">
            <span className="min-w-0 flex-1 break-all">{t('bootstrap.step1.missing', { path: root.trim() })}</span>
            <Button disabled={rootCheck.kind === 'creating'} onClick={() => void makeRoot()}>
              {rootCheck.kind === 'creating' && <Spinner size={14} />} {t('bootstrap.step1.create')}
            </Button>
          </div>
        )}
        {rootCheck?.kind === 'failed' && <ErrorBanner size="callout" error={rootCheck.error} message={errorText(rootCheck.error)} />}
        <footer className="flex justify-between pt-2">
          <Button variant="ghost" onClick={() => setStep('choose')}>
            {t('bootstrap.back')}
          </Button>
          <Button variant="primary" disabled={root.trim() === '' || checkingRoot} onClick={() => void leaveRoot()}>
            {t('bootstrap.step1.next')}
          </Button>
        </footer>
      </>
    );
  } else if (step === 'step2') {
    title = t('bootstrap.step2.title');
    content = (
      <TeamRepos
        c={controller}
        repos={repos}
        parentDir={parentDir}
        onNext={() => setStep('step3')}
        onBack={() => {
          controller?.deactivate();
          setStep('step1');
        }}
      />
    );
  } else {
    title = t('bootstrap.step3.title');
    content = (
      <>
        <div className="flex flex-col gap-4">
          <div className="flex flex-col items-start gap-1.5">
            <span className="text-[12px] text-muted-foreground">{t('bootstrap.step3.locale.label')}</span>
            <LanguageSwitch label={t('bootstrap.step3.locale.label')} />
          </div>
          <div className="flex flex-col items-start gap-1.5">
            <span className="text-[12px] text-muted-foreground">{t('bootstrap.step3.revealInExplorer.label')}</span>
            <SegmentedControl
              label={t('bootstrap.step3.revealInExplorer.label')}
              value={reveal ? 'reveal' : 'open'}
              onChange={(v) => setReveal(v === 'reveal')}
              options={[
                { value: 'reveal', label: t('bootstrap.step3.revealInExplorer.reveal') },
                { value: 'open', label: t('bootstrap.step3.revealInExplorer.open') },
              ]}
            />
          </div>
        </div>
        {failure && <ErrorBanner size="callout" error={failure.error} message={failure.text} />}
        <footer className="flex justify-end pt-2">
          <Button variant="primary" disabled={finishing || busy} onClick={() => void finish()} data-testid="bootstrap-finish">
            {(finishing || busy) && <Spinner size={14} />} {t('bootstrap.step3.finish')}
          </Button>
        </footer>
      </>
    );
  }

  return (
    <div
      className="flex min-h-0 flex-1 items-start justify-center overflow-y-auto bg-background p-8"
      data-app-dialog="fullscreen"
      data-testid="first-run"
      role="dialog"
      aria-modal="true"
      aria-labelledby="first-run-title"
      tabIndex={-1}
    >
      <div className="flex w-full max-w-3xl flex-col gap-5">
        <header className="flex items-start gap-4">
          <div className="flex-1">
            <h1 id="first-run-title" className="m-0 text-lg font-semibold">
              {t('bootstrap.header.title')}
            </h1>
            <p className="m-0 text-[13px] text-muted-foreground">{t('bootstrap.header.subtitle')}</p>
          </div>
          <LanguageSwitch label={t('bootstrap.languageLabel')} />
        </header>
        <section className="flex flex-col gap-3 rounded-[var(--radius)] border border-border bg-card p-5" data-testid="bootstrap-step" data-step={step}>
          {number && (
            <span className="text-[11px] uppercase tracking-wider text-faint" data-testid="bootstrap-phase">
              {t('bootstrap.phaseIndicator', number)}
            </span>
          )}
          <h2 className="m-0 text-[15px] font-semibold">{title}</h2>
          {content}
        </section>
      </div>
    </div>
  );
}
