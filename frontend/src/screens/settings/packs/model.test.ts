import { describe, expect, it } from 'vitest';
import { t } from '../../../lib/i18n';
import { appliesTo, overriddenCount } from './model';

describe('pack counts', () => {
  it('counts one overridden command per collision the pack loses', () => {
    const collisions = [
      { winner_pack: 'other', loser_pack: 'team' },
      { winner_pack: 'third', loser_pack: 'team' },
      { winner_pack: 'team', loser_pack: 'other' },
    ];
    expect(overriddenCount(collisions, 'team')).toBe(2);
    expect(overriddenCount(collisions, 'other')).toBe(1);
    expect(overriddenCount(collisions, 'third')).toBe(0);
    expect(t('configPacks.overriddenBadge', { count: 2 })).toBe('2 comando(s) pisados');
  });

  it('says how many declared repositories it applies to, in both plural forms', () => {
    const one = appliesTo({ repos: [{ resolved_name: 'api' }] });
    expect(one).toEqual({ matched: 1, count: 1 });
    expect(t('configPacks.appliesToCount', one)).toBe('Se aplica a 1 de 1 repo declarado.');
    const three = appliesTo({ repos: [{ resolved_name: 'api' }, { resolved_name: null }, { resolved_name: 'web' }] });
    expect(three).toEqual({ matched: 2, count: 3 });
    expect(t('configPacks.appliesToCount', three)).toBe('Se aplica a 2 de los 3 repos declarados.');
    expect(t('configPacks.appliesToCount', appliesTo({ repos: [] }))).toBe('Se aplica a 0 de los 0 repos declarados.');
  });
});
