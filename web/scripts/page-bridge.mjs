// Turns the page bridge's module (src/injected/pageBridge.ts) into the script the
// shell injects: the module's code with its exports dropped, inside a function of
// the window's label that installs it. Written as a C++ include for src/shell/.
//   node scripts/page-bridge.mjs IN.ts OUT.inc
import { readFileSync, writeFileSync } from 'node:fs';
import ts from 'typescript';

const [input, output] = process.argv.slice(2);
const { outputText, diagnostics } = ts.transpileModule(readFileSync(input, 'utf8'), {
  compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext, removeComments: false },
  reportDiagnostics: true,
  fileName: input,
});
if (diagnostics?.length) {
  for (const d of diagnostics) console.error(ts.flattenDiagnosticMessageText(d.messageText, '\n'));
  process.exit(1);
}
// Only type imports may stay behind as nothing: a run-time import has no place in a
// user script.
if (/^\s*import\s/m.test(outputText)) {
  console.error(`${input}: the page bridge may import types only`);
  process.exit(1);
}
const body = outputText.replace(/^export\s+(?=function\s+installBridge\b)/m, '').replace(/^export\s*\{\s*\};?\s*$/m, '');
if (!/^function installBridge\(/m.test(body)) {
  console.error(`${input}: no installBridge function`);
  process.exit(1);
}
const script = `(function (label) {\n${body}\ninstallBridge(label);\n})\n`;
const delimiter = 'JS';
if (script.includes(`)${delimiter}"`)) {
  console.error(`${input}: the script holds the raw string's end`);
  process.exit(1);
}
writeFileSync(output, `// Generated from ${input.split('/web/').pop()}: do not edit.\nR"${delimiter}(${script})${delimiter}"\n`);
