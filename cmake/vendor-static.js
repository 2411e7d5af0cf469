// Copies the browser libraries that the pages use from node_modules into static/vendor/,
// so that the service serves them under /static/vendor/ and no page needs the internet.
// Runs after `npm ci` (the package's postinstall step); safe to run again at any time.
//
//   static/vendor/markdown-it/markdown-it.min.js   the package's own browser build
//   static/vendor/highlight.js/highlight.js        core + the package's "common" languages
//   static/vendor/highlight.js/styles/github.min.css
//
// highlight.js ships no browser build in its npm package, only CommonJS modules without
// dependencies between them; the browser file is those modules wrapped in functions, with
// the languages that the package's own lib/common.js registers, in the same order.
'use strict';

const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..');
const modules = path.join(root, 'node_modules');
const vendor = path.join(root, 'static', 'vendor');

function read(...parts) {
  return fs.readFileSync(path.join(modules, ...parts), 'utf8');
}

function version(pkg) {
  return JSON.parse(read(pkg, 'package.json')).version;
}

function write(relative, text) {
  const target = path.join(vendor, relative);
  fs.mkdirSync(path.dirname(target), { recursive: true });
  const temp = `${target}.tmp-${process.pid}`;
  fs.writeFileSync(temp, text);
  fs.renameSync(temp, target);
}

function wrapCommonJs(source) {
  return `(function () {\n  var module = { exports: {} };\n  (function (module, exports) {\n${source}\n  })(module, module.exports);\n  return module.exports;\n})()`;
}

function buildHighlight() {
  const common = read('highlight.js', 'lib', 'common.js');
  const registrations = [...common.matchAll(/registerLanguage\('([^']+)', require\('\.\/languages\/([^']+)'\)\)/g)];
  if (registrations.length === 0) throw new Error('no languages found in highlight.js/lib/common.js');
  const parts = [
    `/*! highlight.js ${version('highlight.js')} (core and common languages), assembled from the npm package. BSD-3-Clause, see LICENSE. */`,
    '(function () {',
    `var hljs = ${wrapCommonJs(read('highlight.js', 'lib', 'core.js'))};`,
  ];
  for (const [, name, file] of registrations) {
    const source = read('highlight.js', 'lib', 'languages', `${file}.js`);
    parts.push(`hljs.registerLanguage(${JSON.stringify(name)}, ${wrapCommonJs(source)});`);
  }
  parts.push('window.hljs = hljs;', '})();', '');
  return parts.join('\n');
}

function main() {
  write('markdown-it/markdown-it.min.js', read('markdown-it', 'dist', 'markdown-it.min.js'));
  write('markdown-it/LICENSE', read('markdown-it', 'LICENSE'));
  write('highlight.js/highlight.js', buildHighlight());
  write('highlight.js/styles/github.min.css', read('highlight.js', 'styles', 'github.min.css'));
  write('highlight.js/LICENSE', read('highlight.js', 'LICENSE'));
  write('VERSIONS.txt', `markdown-it ${version('markdown-it')}\nhighlight.js ${version('highlight.js')}\n`);
}

main();
