import { useTranslation } from 'react-i18next';
import { BrandGlyph } from '../../components/BrandGlyph';

// The interface's copy of the start page's splash, shown until the workspace has loaded.
export function Splash({ testId = 'splash' }: { testId?: string }) {
  const { t } = useTranslation();
  return (
    <div className="flex min-h-0 flex-1 flex-col items-center justify-center gap-[22px]" role="status" aria-busy="true" data-testid={testId}>
      <BrandGlyph size={72} className="km-pulse" />
      <div className="flex gap-[7px]">
        {[0, 0.2, 0.4].map((delay) => (
          <span key={delay} className="km-dot size-[7px] rounded-full bg-[#a78bfa]" style={{ animationDelay: `${delay}s` }} />
        ))}
      </div>
      <span className="sr-only">{t('app.loadingWorkspace')}</span>
    </div>
  );
}
