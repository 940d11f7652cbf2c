export function AddRepoDialog(_: { target: { slug: string; name: string; repoNames: string[] }; onClose: () => void }) {
  return null;
}
