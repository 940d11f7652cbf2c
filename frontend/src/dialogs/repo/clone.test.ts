import { describe, expect, it } from 'vitest';
import { createTaskStore } from '../../lib/tasks/store';
import { cloneFailureText, lastFolder, previousCloneFailure } from './CloneRepoDialog';
import { withoutRepo } from './save';

describe('clone dialog', () => {
  it('says git gave no reason when its error output is empty', () => {
    const fallback = 'sin motivo';
    expect(cloneFailureText({ code: 'git_failed', command: 'clone x', stderr: ' \n' }, fallback)).toBe(fallback);
    expect(cloneFailureText({ code: 'git_failed', command: 'clone x', stderr: 'fatal: nope' }, fallback)).toBe('git clone x fallo: fatal: nope');
    expect(cloneFailureText({ code: 'dest_exists', path: '/w/repos/r' }, fallback)).toBe('Destino ya existe: /w/repos/r');
  });

  it('names an imported repository by the last folder of its path', () => {
    expect(lastFolder('/w/repos/zipped/')).toBe('zipped');
    expect(lastFolder('C:\\w\\repos\\Zip')).toBe('Zip');
  });

  it('notes the newest failed clone or import other than the one shown', () => {
    const s = createTaskStore();
    const task = (id: number, kind: string, status: 'failed' | 'completed', extra = {}) =>
      s.upsertSnapshot({ id, kind, status, version: 1, error: { code: 'dest_exists', path: `/r${id}` }, ...extra });
    task(1, 'clone_repo', 'failed', { name: 'one', url: 'u' });
    task(2, 'import_repo_zip', 'failed', { zip_name: 'two.zip' });
    task(3, 'clone_repo', 'completed', { name: 'three' });
    task(4, 'remove_worktree', 'failed', { alias: 'x' });
    expect(previousCloneFailure(s.get(), null)).toBe('Importar two.zip\u0000Destino ya existe: /r2');
    expect(previousCloneFailure(s.get(), 2)).toBe('Clonar one\u0000Destino ya existe: /r1');
  });
});

describe('repository removal', () => {
  it('takes the repository out of the list and of every mode', () => {
    const s = {
      revision: 3,
      repos: [{ name: 'a' }, { name: 'b' }],
      repo_modes: { active_id: 'm1', modes: [{ id: 'm1', name: 'M', repos: ['a', 'b'] }, { id: 'm2', name: 'N', repos: ['b'] }] },
    };
    expect(withoutRepo(s, 'b')).toEqual({ ...s, repos: [{ name: 'a' }], repo_modes: { active_id: 'm1', modes: [{ id: 'm1', name: 'M', repos: ['a'] }, { id: 'm2', name: 'N', repos: [] }] } });
    expect(withoutRepo(s, 'zz')).toBe(s);
  });
});
