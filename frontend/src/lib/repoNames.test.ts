import { describe, expect, it } from 'vitest';
import { cloneFolderIssue, cloneUrlIssue, folderNameFromUrl, isCloneUrl, repoNameIssue } from './repoNames';

describe('clone addresses', () => {
  it.each([
    ['git@host:org/repo.git', true, 'repo'],
    ['https://host/org/Repo.GIT/', true, 'Repo'],
    ['HTTPS://host/x', true, 'x'],
    ['ssh://git@host:22/a/b.git', true, 'b'],
    ['git://host/a', true, 'a'],
    ['user@host:path\\to\\thing.git', true, 'thing'],
    ['https://', false, ''],
    ['ftp://host/a', false, 'a'],
    ['host:org/repo', false, 'repo'],
    ['a b@host:repo', false, 'repo'],
    ['-u@host:repo', false, 'repo'],
    ['--upload-pack=x', false, '--upload-pack=x'],
  ])('%s valid %s, folder %j', (url, valid, name) => {
    expect(isCloneUrl(url)).toBe(valid);
    expect(folderNameFromUrl(url)).toBe(name);
  });

  it('explains an empty or invalid address and a bad folder name', () => {
    expect(cloneUrlIssue('  ')).toBe('Ingresa una URL de repositorio');
    expect(cloneUrlIssue(' nope ')).toBe('Ingresa una URL de git valida');
    expect(cloneUrlIssue(' https://h/r ')).toBeNull();
    expect(cloneFolderIssue(' ')).toBe('Ingresa un nombre de carpeta');
    expect(cloneFolderIssue('a|b')).toBe('Ingresa un nombre de carpeta valido para Windows');
    expect(cloneFolderIssue(' ok ')).toBeNull();
  });
});

describe('repository folder names', () => {
  const registered = ['alpha', 'Beta', 'korvane-manager'];
  it.each([
    ['  ', 'Ingresa un nombre de carpeta.'],
    ['aux.txt', "'aux' es un nombre reservado de Windows."],
    ['name.', 'El nombre no puede terminar en punto.'],
    ['a|b', "El nombre no puede contener el caracter '|'."],
    // the folder rule comes before the registered names
    ['beta.', 'El nombre no puede terminar en punto.'],
    ['BETA', 'Otro repositorio registrado ya usa ese nombre.'],
    ['ALPHA', null],
    [' gamma ', null],
  ])('%j gives %j', (name, message) => {
    expect(repoNameIssue(name, 'alpha', registered)).toBe(message);
  });
});
