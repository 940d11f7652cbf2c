import * as Menu from '@radix-ui/react-dropdown-menu';
import * as Tooltip from '@radix-ui/react-tooltip';
import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { applyRepoMode, clearRepoMode, settingsKeys } from '../api/settings';
import { CheckIcon, LayersIcon } from '../components/Icons';
import { t as translate } from '../lib/i18n';
import { navigate } from '../lib/navigation';
import type { AppState, RepoMode } from '../models/settings';
import { errorToast, toast } from '../lib/toast';

export function modeHue(index: number): number {
  return Math.round((index * 137.5) % 360);
}

export function modeInitials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  const letters = words
    .slice(0, 2)
    .map((w) => w[0]?.toUpperCase() ?? '')
    .join('');
  return letters || '?';
}

export function ModeAvatar({ mode, index, size = 24 }: { mode: RepoMode; index: number; size?: number }) {
  const hue = modeHue(index);
  return (
    <span
      className="inline-flex items-center justify-center rounded-full text-[10px] font-semibold"
      style={{ width: size, height: size, background: `oklch(0.30 0.05 ${hue} / 0.5)`, color: `oklch(0.78 0.12 ${hue})` }}
    >
      {modeInitials(mode.name)}
    </span>
  );
}

let changing = false;

// Applies (or clears) a repository mode; ignored while another change runs.
export async function chooseMode(client: QueryClient, state: AppState | undefined, modeId: string | null): Promise<void> {
  if (changing || !state) return;
  const active = state.repo_modes?.active_id ?? null;
  if (modeId === active) return;
  changing = true;
  try {
    const next = await (modeId === null ? clearRepoMode() : applyRepoMode(modeId));
    client.setQueryData(settingsKeys.appState(), next);
    void client.invalidateQueries({ queryKey: settingsKeys.workspace() });
    const mode = state.repo_modes?.modes?.find((m) => m.id === modeId);
    toast.success(modeId === null ? translate('repoModes.cleared') : translate('repoModes.applied', { name: mode?.name ?? '' }), {
      id: 'repo-mode-apply',
    });
  } catch (e) {
    errorToast(e, undefined, { id: 'repo-mode-apply' });
    void client.invalidateQueries({ queryKey: settingsKeys.appState() });
  } finally {
    changing = false;
  }
}

export function ModeSwitcher({ state }: { state: AppState }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const modes = state.repo_modes?.modes ?? [];
  const activeId = state.repo_modes?.active_id ?? null;
  const activeIndex = modes.findIndex((m) => m.id === activeId);
  const active = activeIndex >= 0 ? modes[activeIndex] : null;
  const tip = active ? (activeIndex < 9 ? `${active.name} (Ctrl+${activeIndex + 1})` : active.name) : `${t('repoModes.noneActive')} (Ctrl+0)`;
  const item = 'flex h-8 cursor-default items-center gap-2 rounded px-2 text-[12.5px] outline-none data-[highlighted]:bg-hover';
  return (
    <Menu.Root modal={false}>
      <Tooltip.Root delayDuration={0}>
        <Tooltip.Trigger asChild>
          <Menu.Trigger
            aria-label={tip}
            className="flex size-10 items-center justify-center rounded-lg border-0 bg-transparent text-muted-foreground hover:bg-hover hover:text-foreground"
          >
            {active ? <ModeAvatar mode={active} index={activeIndex} /> : <LayersIcon size={18} />}
          </Menu.Trigger>
        </Tooltip.Trigger>
        <Tooltip.Portal>
          <Tooltip.Content side="right" sideOffset={8} className="z-[80] rounded-md border border-border bg-popover px-2 py-1 text-[12px]">
            {tip}
          </Tooltip.Content>
        </Tooltip.Portal>
      </Tooltip.Root>
      <Menu.Portal>
        <Menu.Content
          side="right"
          align="start"
          sideOffset={10}
          collisionPadding={8}
          className="z-[55] w-[216px] overflow-auto rounded-[var(--radius)] border border-border bg-popover p-1 shadow-2xl"
          style={{ maxHeight: 'calc(var(--radix-dropdown-menu-content-available-height) - 8px)' }}
        >
          <Menu.Item className={item} onSelect={() => void chooseMode(client, state, null)}>
            <span className="flex-1">{t('repoModes.none')}</span>
            <span className="text-[11px] text-faint">Ctrl+0</span>
          </Menu.Item>
          <Menu.Separator className="my-1 h-px bg-border-soft" />
          {modes.map((m, i) => (
            <Menu.Item key={m.id} className={item} onSelect={() => void chooseMode(client, state, m.id)}>
              <ModeAvatar mode={m} index={i} size={20} />
              <span className="min-w-0 flex-1 truncate">{m.name}</span>
              {m.id === activeId && <CheckIcon size={12} className="text-primary" />}
              {i < 9 && <span className="text-[11px] text-faint">Ctrl+{i + 1}</span>}
            </Menu.Item>
          ))}
          <Menu.Separator className="my-1 h-px bg-border-soft" />
          <Menu.Item className={item} onSelect={() => navigate({ kind: 'settings' }, { section: 'modes' })}>
            {t('repoModes.manage')}
          </Menu.Item>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}
