import type { SessionSummary } from '../../models/session';
import type { MenuAction } from './widgets';

// What a viewer gets from the view that hosts it.
export interface ViewerProps {
  session: SessionSummary;
  // the folder entry of the menu: the log's folder in the tabs, the working folder on the screen
  folderAction: MenuAction;
  onRename: () => void;
  onDelete: () => void;
  canContinue?: boolean;
  onShown?: () => void;
}
