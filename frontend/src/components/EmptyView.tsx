import { useTranslation } from 'react-i18next';

// What a screen that this version does not have yet shows: plainly that, nothing pretended.
export function EmptyView({ screen }: { screen: string }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-2 p-8 text-center" data-testid="empty-view">
      <h2 className="m-0 text-base font-semibold">{t('app.emptyView.title', { screen })}</h2>
      <p className="m-0 max-w-md text-[13px] text-muted-foreground">{t('app.emptyView.body')}</p>
    </div>
  );
}
