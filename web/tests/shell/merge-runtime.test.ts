// The bundler's helper chunk folded into the shared module: a fixture with CommonJS
// code in three chunks must build to no helper file and still run.
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { build } from 'vite';
import { afterAll, describe, expect, it } from 'vitest';
import { mergeRuntimeChunk } from '../../scripts/merge-runtime';

const dirs: string[] = [];
afterAll(() => dirs.forEach((d) => rmSync(d, { recursive: true, force: true })));

const FIXTURE: Record<string, string> = {
  'a.cjs': 'module.exports = { a: 1 };',
  'b.cjs': 'module.exports = { b: 2 };',
  'c.cjs': 'module.exports = { c: 3 };',
  'shared.js': "import a from './a.cjs'; export const sharedA = a.a;",
  'lazy.js': "import b from './b.cjs'; import { sharedA } from './shared.js'; export const value = b.b + sharedA * 10;",
  'main.js':
    "import { sharedA } from './shared.js'; import c from './c.cjs';\n" +
    "export async function run() { const m = await import('./lazy.js'); return [sharedA, c.c, m.value]; }",
};

async function buildFixture(merge: boolean) {
  const root = mkdtempSync(path.join(tmpdir(), 'brenvik-merge-'));
  dirs.push(root);
  for (const [name, code] of Object.entries(FIXTURE)) writeFileSync(path.join(root, name), code);
  const out = path.join(root, 'out');
  await build({
    root,
    configFile: false,
    logLevel: 'silent',
    plugins: merge ? [mergeRuntimeChunk('shared')] : [],
    build: {
      outDir: out,
      modulePreload: false,
      minify: true,
      rolldownOptions: {
        input: path.join(root, 'main.js'),
        preserveEntrySignatures: 'allow-extension',
        output: {
          entryFileNames: '[name].js',
          chunkFileNames: '[name]-[hash].js',
          codeSplitting: {
            includeDependenciesRecursively: false,
            groups: [{ name: 'shared', test: (id: string) => /(shared\.js|a\.cjs)$/.test(id) }],
          },
        },
      },
    },
  });
  return { out, files: readdirSync(out).sort() };
}

describe('mergeRuntimeChunk', () => {
  it('the fixture does produce a helper chunk without the plugin', async () => {
    const { files } = await buildFixture(false);
    expect(files.some((f) => f.startsWith('rolldown-runtime'))).toBe(true);
  });

  it('folds the helpers into the shared module and the code still runs', async () => {
    const { out, files } = await buildFixture(true);
    expect(files.filter((f) => f.endsWith('.js')).map((f) => f.replace(/-[\w-]+\.js$/, ''))).toEqual([
      'lazy',
      'main.js',
      'shared',
    ]);
    const main = await import(pathToFileURL(path.join(out, 'main.js')).href);
    expect(await main.run()).toEqual([1, 3, 12]);
  });
});
