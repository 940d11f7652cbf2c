// The settings draft: which sections differ, what the footer says, when it may be saved, and how
// the draft follows changes saved elsewhere without losing the user's own edits.
import type { SettingsSection } from '../../lib/navigation';
import type { AppState } from '../../models/settings';

export interface SectionInfo {
  id: SettingsSection;
  titleKey: string;
}
export interface SectionGroup {
  labelKey: string;
  sections: SectionInfo[];
}

export const SECTION_GROUPS: SectionGroup[] = [
  {
    labelKey: 'settings.nav.groups.repositories',
    sections: [
      { id: 'root', titleKey: 'settings.root.title' },
      { id: 'repos', titleKey: 'settings.repos.title' },
      { id: 'modes', titleKey: 'settings.repoModes.title' },
      { id: 'packs', titleKey: 'configPacks.title' },
    ],
  },
  {
    labelKey: 'settings.nav.groups.preferences',
    sections: [
      { id: 'general', titleKey: 'settings.general.title' },
      { id: 'clean', titleKey: 'settings.cleanSpace.title' },
      { id: 'locale', titleKey: 'settings.i18nSection.title' },
    ],
  },
  {
    labelKey: 'settings.nav.groups.tools',
    sections: [
      { id: 'claude', titleKey: 'settings.claude.title' },
      { id: 'tortoisegit', titleKey: 'tortoisegitSettings.title' },
    ],
  },
  {
    labelKey: 'settings.nav.groups.about',
    sections: [
      { id: 'updates', titleKey: 'settings.update.title' },
      { id: 'logs', titleKey: 'settings.logs.title' },
    ],
  },
];

export const SECTIONS: SectionInfo[] = SECTION_GROUPS.flatMap((g) => g.sections);

// The section whose dirty mark a field sets; fields not listed mark none.
export const FIELD_SECTION: Readonly<Record<string, SettingsSection>> = {
  repos: 'repos',
  reveal_worktree_in_explorer: 'general',
  default_ide: 'general',
  policy_overrides_enabled: 'general',
  tortoisegit_path: 'tortoisegit',
  pre_trust_claude_workspace: 'claude',
  clean_guard_mode: 'clean',
  clean_stall_timeout_min: 'clean',
  clean_parallel_deletes: 'clean',
  repo_modes: 'modes',
};

export const LIMITS = {
  clean_stall_timeout_min: { min: 1, max: 20 },
  clean_parallel_deletes: { min: 1, max: 16 },
} as const;

// Content comparison: object keys in name order, so the order fields were written in does not count.
function canonical(v: unknown): unknown {
  if (Array.isArray(v)) return v.map(canonical);
  if (typeof v !== 'object' || v === null) return v;
  const out: Record<string, unknown> = {};
  for (const k of Object.keys(v).sort()) {
    const x = (v as Record<string, unknown>)[k];
    if (x !== undefined) out[k] = canonical(x);
  }
  return out;
}
const json = (v: unknown) => JSON.stringify(canonical(v ?? null));

export function deepEqual(a: unknown, b: unknown): boolean {
  return json(a) === json(b);
}

export function isDirty(draft: AppState, cached: AppState): boolean {
  return json(draft) !== json(cached);
}

export function dirtySections(draft: AppState, cached: AppState): SettingsSection[] {
  const hit = new Set<SettingsSection>();
  for (const [field, section] of Object.entries(FIELD_SECTION)) {
    if (!deepEqual(draft[field], cached[field])) hit.add(section);
  }
  return SECTIONS.map((s) => s.id).filter((id) => hit.has(id));
}

export type Footer = { kind: 'saved' } | { kind: 'unsavedIn'; sections: SettingsSection[] } | { kind: 'unsaved' } | { kind: 'none' };

export function footerState(draft: AppState, cached: AppState, justSaved: boolean): Footer {
  if (!isDirty(draft, cached)) return justSaved ? { kind: 'saved' } : { kind: 'none' };
  const sections = dirtySections(draft, cached);
  return sections.length > 0 ? { kind: 'unsavedIn', sections } : { kind: 'unsaved' };
}

// A number field's value is invalid unless it is an integer within the range; absent means default.
export function rangeInvalid(value: unknown, limits: { min: number; max: number }): boolean {
  if (value === undefined) return false;
  return typeof value !== 'number' || !Number.isInteger(value) || value < limits.min || value > limits.max;
}

export type PathIssue = { kind: 'char'; char: string } | { kind: 'control' };

