// Renders note bodies in the browser. A card's div.entry-content carries its Markdown as
// base64 of the UTF-8 bytes in data-md; this file decodes it, renders it with markdown-it
// (raw HTML disabled: any HTML in a note, script and style elements included, shows as
// text) and colours code blocks with highlight.js. Nothing in a note is ever run.
//
// Needs window.markdownit (the preview's script begins with markdown-it's own file; the write
// and edit pages load that file from /static/vendor/ before their script). highlight.js is
// large and only code blocks need it, so it is not in the pages: the first code block
// rendered without it loads it, and the blocks rendered meanwhile are coloured once it is
// there (each then gets a "mosslet:highlighted" event, for marks added on top). Without
// markdown-it a body is shown as plain preformatted text (and the page's library notice
// says why, page-libraries.js, told through library-events.js); without highlight.js code blocks
// stay uncoloured.
// Longest unlabelled code block whose language is guessed; guessing is slow on big blocks.
import { pageText } from './page-texts.js';
import { reportMissingLibrary } from './library-events.js';

const AUTO_DETECT_LIMIT = 20000;

const HIGHLIGHTER_SRC = '/static/vendor/highlight.js/highlight.js';

let engine = null;
let highlighterRequested = false;

function text(key, fallback) {
  return pageText(key, fallback);
}

function escapeHtml(value) {
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

// Colours the blocks rendered before highlight.js was there.
function highlightPending() {
  window.document.querySelectorAll('pre > code[data-highlight="pending"]').forEach((el) => {
    const pre = el.parentElement;
    const holder = window.document.createElement('div');
    holder.innerHTML = highlightBlock(el.textContent, el.getAttribute('data-language'));
    const coloured = holder.firstElementChild;
    pre.replaceWith(coloured);
    coloured.firstElementChild.dispatchEvent(new window.CustomEvent('mosslet:highlighted', { bubbles: true }));
  });
}

// Asked for after the next frame: the card that needs it is drawn first, its code
// uncoloured, rather than waiting for the library to load and run.
function requestHighlighter() {
  if (highlighterRequested) return;
  highlighterRequested = true;
  const load = () => {
    const script = window.document.createElement('script');
    script.src = HIGHLIGHTER_SRC;
    script.async = true;
    script.addEventListener('load', highlightPending, { once: true });
    window.document.head.append(script);
  };
  if (typeof window.requestAnimationFrame === 'function') {
    window.requestAnimationFrame(() => window.setTimeout(load, 0));
  } else {
    load();
  }
}

function highlightBlock(code, language) {
  const hljs = window.hljs;
  const lang = String(language || '').trim().toLowerCase();
  if (!hljs && (lang || code.length <= AUTO_DETECT_LIMIT)) {
    requestHighlighter();
    return `<pre><code class="hljs" data-highlight="pending" data-language="${escapeHtml(lang)}">${escapeHtml(code)}</code></pre>\n`;
  }
  let body = null;
  let detected = lang;
  if (hljs) {
    try {
      if (lang && hljs.getLanguage(lang)) {
        body = hljs.highlight(code, { language: lang, ignoreIllegals: true }).value;
      } else if (!lang && code.length <= AUTO_DETECT_LIMIT) {
        const result = hljs.highlightAuto(code);
        body = result.value;
        detected = result.language || '';
      }
    } catch (err) {
      body = null;  // an unexpected grammar failure leaves the block uncoloured
    }
  }
  const classes = ['hljs'];
  if (detected) classes.push(`language-${escapeHtml(detected)}`);
  return `<pre><code class="${classes.join(' ')}">${body === null ? escapeHtml(code) : body}</code></pre>\n`;
}

function markdown() {
  if (engine) return engine;
  if (typeof window.markdownit !== 'function') return null;
  engine = window.markdownit({
    html: false,
    linkify: true,
    breaks: true,
    typographer: false,
    highlight: highlightBlock,
  });
  const renderToken = (tokens, idx, options, env, self) => self.renderToken(tokens, idx, options);
  const linkOpen = engine.renderer.rules.link_open || renderToken;
  engine.renderer.rules.link_open = (tokens, idx, options, env, self) => {
    tokens[idx].attrSet('target', '_blank');
    tokens[idx].attrSet('rel', 'noopener noreferrer');
    return linkOpen(tokens, idx, options, env, self);
  };
  return engine;
}

// Base64 of UTF-8 bytes -> text; '' for a value that is not base64.
export function decodeBase64Utf8(value) {
  try {
    const binary = window.atob(String(value || ''));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return new TextDecoder('utf-8').decode(bytes);
  } catch (err) {
    return '';
  }
}

export function renderMarkdown(source) {
  const md = markdown();
  if (!md) reportMissingLibrary('markdown-it');
  if (!md) return `<pre class="unicode-plain-block">${escapeHtml(source)}</pre>`;
  return md.render(String(source));
}

function replaceFailedImage(img) {
  const box = window.document.createElement('div');
  box.className = 'img-failed';
  box.append(`${text('render.imageFailed', 'Image not available')}: `);
  const code = window.document.createElement('code');
  code.textContent = img.getAttribute('src') || '';
  box.append(code);
  img.replaceWith(box);
}

function decorate(container) {
  container.querySelectorAll('img').forEach((img) => {
    img.loading = 'lazy';
    img.decoding = 'async';
    if (img.complete && img.naturalWidth === 0 && img.getAttribute('src')) {
      replaceFailedImage(img);
    } else {
      img.addEventListener('error', () => replaceFailedImage(img), { once: true });
    }
  });
}

// Renders Markdown text into container, replacing what it held.
export function renderInto(container, source) {
  container.innerHTML = renderMarkdown(source);
  decorate(container);
}

// Renders one div.entry-content from its data-md, once.
export function renderEntryContent(el) {
  if (!el || el.getAttribute('data-rendered') === '1' || !el.hasAttribute('data-md')) return;
  renderInto(el, decodeBase64Utf8(el.getAttribute('data-md')));
  el.setAttribute('data-rendered', '1');
}

export function renderAll(root) {
  (root || window.document).querySelectorAll('.entry-content[data-md]').forEach(renderEntryContent);
}

