// A visible notice when a browser library of the pages (markdown-it, highlight.js, served
// from /static/vendor/) cannot be loaded: without it bodies show as plain text or code
// stays uncoloured, and the user should know why. Load this file before the libraries: it
// listens for their load failures (also of libraries added later), and the renderer
// reports a markdown-it that loaded but did not define itself (library-events.js).
import { pageText } from './page-texts.js';
import { LIBRARY_MISSING_EVENT } from './library-events.js';

const doc = window.document;
const VENDOR_PREFIX = '/static/vendor/';
const KEYS = { 'markdown-it': 'libraries.markdownMissing', 'highlight.js': 'libraries.highlightMissing' };
const missing = new Map();  // library name -> path
let box = null;

function text(key, vars) {
  return pageText(key, key, vars);
}

function show() {
  if (!doc.body) return;
  if (!box) {
    box = doc.createElement('div');
    box.className = 'library-notice';
    box.setAttribute('role', 'alert');
    doc.body.prepend(box);
  }
  const lines = Array.from(missing, ([name, path]) => text(KEYS[name], { path }));
  lines.push(text('libraries.fix'));
  box.textContent = lines.join('\n');
}

// Records a library as missing; the notice appears once the page has its texts.
function report(name, path) {
  if (!Object.prototype.hasOwnProperty.call(KEYS, name) || missing.has(name)) return;
  missing.set(name, path || `${VENDOR_PREFIX}${name}/`);
  if (doc.readyState === 'loading') return;
  show();
}

// Load failures of elements do not bubble, but they pass the window in the capture phase.
window.addEventListener('error', (event) => {
  const el = event.target;
  if (!el || el === window || !(el.tagName === 'SCRIPT' || el.tagName === 'LINK')) return;
  let url;
  try {
    url = new URL(el.src || el.href, window.location.href);
  } catch (err) {
    return;
  }
  if (url.origin !== window.location.origin || !url.pathname.startsWith(VENDOR_PREFIX)) return;
  report(url.pathname.slice(VENDOR_PREFIX.length).split('/')[0], url.pathname);
}, true);

doc.addEventListener('DOMContentLoaded', () => {
  if (missing.size > 0) show();
});

window.addEventListener(LIBRARY_MISSING_EVENT, (event) => {
  if (event.detail) report(event.detail.name);
});
