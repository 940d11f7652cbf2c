// The agent sessions as the session commands answer them.
export type SessionTool = 'claude' | 'codex';
export const SESSION_TOOLS: readonly SessionTool[] = ['claude', 'codex'];

export interface SessionSummary {
  id: string;
  tool: SessionTool;
  title: string;
  titleSource: 'custom' | 'untitled' | 'first_prompt' | string;
  firstPrompt: string | null;
  lastPrompt: string | null;
  branch: string | null;
  cwd: string;
  subpath: string | null;
  created: number;
  lastActivity: number;
  path: string;
  cwdExists?: boolean;
  repoName?: string | null;
}

export interface ClaudeTranscript {
  text: string;
  messageCount: number;
}

export interface RecordCounts {
  userRole: number;
  assistant: number;
  developer: number;
  agentMessages: number;
  toolCalls: number;
  toolOutputs: number;
  reasoning: number;
  runtime: number;
}

export interface TokenUsage {
  total: number | null;
  input: number | null;
  cachedInput: number | null;
  cacheWriteInput: number | null;
  output: number | null;
  reasoningOutput: number | null;
}

export interface SessionTokens {
  accumulated: TokenUsage | null;
  lastReported: TokenUsage | null;
  contextWindow: number | null;
}

export interface TranscriptSection {
  id: string;
  kind: string;
  label: string;
}

export interface SessionManifest {
  revision: string;
  sections: TranscriptSection[];
  initialSection: string;
  model: string | null;
  sourceBytes: number;
  parseStatus: 'complete' | 'incomplete' | string;
  recordCounts: RecordCounts;
  newerDataAvailable: boolean;
  partialTail: boolean;
  tokens: SessionTokens | null;
}

export interface TranscriptPage {
  text: string;
  revision: string;
  section: string;
  cursor: number | null;
  nextCursor: number | null;
  sourceLineStart: number;
  sourceLineEnd: number;
  newerDataAvailable?: boolean;
}
