// What the guided and triage dialogs show once the session console is open: its folder.
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/AppDialog';
import { presentError } from '../../lib/errors';
import { toNativePath } from '../../lib/paths';
import { toast } from '../../lib/toast';
import { opener } from '../../platform/bridge';

export function LaunchedView({ sessionDir }: { sessionDir: string }) {
  const { t } = useTranslation();
  const shown = toNativePath(sessionDir);
  const open = () => {
    Promise.resolve()
      .then(() => opener.openPath(shown))
      .catch((e) => toast.error(t('configurators.guided.openFolderError', { message: presentError(e).message || String(e) })));
  };
  return (
    <div className="flex flex-col gap-3" data-testid="guided-launched">
      <p className="m-0 font-semibold text-success">{t('configurators.guided.launchedTitle')}</p>
      <p className="m-0 text-muted-foreground">{t('configurators.guided.launchedBody')}</p>
      <div className="flex flex-col gap-1">
        <span className="text-[12px] text-muted-foreground">{t('configurators.guided.sessionFolder')}</span>
        <div className="flex items-center gap-2">
          <code className="min-w-0 flex-1 break-all rounded bg-background px-2 py-1 font-mono text-[12px]" data-testid="guided-session-dir">
            {shown}
          </code>
          <Button onClick={open} data-testid="guided-open-folder">
            {t('configurators.guided.openFolder')}
          </Button>
        </div>
      </div>
    </div>
  );
}
