// Builds the files the pages load from the ES modules of static/js/ (the paste script's in
// static/js/paste/), with esbuild from node_modules: one minified script per page (an IIFE,
// no module loader in the page), the preview's style sheets as one file, and the
// self-contained paste script that the binary embeds and serves at /shared/paste-handler.js.
//
// The preview's script starts with markdown-it's own browser build from node_modules, and
// its style sheet with highlight.js's "github" style: a cold load of the preview asks for
// one script and one style sheet besides the page (each file more cost Chromium a few
// milliseconds of its main thread before the first card).
//
//   node cmake/bundle-pages.mjs                 writes static/bundle/
//   node cmake/bundle-pages.mjs --paste FILE    writes the paste script to FILE
//
// A file is written only when its content changed, so its time, and with it the address
// the pages give it (?v=size-time), stays the same otherwise.
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as esbuild from 'esbuild';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const STATIC = join(ROOT, 'static');

// The pages' own engines: Chromium (the browsers and the test driver) and WebKitGTK (the
// quick-note window).
const TARGET = ['chrome110', 'safari16'];

// static/bundle/<name>: what each is built from.
export const PAGE_BUNDLES = {
  // Written into the preview's head by the service: asks for the first page of the list.
  'preview-head.js': 'js/preview-head.js',
  'preview.js': 'js/preview-app.js',
  'write.js': 'js/write-page.js',
  'edit.js': 'js/edit-page.js',
  // The static preview page of a legacy Markdown log (mosslet-preview).
  'static-preview.js': 'js/preview-static.js',
};
export const PREVIEW_STYLES = ['css/app.css', 'css/entries.css', 'css/entry-outline.css', 'css/entry-virtualizer.css', 'css/log-tools.css'];
export const PASTE_ENTRY = join(STATIC, 'js', 'paste', 'shared-script.js');

// Put in front of a page's script: the library's file exactly as npm ships it, which defines
// the global window.markdownit.
export const PAGE_PRELUDES = {
  'preview.js': join(ROOT, 'node_modules', 'markdown-it', 'dist', 'markdown-it.min.js'),
};
// Style sheets put in front of the preview's own, as npm ships them.
export const PREVIEW_VENDOR_STYLES = [join(ROOT, 'node_modules', 'highlight.js', 'styles', 'github.min.css')];

const COMMON = { bundle: true, write: false, target: TARGET, charset: 'utf8', legalComments: 'inline', logLevel: 'silent' };

async function buildScript(entry, { minify = false, prelude = null } = {}) {
  const result = await esbuild.build({ ...COMMON, entryPoints: [entry], format: 'iife', minify });
  const text = result.outputFiles[0].text;
  if (!prelude) return text;
  const library = readFileSync(prelude, 'utf8');
  return `${library}${library.endsWith('\n') ? '' : '\n'}${text}`;
}

async function buildStyles(parts) {
  const contents = [...PREVIEW_VENDOR_STYLES.map((file) => `@import ${JSON.stringify(file)};`),
    ...parts.map((part) => `@import "./${part}";`)].join('\n');
  const result = await esbuild.build({
    ...COMMON,
    // The style sheets go out as they are written: no vendor prefixes added.
    target: 'esnext',
    stdin: { contents, loader: 'css', resolveDir: STATIC, sourcefile: 'preview.css' },
  });
  return result.outputFiles[0].text;
}

// The paste script as the binary embeds it.
export function bundlePasteHandler() {
  return buildScript(PASTE_ENTRY);
}

// Writes text to file unless the file already holds exactly it; true when written.
function writeIfChanged(file, text) {
  let old = null;
  try {
    old = readFileSync(file, 'utf8');
  } catch {
    old = null;
  }
  if (old === text) return false;
  mkdirSync(dirname(file), { recursive: true });
  const temporary = `${file}.tmp-${process.pid}`;
  writeFileSync(temporary, text);
  // A rename, so a service reading the file meanwhile sees the old or the new one whole.
  renameSync(temporary, file);
  return true;
}

async function main(args) {
  const outputs = [];
  if (args[0] === '--paste') {
    if (!args[1]) throw new Error('--paste needs the output file');
    outputs.push([args[1], await bundlePasteHandler()]);
  } else {
    for (const [name, entry] of Object.entries(PAGE_BUNDLES)) {
      const prelude = PAGE_PRELUDES[name] || null;
      outputs.push([join(STATIC, 'bundle', name), await buildScript(join(STATIC, entry), { minify: true, prelude })]);
    }
    outputs.push([join(STATIC, 'bundle', 'preview.css'), await buildStyles(PREVIEW_STYLES)]);
  }
  for (const [file, text] of outputs) {
    if (writeIfChanged(file, text)) console.log(`Page bundle written: ${file}`);
  }
}

if (import.meta.url === pathToFileURL(process.argv[1] || '').href) {
  main(process.argv.slice(2)).catch((err) => {
    console.error(`bundle-pages: ${err.message || err}`);
    process.exitCode = 1;
  });
}
