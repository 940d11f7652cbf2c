import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { useRef, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { renderInApp } from '../testing/render';
import { AppDialog, Button } from './AppDialog';
import { SegmentedControl } from './SegmentedControl';
import { WizardFrame } from './WizardFrame';

const noDiscard = { open: false, title: '', body: '', keep: '', discard: '', onKeep: () => {}, onDiscard: () => {}, testId: 'discard' };

// A card with a button and a menu, each opening one dialog; the dialog's confirm can take the
// opener away with it (a removed row).
function Page() {
  const [open, setOpen] = useState(false);
  const [gone, setGone] = useState(false);
  return (
    <>
      <div data-focus-home="worktree:/w/a">
        <button type="button" data-testid="detail">detalle</button>
        {!gone && (
          <button type="button" data-testid="opener" onClick={() => setOpen(true)}>
            abrir
          </button>
        )}
        <DropdownMenu.Root>
          <DropdownMenu.Trigger data-testid="more">mas</DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content>
              <DropdownMenu.Item onSelect={() => setOpen(true)}>limpiar</DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      </div>
      <AppDialog open={open} onClose={() => setOpen(false)} title="Limpiar" testId="dialog" footer={<Button onClick={() => { setGone(true); setOpen(false); }}>quitar</Button>}>
        <input aria-label="nombre" />
      </AppDialog>
    </>
  );
}

afterEach(cleanup);

const closed = () => waitFor(() => expect(screen.queryByTestId('dialog')).toBeNull());

describe('dialog focus', () => {
  it('gives the focus back to the control that opened the dialog, the menu trigger for a menu item, the card when the control is gone', async () => {
    renderInApp(<Page />);
    const opener = screen.getByTestId('opener');
    opener.focus();
    fireEvent.click(opener);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText('nombre')));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await closed();
    await waitFor(() => expect(document.activeElement).toBe(opener));

    const more = screen.getByTestId('more');
    more.focus();
    fireEvent.keyDown(more, { key: 'Enter' });
    fireEvent.click(await screen.findByRole('menuitem', { name: 'limpiar' }));
    await screen.findByTestId('dialog');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await closed();
    await waitFor(() => expect(document.activeElement).toBe(more));

    screen.getByTestId('opener').focus();
    fireEvent.click(screen.getByTestId('opener'));
    fireEvent.click(await screen.findByRole('button', { name: 'quitar' }));
    await closed();
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId('detail')));
  });

  it('a step change focuses the new step’s first field, or the title when it has none; a disabled focused control hands the focus to the same place', async () => {
    function Wizard() {
      const [step, setStep] = useState(0);
      const [ready, setReady] = useState(true);
      const content = useRef<HTMLDivElement>(null);
      const body = [<p key="0">elegir</p>, <input key="1" aria-label="rama" />, <p key="2">listo</p>][step];
      return (
        <WizardFrame
          testId="wizard"
          eyebrow="Nuevo"
          title="Crear"
          width="w-96"
          contentRef={content}
          onRequestClose={() => {}}
          close="shown"
          steps={{ labels: ['a', 'b', 'c'], current: step, canGo: () => true, onGo: setStep }}
          body={body}
          footer={
            <>
              <Button data-testid="lock" onClick={() => setReady(false)}>bloquear</Button>
              <Button variant="primary" disabled={!ready} onClick={() => setStep((s) => s + 1)}>
                Siguiente
              </Button>
            </>
          }
          discard={noDiscard}
        />
      );
    }
    renderInApp(<Wizard />);
    const next = screen.getByRole('button', { name: 'Siguiente' });
    await waitFor(() => expect(document.activeElement).toBe(next));
    fireEvent.click(next);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText('rama')));
    next.focus();
    fireEvent.click(next);
    await waitFor(() => expect(document.activeElement?.textContent).toBe('Crear'));
    next.focus();
    fireEvent.click(screen.getByTestId('lock'));
    await waitFor(() => expect((next as HTMLButtonElement).disabled).toBe(true));
    await waitFor(() => expect(document.activeElement?.textContent).toBe('Crear'));
  });
});

describe('segmented control', () => {
  function Switch() {
    const [v, setV] = useState<'es' | 'en' | 'pt'>('es');
    return <SegmentedControl label="Idioma" value={v} onChange={setV} options={[{ value: 'es', label: 'Español' }, { value: 'en', label: 'English' }, { value: 'pt', label: 'Português' }]} />;
  }
  it.each([
    ['ArrowRight', 'English'],
    ['ArrowDown', 'English'],
    ['ArrowLeft', 'Português'],
    ['ArrowUp', 'Português'],
    ['End', 'Português'],
    ['Home', 'Español'],
  ])('%s from the first choice chooses and focuses %s; only the chosen one is a Tab stop', (key, label) => {
    renderInApp(<Switch />);
    const first = screen.getByRole('radio', { name: 'Español' });
    first.focus();
    fireEvent.keyDown(first, { key });
    const target = screen.getByRole('radio', { name: label });
    expect(target.getAttribute('aria-checked')).toBe('true');
    expect(document.activeElement).toBe(target);
    expect(screen.getAllByRole('radio').map((r) => r.tabIndex)).toEqual(screen.getAllByRole('radio').map((r) => (r === target ? 0 : -1)));
  });
});
