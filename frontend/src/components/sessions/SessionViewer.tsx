// The viewer of one session, by its agent.
import { ClaudeViewer } from './ClaudeViewer';
import { CodexViewer } from './CodexViewer';
import type { ViewerProps } from './viewer';

export function SessionViewer(props: ViewerProps) {
  return props.session.tool === 'codex' ? <CodexViewer session={props.session} onShown={props.onShown} /> : <ClaudeViewer {...props} />;
}
