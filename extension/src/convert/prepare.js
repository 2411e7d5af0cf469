// Makes a piece of a page ready for the Markdown converter, in place: pictures get one
// absolute address (lazy-loading attributes and the largest srcset candidate win over a
// placeholder src), links become absolute, formulas whose TeX source the page carries become
// <mosslet-math> elements holding that source, and what never reads as text (scripts,
// styles, forms' hidden parts) goes. Works on any DOM: the browser's or linkedom's.

const LAZY_ATTRIBUTES = ['data-src', 'data-original', 'data-lazy-src', 'data-lazy', 'data-url', 'data-actualsrc', 'data-hi-res-src'];
const LAZY_SRCSET_ATTRIBUTES = ['data-srcset', 'data-lazy-srcset'];
const DROPPED = 'script, style, noscript, template, link, meta, object, embed, iframe, frame, button, select, input, textarea, dialog';
// A task list's check box, as text that no extractor drops and no converter escapes; the
// converter turns it into [x] / [ ].
export const TASK_OPEN = '\uE000';
export const TASK_CLOSE = '\uE001';
const TEX_ENCODING = /^(application\/x-tex|tex|latex|application\/x-latex)$/i;

// The address `value` names, absolute against baseUrl; null when it names none usable.
export function absoluteUrl(value, baseUrl) {
  if (value == null) return null;
  const text = String(value).trim();
  if (!text || /^javascript:/i.test(text) || /^about:/i.test(text)) return null;
  try {
    return new URL(text, baseUrl).href;
  } catch {
    return null;
  }
}

// The candidate of a srcset with the largest width (or density); null for an empty set.
// Follows the HTML rule: an address is a run without white space (a trailing comma ends
// it), then an optional descriptor up to the next comma, so data: addresses keep theirs.
export function largestSrcsetCandidate(srcset) {
  if (!srcset) return null;
  let best = null;
  let i = 0;
  const text = String(srcset);
  while (i < text.length) {
    while (i < text.length && /[\s,]/.test(text[i])) i += 1;
    if (i >= text.length) break;
    let end = i;
    while (end < text.length && !/\s/.test(text[end])) end += 1;
    let url = text.slice(i, end);
    i = end;
    let descriptor = '';
    if (url.endsWith(',')) {
      url = url.replace(/,+$/, '');
    } else {
      const comma = text.indexOf(',', i);
      descriptor = text.slice(i, comma < 0 ? text.length : comma).trim();
      i = comma < 0 ? text.length : comma + 1;
    }
    const number = parseFloat(descriptor) || 1;
    const size = /w$/i.test(descriptor) ? number : number * 10000;  // a density beats widths
    if (url && (!best || size > best.size)) best = { url, size };
  }
  return best ? best.url : null;
}

function isPlaceholder(src) {
  if (!src) return true;
  // A tiny inline GIF/SVG or a blank stands in until the script swaps the real address in.
  return /^data:image\/(gif|svg\+xml)/i.test(src) && src.length < 400;
}

// The address a picture shows once loaded, before making it absolute.
export function pictureSource(img) {
  for (const name of LAZY_ATTRIBUTES) {
    const value = img.getAttribute(name);
    if (value && !isPlaceholder(value)) return value;
  }
  const candidates = [];
  const parent = img.parentNode;
  if (parent && parent.nodeName === 'PICTURE') {
    for (const source of parent.querySelectorAll('source')) {
      const set = source.getAttribute('srcset') || source.getAttribute('data-srcset');
      const best = largestSrcsetCandidate(set);
      if (best) candidates.push(best);
    }
  }
  for (const name of ['srcset', ...LAZY_SRCSET_ATTRIBUTES]) {
    const best = largestSrcsetCandidate(img.getAttribute(name));
    if (best) { candidates.unshift(best); break; }
  }
  if (candidates.length) return candidates[0];
  const src = img.getAttribute('src');
  return isPlaceholder(src) && src ? (src.length > 400 ? src : null) : src;
}

// A formula as MathML carrying its TeX source: the form article extractors keep.
function sourceMath(doc, tex, display) {
  const math = doc.createElement('math');
  if (display) math.setAttribute('display', 'block');
  const semantics = doc.createElement('semantics');
  const annotation = doc.createElement('annotation');
  annotation.setAttribute('encoding', 'application/x-tex');
  annotation.textContent = tex.trim();
  semantics.appendChild(annotation);
  math.appendChild(semantics);
  return math;
}

