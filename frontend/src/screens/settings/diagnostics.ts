import type { PolicyStatuses } from '../../models/diagnostics';
// Readable rows of the log tail and the version merge of the agent-policy status.

export type LogRow =
  | { kind: 'json'; time: string; level: string; target: string; message: string; extra: string }
  | { kind: 'raw'; text: string };

const asText = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v));
const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function parseLogLine(line: string): LogRow {
  const trimmed = line.trim();
  if (!trimmed.startsWith('{')) return { kind: 'raw', text: line };
  let value: unknown;
  try {
    value = JSON.parse(trimmed);
  } catch {
    return { kind: 'raw', text: line };
  }
  if (!isObj(value)) return { kind: 'raw', text: line };
  const fields = isObj(value.fields) ? value.fields : {};
  const extra = Object.entries(fields)
    .filter(([k]) => k !== 'message' && k !== 'log.target')
    .map(([k, v]) => `${k}=${JSON.stringify(v)}`)
    .join(' ');
  return {
    kind: 'json',
    time: asText(value.timestamp).slice(11, 23),
    level: asText(value.level).toUpperCase(),
    target: asText(value.target),
    message: asText(fields.message),
    extra,
  };
}

export function logRows(text: string): LogRow[] {
  return text
    .split(/\r?\n/)
    .filter((l) => l.trim() !== '')
    .map(parseLogLine);
}

// A newer status replaces the cached one; an older one (event or read) never does.
export function mergePolicyStatus(cached: PolicyStatuses | undefined, incoming: PolicyStatuses): PolicyStatuses {
  return cached && cached.version > incoming.version ? cached : incoming;
}
