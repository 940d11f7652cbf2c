// The logs section and the agent-policy status shown under its switch.
import { queryOptions, useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { diagnosticsKeys, logDirQuery, readPolicyStatuses, tailLogQuery } from '../../api/diagnostics';
import { Button } from '../../components/AppDialog';
import { ErrorBanner } from '../../components/ErrorBanner';
import { errorText } from '../../lib/errors';
import { toNativePath } from '../../lib/paths';
import { listen, opener } from '../../platform/bridge';
import type { PolicyStatuses } from '../../models/diagnostics';
import { logRows, mergePolicyStatus, type LogRow } from './diagnostics';

const TAIL_LINES = 50;

const LEVEL_CLASS: Record<string, string> = { ERROR: 'text-[#fca5a5]', WARN: 'text-warning', INFO: 'text-info-foreground' };

function Row({ row }: { row: LogRow }) {
  if (row.kind === 'raw') return <div className="whitespace-pre-wrap break-all">{row.text}</div>;
  return (
    <div className="flex flex-wrap gap-x-2" data-testid="log-row">
      <span className="text-faint">{row.time}</span>
      <span className={LEVEL_CLASS[row.level] ?? 'text-faint'}>{row.level}</span>
      <span className="text-faint">{row.target}</span>
      <span>{row.message}</span>
      {row.extra && <span className="text-faint">{row.extra}</span>}
    </div>
  );
}

export function LogsSection() {
  const { t } = useTranslation();
  const dir = useQuery(logDirQuery());
  const [shown, setShown] = useState(false);
  const [opening, setOpening] = useState(false);
  const [openError, setOpenError] = useState<unknown>(null);
  const exists = dir.data?.file_exists === true;
  const tail = useQuery({ ...tailLogQuery(TAIL_LINES), enabled: shown && exists });
  if (dir.isPending) return <p className="m-0 text-[12.5px] text-muted-foreground">{t('settings.logs.loading')}</p>;
  if (dir.isError) return <ErrorBanner error={dir.error} />;
  const { path, file } = dir.data;
  if (!path) return <p className="m-0 text-[12.5px] text-warning" role="status">{t('settings.logs.noLocalAppData')}</p>;
  const open = async () => {
    setOpening(true);
    setOpenError(null);
    try {
      await opener.openPath(toNativePath(path));
    } catch (e) {
      setOpenError(e);
    } finally {
      setOpening(false);
    }
  };
  const rows = typeof tail.data === 'string' ? logRows(tail.data) : [];
  return (
    <>
      <dl className="m-0 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-[12.5px]">
        <dt className="text-muted-foreground">{t('settings.logs.folderLabel')}</dt>
        <dd className="m-0 break-all font-mono">{toNativePath(path)}</dd>
        <dt className="text-muted-foreground">{t('settings.logs.fileLabel')}</dt>
        <dd className="m-0 break-all font-mono">
          {toNativePath(file)} <span className="font-sans text-faint">{exists ? t('settings.logs.fileExists') : t('settings.logs.fileMissing')}</span>
        </dd>
      </dl>
      {openError != null && <ErrorBanner error={openError} message={t('settings.logs.openError', { message: errorText(openError) })} />}
      <div className="flex gap-2">
        <Button disabled={opening} onClick={() => void open()}>
          {opening ? t('settings.logs.opening') : t('settings.logs.openFolder')}
        </Button>
        <Button disabled={!exists} onClick={() => setShown((v) => !v)}>
          {shown ? t('settings.logs.hideTail') : t('settings.logs.showTail')}
        </Button>
        {shown && (
          <Button disabled={tail.isFetching} onClick={() => void tail.refetch()}>
            {t('settings.logs.refresh')}
          </Button>
        )}
      </div>
      {shown && (
        <div className="max-h-[18rem] overflow-auto rounded-md border border-border bg-input p-2 font-mono text-[11.5px]" data-testid="log-tail">
          {tail.isFetching && tail.data === undefined ? (
            <p className="m-0 text-muted-foreground">{t('settings.logs.tailReading')}</p>
          ) : tail.isError ? (
            <ErrorBanner error={tail.error} message={t('settings.logs.tailError', { message: errorText(tail.error) })} />
          ) : rows.length === 0 ? (
            <p className="m-0 text-muted-foreground">{t('settings.logs.tailEmpty')}</p>
          ) : (
            rows.map((row, i) => <Row key={i} row={row} />)
          )}
        </div>
      )}
    </>
  );
}

function policyRead(client: QueryClient) {
  return queryOptions({
    queryKey: diagnosticsKeys.policy(),
    queryFn: async () => mergePolicyStatus(client.getQueryData<PolicyStatuses>(diagnosticsKeys.policy()), await readPolicyStatuses()),
    staleTime: 0,
    refetchOnWindowFocus: false,
    retry: false,
  });
}

// Follows the status event while shown; every payload and read is merged by version.
export function usePolicySubscription(): void {
  const client = useQueryClient();
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    const reread = () => void client.refetchQueries({ queryKey: diagnosticsKeys.policy() });
    listen<PolicyStatuses>('policy-overrides-status', (e) => {
      client.setQueryData<PolicyStatuses>(diagnosticsKeys.policy(), (old) => mergePolicyStatus(old, e.payload));
    }).then(
      (unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
        reread();
      },
      reread,
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [client]);
}

export function PolicyStatus() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const status = useQuery(policyRead(client));
  const data = status.data;
  const readError = status.isError ? status.error : null;
  const line = (text: string) => <p className="m-0 text-[11.5px] text-muted-foreground" data-testid="policy-status">{text}</p>;
  if (readError) return line(errorText(readError));
  if (data?.error) return line(errorText(data.error));
  if (!data || (data.checking && data.repos.length === 0)) return line(t('settings.general.policyChecking'));
  if (data.repos.length === 0) return line(t('settings.general.policyNoRepos'));
  return (
    <div data-testid="policy-status">
      {data.checking && line(t('settings.general.policyChecking'))}
      <ul className="m-0 flex flex-col gap-1 pl-4 text-[11.5px]">
        {data.repos.map((r) => {
          const path = toNativePath(r.repo_path);
          return (
            <li key={r.repo_path}>
              {r.repo_name ? t('settings.general.policyRepo', { name: r.repo_name, path }) : t('settings.general.policyPath', { path })}{' '}
              {r.error != null ? (
                errorText(r.error)
              ) : r.status ? (
                <>
                  {t(`settings.general.policyState.${r.status.state}`)}
                  {r.status.reason ? ` ${t(`settings.general.policyReason.${r.status.reason}`)}` : ''}
                  {(r.status.paths?.length ?? 0) > 0 && (
                    <ul className="m-0 pl-4">
                      {r.status.paths!.map((p) => (
                        <li key={p} className="font-mono">
                          {toNativePath(p)}
                        </li>
                      ))}
                    </ul>
                  )}
                </>
              ) : null}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