function texAnnotation(root) {
  for (const annotation of root.querySelectorAll('annotation')) {
    if (TEX_ENCODING.test(annotation.getAttribute('encoding') || '')) return annotation.textContent;
  }
  return null;
}

// Task list check boxes become text marks. Every formula whose TeX the page carries becomes <math> with that TeX as its annotation:
// KaTeX (display wrapper first), MathJax 2's source scripts (their renderings dropped),
// MathJax 3's containers, and data-tex / data-latex elements. Runs on the whole page
// before an article is extracted, since extractors drop scripts and unknown elements.
export function normalizeFormulas(root) {
  const doc = root.ownerDocument || root;
  for (const box of [...root.querySelectorAll('input[type="checkbox" i]')]) {
    box.replaceWith(doc.createTextNode(`${TASK_OPEN}${box.hasAttribute('checked') ? 'x' : ' '}${TASK_CLOSE} `));
  }
  for (const katex of [...root.querySelectorAll('.katex-display, .katex')]) {
    if (!katex.parentNode || katex.parentNode.closest('.katex-display, .katex')) continue;
    const tex = texAnnotation(katex);
    if (tex == null) continue;
    katex.replaceWith(sourceMath(doc, tex, katex.classList.contains('katex-display')));
  }
  for (const script of [...root.querySelectorAll('script[type^="math/tex"]')]) {
    const display = /mode\s*=\s*display/i.test(script.getAttribute('type') || '');
    let before = script.previousSibling;
    while (before && before.nodeType === 1 && /MathJax/.test(before.getAttribute('class') || '')) {
      const drop = before;
      before = before.previousSibling;
      drop.remove();
    }
    script.replaceWith(sourceMath(doc, script.textContent, display));
  }
  for (const container of [...root.querySelectorAll('mjx-container')]) {
    const tex = texAnnotation(container);
    if (tex == null) continue;
    container.replaceWith(sourceMath(doc, tex, container.getAttribute('display') === 'true'));
  }
  for (const el of [...root.querySelectorAll('[data-tex], [data-latex]')]) {
    if (!el.parentNode) continue;
    const tex = el.getAttribute('data-tex') ?? el.getAttribute('data-latex');
    const display = el.getAttribute('data-display') === 'block' || el.getAttribute('display') === 'block' || el.nodeName === 'DIV';
    el.replaceWith(sourceMath(doc, tex, display));
  }
}

// <math> with a TeX annotation (or alttext) → <mosslet-math>, which the converter writes as
// $…$ or $$…$$; the TeX is its text too, so the converter does not take it for blank.
function formulasToTex(root) {
  const doc = root.ownerDocument || root;
  for (const math of [...root.querySelectorAll('math')]) {
    if (!math.parentNode) continue;
    const tex = texAnnotation(math) ?? math.getAttribute('alttext');
    if (tex == null) continue;
    const el = doc.createElement('mosslet-math');
    el.setAttribute('data-tex', tex.trim());
    if (math.getAttribute('display') === 'block') el.setAttribute('data-display', '1');
    el.textContent = tex.trim();
    math.replaceWith(el);
  }
}

// Prepares `root` (an element, or a document's body) in place; baseUrl resolves relative
// addresses (the page's document.baseURI).
export function preparePiece(root, baseUrl) {
  normalizeFormulas(root);
  formulasToTex(root);
  for (const el of [...root.querySelectorAll(DROPPED)]) el.remove();
  for (const img of [...root.querySelectorAll('img')]) {
    const url = absoluteUrl(pictureSource(img), baseUrl);
    if (!url) { img.remove(); continue; }
    img.setAttribute('src', url);
    img.removeAttribute('srcset');
  }
  // A <picture>'s sources were read above; the converter sees only its img.
  for (const source of [...root.querySelectorAll('picture source')]) source.remove();
  for (const a of [...root.querySelectorAll('a[href]')]) {
    const href = a.getAttribute('href');
    const url = absoluteUrl(href, baseUrl);
    if (url) a.setAttribute('href', url); else a.removeAttribute('href');
  }
  return root;
}