const FORBIDDEN_PATH_CHARS = new Set(['&', '|', '^', '<', '>', '"']);

// The first character that would let the path change the command line it is placed in.
export function tortoisegitPathIssue(path: unknown): PathIssue | null {
  if (typeof path !== 'string') return null;
  for (const ch of path) {
    if (ch.charCodeAt(0) < 32) return { kind: 'control' };
    if (FORBIDDEN_PATH_CHARS.has(ch)) return { kind: 'char', char: ch };
  }
  return null;
}

export function canSave(draft: AppState, cached: AppState, saving: boolean): boolean {
  return (
    !saving &&
    isDirty(draft, cached) &&
    tortoisegitPathIssue(draft.tortoisegit_path) === null &&
    !rangeInvalid(draft.clean_stall_timeout_min, LIMITS.clean_stall_timeout_min) &&
    !rangeInvalid(draft.clean_parallel_deletes, LIMITS.clean_parallel_deletes)
  );
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const isNamedList = (v: unknown): v is Obj[] => Array.isArray(v) && v.every((e) => isObj(e) && typeof e.name === 'string');

function mergeObjects(base: Obj, mine: Obj, theirs: Obj): Obj {
  const out: Obj = {};
  const keys = new Set([...Object.keys(theirs), ...Object.keys(mine)]);
  for (const k of keys) {
    const v = merge3(base[k], mine[k], theirs[k]);
    if (v !== undefined) out[k] = v;
  }
  return out;
}

// Repositories merge entry by entry (by name): entries added or removed on either side stay so,
// the order follows whichever side reordered.
function mergeNamed(base: Obj[], mine: Obj[], theirs: Obj[]): Obj[] {
  const byName = (l: Obj[]) => new Map(l.map((e) => [e.name as string, e]));
  const b = byName(base);
  const m = byName(mine);
  const th = byName(theirs);
  const entry = (name: string): Obj | undefined => {
    const be = b.get(name);
    const me = m.get(name);
    const te = th.get(name);
    if (!be) return me ?? te; // added on one side (the user's copy wins when both added)
    if (!me) return te && !deepEqual(te, be) ? te : undefined; // the user removed it
    if (!te) return deepEqual(me, be) ? undefined : me; // removed elsewhere; kept only when edited
    return mergeObjects(be, me, te);
  };
  const names = (l: Obj[]) => l.map((e) => e.name as string);
  // The user's list counts as reordered unless it is the base's kept entries followed by its own
  // additions (an added entry moved up is a reorder too).
  const kept = names(base).filter((n) => m.has(n));
  const reordered = !deepEqual(names(mine), [...kept, ...names(mine).filter((n) => !b.has(n))]);
  const [first, second] = reordered ? [mine, theirs] : [theirs, mine];
  const order = [...new Set([...names(first), ...names(second)])];
  return order.map(entry).filter((e): e is Obj => e !== undefined);
}

// Three-way merge: what the user changed (mine against base) wins; everything else takes theirs.
export function merge3(base: unknown, mine: unknown, theirs: unknown): unknown {
  if (deepEqual(mine, base)) return theirs;
  if (deepEqual(theirs, base)) return mine;
  if (isNamedList(base) && isNamedList(mine) && isNamedList(theirs)) return mergeNamed(base, mine, theirs);
  if (isObj(base) && isObj(mine) && isObj(theirs)) return mergeObjects(base, mine, theirs);
  return mine;
}

// The draft after the cached state moved from `base` to `latest`: the user's edits kept, everything
// else (and always the language and revision) taken from `latest`.
export function rebaseDraft(base: AppState, draft: AppState, latest: AppState): AppState {
  const merged = merge3(base, draft, latest) as AppState;
  return { ...merged, locale: latest.locale, revision: latest.revision };
}

export interface SaveDeps {
  save: (state: AppState) => Promise<number>;
  read: () => Promise<AppState>;
  isConflict: (error: unknown) => boolean;
}

// Saves the user's edits (draft against base) onto `latest`; on a conflict re-reads, re-applies and
// tries once more. Answers the saved state with its new revision; a second failure rejects.
export async function saveDraft(base: AppState, draft: AppState, latest: AppState, deps: SaveDeps): Promise<AppState> {
  const first = rebaseDraft(base, draft, latest);
  try {
    return { ...first, revision: await deps.save(first) };
  } catch (error) {
    if (!deps.isConflict(error)) throw error;
  }
  const fresh = await deps.read();
  const second = rebaseDraft(base, draft, fresh);
  return { ...second, revision: await deps.save(second) };
}
