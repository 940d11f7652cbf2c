// A configurator's README as Markdown with tables: anchored headings, links that never navigate
// the page, images from the configurator folder, highlighted fences with a copy button. HTML in
// the text stays text.
import { useQuery } from '@tanstack/react-query';
import { createContext, memo, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { useTranslation } from 'react-i18next';
import { configuratorAssetQuery } from '../../api/configurators';
import { anchorTarget, fenceLabel, fenceLanguage, headingId, imageSource, linkClass } from '../../lib/configurators/markdown';
import { opener } from '../../platform/bridge';
import { highlight } from './highlight';

interface DocContext {
  configuratorId: string;
  scrollTo: (id: string) => void;
}
const Doc = createContext<DocContext>({ configuratorId: '', scrollTo: () => {} });

type Node = { type: string; value?: string; tagName?: string; children?: Node[]; properties?: Record<string, unknown>; data?: Record<string, unknown> };

function nodeText(n: Node | undefined): string {
  if (!n) return '';
  if (n.type === 'text') return n.value ?? '';
  return (n.children ?? []).map(nodeText).join('');
}

const BLOCK_PARENTS = new Set(['root', 'blockquote', 'listItem', 'footnoteDefinition']);

// Raw HTML becomes its own text: blocks as a paragraph that keeps its lines, inline as text.
function remarkHtmlAsText() {
  const walk = (parent: Node) => {
    parent.children = (parent.children ?? []).map((child) => {
      if (child.type !== 'html') {
        walk(child);
        return child;
      }
      const text: Node = { type: 'text', value: child.value ?? '' };
      if (!BLOCK_PARENTS.has(parent.type)) return text;
      return { type: 'paragraph', data: { hProperties: { className: 'md-raw' } }, children: [text] };
    });
  };
  return (tree: Node) => walk(tree);
}

function Heading({ level, node, children }: { level: 1 | 2 | 3 | 4; node?: Node; children?: ReactNode }) {
  const Tag = `h${level}` as const;
  // the footnotes' own label keeps its id and stays for screen readers only
  const classes = (node?.properties?.className as string[] | undefined) ?? [];
  if (classes.includes('sr-only')) {
    return (
      <Tag id={String(node?.properties?.id ?? '')} className="sr-only">
        {children}
      </Tag>
    );
  }
  const id = headingId(nodeText(node));
  const size = { 1: 'text-[20px] mt-2 mb-3', 2: 'text-[16px] mt-6 mb-2 border-b border-border-soft pb-1', 3: 'text-[14px] mt-5 mb-2', 4: 'text-[13px] mt-4 mb-1' }[level];
  return (
    <Tag id={id} className={`scroll-mt-3 font-semibold text-foreground ${size}`}>
      {children}
    </Tag>
  );
}

function Link({ href, id, children }: { href?: string; id?: string; children?: ReactNode }) {
  const { scrollTo } = useContext(Doc);
  const cls = linkClass(href);
  if (cls === 'inert') {
    return (
      <a id={id} data-link="inert" className="text-primary/70 underline decoration-dotted">
        {children}
      </a>
    );
  }
  const stop = (e: React.MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
  };
  return (
    <a
      href={href}
      id={id}
      data-link={cls}
      className="text-primary underline underline-offset-2 hover:brightness-110"
      onAuxClick={stop}
      onClick={(e) => {
        stop(e);
        if (cls === 'anchor') scrollTo(anchorTarget(href!));
        else void Promise.resolve().then(() => opener.openUrl(href!)).catch(() => {});
      }}
    >
      {children}
    </a>
  );
}

function ImageBox({ text, failed }: { text: string; failed: boolean }) {
  return (
    <span
      data-testid={failed ? 'md-image-failed' : 'md-image-loading'}
      className={`my-1 inline-flex max-w-full items-center rounded-md border border-dashed px-3 py-2 text-[12px] ${failed ? 'border-destructive/60 text-[#fca5a5]' : 'border-border-strong text-muted-foreground'}`}
    >
      {text}
    </span>
  );
}

function Image({ src, alt }: { src?: string; alt?: string }) {
  const { t } = useTranslation();
  const { configuratorId } = useContext(Doc);
  const source = imageSource(src);
  const asset = useQuery({ ...configuratorAssetQuery(configuratorId, source.kind === 'asset' ? source.relPath : ''), enabled: source.kind === 'asset' });
  const [broken, setBroken] = useState(false);
  const label = alt || src || '';
  const url = source.kind === 'remote' ? source.url : asset.data ? `data:${asset.data.mime};base64,${asset.data.base64}` : null;
  if (broken || (source.kind === 'asset' && asset.isError)) return <ImageBox failed text={t('configurators.readme.imageLoadError', { alt: label })} />;
  if (!url) return <ImageBox failed={false} text={label} />;
  return <img src={url} alt={alt ?? ''} className="my-1 inline-block max-w-full rounded-md" onError={() => setBroken(true)} />;
}

function CopyButton({ code }: { code: string }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <button
      type="button"
      data-testid="md-copy"
      className="rounded border-0 bg-transparent px-1.5 py-0.5 text-[11px] text-muted-foreground hover:bg-hover hover:text-foreground"
      onClick={() => {
        navigator.clipboard
          ?.writeText(code)
          .then(() => {
            setCopied(true);
            clearTimeout(timer.current);
            timer.current = setTimeout(() => setCopied(false), 1500);
          })
          .catch(() => {});
      }}
    >
      {copied ? t('configurators.readme.copied') : t('configurators.readme.copy')}
    </button>
  );
}

