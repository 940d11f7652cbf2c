// Fixtures of the configurator browser tests: stub programs on PATH (the PowerShell interpreter,
// docker, claude, the terminal and the elevation launcher) that record each call, and the
// test-only configurator folders added to the extracted configurators folder.
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const sh = (path, body) => {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, `#!/bin/sh\n${body}`);
  chmodSync(path, 0o755);
};

// The shell lines that record one call (arguments, environment, folder) under `folder`.
export function recorder(folder) {
  return [
    `rec='${folder}'`,
    'mkdir -p "$rec"',
    'n=$(( $(cat "$rec/count" 2>/dev/null || echo 0) + 1 ))',
    'echo "$n" > "$rec/count"',
    `printf '%s\\0' "$@" > "$rec/$n.args"`,
    'env -0 > "$rec/$n.env"',
    'pwd > "$rec/$n.cwd"',
    '',
  ].join('\n');
}

export function recordedCalls(folder) {
  if (!existsSync(folder)) return [];
  const out = [];
  for (let n = 1; existsSync(join(folder, `${n}.args`)); n++) {
    const split = (f) => readFileSync(join(folder, f), 'utf8').split('\0').filter((x) => x !== '');
    const env = Object.fromEntries(split(`${n}.env`).map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
    out.push({ args: split(`${n}.args`), env, raw: readFileSync(join(folder, `${n}.env`), 'utf8') + readFileSync(join(folder, `${n}.args`), 'utf8') });
  }
  return out;
}

// The stubs in `bin`, each recording under `calls/<name>`. The interpreter runs a script whose
// first line is "#!/bin/sh" (a comment to PowerShell) with the remaining arguments; any other is
// only recorded, so the shipped configurators run through it too.
export function writeStubs(bin, calls) {
  const interpreter = (name) =>
    recorder(join(calls, name)) +
    [
      "script=''",
      'while [ $# -gt 0 ]; do a=$1; shift',
      '  if [ "$a" = -File ]; then script=$1; shift; break; fi',
      'done',
      `if [ -n "$script" ] && [ "$(head -n 1 "$script" 2>/dev/null)" = '#!/bin/sh' ]; then`,
      '  exec sh "$script" "$@"',
      'fi',
      'exit 0',
      '',
    ].join('\n');
  sh(join(bin, 'powershell'), interpreter('powershell'));
  sh(join(bin, 'pwsh'), interpreter('pwsh'));
  sh(join(bin, 'docker'), recorder(join(calls, 'docker')) + 'exit 0\n');
  sh(join(bin, 'claude'), recorder(join(calls, 'claude')) + "echo '2.1.0 (Claude Code)'\n");
  sh(join(bin, 'term'), recorder(join(calls, 'term')) + 'exit 0\n');
  sh(join(bin, 'elevate'), recorder(join(calls, 'elevate')) + 'exit 0\n');
}

// A 24×24 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAABgAAAAYAQMAAADaua+7AAAAA1BMVEWni/r+Uiy9AAAADElEQVQI12NgoC0AAABgAAE3kBd4AAAAAElFTkSuQmCC', 'base64');

export const README = [
  '# Documentacion de prueba',
  '',
  'Un parrafo con `codigo en linea` y <b onclick="alert(1)">negrita cruda</b>.',
  '',
  '<div class="raw">bloque HTML crudo</div>',
  '',
  '## Paso 1: Preparar',
  '',
  '| Servicio | Puerto | Nota |',
  '|---|---:|---|',
  '| api | 5080 | la principal de todas las que se ven en esta tabla bastante ancha |',
  '| web | 3000 | el portal, en PORTAL_SERVIDOR_COMPARTIDO_DE_BASE_DE_DATOS_PRINCIPAL_Y_SUS_REPLICAS |',
  '',
  '```sh',
  'echo "hola" && ls -la',
  '```',
  '',
  '```yml',
  'services:',
  '  db:',
  '    image: postgres:16',
  '```',
  '',
  '```text',
  'sin resaltado',
  'una linea larga: ' + 'x'.repeat(400),
  '```',
  '',
  '![Logo del servicio](./img/logo.png)',
  '',
  '![Diagrama que falta](img/no-existe.png)',
  '',
  '![Remota](https://example.org/remota.png)',
  '',
  '## Paso 2: Configurar SQL',
  '',
  'Ver [la guia externa](https://example.org/guia), [un archivo](./otro.md), [un esquema raro](vscode://file/x) y [volver arriba](#paso-1-preparar).',
  '',
  ...Array.from({ length: 12 }, (_, i) => [`### Detalle ${i + 1}`, '', 'Texto de relleno para que el documento se desplace. '.repeat(12), ''].join('\n')),
  '## Paso 3: Terminar',
  '',
  'Fin.',
  '',
].join('\n');

// Test-only configurators: a guided one with a README and no inputs; an apply one with a dirty
// overwrite, a slow step and one that fails on request; a guided one with scripted options and a
// secret; a broken folder on request.
export function writeTestConfigurators(root, work) {
  const docs = join(root, 'prueba-docs');
  mkdirSync(join(docs, 'img'), { recursive: true });
  writeFileSync(
    join(docs, 'setup.json'),
    JSON.stringify({ id: 'prueba-docs', kind: 'guided', name: 'Prueba de documentacion', description: 'Una guia sin datos con documentacion.', version: '0.1.0', playbook: 'playbook.md' }),
  );
  writeFileSync(join(docs, 'playbook.md'), '# Guia\n\nSin datos.\n');
  writeFileSync(join(docs, 'README.md'), README);
  writeFileSync(join(docs, 'img', 'logo.png'), PNG);

  const slow = join(root, 'prueba-pasos');
  mkdirSync(join(slow, 'scripts'), { recursive: true });
  mkdirSync(join(slow, 'templates'), { recursive: true });
  writeFileSync(
    join(slow, 'setup.json'),
    JSON.stringify({
      id: 'prueba-pasos',
      kind: 'apply',
      name: 'Prueba de pasos',
      description: 'Pasos lentos y uno que puede fallar.',
      version: '2.0.0',
      targets: ['api-service'],
      inputs: [
        { type: 'select', key: 'modo', label: 'Modo', default: 'ok', options: [{ value: 'ok', label: 'Bien' }, { value: 'falla', label: 'Falla' }] },
        { type: 'text', key: 'espera', label: 'Segundos de espera', default: '3', pattern: '^[0-9]+$' },
        { type: 'folder', key: 'carpeta', label: 'Carpeta de trabajo', must_exist: false },
      ],
      steps: [
        { type: 'template', name: 'Config local', target: 'api-service', source: 'templates/local.json', dest: 'config/local.json' },
        { type: 'script', name: 'Espera', script: 'scripts/wait.ps1', args: ['{{espera}}'], cleanup: 'scripts/undo-wait.ps1' },
        { type: 'script', name: 'Final', script: 'scripts/final.ps1', args: ['{{modo}}'], cleanup: 'scripts/undo-final.ps1' },
      ],
    }),
  );
  writeFileSync(join(slow, 'templates', 'local.json'), '{ "modo": "{{modo}}" }\n');
  sh(join(slow, 'scripts', 'wait.ps1'), 'echo "esperando $1 s"\nsleep "$1"\necho "listo"\n');
  sh(join(slow, 'scripts', 'undo-wait.ps1'), 'echo "deshecho espera"\n');
  sh(join(slow, 'scripts', 'final.ps1'), 'if [ "$1" = falla ]; then echo "algo salio mal" >&2; exit 3; fi\necho "final ok"\n');
  sh(join(slow, 'scripts', 'undo-final.ps1'), 'echo "deshecho final"\n');

  const opts = join(root, 'prueba-opciones');
  mkdirSync(join(opts, 'scripts'), { recursive: true });
  writeFileSync(
    join(opts, 'setup.json'),
    JSON.stringify({
      id: 'prueba-opciones',
      kind: 'guided',
      name: 'Prueba de opciones',
      description: 'Listas calculadas con una clave.',
      version: '1.0.0',
      playbook: 'playbook.md',
      credentials: [{ type: 'string', key: 'apiKey', label: 'Clave de la cuenta', help: 'La clave de tu cuenta de prueba.' }],
      inputs: [
        { type: 'select', key: 'model', label: 'Modelo', options_script: 'scripts/options.ps1', help: 'Los modelos de la cuenta.' },
        { type: 'select', key: 'effort', label: 'Esfuerzo', options_script: 'scripts/options.ps1', depends_on: 'model' },
        { type: 'boolean', key: 'verbose', label: 'Detallado', default: false },
      ],
    }),
  );
  writeFileSync(join(opts, 'playbook.md'), '# Guia de opciones\n');
  const answer = JSON.stringify({
    inputs: {
      model: { options: [{ value: 'm1', label: 'Modelo uno' }, { value: 'm2', label: 'Modelo dos' }], default: 'm2' },
      effort: { by: { m1: { options: [{ value: 'bajo', label: 'Bajo' }] }, m2: { options: [{ value: 'medio', label: 'Medio' }, { value: 'alto', label: 'Alto' }], default: 'alto' } } },
    },
    note: 'Dos modelos disponibles para esta cuenta.',
  });
  sh(
    join(opts, 'scripts', 'options.ps1'),
    recorder(join(work, 'calls', 'options')) + `if [ -f '${join(work, 'options-fail')}' ]; then echo 'sin cuota' >&2; exit 1; fi\necho 'calculando...'\necho '${answer}'\n`,
  );
}

export function writeBrokenConfigurator(root) {
  mkdirSync(join(root, 'prueba-rota'), { recursive: true });
  writeFileSync(join(root, 'prueba-rota', 'setup.json'), '{ "id": "prueba-rota", ');
}

// Every file under `dir` whose bytes hold `needle`.
export function filesHolding(dir, needle) {
  const hits = [];
  const walk = (d) => {
    if (!existsSync(d)) return;
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile() && readFileSync(p).includes(needle)) hits.push(p);
    }
  };
  walk(dir);
  return hits;
}

// Whether this build's command table has the configurator commands (a build without them answers
// "not implemented").
export async function configuratorCommandsBuilt(page) {
  await page.waitForFunction(() => Boolean(window.__KORVANE__));
  return page.evaluate(() =>
    window.__KORVANE__.core.invoke('get_configurators').then(
      () => true,
      (e) => !(e?.code === 'internal' && e?.cause === 'not implemented'),
    ),
  );
}
