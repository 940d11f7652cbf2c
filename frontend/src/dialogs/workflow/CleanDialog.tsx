export function CleanWorkflowDialog(_: { target: { slug: string; name: string; repoNames: string[] }; onClose: () => void }) {
  return null;
}
