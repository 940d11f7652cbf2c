// The README viewer's syntax highlighter: only the languages the viewer colours are bundled.
import bash from 'highlight.js/lib/languages/bash';
import dockerfile from 'highlight.js/lib/languages/dockerfile';
import ini from 'highlight.js/lib/languages/ini';
import json from 'highlight.js/lib/languages/json';
import powershell from 'highlight.js/lib/languages/powershell';
import sql from 'highlight.js/lib/languages/sql';
import yaml from 'highlight.js/lib/languages/yaml';
import { toJsxRuntime } from 'hast-util-to-jsx-runtime';
import { createLowlight } from 'lowlight';
import type { ReactNode } from 'react';
import { Fragment, jsx, jsxs } from 'react/jsx-runtime';

const lowlight = createLowlight({ bash, dockerfile, ini, json, powershell, sql, yaml });

// `language` is one of fenceLanguage's answers.
export function highlight(language: string, code: string): ReactNode {
  const tree = lowlight.highlight(language === 'docker' ? 'dockerfile' : language, code);
  return toJsxRuntime(tree, { Fragment, jsx, jsxs });
}
