// The Configurators screen: the configurators the application carries as cards, the invalid
// folders, and the documentation, apply, guided and triage dialogs they open.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { configuratorKeys, configuratorsQuery } from '../../api/configurators';
import { Button } from '../../components/AppDialog';
import { BookIcon, PlayIcon, RefreshIcon, SparkIcon, TriageIcon, WarningIcon } from '../../components/Icons';
import { InvalidFolders } from '../../components/InvalidFolders';
import { ApplyWizard } from '../../dialogs/configurators/ApplyWizard';
import { GuidedDialog } from '../../dialogs/configurators/GuidedDialog';
import { TriageDialog } from '../../dialogs/configurators/TriageDialog';
import { playBlocked, screenBody, triageConfigurator } from '../../lib/configurators/screen';
import { errorText } from '../../lib/errors';
import type { ConfiguratorInfo } from '../../models/configurator';
import type { WorkspaceRepo } from '../../models/settings';
import { ReadmeDialog } from './ReadmeDialog';

function Chip({ children, missing = false }: { children: React.ReactNode; missing?: boolean }) {
  return (
    <span
      data-testid="cfg-chip"
      data-missing={missing ? 'true' : undefined}
      className={`rounded-full border px-2 py-0.5 text-[11px] ${missing ? 'border-destructive/60 bg-destructive/10 text-[#fca5a5]' : 'border-border bg-secondary text-muted-foreground'}`}
    >
      {children}
    </span>
  );
}

interface CardProps {
  info: ConfiguratorInfo;
  repoNames: string[];
  onReadme: () => void;
  onPlay: () => void;
  onGuide: () => void;
}

function ConfiguratorCard({ info, repoNames, onReadme, onPlay, onGuide }: CardProps) {
  const { t } = useTranslation();
  const guided = info.manifest.kind === 'guided';
  const missing = playBlocked(info, repoNames);
  const missingText = missing.length > 0 ? t('configurators.screen.targetMissingTooltip', { targets: missing.join(', ') }) : '';
  const missingSet = new Set(missing);
  return (
    <article className="flex flex-col gap-2 rounded-[var(--radius)] border border-border bg-card p-3" data-testid="cfg-card" data-id={info.id}>
      <div className="flex items-start gap-2">
        <div className="flex min-w-0 flex-1 items-baseline gap-2">
          <h2 className="m-0 min-w-0 break-words text-[13.5px] font-semibold">{info.name}</h2>
          <span className="shrink-0 text-[11px] text-faint">v{info.version}</span>
        </div>
        <button
          type="button"
          disabled={!info.has_readme}
          aria-label={t('configurators.screen.readmeAria', { name: info.name })}
          title={t('configurators.screen.readmeAria', { name: info.name })}
          data-testid="cfg-readme"
          onClick={onReadme}
          className="flex size-7 items-center justify-center rounded-md border-0 bg-transparent text-muted-foreground hover:bg-hover hover:text-foreground disabled:opacity-40"
        >
          <BookIcon size={14} />
        </button>
        {guided ? (
          <Button variant="primary" className="h-7" title={t('configurators.screen.guideAria')} data-testid="cfg-guide" onClick={onGuide}>
            <SparkIcon size={13} /> {t('configurators.screen.guide')}
          </Button>
        ) : (
          <span title={missingText || t('configurators.screen.playAria', { name: info.name })}>
            <button
              type="button"
              disabled={missing.length > 0}
              aria-label={t('configurators.screen.playAria', { name: info.name })}
              data-testid="cfg-play"
              onClick={onPlay}
              className="flex size-7 items-center justify-center rounded-md border-0 bg-primary text-primary-foreground hover:brightness-110 disabled:opacity-40"
            >
              <PlayIcon size={13} />
            </button>
          </span>
        )}
      </div>
      {missingText && (
        <p className="m-0 text-[11.5px] text-[#fca5a5]" data-testid="cfg-missing">
          {missingText}
        </p>
      )}
      {info.description && <p className="m-0 text-[12px] text-muted-foreground">{info.description}</p>}
      <div className="flex flex-wrap gap-1.5">
        {guided && <Chip>{t('configurators.screen.guidedChip')}</Chip>}
        {info.targets.map((target) => (
          <Chip key={target} missing={missingSet.has(target)}>
            {target}
          </Chip>
        ))}
      </div>
    </article>
  );
}