function CodeBlock({ node }: { node?: Node }) {
  const code = node?.children?.find((c) => c.tagName === 'code');
  const className = ((code?.properties?.className as string[] | undefined) ?? []).join(' ');
  const label = fenceLabel(className);
  const language = fenceLanguage(label);
  const text = nodeText(code).replace(/\n$/, '');
  const body = useMemo(() => (language ? highlight(language, text) : text), [language, text]);
  return (
    <div className="my-3 rounded-md border border-border bg-background" data-testid="md-fence" data-language={language ?? ''}>
      <div className="flex items-center justify-between border-b border-border-soft px-3 py-1 text-[11px] text-faint">
        <span className="font-mono">{label ?? 'code'}</span>
        <CopyButton code={text} />
      </div>
      <pre data-side-scroll="" className="hljs m-0 px-3 py-2 font-mono text-[12px] leading-[1.5] data-[wide]:overflow-x-auto">
        <code>{body}</code>
      </pre>
    </div>
  );
}

const components: Components = {
  h1: ({ node, children }) => <Heading level={1} node={node as Node} children={children} />,
  h2: ({ node, children }) => <Heading level={2} node={node as Node} children={children} />,
  h3: ({ node, children }) => <Heading level={3} node={node as Node} children={children} />,
  h4: ({ node, children }) => <Heading level={4} node={node as Node} children={children} />,
  a: ({ href, id, children }) => <Link href={href} id={id} children={children} />,
  img: ({ src, alt }) => <Image src={typeof src === 'string' ? src : undefined} alt={alt} />,
  pre: ({ node }) => <CodeBlock node={node as Node} />,
  code: ({ children }) => <code className="rounded bg-secondary px-1 py-px font-mono text-[11.5px]">{children}</code>,
  table: ({ children }) => (
    <div className="my-3 data-[wide]:overflow-x-auto" data-testid="md-table" data-side-scroll="">
      <table className="border-collapse text-[12px]">{children}</table>
    </div>
  ),
  th: ({ children, style }) => <th style={style} className="border border-border bg-secondary px-2 py-1 text-left font-semibold">{children}</th>,
  td: ({ children, style }) => <td style={style} className="border border-border px-2 py-1 align-top">{children}</td>,
  p: ({ children, className }) => <p className={`my-2 leading-[1.6] ${className === 'md-raw' ? 'whitespace-pre-wrap font-mono text-[12px] text-muted-foreground' : ''}`}>{children}</p>,
  ul: ({ children, className }) => <ul className={`my-2 pl-5 ${className?.includes('contains-task-list') ? 'list-none' : 'list-disc'}`}>{children}</ul>,
  ol: ({ children }) => <ol className="my-2 list-decimal pl-5">{children}</ol>,
  li: ({ children }) => <li className="my-0.5 leading-[1.6]">{children}</li>,
  blockquote: ({ children }) => <blockquote className="my-2 border-l-2 border-border-strong pl-3 text-muted-foreground">{children}</blockquote>,
  hr: () => <hr className="my-4 border-0 border-t border-border" />,
};

// Tables and fences scroll sideways only when they are wider than the document: hundreds of scroll
// containers in a long README would weigh on every frame's paint and hit tests while it scrolls. They
// are measured once drawn, when the document's width changes, when an image arrives and once the
// fonts are in.
function useSideScroll(root: RefObject<HTMLDivElement | null>, text: string) {
  useLayoutEffect(() => {
    const doc = root.current;
    if (!doc) return;
    const mark = () => {
      const boxes = [...doc.querySelectorAll<HTMLElement>('[data-side-scroll]')];
      // every width is read before any box changes, so the layout is computed once
      const wide = boxes.map((b) => b.scrollWidth > b.clientWidth);
      boxes.forEach((b, i) => {
        if (wide[i] !== b.hasAttribute('data-wide')) b.toggleAttribute('data-wide', wide[i]);
      });
    };
    mark();
    let width = doc.clientWidth;
    const resize =
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver(() => {
            if (doc.clientWidth === width) return;
            width = doc.clientWidth;
            mark();
          });
    resize?.observe(doc);
    doc.addEventListener('load', mark, true);
    let live = true;
    void document.fonts?.ready.then(() => live && mark());
    return () => {
      live = false;
      resize?.disconnect();
      doc.removeEventListener('load', mark, true);
    };
  }, [root, text]);
}

// The document keeps the text as links: the component decides what a URL may do.
const keepUrl = (url: string) => url;

export const MarkdownDoc = memo(function MarkdownDoc({ text, configuratorId, scrollTo }: { text: string; configuratorId: string; scrollTo: (id: string) => void }) {
  const ctx = useMemo(() => ({ configuratorId, scrollTo }), [configuratorId, scrollTo]);
  const root = useRef<HTMLDivElement>(null);
  useSideScroll(root, text);
  return (
    <Doc.Provider value={ctx}>
      <div ref={root} className="md-doc text-[13px] text-foreground" data-testid="md-doc">
        <ReactMarkdown remarkPlugins={[remarkGfm, remarkHtmlAsText]} components={components} urlTransform={keepUrl}>
          {text}
        </ReactMarkdown>
      </div>
    </Doc.Provider>
  );
});
