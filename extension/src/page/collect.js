// Runs in the captured page (the extension's isolated world), injected at capture time
// only. It reads what a capture needs and hands it back as plain data; turning HTML into
// Markdown happens in an extension document, off the page's main thread. What it does here
// is cheap: one serialisation of the page (a piece at a time) or of the selection.
//
// globalThis.__mossletCollect(mode, options) → { title, url, baseUrl, description, ... }
// globalThis.__mossletTake(start, end) → a piece of a long page's HTML
// globalThis.__mossletFetchPictures(urls, limits) → [{ url, data, type } | null]

const FORMULA = '.katex-display, .katex, mjx-container, math, .MathJax, .MathJax_Display, .MathJax_Preview';

function describe() {
  const meta = (selector) => {
    const el = document.querySelector(selector);
    return el ? (el.getAttribute('content') || '').trim() : '';
  };
  return {
    title: document.title || '',
    url: location.href,
    baseUrl: document.baseURI,
    description: meta('meta[name="description" i]') || meta('meta[property="og:description"]') || meta('meta[name="twitter:description"]'),
  };
}

// The range grown so a formula it starts or ends in is taken whole (its TeX source is in
// the formula's own markup), MathJax 2's source script after its rendering included.
function wholeFormulas(range) {
  const grown = range.cloneRange();
  const formulaOf = (node) => {
    const el = node.nodeType === 1 ? node : node.parentElement;
    let outer = null;
    for (let at = el && el.closest(FORMULA); at; at = at.parentElement && at.parentElement.closest(FORMULA)) outer = at;
    return outer;
  };
  const start = formulaOf(grown.startContainer);
  if (start) grown.setStartBefore(start);
  const end = formulaOf(grown.endContainer);
  if (end) {
    let after = end;
    const next = end.nextElementSibling;
    if (next && next.matches('script[type^="math/tex"]')) after = next;
    grown.setEndAfter(after);
  }
  return grown;
}

// The selection as HTML, each range inside shallow copies of its ancestors, so a piece of a
// code block keeps its <pre><code class="language-…">, a piece of a list its <ul>, a few
// cells their <table>. Null when nothing is selected.
function selectionHtml() {
  const selection = getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const parts = [];
  for (let i = 0; i < selection.rangeCount; i += 1) {
    const range = wholeFormulas(selection.getRangeAt(i));
    let node = range.commonAncestorContainer;
    if (node.nodeType !== 1) node = node.parentElement;
    let piece = range.cloneContents();
    for (let el = node; el && el !== document.body && el !== document.documentElement; el = el.parentElement) {
      const shell = el.cloneNode(false);
      shell.appendChild(piece);
      piece = shell;
    }
    const holder = document.createElement('div');
    holder.appendChild(piece);
    parts.push(holder.innerHTML);
  }
  const html = parts.join('\n');
  return html.trim() ? html : null;
}

function typedText(text) {
  const escape = (line) => line.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  return text.split(/\n{2,}/).map((para) => `<p>${para.split('\n').map(escape).join('<br>')}</p>`).join('');
}

function conversationTurns() {
  const found = [...document.querySelectorAll('[data-message-author-role]')]
    .filter((el) => !el.parentElement || !el.parentElement.closest('[data-message-author-role]'));
  const turns = [];
  for (const el of found) {
    const role = (el.getAttribute('data-message-author-role') || '').toLowerCase();
    const rich = el.querySelector('.markdown, .prose, [data-message-content]');
    let html;
    if (rich) {
      html = rich.innerHTML;
    } else {
      // A typed message is shown as it was typed (white-space: pre-wrap): its line breaks
      // are kept as breaks, its text as text.
      const shown = el.querySelector('.whitespace-pre-wrap') || el;
      html = getComputedStyle(shown).whiteSpace.startsWith('pre') ? typedText(shown.innerText) : el.innerHTML;
    }
    const last = turns[turns.length - 1];
    // One speaker's consecutive messages make one turn.
    if (last && last.role === role) last.html += `\n${html}`;
    else turns.push({ role, html });
  }
  return turns;
}

