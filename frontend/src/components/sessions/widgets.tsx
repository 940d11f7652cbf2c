// Small pieces shared by the session views: the agent selector, the actions menu and the chips.
import * as Menu from '@radix-ui/react-dropdown-menu';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { setSessionTool, useSessionTool } from '../../lib/sessionPrefs';
import { SESSION_TOOLS, type SessionSummary } from '../../models/session';
import { SegmentedControl } from '../SegmentedControl';

export function ToolSelector() {
  const { t } = useTranslation();
  const tool = useSessionTool();
  return (
    <SegmentedControl
      label={t('sessions.toolSelector.label')}
      value={tool}
      onChange={setSessionTool}
      options={SESSION_TOOLS.map((v) => ({ value: v, label: t(`sessions.toolSelector.${v}`) }))}
    />
  );
}

export function Chip({ children, tone = 'plain', testId, title }: { children: ReactNode; tone?: 'plain' | 'warning' | 'primary'; testId?: string; title?: string }) {
  const look = { plain: 'border-border text-muted-foreground', warning: 'border-warning/50 text-warning', primary: 'border-primary/50 text-primary' }[tone];
  return (
    <span data-testid={testId} title={title} className={`max-w-[18rem] shrink-0 truncate rounded-full border px-2 py-0.5 font-mono text-[11px] ${look}`}>
      {children}
    </span>
  );
}

export interface MenuAction {
  label: string;
  onSelect: () => void;
  disabled?: boolean;
  destructive?: boolean;
}

export function ActionsMenu({ label, actions, testId }: { label: string; actions: MenuAction[]; testId?: string }) {
  const item = 'flex h-8 cursor-default items-center rounded px-2 text-[12.5px] outline-none data-[highlighted]:bg-hover data-[disabled]:opacity-45';
  return (
    <Menu.Root modal={false}>
      <Menu.Trigger
        aria-label={label}
        title={label}
        data-testid={testId}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => e.stopPropagation()}
        className="flex size-7 items-center justify-center rounded-md border border-border bg-secondary text-muted-foreground hover:bg-hover hover:text-foreground"
      >
        <span aria-hidden="true" className="leading-none">
          ⋯
        </span>
      </Menu.Trigger>
      <Menu.Portal>
        {/* the menu lives in a portal, but its events still bubble through the row that holds it */}
        <Menu.Content
          align="end"
          sideOffset={4}
          collisionPadding={8}
          onClick={(e) => e.stopPropagation()}
          onKeyDown={(e) => e.stopPropagation()}
          className="z-[55] min-w-[200px] rounded-[var(--radius)] border border-border bg-popover p-1 shadow-2xl">
          {actions.map((a) => (
            <Menu.Item key={a.label} disabled={a.disabled} className={`${item} ${a.destructive ? 'text-[#fca5a5]' : ''}`} onSelect={a.onSelect}>
              {a.label}
            </Menu.Item>
          ))}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

// The chips of a session's branch and sub-folder.
export function SessionChips({ session }: { session: SessionSummary }) {
  return (
    <>
      {session.branch && <Chip testId="session-branch">{session.branch}</Chip>}
      {session.subpath && <Chip testId="session-subpath">{session.subpath}</Chip>}
    </>
  );
}
