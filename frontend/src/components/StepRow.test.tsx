import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { renderInApp } from '../testing/render';
import { StepRow } from './StepRow';

describe('step row', () => {
  it('opens its output by a named button and shows carriage-return progress one update a line', () => {
    const output = 'Rebasing (1/1)\rSuccessfully rebased and updated refs/heads/wf/x.\r\nDone\n';
    renderInApp(<StepRow row={{ key: 'pull', status: 'ok', label: 'api-service', output }} />);
    fireEvent.click(screen.getByRole('button', { name: 'Ver salida de api-service' }));
    expect(screen.getByText(/Rebasing/).textContent).toBe('Rebasing (1/1)\nSuccessfully rebased and updated refs/heads/wf/x.\nDone\n');
  });
});
