import { describe, expect, it } from 'vitest';
import type { ConfiguratorInfo, ConfiguratorListing } from '../../models/configurator';
import { missingTargets, playBlocked, screenBody, triageConfigurator } from './screen';

const info = (id: string, kind: 'apply' | 'guided', targets: string[] = [], hidden = false): ConfiguratorInfo => ({
  id,
  name: id,
  version: '1.0.0',
  description: '',
  targets,
  has_readme: false,
  manifest: { kind, hidden },
});
const listing = (configurators: ConfiguratorInfo[], extra: Partial<ConfiguratorListing> = {}): ConfiguratorListing => ({ configurators, invalid: [], stale: false, ...extra });
const q = (data: ConfiguratorListing | undefined, more: { isPending?: boolean; isError?: boolean; error?: unknown } = {}) => ({
  isPending: more.isPending ?? data === undefined,
  isError: more.isError ?? false,
  error: more.error ?? null,
  data,
});

describe('targets', () => {
  it('match registered repositories without case', () => {
    expect(missingTargets(['Api', 'web-portal', 'Docs'], ['api', 'WEB-portal'])).toEqual(['Docs']);
  });

  it('block apply configurators only', () => {
    expect(playBlocked(info('a', 'apply', ['Api', 'x']), ['api'])).toEqual(['x']);
    expect(playBlocked(info('g', 'guided', ['x']), [])).toEqual([]);
  });
});

describe('screen body', () => {
  it('loads, then shows errors in place of the grid', () => {
    expect(screenBody(q(undefined))).toEqual({ kind: 'loading' });
    const error = { code: 'io', context: 'x', cause: 'y' };
    expect(screenBody(q(listing([info('a', 'apply')]), { isError: true, error }))).toEqual({ kind: 'error', error });
  });

  it('is empty with only hidden configurators, while triage stays reachable', () => {
    const l = listing([info('triage', 'guided', [], true)]);
    expect(screenBody(q(l))).toMatchObject({ kind: 'list', empty: true, cards: [] });
    expect(triageConfigurator(l)?.id).toBe('triage');
    expect(triageConfigurator(listing([info('a', 'apply')]))).toBeUndefined();
  });

  it('is not empty while invalid folders are listed, and keeps the answered order and the stale flag', () => {
    const body = screenBody(q(listing([info('b', 'apply'), info('h', 'guided', [], true), info('a', 'guided')], { stale: true, invalid: [{ dir_name: 'x', error: { code: 'manifest_invalid' } }] })));
    expect(body).toMatchObject({ kind: 'list', empty: false, stale: true });
    expect(body.kind === 'list' && body.cards.map((c) => c.id)).toEqual(['b', 'a']);
    expect(screenBody(q(listing([], { invalid: [{ dir_name: 'x', error: {} }] })))).toMatchObject({ empty: false, cards: [] });
  });
});
