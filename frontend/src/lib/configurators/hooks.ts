// The configurator forms' state: values against the remembered ones, path checks and the options
// that a configurator script computes.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { loadConfiguratorOptions } from '../../api/configurators';
import { pathExists } from '../../api/paths';
import { appStateQuery } from '../../api/settings';
import { errorText, isErrorValue } from '../errors';
import type { ConfiguratorsMemory, InputSpec, OptionsEntry, SelectOption } from '../../models/configurator';
import {
  adoptOptions,
  adoptValues,
  allChosen,
  answerCounts,
  editCredentialsPath,
  editValue,
  editValues,
  hasDynamic,
  initialValues,
  isDynamic,
  offeredOptions,
  pathCheckTargets,
  settingsArrived,
  settleOptions,
  valuesDirty,
  type PathChecks,
  type Values,
  type ValuesState,
} from './forms';

type Action =
  | { kind: 'edit'; key: string; value: string }
  | { kind: 'editMany'; values: Values }
  | { kind: 'path'; path: string }
  | { kind: 'arrived'; remembered: { values?: Values; path?: string } | undefined }
  | { kind: 'adopt'; values: Values };

export interface FormValues {
  values: Values;
  setValue: (key: string, value: string) => void;
  setValues: (values: Values) => void;
  credentialsPath: string;
  setCredentialsPath: (path: string) => void;
  rememberedPath: string;
  dirty: boolean;
  adopt: (values: Values) => void;
  pending: boolean;
}

export function useFormValues(configuratorId: string, specs: readonly InputSpec[]): FormValues {
  const reduce = (s: ValuesState, a: Action): ValuesState => {
    switch (a.kind) {
      case 'edit':
        return editValue(s, a.key, a.value);
      case 'editMany':
        return editValues(s, a.values);
      case 'path':
        return editCredentialsPath(s, a.path);
      case 'arrived':
        return settingsArrived(s, specs, a.remembered);
      case 'adopt':
        return adoptValues(s, a.values);
    }
  };
  const [s, dispatch] = useReducer(reduce, specs, initialValues);
  const settings = useQuery(appStateQuery());
  useEffect(() => {
    if (s.baseline !== null || !settings.isFetchedAfterMount) return;
    if (settings.isError && !settings.isFetching) {
      dispatch({ kind: 'arrived', remembered: undefined });
      return;
    }
    if (!settings.isSuccess) return;
    const memory = (settings.data.configurators ?? {}) as ConfiguratorsMemory;
    dispatch({ kind: 'arrived', remembered: { values: memory.remembered_inputs?.[configuratorId], path: memory.credentials_files?.[configuratorId] } });
  }, [settings.isFetchedAfterMount, settings.isSuccess, settings.isError, settings.isFetching, settings.data, s.baseline, configuratorId]);

  return {
    values: s.values,
    setValue: useCallback((key: string, value: string) => dispatch({ kind: 'edit', key, value }), []),
    setValues: useCallback((values: Values) => dispatch({ kind: 'editMany', values }), []),
    credentialsPath: s.credentialsPath,
    setCredentialsPath: useCallback((path: string) => dispatch({ kind: 'path', path }), []),
    rememberedPath: s.rememberedPath,
    dirty: valuesDirty(s, specs),
    adopt: useCallback((values: Values) => dispatch({ kind: 'adopt', values }), []),
    pending: s.baseline === null,
  };
}

