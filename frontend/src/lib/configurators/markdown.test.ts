import { describe, expect, it } from 'vitest';
import { activeHeading, fenceLanguage, headingId, imageSource, linkClass } from './markdown';

describe('heading ids', () => {
  it.each([
    ['Paso 2: Configurar SQL', 'paso-2-configurar-sql'],
    ['¿Qué hace? (v1.2)', 'qu-hace-v12'],
    ['Configuración   de  la   API', 'configuracin-de-la-api'],
    ['  --Inicio--  ', '--inicio--'],
    ['404 Not Found', '404-not-found'],
    ['Ñandú', 'and'],
    ['tab\tand\nline', 'tab-and-line'],
    ['***', ''],
  ])('%j -> %j', (text, id) => expect(headingId(text)).toBe(id));
});

describe('fence languages', () => {
  it.each([
    ['sh', 'bash'],
    ['Shell', 'bash'],
    ['console', 'bash'],
    ['ps', 'powershell'],
    ['ps1', 'powershell'],
    ['yml', 'yaml'],
    ['docker', 'docker'],
    ['dockerfile', 'dockerfile'],
    ['json', 'json'],
    ['sql', 'sql'],
    ['ini', 'ini'],
    ['typescript', null],
    ['', null],
    [undefined, null],
  ])('%j highlights as %j', (lang, out) => expect(fenceLanguage(lang)).toBe(out));
});

describe('links', () => {
  it.each([
    ['#paso-2', 'anchor'],
    ['https://example.org/x', 'external'],
    ['HTTP://example.org', 'external'],
    ['mailto:ana@example.org', 'external'],
    ['tel:+541112345678', 'external'],
    ['./otro.md', 'inert'],
    ['docs/guia.md', 'inert'],
    ['/etc/passwd', 'inert'],
    ['file:///C:/Windows/win.ini', 'inert'],
    ['javascript:alert(1)', 'inert'],
    ['vscode://file/x', 'inert'],
    ['', 'inert'],
  ])('%j is %s', (href, cls) => expect(linkClass(href)).toBe(cls));
});

describe('image sources', () => {
  it('keeps remote images and reads the others from the configurator folder', () => {
    expect(imageSource('https://example.org/a.png')).toEqual({ kind: 'remote', url: 'https://example.org/a.png' });
    expect(imageSource('./img/a.png')).toEqual({ kind: 'asset', relPath: 'img/a.png' });
    expect(imageSource('img/diagrama%20de%20flujo.png')).toEqual({ kind: 'asset', relPath: 'img/diagrama de flujo.png' });
    expect(imageSource('data:image/png;base64,AAAA')).toEqual({ kind: 'asset', relPath: 'data:image/png;base64,AAAA' });
    expect(imageSource('img/100%.png')).toEqual({ kind: 'asset', relPath: 'img/100%.png' });
  });
});

describe('the rail rule', () => {
  it.each([
    [[], false, -1],
    [[200, 500, 900], false, 0],
    [[-300, 20, 80, 81], false, 2],
    [[-900, -500, -100], false, 2],
    [[-900, 300, 600], true, 2],
    [[81], false, 0],
  ])('tops %j, at bottom %s -> %i', (tops, bottom, i) => expect(activeHeading(tops.length, (k) => tops[k], bottom)).toBe(i));

  it('reads only a few tops of a long document', () => {
    const tops = Array.from({ length: 1000 }, (_, k) => k * 100 - 50_000);
    const read: number[] = [];
    expect(activeHeading(tops.length, (k) => (read.push(k), tops[k]), false)).toBe(500);
    expect(read.length).toBeLessThanOrEqual(11);
  });
});
