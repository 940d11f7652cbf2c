import { describe, expect, it } from 'vitest';
import { mainSessionCount } from './model';

describe('sessions of the main folder', () => {
  it('leaves out sessions started inside a non-main worktree, folder by folder', () => {
    const rows = [
      { path: '/w/repos/r', is_main: true },
      { path: '/w/worktrees/r/feat', is_main: false },
      { path: '/w/repos/r/.inner', is_main: false },
    ];
    const sessions = [
      { cwd: '/w/repos/r' },
      { cwd: '/w/repos/r/src' },
      { cwd: '/w/repos/r/.inner/src' },
      { cwd: '/w/repos/r/.inner' },
      { cwd: '/w/repos/r/.inner-two' },
      { cwd: '/w/worktrees/r/feat/' },
      { cwd: null },
    ];
    expect(mainSessionCount(sessions, rows)).toBe(4);
  });
});
