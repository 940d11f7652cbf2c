// Answers the apply-wizard requests of the pickers outside the configurators screen (a workflow's
// "Aplicar configurador"), opening the wizard with the picker's target map.
import { Suspense, useEffect, useState } from 'react';
import { setApplyWizardHost, type ApplyWizardRequest } from '../../lib/applyWizard';
import type { ConfiguratorInfo } from '../../models/configurator';
import { lazyPart } from '../../lib/lazy';

const ApplyWizard = lazyPart(() => import('./ApplyWizard'), 'ApplyWizard');

export function ApplyWizardHost() {
  const [request, setRequest] = useState<ApplyWizardRequest | null>(null);
  useEffect(() => {
    setApplyWizardHost(setRequest);
    return () => setApplyWizardHost(null);
  }, []);
  if (!request) return null;
  return (
    <Suspense fallback={null}>
      <ApplyWizard
        info={request.configurator as ConfiguratorInfo}
        repos={request.repos}
        initialTargets={request.targets}
        onClose={() => setRequest(null)}
      />
    </Suspense>
  );
}
