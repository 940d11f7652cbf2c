import type { WorkflowRepoDetail } from '../../models/workflow';
export function PullDialog(_: { target: { slug: string; name: string; repos: WorkflowRepoDetail[] }; onClose: () => void }) {
  return null;
}
