import { afterEach, describe, expect, it } from 'vitest';
import { changeLanguage, hasText, t } from '../../../lib/i18n';
import { es } from '../../../lib/i18n/es';
import { en } from '../../../lib/i18n/en';
import { contrastText, dwordColor, labelText, subLabel, valueText } from './model';

afterEach(() => changeLanguage('es'));

const LABEL_KEYS =
  'DarkTheme Added Deleted Modified Renamed Merged Conflict PropertyChanged LogFontSize ContextMenuEntries ContextMenuEntrieshigh ContextMenuExtEntriesLow ContextMenuExtEntriesHigh ContextMenuEntriesMaskLow ContextMenuEntriesMaskHigh AddBeforeCommit KeepChangeLists CommitAskBeforeCancel ContextMenu11Entries LogFontName FirstDiffOnLoad FirstConflictOnLoad TabSize OnePane ViewLinenumbers InlineDiffMaxLineLength UseRibbons Unknown Normal Removed RemovedWhitespace AddedWhitespace Whitespace WhitespaceDiff Empty Conflicted ConflictedIgnored ConflictAdded ConflictEmpty ConflictResolved ConflictResolvedEmpty IdenticalRemoved IdenticalAdded TheirsRemoved TheirsAdded YoursRemoved YoursAdded Edited Filtered InlineAdded InlineRemoved Command Position Header Comment UDiffFontName UDiffFontSize UDiffTabSize'.split(
    ' ',
  );

describe('preference values', () => {
  const colour = { label: 'Added', color: true };
  const plain = { label: 'TabSize', color: false };
  it.each([
    ['an absent value', plain, null, 'Predeterminado (sin valor)'],
    ['the dark switch on', { label: 'DarkTheme', color: false }, { type: 'dword', value: 1 }, 'Activado'],
    ['the dark switch off', { label: 'DarkTheme', color: false }, { type: 'dword', value: 0 }, 'Desactivado'],
    ['a colour with red in the lowest byte', colour, { type: 'dword', value: 3368601 }, '#996633'],
    ['pure red', colour, { type: 'dword', value: 0xff }, '#FF0000'],
    ['pure blue', colour, { type: 'dword', value: 0xff0000 }, '#0000FF'],
    ['black', colour, { type: 'dword', value: 0 }, '#000000'],
    ['a number that is no colour', plain, { type: 'dword', value: 8 }, '8'],
    ['a text', { label: 'LogFontName', color: false }, { type: 'string', value: 'Consolas' }, 'Consolas'],
    ['a colour flag over a text', colour, { type: 'string', value: 'x' }, 'x'],
    ['a qword', plain, { type: 'qword', value: 12 }, '12'],
  ])('%s', (_, change, value, text) => {
    expect(valueText(change, value, t)).toBe(text);
  });

  it('keeps the top byte out of the colour', () => {
    expect(dwordColor(0x01336699)).toBe('#996633');
  });
});

describe('contrast, labels and sub-labels', () => {
  it('gives the contrast with one decimal', () => {
    expect(contrastText(4.5, t)).toBe('contraste 4.5:1');
    expect(contrastText(7, t)).toBe('contraste 7.0:1');
    expect(contrastText(12.349, t)).toBe('contraste 12.3:1');
  });

  it('looks labels up by preference name and falls back to the name', async () => {
    expect(labelText('YoursAdded', t, hasText)).toBe('Agregado por vos');
    expect(labelText('InlineDiffMaxLineLength', t, hasText)).toBe('Longitud máxima de diferencias dentro de línea');
    expect(labelText('ContextMenu11Entries', t, hasText)).toBe('Menú contextual de Windows 11');
    expect(labelText('NotAPreference', t, hasText)).toBe('NotAPreference');
    expect(subLabel({ group: 'merge', mode: 'dark', channel: 'background' }, t)).toBe('TortoiseGitMerge · Oscuro · Fondo');
    expect(subLabel({ group: 'udiff', mode: null, channel: null }, t)).toBe('Diff unificado');
    await changeLanguage('en');
    expect(labelText('DarkTheme', t, hasText)).toBe('Dark theme');
    expect(subLabel({ group: 'tortoisegit', mode: 'light', channel: 'foreground' }, t)).toBe('TortoiseGit · Light · Text');
  });

  it('names exactly the 58 preferences in both languages', () => {
    expect(Object.keys(es.tortoisegitSettings.labels).sort()).toEqual([...LABEL_KEYS].sort());
    expect(Object.keys(en.tortoisegitSettings.labels).sort()).toEqual([...LABEL_KEYS].sort());
    expect(LABEL_KEYS).toHaveLength(58);
  });
});
