// Configurators as the application lists them: manifests, their inputs and credentials, and the
// answers of the detection, credentials-inspection, options and guided-session commands.

export type InputType = 'text' | 'select' | 'boolean' | 'file' | 'folder';

export interface SelectOption {
  value: string;
  label: string;
}

export interface InputSpec {
  key: string;
  label: string;
  type: InputType;
  default?: string | boolean | null;
  help?: string | null;
  placeholder?: string | null;
  pattern?: string | null;
  options?: SelectOption[] | null;
  options_script?: string | null;
  depends_on?: string | null;
  extensions?: string[] | null;
  must_exist?: boolean | null;
}

export interface CredentialSpec {
  key: string;
  label: string;
  type: 'string' | 'file';
  name?: string | null;
  help?: string | null;
}

export interface StepSpec {
  type: string;
  name: string;
  elevated?: boolean;
  [field: string]: unknown;
}

export interface ConfiguratorManifest {
  id?: string;
  kind: 'apply' | 'guided';
  hidden?: boolean;
  inputs?: InputSpec[];
  credentials?: CredentialSpec[];
  credentials_required?: boolean;
  detect?: { label?: string; script?: string; fallback?: InputSpec[] } | null;
  steps?: StepSpec[];
  [field: string]: unknown;
}

export interface ConfiguratorInfo {
  id: string;
  name: string;
  version: string;
  description: string;
  targets: string[];
  has_readme: boolean;
  path?: string;
  manifest: ConfiguratorManifest;
}

export interface InvalidConfigurator {
  dir_name: string;
  error: unknown;
}

export interface ConfiguratorListing {
  configurators: ConfiguratorInfo[];
  invalid: InvalidConfigurator[];
  stale: boolean;
}

export interface ConfiguratorAsset {
  mime: string;
  base64: string;
}

export interface DetectCandidate {
  label: string;
  values: Record<string, string>;
}

export interface CredentialPresence {
  key: string;
  present: boolean;
}

export interface OptionList {
  options: SelectOption[];
  default?: string | null;
}

export type OptionsEntry = OptionList | { by: Record<string, OptionList> };

export type OptionsOutcome =
  | { status: 'loaded'; inputs: Record<string, OptionsEntry>; notes: string[] }
  | { status: 'failed'; code: string; message: string };

export interface ConfiguratorApplyPlan {
  configurator_id: string;
  values: Record<string, string>;
  target_worktrees: Record<string, string>;
  credentials_file: string | null;
}

export interface GuidedPlan {
  configurator_id: string;
  values: Record<string, string>;
  credentials: Record<string, string> | null;
  credentials_file: null;
}

export interface GuidedStartResult {
  session_dir: string;
  launch_prompt: string;
}

// The remembered form values of the settings state.
export interface ConfiguratorsMemory {
  remembered_inputs?: Record<string, Record<string, string>>;
  credentials_files?: Record<string, string>;
}
