// A repository's saved commands: its own list in the settings entry, the commands that imported
// packs provide, and the pack commands the user put out of view.
import { editRepo, type RepoEntryView, type AppState } from '../models/settings';

export type CommandCategory = 'debug' | 'general';

export interface RepoCommand {
  id: string;
  name: string;
  command: string;
  category: CommandCategory;
}

export interface CommandEntry {
  name: string;
  commands?: RepoCommand[];
  hidden_builtins?: string[];
  [k: string]: unknown;
}

export type PackCommands = Record<string, RepoCommand[] | undefined>;

export const CATEGORIES: readonly CommandCategory[] = ['debug', 'general'];

export interface CategoryView {
  pack: RepoCommand[]; // visible pack commands
  hiddenPack: RepoCommand[];
  own: RepoCommand[];
  visible: RepoCommand[]; // pack first, then own in stored order
}

export function categoryView(entry: CommandEntry | undefined, pack: readonly RepoCommand[] | undefined, category: CommandCategory): CategoryView {
  const hidden = new Set(entry?.hidden_builtins ?? []);
  const inCat = (c: RepoCommand) => c.category === category;
  const packCat = (pack ?? []).filter(inCat);
  const visiblePack = packCat.filter((c) => !hidden.has(c.id));
  const own = (entry?.commands ?? []).filter(inCat);
  return { pack: visiblePack, hiddenPack: packCat.filter((c) => hidden.has(c.id)), own, visible: [...visiblePack, ...own] };
}

export interface CommandFields {
  name: string;
  command: string;
  category: CommandCategory;
}

const trimmed = (f: CommandFields): CommandFields => ({ name: f.name.trim(), command: f.command.trim(), category: f.category });
export const canSaveCommand = (f: CommandFields): boolean => f.name.trim() !== '' && f.command.trim() !== '';

const withId = (list: readonly string[] | undefined, id: string) => (list?.includes(id) ? [...list] : [...(list ?? []), id]);

export function addCommand<E extends CommandEntry>(entry: E, fields: CommandFields, id: string): E {
  return { ...entry, commands: [{ id, ...trimmed(fields) }, ...(entry.commands ?? [])] };
}

export function editCommand<E extends CommandEntry>(entry: E, id: string, fields: CommandFields): E {
  return { ...entry, commands: (entry.commands ?? []).map((c) => (c.id === id ? { id, ...trimmed(fields) } : c)) };
}

// An edited pack command becomes an own command at the top and the pack one goes out of view.
export function copyPackCommand<E extends CommandEntry>(entry: E, packId: string, fields: CommandFields, id: string): E {
  const added = addCommand(entry, fields, id);
  return { ...added, hidden_builtins: withId(entry.hidden_builtins, packId) };
}

export function hidePackCommand<E extends CommandEntry>(entry: E, packId: string): E {
  if (entry.hidden_builtins?.includes(packId)) return entry;
  return { ...entry, hidden_builtins: withId(entry.hidden_builtins, packId) };
}

export function showPackCommand<E extends CommandEntry>(entry: E, packId: string): E {
  if (!entry.hidden_builtins?.includes(packId)) return entry;
  return { ...entry, hidden_builtins: entry.hidden_builtins.filter((x) => x !== packId) };
}

export function deleteCommand<E extends CommandEntry>(entry: E, id: string): E {
  return { ...entry, commands: (entry.commands ?? []).filter((c) => c.id !== id) };
}

// Moves one own command within its category; the category's commands are written back into the
// slots they held, so every command of the other category stays where it was.
export function reorderCommands<E extends CommandEntry>(entry: E, category: CommandCategory, fromId: string, toId: string): E {
  const all = entry.commands ?? [];
  const inCat = all.filter((c) => c.category === category);
  const from = inCat.findIndex((c) => c.id === fromId);
  const to = inCat.findIndex((c) => c.id === toId);
  if (from < 0 || to < 0 || from === to) return entry;
  const moved = [...inCat];
  const [item] = moved.splice(from, 1);
  moved.splice(to, 0, item);
  let i = 0;
  return { ...entry, commands: all.map((c) => (c.category === category ? moved[i++] : c)) };
}

export const editEntry = (s: AppState, repo: string, edit: (e: CommandEntry) => CommandEntry): AppState =>
  editRepo(s, repo, (r) => edit(r as unknown as CommandEntry) as unknown as RepoEntryView);

export const packCommandsOf = (all: unknown, repo: string): RepoCommand[] => {
  const list = (all as PackCommands | undefined)?.[repo];
  return Array.isArray(list) ? list : [];
};
