// The bundler puts its small module helpers into a chunk of their own as soon as
// two chunks hold CommonJS code (react-dom here, the canvas library's reconciler in
// the annotator). The page ships a fixed set of modules, so this folds that helper
// chunk into the shared module, which every page loads first anyway.
import path from 'node:path';
import { parseAst } from 'rolldown/parseAst';
import type { Plugin } from 'vite';

type Node = { type: string; start: number; end: number; [k: string]: unknown };
type Spec = { type: string; local: { name: string }; imported?: { name?: string; value?: string } };

const HOLDER = '__brenvikRt';
const nameOf = (n: { name?: string; value?: string } | undefined) => n?.name ?? n?.value ?? '';

function lastImportEnd(body: Node[]): number {
  let end = 0;
  for (const n of body) if (n.type === 'ImportDeclaration') end = Math.max(end, n.end);
  return end;
}

/** Rewrites the imports of `from` in `code`; answers null when there are none. */
function rewriteImports(code: string, from: string, replacement: (specs: Spec[]) => [string, string]): string | null {
  const body = parseAst(code).body as unknown as Node[];
  const hits = body.filter(
    (n) => n.type === 'ImportDeclaration' && (n.source as { value: string }).value === from,
  );
  if (hits.length === 0) return null;
  const specs = hits.flatMap((n) => n.specifiers as Spec[]);
  if (specs.some((s) => s.type !== 'ImportSpecifier')) throw new Error(`unexpected import form of ${from}`);
  const [imports, bindings] = replacement(specs);
  const insertAt = lastImportEnd(body);
  let out = code.slice(0, insertAt) + bindings + code.slice(insertAt);
  for (const n of [...hits].sort((a, b) => b.start - a.start)) out = out.slice(0, n.start) + out.slice(n.end);
  return imports + out;
}

const bindingsOf = (specs: Spec[]) =>
  specs.length ? `var ${specs.map((s) => `${s.local.name}=${HOLDER}[${JSON.stringify(nameOf(s.imported))}]`).join(',')};` : '';

export function mergeRuntimeChunk(into: string): Plugin {
  return {
    name: 'brenvik-merge-runtime',
    enforce: 'post',
    apply: 'build',
    generateBundle(_options, bundle) {
      const chunks = Object.values(bundle).filter((c) => c.type === 'chunk');
      const rt = chunks.find((c) => c.name === 'rolldown-runtime');
      if (!rt) return;
      const host = chunks.find((c) => c.name === into);
      if (!host) this.error(`no chunk named ${into} to take the bundler's helpers`);
      const rtSpecifier = `./${path.basename(rt.fileName)}`;
      const hostSpecifier = `./${path.basename(host.fileName)}`;

      const rtBody = parseAst(rt.code).body as unknown as Node[];
      if (rtBody.some((n) => n.type === 'ImportDeclaration')) this.error('the helper chunk imports other modules');
      const exp = rtBody.find((n) => n.type === 'ExportNamedDeclaration' && !n.source);
      const specs = (exp?.specifiers ?? []) as { local: { name: string }; exported: { name?: string; value?: string } }[];
      const code = exp ? rt.code.slice(0, exp.start) + rt.code.slice(exp.end) : rt.code;
      const holder =
        `var ${HOLDER}=(()=>{${code};return{` +
        specs.map((s) => `${JSON.stringify(nameOf(s.exported))}:${s.local.name}`).join(',') +
        `}})();`;

      // The host defines the helpers before its own code and exports them.
      const hostCode =
        rewriteImports(host.code, rtSpecifier, (s) => ['', holder + bindingsOf(s)]) ??
        (() => {
          const body = parseAst(host.code).body as unknown as Node[];
          const at = lastImportEnd(body);
          return host.code.slice(0, at) + holder + host.code.slice(at);
        })();
      host.code = `${hostCode}\nexport{${HOLDER}};`;
      host.imports = host.imports.filter((f) => f !== rt.fileName);

      for (const c of chunks) {
        if (c === host || c === rt) continue;
        const rewritten = rewriteImports(c.code, rtSpecifier, (s) => [
          `import{${HOLDER}}from${JSON.stringify(hostSpecifier)};`,
          bindingsOf(s),
        ]);
        if (rewritten !== null) c.code = rewritten;
        // Preload lists name the helper chunk; the host takes its place.
        c.code = c.code.split(rt.fileName).join(host.fileName);
        c.imports = [...new Set(c.imports.map((f) => (f === rt.fileName ? host.fileName : f)))];
      }
      for (const a of Object.values(bundle)) {
        if (a.type === 'asset' && a.fileName.endsWith('.html') && typeof a.source === 'string') {
          a.source = a.source.replace(new RegExp(`\\s*<link rel="modulepreload"[^>]*${rt.fileName}"[^>]*>`), '');
        }
      }
      delete bundle[rt.fileName];
    },
  };
}
