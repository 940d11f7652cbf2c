import { describe, expect, it } from 'vitest';
import { addCommand, categoryView, copyPackCommand, hidePackCommand, reorderCommands, showPackCommand, type CommandEntry, type RepoCommand } from './repoCommands';

const cmd = (id: string, category: 'debug' | 'general'): RepoCommand => ({ id, name: id, command: `run ${id}`, category });
const pack = [cmd('p1', 'debug'), cmd('p2', 'debug'), cmd('pg', 'general')];
const entry: CommandEntry = { name: 'r', commands: [cmd('d1', 'debug'), cmd('g1', 'general'), cmd('d2', 'debug'), cmd('g2', 'general'), cmd('d3', 'debug')], hidden_builtins: ['p2'] };

describe('command lists', () => {
  it('shows visible pack commands first, then own ones in stored order, per category', () => {
    const debug = categoryView(entry, pack, 'debug');
    expect(debug.visible.map((c) => c.id)).toEqual(['p1', 'd1', 'd2', 'd3']);
    expect(debug.hiddenPack.map((c) => c.id)).toEqual(['p2']);
    expect(categoryView(entry, pack, 'general').visible.map((c) => c.id)).toEqual(['pg', 'g1', 'g2']);
    // only hidden pack commands left: nothing visible, one hidden
    const onlyHidden = categoryView({ name: 'r', hidden_builtins: ['p1', 'p2'] }, pack, 'debug');
    expect([onlyHidden.visible.length, onlyHidden.hiddenPack.length]).toEqual([0, 2]);
  });

  it('edits a pack command as a copy on top, recording its id once', () => {
    const once = copyPackCommand(entry, 'p1', { name: ' Mine ', command: ' npm run dev ', category: 'debug' }, 'new-1');
    expect(once.commands![0]).toEqual({ id: 'new-1', name: 'Mine', command: 'npm run dev', category: 'debug' });
    expect(once.hidden_builtins).toEqual(['p2', 'p1']);
    const twice = copyPackCommand(once, 'p1', { name: 'x', command: 'y', category: 'general' }, 'new-2');
    expect(twice.hidden_builtins).toEqual(['p2', 'p1']);
    expect(twice.commands!.map((c) => c.id).slice(0, 2)).toEqual(['new-2', 'new-1']);
    expect(categoryView(twice, pack, 'debug').pack).toEqual([]);
  });

  it('hides and shows a pack command without duplicates', () => {
    expect(hidePackCommand(entry, 'p2')).toBe(entry);
    expect(hidePackCommand(entry, 'p1').hidden_builtins).toEqual(['p2', 'p1']);
    expect(showPackCommand(entry, 'p2').hidden_builtins).toEqual([]);
    expect(showPackCommand(entry, 'p1')).toBe(entry);
    expect(addCommand<CommandEntry>({ name: 'r' }, { name: 'a', command: 'b', category: 'general' }, 'i').commands).toEqual([{ id: 'i', name: 'a', command: 'b', category: 'general' }]);
  });

  it('reorders debug commands in their own slots and leaves every general command in place', () => {
    const next = reorderCommands(entry, 'debug', 'd3', 'd1');
    expect(next.commands!.map((c) => c.id)).toEqual(['d3', 'g1', 'd1', 'g2', 'd2']);
    expect(reorderCommands(entry, 'debug', 'd1', 'g1')).toBe(entry);
  });
});
