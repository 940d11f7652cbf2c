import { describe, expect, it } from 'vitest';
import { errorDetailStore, errorText, errorToastOptions, gitStderrSummary, presentError } from './errors';

const longCommand = 'fetch ' + 'x'.repeat(94);

describe('presentError', () => {
  it('summarises a git failure and keeps the whole stderr as detail', () => {
    const stderr = [
      'hint: try again',
      'error: cannot lock ref refs/heads/main',
      'fatal: the remote end hung up unexpectedly',
    ].join('\n');
    const p = presentError({ code: 'git_failed', command: longCommand, stderr });
    expect(longCommand).toHaveLength(100);
    expect(p.message).toBe(`git ${longCommand.slice(0, 77)}... fallo: error: cannot lock ref refs/heads/main`);
    expect(p.technicalDetail).toBe(stderr);
    expect(p.code).toBe('git_failed');
    const toast = errorToastOptions({ code: 'git_failed', command: 'pull', stderr });
    expect(toast.action?.label).toBe('Ver detalle tecnico');
    expect(toast.duration).toBe(10_000);
    toast.action!.onClick();
    expect(errorDetailStore.get()).toEqual({ message: toast.message, text: stderr });
  });

  it.each([
    ['hint: a\n\n  \nHINT: b', 'sin detalle'],
    ['fatal: early EOF\nfatal: the remote end hung up unexpectedly', 'fatal: the remote end hung up unexpectedly'],
    ['warning: x\nsomething else', 'something else'],
    ['error: ' + 'y'.repeat(300), 'error: ' + 'y'.repeat(190) + '...'],
  ])('summary of %j', (stderr, summary) => expect(gitStderrSummary(stderr)).toBe(summary));

  it('drops a git detail equal to the summary', () => {
    expect(presentError({ code: 'git_failed', command: 'push', stderr: 'fatal: denied' }).technicalDetail).toBeUndefined();
  });

  it('formats credential reasons and missing parts', () => {
    const dup = presentError({ code: 'credentials_file_invalid', reason: 'duplicate_key', key: null, path: 'c.yaml', line: 3, column: 1 });
    expect(dup.message).toBe('No se puede usar el archivo de credenciales: c.yaml repite una key (linea 3, columna 1).');
    const inc = presentError({ code: 'credentials_incomplete', path: null, missing_keys: ['a', 'b'], missing_files: [] });
    expect(inc.message).toBe('Faltan credenciales. Keys faltantes o vacias: a, b.');
  });

  it('reads unknown codes, exceptions and other values', () => {
    const value = { code: 'brand_new', x: 1 };
    expect(presentError(value)).toEqual({ message: 'Error (brand_new)', technicalDetail: JSON.stringify(value), code: 'brand_new' });
    expect(presentError(new Error('boom'))).toEqual({ message: 'Ocurrio un error inesperado', technicalDetail: 'boom' });
    expect(presentError('Command x not found')).toEqual({ message: 'Ocurrio un error inesperado', technicalDetail: 'Command x not found' });
    expect(presentError(undefined)).toEqual({ message: '' });
    expect(presentError({ code: 'internal', context: 'get_workspace', cause: 'bad state' }).message).toBe(
      'Error interno en get_workspace: bad state. Probablemente sea un bug; reportalo.',
    );
  });
});

describe('errorText and toast options', () => {
  it('gives one line per error', () => {
    expect(errorText({ code: 'git_failed', command: 'pull', stderr: 'hint: h\nfatal: x' })).toBe('git pull fallo: hint: h\nfatal: x');
    expect(errorText(new Error('boom'))).toBe('Ocurrio un error inesperado: boom');
    expect(errorText({ code: 'state_conflict' })).toMatch(/^No se pudieron guardar/);
  });

  it('has no action without a detail', () => {
    const o = errorToastOptions({ code: 'user_aborted' }, (m) => `X ${m}`);
    expect(o).toEqual({ kind: 'error', message: 'X Aplicacion abortada por el usuario' });
  });

  it('shows a command the host has not built yet as unavailable, with the answer behind the detail', () => {
    const answer = { code: 'internal', context: 'open_terminal_cmd', cause: 'not implemented' };
    const unavailable = 'Todavia no disponible: esta accion todavia no forma parte de esta version de la app.';
    expect(presentError(answer)).toEqual({ message: unavailable, technicalDetail: JSON.stringify(answer), code: 'internal' });
    expect(errorText(answer)).toBe(unavailable);
    const o = errorToastOptions(answer, (m) => `No se pudo abrir la terminal: ${m}`);
    expect(o).toMatchObject({ kind: 'info', message: unavailable, action: { label: 'Ver detalle tecnico' }, duration: 10_000 });
    o.action!.onClick();
    expect(errorDetailStore.get()).toEqual({ message: unavailable, text: JSON.stringify(answer) });
  });
});