export function ConfiguratorsScreen({ repos }: { repos: WorkspaceRepo[] }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const q = useQuery(configuratorsQuery());
  const [readmeOf, setReadmeOf] = useState<ConfiguratorInfo | null>(null);
  const [applyOf, setApplyOf] = useState<ConfiguratorInfo | null>(null);
  const [guideOf, setGuideOf] = useState<ConfiguratorInfo | null>(null);
  const [triageOpen, setTriageOpen] = useState(false);
  const repoNames = repos.map((r) => r.name);
  const triage = triageConfigurator(q.data);
  const body = screenBody(q);

  let content: React.ReactNode;
  if (body.kind === 'loading') content = <p className="m-0 text-muted-foreground">{t('common.loading')}</p>;
  else if (body.kind === 'error')
    content = (
      <p role="alert" className="m-0 whitespace-pre-wrap break-words text-[#fca5a5]" data-testid="cfg-error">
        {errorText(body.error)}
      </p>
    );
  else
    content = (
      <div className="flex flex-col gap-4">
        {body.stale && (
          <div role="note" className="flex items-start gap-2 rounded-[var(--radius)] border border-warning/40 bg-warning/10 px-3 py-2 text-[12px] text-warning" data-testid="cfg-stale">
            <WarningIcon size={14} className="mt-0.5 shrink-0" />
            <div>
              <div className="font-semibold">{t('configurators.screen.staleTitle')}</div>
              <div>{t('configurators.screen.staleBody')}</div>
            </div>
          </div>
        )}
        {body.empty ? (
          <p className="m-0 text-muted-foreground" data-testid="cfg-empty">
            {t('configurators.screen.empty')}
          </p>
        ) : (
          <div className="grid gap-3" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(320px, 1fr))' }} data-testid="cfg-grid">
            {body.cards.map((info) => (
              <ConfiguratorCard
                key={info.id}
                info={info}
                repoNames={repoNames}
                onReadme={() => setReadmeOf(info)}
                onPlay={() => setApplyOf(info)}
                onGuide={() => setGuideOf(info)}
              />
            ))}
          </div>
        )}
        <InvalidFolders title={t('configurators.screen.invalidSection', { n: body.invalid.length })} entries={body.invalid} testId="cfg-invalid" />
      </div>
    );

  return (
    <div className="flex h-full min-h-0 flex-col gap-4 overflow-y-auto p-6" data-scroll-area data-testid="configurators-screen">
      <header className="flex items-end gap-3">
        <div className="flex flex-1 flex-col gap-1">
          <span className="text-[10.5px] uppercase tracking-wide text-faint">{t('configurators.screen.eyebrow')}</span>
          <h1 className="sr-only">{t('configurators.screen.eyebrow')}</h1>
          <p className="m-0 text-[12.5px] text-muted-foreground">{t('configurators.screen.subtitle')}</p>
        </div>
        <Button title={t('triage.buttonAria')} disabled={!triage} onClick={() => setTriageOpen(true)} data-testid="cfg-triage">
          <TriageIcon size={13} /> {t('triage.button')}
        </Button>
        <Button
          aria-label={t('configurators.screen.refresh')}
          title={t('configurators.screen.refresh')}
          disabled={q.isFetching}
          onClick={() => void client.invalidateQueries({ queryKey: configuratorKeys.list() })}
          data-testid="cfg-refresh"
        >
          <RefreshIcon size={13} className={q.isFetching ? 'animate-spin' : ''} />
        </Button>
      </header>
      {content}
      {readmeOf && <ReadmeDialog configurator={readmeOf} onClose={() => setReadmeOf(null)} />}
      {applyOf && <ApplyWizard info={applyOf} repos={repos} onClose={() => setApplyOf(null)} />}
      {guideOf && <GuidedDialog info={guideOf} onClose={() => setGuideOf(null)} />}
      {triageOpen && triage && <TriageDialog info={triage} onClose={() => setTriageOpen(false)} />}
    </div>
  );
}
