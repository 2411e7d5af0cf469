// What the page gave (page/collect.js) → the note's Markdown. Runs where a DOM parser is:
// the offscreen document in Chromium, the background page in Firefox, linkedom in the
// tests. parseHtml(html) → Document.
//
// Articles are cut out by Readability: on the test pages it kept the main text, code,
// tables, formulas and task lists and left the site's furniture, and it was several times
// faster than the other extractor tried (the README's "Browser extension" section has the
// figures).
import { Readability } from '@mozilla/readability';
import { elementToMarkdown } from './markdown.js';
import { normalizeFormulas } from './prepare.js';

const SPEAKERS = { user: 'User', assistant: 'Assistant', system: 'System', tool: 'Tool' };

export function speakerName(role) {
  if (SPEAKERS[role]) return SPEAKERS[role];
  return role ? role[0].toUpperCase() + role.slice(1) : 'Unknown';
}

function bodyOf(parseHtml, html) {
  return parseHtml(`<!doctype html><html><head></head><body>${html}</body></html>`).body;
}

export function selectionMarkdown(parseHtml, html, baseUrl) {
  return elementToMarkdown(bodyOf(parseHtml, html), baseUrl);
}

// { title, markdown } of the page's article; the whole body when no article is found.
export function articleMarkdown(parseHtml, html, baseUrl) {
  const doc = parseHtml(html);
  // Relative addresses resolve against the page, not against the document doing this.
  for (const base of [...doc.querySelectorAll('base')]) base.remove();
  if (doc.head) {
    const base = doc.createElement('base');
    base.setAttribute('href', baseUrl);
    doc.head.prepend(base);
  }
  normalizeFormulas(doc.body || doc.documentElement);
  const fallbackTitle = (doc.querySelector('title') || {}).textContent || '';
  let article = null;
  try {
    article = new Readability(doc, { keepClasses: true, serializer: (el) => el }).parse();
  } catch {
    article = null;
  }
  if (article && article.content) {
    return { title: (article.title || fallbackTitle).trim(), markdown: elementToMarkdown(article.content, baseUrl) };
  }
  const again = parseHtml(html);
  normalizeFormulas(again.body);
  return { title: fallbackTitle.trim(), markdown: elementToMarkdown(again.body, baseUrl) };
}

// Every turn with its speaker as a bold line, in page order.
export function conversationMarkdown(parseHtml, turns, baseUrl) {
  return turns
    .map((turn) => `**${speakerName(turn.role)}**\n\n${elementToMarkdown(bodyOf(parseHtml, turn.html), baseUrl)}`)
    .join('\n\n');
}

// One request of the background: { kind, html?, turns?, baseUrl } → { title?, markdown }.
export function convert(parseHtml, request) {
  switch (request.kind) {
    case 'selection':
      return { markdown: selectionMarkdown(parseHtml, request.html, request.baseUrl) };
    case 'article':
      return articleMarkdown(parseHtml, request.html, request.baseUrl);
    case 'conversation':
      return { markdown: conversationMarkdown(parseHtml, request.turns || [], request.baseUrl) };
    default:
      throw new Error(`unknown conversion ${request.kind}`);
  }
}