// The page's HTML, as outerHTML gives it, made a piece at a time: an element with many
// descendants is written as its tags around its children, the rest whole, and the page
// gets its thread back every few milliseconds, so a long page is not frozen while it is
// read.
const WHOLE_BELOW = 500;  // descendants
const SLICE_MS = 10;

function escapeText(text) {
  return text.replace(/&/g, '&amp;').replace(/\u00a0/g, '&nbsp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

async function pageHtml() {
  const parts = [];
  let sliceStart = performance.now();
  const breathe = async () => {
    if (performance.now() - sliceStart < SLICE_MS) return;
    await new Promise((resolve) => setTimeout(resolve, 0));
    sliceStart = performance.now();
  };
  const RAW = new Set(['SCRIPT', 'STYLE', 'TEXTAREA', 'XMP', 'IFRAME', 'NOEMBED', 'NOFRAMES', 'PLAINTEXT', 'NOSCRIPT']);
  const write = async (node) => {
    if (node.nodeType === Node.TEXT_NODE) {
      const parent = node.parentNode;
      parts.push(parent && RAW.has(parent.nodeName) ? node.data : escapeText(node.data));
      return;
    }
    if (node.nodeType === Node.COMMENT_NODE) return;
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    // Counting a large subtree takes a while too: each count starts a slice of its own.
    await breathe();
    if (node.getElementsByTagName('*').length < WHOLE_BELOW || node.nodeName === 'TEMPLATE') {
      parts.push(node.outerHTML);
      await breathe();
      return;
    }
    const shell = node.cloneNode(false).outerHTML;
    const close = shell.lastIndexOf('</');
    parts.push(close >= 0 ? shell.slice(0, close) : shell);
    for (const child of [...node.childNodes]) await write(child);
    if (close >= 0) parts.push(shell.slice(close));
  };
  await write(document.documentElement);
  return parts.join('');
}

function linkText(linkUrl) {
  for (const a of document.querySelectorAll('a[href]')) {
    if (a.href === linkUrl) return (a.textContent || '').replace(/\s+/g, ' ').trim();
  }
  return '';
}

const HAND_OVER = 256 * 1024;

// The piece [start, end) of the page's HTML kept by the last collection; the last piece
// lets it go.
globalThis.__mossletTake = (start, end) => {
  const text = globalThis.__mossletKept || '';
  if (end >= text.length) globalThis.__mossletKept = null;
  return text.slice(start, end);
};

globalThis.__mossletCollect = async (mode, options = {}) => {
  const page = describe();
  if (mode === 'selection' || mode === 'auto') {
    page.selectionHtml = selectionHtml();
    if (page.selectionHtml || mode === 'selection') return page;
  }
  if (mode === 'article' || mode === 'auto') {
    page.html = await pageHtml();
    // Handing a long text back at once costs the page's thread a long task: it stays here
    // and the background takes it in pieces (__mossletTake).
    if (page.html.length > HAND_OVER) {
      globalThis.__mossletKept = page.html;
      page.htmlLength = page.html.length;
      page.html = null;
    }
  }
  if (mode === 'conversation') page.turns = conversationTurns();
  if (mode === 'link' && options.linkUrl) page.linkText = linkText(options.linkUrl);
  return page;
};

// The bytes of each picture as the page sees it: its cookies, its blob: addresses. Null for
// one that cannot be fetched here or is larger than limits.each bytes; the fetched ones'
// base64 text together stays within limits.total.
globalThis.__mossletFetchPictures = async (urls, limits) => {
  let total = 0;
  const read = (blob) => new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
  const one = async (url) => {
    try {
      const res = await fetch(url, { credentials: 'include' });
      if (!res.ok) return null;
      const blob = await res.blob();
      const encoded = Math.ceil(blob.size / 3) * 4;
      if (!blob.size || blob.size > limits.each || total + encoded > limits.total) return null;
      total += encoded;
      const dataUrl = await read(blob);
      const comma = dataUrl.indexOf(',');
      return { url, data: dataUrl.slice(comma + 1), type: blob.type || res.headers.get('content-type') || '' };
    } catch {
      return null;
    }
  };
  return Promise.all(urls.map(one));
};
