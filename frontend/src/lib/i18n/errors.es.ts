// Spanish messages per error code, with the auxiliary entries the presenter formats.
export const errorsEs = {
  git_failed: 'git {{command}} fallo: {{summary}}',
  worktree_busy:
    'No se pudo eliminar el worktree: un proceso sigue usando archivos en {{path}}. Cerra cualquier dev server, runner de tests o el ejecutable del propio build en esa carpeta y reintenta.',
  worktree_synced_by_tralvex:
    'El worktree {{path}} es un target de sincronizacion de Tralvex y su watcher retiene la carpeta. Cerra Tralvex (o pausa/quita el target) y reintenta.',
  io: 'IO en {{context}}: {{cause}}',
  yaml: 'YAML invalido en {{context}}: {{cause}}',
  schema_invalid: 'Schema invalido en {{context}}: {{cause}}',
  repo_not_found: 'Repo no encontrado en {{path}}: {{cause}}',
  branch_not_found: 'Branch no encontrada: {{branch}}',
  master_missing: 'Master folder no existe: {{path}}',
  dest_exists: 'Destino ya existe: {{path}}',
  repo_destination_busy: 'Otra clonacion o importacion esta usando {{path}}. Reintenta cuando termine.',
  invalid_repo_url: 'URL de repositorio invalida, no se pudo derivar un nombre de carpeta: {{url}}',
  invalid_folder_name: "Nombre de carpeta invalido '{{name}}': {{cause}}",
  invalid_tortoise_git_path: "Ruta de TortoiseGit invalida '{{path}}': {{cause}}",
  invalid_clean_setting: 'El valor de {{field}} debe estar entre {{min}} y {{max}} (recibido {{value}}).',
  clean_stalled:
    'Limpieza detenida: un archivo tardo {{took_secs}} s en borrarse (tope {{stall_timeout_min}} min). La carpeta en curso puede haber quedado a medio borrar; el resto se conservo. Podes subir el tope en Configuracion > Limpieza de espacio. Ruta: {{path}}',
  junction_conflict: 'Junction destino ya existe: {{path}}',
  junction_failed: 'Crear junction fallo {{target}} -> {{link}}: {{cause}}',
  hardlink_conflict: 'Hardlink destino ya existe: {{path}}',
  hardlink_failed: 'Crear hardlink fallo {{target}} -> {{link}}: {{cause}}',
  repo_tracks_config_file:
    'Este repositorio versiona {{path}} como parte de sus propios archivos, asi que el paso de hardlink de la herramienta entra en conflicto. Probablemente no convenga aplicar la herramienta/template a este repo, o habria que sobreescribir su descriptor para que no linkee {{path}}.',
  state_corrupted: 'state.yaml corrupto en {{path}}: {{cause}}',
  state_conflict:
    'No se pudieron guardar los cambios porque la configuracion se modifico en otro lado al mismo tiempo. Intentalo de nuevo.',
  variable_invalid: "Variable '{{name}}' invalida: {{cause}}",
  variable_unresolved: "Variable '{{name}}' no resuelta",
  variable_required: "Variable requerida sin valor: '{{name}}'",
  step_failed: 'Step {{idx}} ({{kind}}) fallo: {{cause}}',
  script_failed: "Script '{{path}}' termino con codigo {{exit_code}}: {{stderr}}",
  user_aborted: 'Aplicacion abortada por el usuario',
  unknown_transaction: 'Transaction id {{id}} no encontrado',
  branch_diverged:
    "La rama local '{{branch}}' diverge de origin (ahead {{ahead}}, behind {{behind}}); no se crea sobre una base vieja o en conflicto.",
  branch_already_exists: 'La rama \'{{branch}}\' ya existe. Elegi otro nombre o usa el modo "Rama existente".',
  remote_ref_shadowed:
    'origin/{{branch}} apunta al commit de otra rama que solo difiere en mayusculas y no se pudo reparar (otro proceso git tiene tomado packed-refs.lock, o git es anterior a 2.42). Reintenta en unos segundos.',
  branch_case_twin:
    "Ya existe la rama local '{{existing}}', que solo difiere en mayusculas de '{{branch}}': el worktree quedaria sobre la rama equivocada. Usa '{{existing}}', o renombra o borra la rama local.",
  unsupported_session_tool: 'La herramienta seleccionada no soporta historial de sesiones.',
  unsupported_session_op: 'Esta operacion de sesiones no esta soportada por {{tool}}.',
  invalid_session_path: 'La ruta de la sesion es invalida o esta fuera de la carpeta de sesiones de {{tool}}.',
  session_snapshot_changed: 'El archivo de sesion fue truncado o reemplazado. Recargalo antes de continuar.',
  unsupported_launch_tool: 'No se puede abrir la herramienta seleccionada.',
  archive_failed: 'No se pudo escribir el archivo de exportacion {{path}}: {{cause}}',
  tortoisegit_not_found: 'No se encontro TortoiseGit. Instalalo o configura la ruta en Ajustes.',
  tortoise_git_settings_invalid: 'Preferencias de TortoiseGit inválidas: {{cause}}',
  tortoise_git_settings_incompatible: 'El formato de preferencias de TortoiseGit (versión {{version}}) no es compatible.',
  tortoise_git_settings_preview_expired: 'La comparación de TortoiseGit venció. Actualizala antes de aplicar.',
  tortoise_git_settings_apply_failed:
    'No se pudieron aplicar las preferencias de TortoiseGit: {{cause}}\nRespaldo: {{backup_path}}',
  configurators_extraction_failed: 'No se pudieron preparar los configuradores en {{path}}: {{cause}}',
  configurator_not_found: 'Configurador no encontrado: {{id}}',
  configurator_kind_mismatch: "El configurador '{{id}}' es de tipo {{actual}} y no se puede ejecutar como {{expected}}.",
  playbook_missing: "La guia '{{id}}' no tiene el playbook en {{path}}.",
  guided_session_failed: "No se pudo abrir la guia '{{id}}': {{cause}}",
  options_script_failed:
    'No se pudieron cargar las opciones de la guia. Reintenta; si sigue fallando, avisale a quien mantiene la guia.',
  manifest_invalid: 'Manifest de configurador invalido en {{path}}: {{cause}}',
  placeholder_unresolved: 'Placeholders sin resolver en {{file}}: {{keys}}',
  target_repo_missing: 'El repo destino no esta registrado en la app: {{target}}',
  detect_script_invalid: "El script de deteccion '{{script}}' devolvio una salida invalida: {{cause}}",
  elevation_declined: "Se rechazo la elevacion del script '{{script}}'.",
  check_failed: 'No se cumple una precondicion: {{label}}. {{detail}}',
  credentials_file_invalid: 'No se puede usar el archivo de credenciales: {{reason_text}}',
  credentials_incomplete: '{{subject}} {{missing}}',
  credentials_source_conflict:
    'La guia recibio a la vez credenciales cargadas en el dialogo y un archivo de credenciales. Solo se puede usar una de las dos formas.',
  credentials_key_unknown: 'Los datos cargados traen una credencial que la guia no declara.',
  input_holds_secret:
    'El valor de "{{input}}" parece contener una API key. Las claves van en el campo de la credencial, nunca en este: sacala de ese valor y proba de nuevo.',
  asset_path_invalid: 'La ruta del asset es invalida o escapa del configurador: {{path}}',
  workflow_exists: "Ya existe un workflow con el slug '{{slug}}'.",
  workflow_not_found: 'Workflow no encontrado: {{slug}}',
  workflow_manifest_invalid: 'Manifest de workflow invalido en {{path}}: {{cause}}',
  workflow_slug_invalid: "Slug de workflow invalido '{{slug}}': {{cause}}",
  tralvex_unavailable: 'Tralvex no esta disponible: {{cause}}',
  tralvex_ack_timeout:
    'Tralvex no respondio a tiempo durante {{operation}}. El registro pendiente se reintenta automaticamente.',
  workflow_type_not_found:
    'Tipo de workflow no encontrado: {{type_id}}. Tralvex pudo haber actualizado su biblioteca de tipos.',
  workflow_repo_missing:
    "El repo principal '{{repo}}' no existe en {{path}}. Clonalo de nuevo para seguir operando este workflow.",
  workflow_repo_required:
    "El repo '{{repo}}' es requerido por el tipo del workflow: no se puede quitar suelto. Elimina el workflow entero si queres sacarlo.",
  workflow_doc_path_invalid: 'La ruta del documento es invalida o escapa de la carpeta docs: {{path}}',
  workflow_doc_busy: 'El documento esta retenido por otro proceso: {{path}}. Cerra la app que lo usa y reintenta.',
  import_zip_invalid: 'El archivo no es un .zip valido: {{cause}}',
  import_not_git_repo: 'El .zip no contiene un repositorio git (falta la carpeta .git)',
  not_a_worktree_of_repo: 'La carpeta {{path}} no es un worktree del repo {{repo}}.',
  exclude_reconcile_failed: 'No se pudo reescribir el .git/info/exclude de {{path}}: {{cause}}. El archivo quedo intacto.',
  stash_gone: 'Este conflicto ya estaba resuelto: no hay cambios guardados para aplicar.',
  git_index_locked:
    'La carpeta del repo esta bloqueada temporalmente por otro programa. Espera unos segundos y reintenta.',
  git_lock_busy: 'La carpeta del repo parece estar en uso ahora mismo. Espera unos segundos y reintenta.',
  worktree_incomplete: 'La carpeta del repo esta incompleta. Reparala desde el workflow.',
  clean_throttled:
    'Limpieza detenida: borrar archivos en este equipo tarda hasta {{ms_per_entry}} ms por archivo (lo normal es menos de 1 ms), asi que una carpeta grande tardaria horas. Podes borrar la carpeta desde el gestor de archivos. Suele ser un antivirus inspeccionando cada borrado de un ejecutable sin firma digital; Sistemas puede evaluar una exclusion acotada a la carpeta de worktrees. Podes cambiar el modo en Configuracion > Limpieza de espacio. Ruta: {{path}}',
  repo_mode_not_found: 'Ese modo ya no existe. Revisa tus modos en Configuracion.',
  repo_already_managed:
    'Ese repositorio ya esta registrado como "{{existing_name}}". Si queres otra copia de trabajo, crea un worktree; si queres re-clonarlo, primero quitalo desde Configuracion > Repositorios.',
  config_pack_invalid: 'El archivo no es un paquete valido o esta danado.',
  config_pack_incompatible: 'Este paquete necesita una version mas nueva de la app.',
  repo_rename_not_allowed: 'No se puede renombrar "{{repo}}": {{cause}}',
  repo_name_taken: 'El nombre "{{name}}" ya lo usa {{existing_path}}',
  repo_rename_blocked: 'No se pudo renombrar {{path}}: hay archivos en uso por otro proceso ({{cause}}).',
  repo_rename_inconsistent: 'El renombre entre {{old_path}} y {{new_path}} quedo a medias: {{cause}}',
  policy_override_invalid: 'No se pueden administrar las politicas de agentes de Pindora en {{path}}: {{cause}}',
  internal: 'Error interno en {{context}}: {{cause}}. Probablemente sea un bug; reportalo.',

  unknown: 'Error ({{code}})',
  unexpected: 'Ocurrio un error inesperado',
  noDetail: 'sin detalle',
  git_failed_detail: '{{stderr}}',
  credentials_reason_not_found: '{{path}} no existe o no se puede leer.',
  credentials_reason_unsupported_extension: '{{path}} tiene que ser un archivo .yaml, .yml, .json o .xml.',
  credentials_reason_not_utf8: '{{path}} no es texto UTF-8{{position}}.',
  credentials_reason_syntax: '{{path}} tiene un error de sintaxis{{position}}.',
  credentials_reason_not_flat:
    '{{path}} no tiene la forma esperada{{position}}. Usa lineas key: valor en YAML, un objeto plano en JSON o elementos <credential key="..."> dentro de <credentials> en XML.',
  credentials_reason_non_string_value: 'el valor de {{key}} en {{path}}{{position}} tiene que ser texto. Ponelo entre comillas.',
  credentials_reason_duplicate_key: '{{path}} repite la key {{key}}{{position}}.',
  credentials_reason_duplicate_key_unnamed: '{{path}} repite una key{{position}}.',
  credentials_reason_not_selected: 'no se eligio ningun archivo.',
  credentials_position: ' (linea {{line}}, columna {{column}})',
  credentials_incomplete_file: 'El archivo de credenciales {{path}} esta incompleto.',
  credentials_incomplete_no_file: 'Faltan credenciales.',
  credentials_missing_keys: 'Keys faltantes o vacias: {{items}}.',
  credentials_missing_files: 'Archivos que faltan en su carpeta: {{items}}.',
  config_pack_invalid_detail: '{{cause}}',
};

// The codes the interface recognises: every entry above that is not an auxiliary one.
const auxiliary = new Set([
  'unknown',
  'unexpected',
  'noDetail',
  'git_failed_detail',
  'credentials_position',
  'credentials_incomplete_file',
  'credentials_incomplete_no_file',
  'credentials_missing_keys',
  'credentials_missing_files',
  'config_pack_invalid_detail',
]);
export const ERROR_CODES: ReadonlySet<string> = new Set(
  Object.keys(errorsEs).filter((k) => !auxiliary.has(k) && !k.startsWith('credentials_reason_')),
);
