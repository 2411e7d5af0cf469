// Marks the terms of a search in rendered text. Works on the DOM text nodes after a body
// has been rendered: each match is split off into its own text node and wrapped in
// <mark class="search-hit">, so nothing is ever parsed as HTML and a term that looks like
// markup (say "<script>") only ever marks text.
//
// Terms and matching follow the service's search: the query is split at white space
// (ASCII white space and U+3000); letters of the Basic Latin, Latin-1, Latin Extended-A/B,
// Greek and Cyrillic blocks match regardless of case by the same one-to-one folding, and
// every other character, CJK included, matches exactly, also inside a longer word.
// Matches are found within one text node (a term split by markup, like "**Mon**day", is
// not marked).
const SPACE = /[ \t\n\r\f\v\u3000]+/;
const SKIPPED = 'script, style, textarea, mark.search-hit';

// One code point (or UTF-16 unit: every folded letter lies in the BMP) folded to the
// form both sides are compared in.
export function foldPoint(c) {
  if (c < 0x80) return (c >= 0x41 && c <= 0x5A) ? c + 32 : c;
  if (c < 0x100) return (c >= 0xC0 && c <= 0xDE && c !== 0xD7) ? c + 32 : c;
  if (c < 0x180) {
    if (c === 0x130 || c === 0x131 || c === 0x138 || c === 0x149 || c === 0x17F) return c;
    if (c === 0x178) return 0xFF;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 === 1) ? c + 1 : c;
    return (c % 2 === 0) ? c + 1 : c;
  }
  if (c >= 0x1CD && c <= 0x1DC) return (c % 2 === 1) ? c + 1 : c;
  if ((c >= 0x1DE && c <= 0x1EF) || (c >= 0x1F8 && c <= 0x21F) || (c >= 0x222 && c <= 0x233)
    || (c >= 0x246 && c <= 0x24F)) {
    return (c % 2 === 0) ? c + 1 : c;
  }
  if (c >= 0x370 && c < 0x400) {
    if (c >= 0x391 && c <= 0x3AB && c !== 0x3A2) return c + 32;
    if (c === 0x3C2) return 0x3C3;
    if (c === 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c === 0x38C) return 0x3CC;
    if (c === 0x38E || c === 0x38F) return c + 63;
    if (c >= 0x3D8 && c <= 0x3EF) return (c % 2 === 0) ? c + 1 : c;
    return c;
  }
  if (c >= 0x400 && c <= 0x52F) {
    if (c <= 0x40F) return c + 80;
    if (c <= 0x42F) return c + 32;
    if (c < 0x460) return c;
    if (c <= 0x481 || (c >= 0x48A && c <= 0x4BF) || c >= 0x4D0) return (c % 2 === 0) ? c + 1 : c;
    if (c === 0x4C0) return 0x4CF;
    if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 === 1) ? c + 1 : c;
    return c;
  }
  return c;
}

// The folded text, with the same length in UTF-16 units, so offsets carry over.
export function fold(text) {
  const s = String(text);
  let out = '';
  for (let i = 0; i < s.length; i += 1) out += String.fromCharCode(foldPoint(s.charCodeAt(i)));
  return out;
}

// The folded, distinct terms of a query; [] for a blank one.
export function terms(query) {
  const seen = new Set();
  for (const term of String(query || '').split(SPACE)) {
    if (term) seen.add(fold(term));
  }
  return Array.from(seen);
}

// [start, end) ranges of every term in text, merged where they overlap or touch.
function ranges(text, folded) {
  const found = [];
  const haystack = fold(text);
  for (const term of folded) {
    for (let at = haystack.indexOf(term); at !== -1; at = haystack.indexOf(term, at + 1)) {
      found.push([at, at + term.length]);
    }
  }
  found.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const merged = [];
  for (const range of found) {
    const last = merged[merged.length - 1];
    if (last && range[0] <= last[1]) {
      last[1] = Math.max(last[1], range[1]);
    } else {
      merged.push(range.slice());
    }
  }
  return merged;
}

function markRanges(node, spans) {
  const doc = node.ownerDocument;
  // From the last range back, so the earlier offsets stay valid on `node`.
  for (let i = spans.length - 1; i >= 0; i -= 1) {
    const [start, end] = spans[i];
    if (end < node.data.length) node.splitText(end);
    const hit = node.splitText(start);
    const mark = doc.createElement('mark');
    mark.className = 'search-hit';
    hit.replaceWith(mark);
    mark.append(hit);
  }
}

// Marks every occurrence of the folded terms (from terms()) in the text under root.
// Returns the number of marks added.
export function highlight(root, folded) {
  if (!root || !folded || folded.length === 0) return 0;
  const doc = root.ownerDocument || window.document;
  const walker = doc.createTreeWalker(root, window.NodeFilter.SHOW_TEXT, {
    acceptNode(node) {
      const parent = node.parentElement;
      if (!node.data || (parent && parent.closest(SKIPPED))) return window.NodeFilter.FILTER_REJECT;
      return window.NodeFilter.FILTER_ACCEPT;
    },
  });
  const nodes = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node);
  let count = 0;
  for (const node of nodes) {
    const spans = ranges(node.data, folded);
    if (spans.length === 0) continue;
    markRanges(node, spans);
    count += spans.length;
  }
  return count;
}