// path_exists once per distinct value of each checked input; only the answer for an input's
// current value counts, so a late answer for an older value changes nothing.
export function usePathChecks(specs: readonly InputSpec[], values: Values): PathChecks {
  const answers = useRef(new Map<string, boolean | null>());
  const asked = useRef(new Set<string>());
  const [, bump] = useReducer((n: number) => n + 1, 0);
  const targets = pathCheckTargets(specs, values);
  const signature = targets.map((x) => `${x.key}\u0000${x.value}`).join('\u0001');
  useEffect(() => {
    for (const { key, value } of targets) {
      const id = `${key}\u0000${value}`;
      if (asked.current.has(id)) continue;
      asked.current.add(id);
      pathExists(value)
        .then((exists) => answers.current.set(id, exists === true))
        .catch(() => answers.current.set(id, null))
        .finally(bump);
    }
    // the signature holds every key and value the targets do
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [signature]);
  const checks: PathChecks = {};
  for (const { key, value } of targets) {
    const id = `${key}\u0000${value}`;
    if (answers.current.has(id)) checks[key] = { value, exists: answers.current.get(id)! };
  }
  return checks;
}

export interface OptionsFailure {
  code: string;
  message: string;
}

type Answer = { revision: number; status: 'loading' } | { revision: number; status: 'loaded'; inputs: Record<string, OptionsEntry>; notes: string[] } | { revision: number; status: 'failed'; failure: OptionsFailure };

export interface DynamicOptions {
  dynamic: boolean;
  loading: boolean;
  failure: OptionsFailure | null;
  offered: (spec: InputSpec) => SelectOption[];
  chosen: boolean;
  notes: string[];
  settle: (values: Values) => void;
  retry: () => void;
  credentialsChanged: () => void;
}

// Options are asked when wanted and the current revision has not been asked yet. Credentials go
// straight to the command and live in no cache.
export function useDynamicOptions(args: {
  configuratorId: string;
  specs: readonly InputSpec[];
  values: Values;
  credentials: Record<string, string>;
  wanted: boolean;
  adopt: (values: Values) => void;
}): DynamicOptions {
  const { configuratorId, specs, values, credentials, wanted, adopt } = args;
  const dynamic = hasDynamic(specs);
  const [revision, setRevision] = useState(0);
  const [answer, setAnswer] = useState<Answer | null>(null);
  const latest = useRef({ seq: 0, revision: 0 });
  const askedRevision = useRef<number | null>(null);
  const now = useRef({ values, credentials, specs, adopt });
  now.current = { values, credentials, specs, adopt };
  latest.current.revision = revision;

  useEffect(() => {
    if (!dynamic || !wanted || askedRevision.current === revision) return;
    askedRevision.current = revision;
    const ticket = { seq: latest.current.seq + 1, revision };
    latest.current = ticket;
    setAnswer({ revision, status: 'loading' });
    const counts = () => answerCounts(ticket, latest.current);
    loadConfiguratorOptions({ configuratorId, values: { ...now.current.values }, credentials: { ...now.current.credentials } })
      .then((out) => {
        if (!counts()) return;
        if (out.status === 'loaded') {
          setAnswer({ revision, status: 'loaded', inputs: out.inputs ?? {}, notes: out.notes ?? [] });
          const changes = adoptOptions(now.current.specs, out.inputs ?? {}, now.current.values);
          if (Object.keys(changes).length > 0) now.current.adopt(changes);
        } else {
          setAnswer({ revision, status: 'failed', failure: { code: String(out.code ?? ''), message: String(out.message ?? '') } });
        }
      })
      .catch((e: unknown) => {
        if (!counts()) return;
        setAnswer({ revision, status: 'failed', failure: { code: isErrorValue(e) ? e.code : '', message: errorText(e) } });
      });
  }, [dynamic, wanted, revision, configuratorId]);

  const current = answer && answer.revision === revision ? answer : null;
  const inputs = current?.status === 'loaded' ? current.inputs : undefined;
  const raise = useCallback(() => setRevision((r) => r + 1), []);
  const settle = useCallback(
    (next: Values) => {
      const changes = settleOptions(now.current.specs, inputs, next);
      if (Object.keys(changes).length > 0) now.current.adopt(changes);
    },
    [inputs],
  );
  const offered = useCallback((spec: InputSpec) => (isDynamic(spec) ? offeredOptions(spec, inputs, now.current.values) : spec.options ?? []), [inputs]);
  return useMemo(
    () => ({
      dynamic,
      loading: dynamic && (!current || current.status === 'loading'),
      failure: current?.status === 'failed' ? current.failure : null,
      offered,
      chosen: !dynamic || (inputs !== undefined && allChosen(specs, inputs, values)),
      notes: current?.status === 'loaded' ? current.notes : [],
      settle,
      retry: raise,
      credentialsChanged: raise,
    }),
    [dynamic, current, offered, inputs, specs, values, settle, raise],
  );
}
