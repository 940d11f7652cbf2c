// Configurators: the listing, documents and images, detection, credentials inspection, options,
// the apply task and the guided and triage sessions.
import { queryOptions } from '@tanstack/react-query';
import { invokeCommand, type Invoke } from '../lib/commands';
import type {
  ConfiguratorApplyPlan,
  ConfiguratorAsset,
  ConfiguratorListing,
  CredentialPresence,
  DetectCandidate,
  GuidedPlan,
  GuidedStartResult,
  OptionsOutcome,
} from '../models/configurator';
import type { TaskInfo } from '../models/task';

// No key carries a credential: options are asked outside the cache.
export const configuratorKeys = {
  list: () => ['configurators'] as const,
  readme: (id: string) => ['configurator-readme', id] as const,
  asset: (id: string, relPath: string) => ['configurator-asset', id, relPath] as const,
  credentials: (id: string, path: string) => ['configurator-credentials', id, path] as const,
};

export const getConfigurators = (send: Invoke = invokeCommand) => send<ConfiguratorListing>('get_configurators', {});

export const configuratorsQuery = () =>
  queryOptions({ queryKey: configuratorKeys.list(), queryFn: () => getConfigurators(), staleTime: 0, refetchOnWindowFocus: false, retry: false });

export const configuratorReadmeQuery = (configuratorId: string) =>
  queryOptions({
    queryKey: configuratorKeys.readme(configuratorId),
    queryFn: () => invokeCommand<string>('get_configurator_readme', { configuratorId }),
    staleTime: 0,
    refetchOnWindowFocus: false,
    retry: false,
  });

export const configuratorAssetQuery = (configuratorId: string, relPath: string) =>
  queryOptions({
    queryKey: configuratorKeys.asset(configuratorId, relPath),
    queryFn: () => invokeCommand<ConfiguratorAsset>('read_configurator_asset', { configuratorId, relPath }),
    staleTime: 60_000,
    gcTime: 60_000,
    refetchOnWindowFocus: false,
    retry: false,
  });

export const credentialsInspectionQuery = (configuratorId: string, path: string) =>
  queryOptions({
    queryKey: configuratorKeys.credentials(configuratorId, path),
    queryFn: () => invokeCommand<CredentialPresence[]>('inspect_configurator_credentials', { configuratorId, path }),
    enabled: path.trim() !== '',
    staleTime: 0,
    refetchOnWindowFocus: false,
    retry: false,
  });

export const runConfiguratorDetect = (configuratorId: string, send: Invoke = invokeCommand) => send<DetectCandidate[]>('run_configurator_detect', { configuratorId });

export const loadConfiguratorOptions = (
  args: { configuratorId: string; values: Record<string, string>; credentials: Record<string, string> },
  send: Invoke = invokeCommand,
) => send<OptionsOutcome>('load_configurator_options', { ...args });

export const startApplyConfiguratorTask = (plan: ConfiguratorApplyPlan, send: Invoke = invokeCommand) => send<TaskInfo>('start_apply_configurator_task', { plan });

export const startGuidedSession = (plan: GuidedPlan, send: Invoke = invokeCommand) => send<GuidedStartResult>('start_guided_session', { plan, launch: null });

export const startTriageSession = (values: Record<string, string>, send: Invoke = invokeCommand) => send<GuidedStartResult>('start_triage_session', { values, launch: null });
