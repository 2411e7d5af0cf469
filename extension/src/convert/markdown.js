// HTML → Markdown for captures: Turndown with rules of our own for what notes need kept
// exactly: fenced code with its language and line breaks, GFM tables (any table, a first
// row without <th> becomes the header), strikethrough, task lists (prepare.js marks their boxes), TeX formulas as $…$ and
// $$…$$ (from the <mosslet-math> elements prepare.js leaves), and every picture as
// ![](absolute-url) with empty alt text, the form the service swaps for its local copy.
import TurndownService from 'turndown';
import { preparePiece, TASK_OPEN, TASK_CLOSE } from './prepare.js';

const LANGUAGE_CLASS = /(?:^|\s)(?:language|lang|highlight-source|highlight|brush:?)-?([A-Za-z0-9_+#.-]+)/;
const NOT_LANGUAGES = new Set(['plaintext', 'text', 'none', 'nohighlight', 'plain', 'hljs']);

// The language a code block names: class language-x / lang-x on <code>, <pre> or a wrapper,
// or data-lang / data-language.
export function codeLanguage(pre) {
  const code = pre.querySelector('code');
  const candidates = [code, pre, pre.parentNode, pre.parentNode && pre.parentNode.parentNode];
  for (const el of candidates) {
    if (!el || el.nodeType !== 1) continue;
    const data = el.getAttribute('data-lang') || el.getAttribute('data-language');
    if (data && !NOT_LANGUAGES.has(data.toLowerCase())) return data.toLowerCase();
    const cls = el.getAttribute('class') || '';
    for (const part of cls.split(/\s+/)) {
      if (part === 'hljs' || !part) continue;
      const match = LANGUAGE_CLASS.exec(part);
      if (match && !NOT_LANGUAGES.has(match[1].toLowerCase())) return match[1].toLowerCase();
    }
  }
  return '';
}

// The text of a code block with its line breaks: <br> and per-line block elements count.
// Where the block has a <code>, only it: a toolbar beside it (language label, copy button)
// is not code.
function codeText(pre) {
  const parts = [];
  const walk = (node) => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === 3) parts.push(child.data);
      else if (child.nodeType === 1) {
        if (child.nodeName === 'BR') { parts.push('\n'); continue; }
        // Line-number gutters are not code.
        const cls = child.getAttribute('class') || '';
        if (/(^|\s)(line-?numbers?|gutter|linenos?|hljs-ln-numbers)(\s|$)/i.test(cls)) continue;
        const block = child.nodeName === 'DIV' || child.nodeName === 'P';
        walk(child);
        if (block && parts.length && !parts[parts.length - 1].endsWith('\n')) parts.push('\n');
      }
    }
  };
  walk(pre.querySelector('code') || pre);
  return parts.join('').replace(/\n$/, '');
}

function fence(text) {
  let longest = 2;
  for (const run of text.match(/`+/g) || []) longest = Math.max(longest, run.length);
  return '`'.repeat(longest + 1);
}

// Cells and rows are converted in Turndown's one pass (children first) and marked with
// private-use characters; the table rule lays the marked rows out as a GFM table.
const CELL = '\uE002';
const ROW = '\uE003';
const CAPTION = '\uE004';
const MARKS = /[\uE002\uE003\uE004]/g;

function cellText(content) {
  return content.replace(MARKS, ' ').trim().replace(/\s*\n+\s*/g, ' ').replace(/\|/g, '\\|') || ' ';
}

function tableMarkdown(content, node) {
  // A table inside a table's cell reads as text in that cell.
  if (node.parentNode && node.parentNode.closest && node.parentNode.closest('table')) return ` ${content.replace(MARKS, ' ')} `;
  const rows = [];
  let caption = '';
  for (const line of content.split(ROW)) {
    if (line.startsWith(CAPTION)) { caption = cellText(line.slice(1)); continue; }
    if (!line.includes(CELL)) continue;
    rows.push(line.split(CELL).slice(1).map((cell) => cell.replace(/\n+$/, '')));
  }
  if (!rows.length) return '';
  const width = Math.max(...rows.map((r) => r.length));
  const line = (cells) => `| ${[...cells, ...Array(width - cells.length).fill(' ')].join(' | ')} |`;
  const out = caption ? [caption, ''] : [];
  out.push(line(rows[0]), `| ${Array(width).fill('---').join(' | ')} |`, ...rows.slice(1).map(line));
  return `\n\n${out.join('\n')}\n\n`;
}

function inlineTex(tex) {
  return `$${tex.replace(/\s*\n\s*/g, ' ')}$`;
}

// One converter per call: Turndown keeps state per instance only in its rules, but a fresh
// one keeps the table rule's nested use independent.
export function makeTurndown() {
  const turndown = new TurndownService({
    headingStyle: 'atx',
    hr: '---',
    bulletListMarker: '-',
    codeBlockStyle: 'fenced',
    emDelimiter: '*',
    strongDelimiter: '**',
    linkStyle: 'inlined',
  });
  turndown.remove(['script', 'style', 'noscript', 'template', 'head', 'title', 'svg', 'canvas']);
  turndown.addRule('picture', {
    filter: 'img',
    replacement: (content, node) => {
      const src = node.getAttribute('src');
      return src ? `![](${src.replace(/\(/g, '%28').replace(/\)/g, '%29').replace(/ /g, '%20')})` : '';
    },
  });
  turndown.addRule('math', {
    filter: (node) => node.nodeName === 'MOSSLET-MATH',
    replacement: (content, node) => {
      const tex = node.getAttribute('data-tex') || '';
      if (!tex) return '';
      return node.getAttribute('data-display') ? `\n\n$$\n${tex}\n$$\n\n` : inlineTex(tex);
    },
  });
  turndown.addRule('codeBlock', {
    filter: (node) => node.nodeName === 'PRE',
    replacement: (content, node) => {
      const text = codeText(node);
      const marks = fence(text);
      return `\n\n${marks}${codeLanguage(node)}\n${text}\n${marks}\n\n`;
    },
  });
  turndown.addRule('tableCell', {
    filter: ['th', 'td'],
    replacement: (content, node) => {
      const span = Math.min(Number(node.getAttribute('colspan')) || 1, 50);
      return CELL + cellText(content) + `${CELL} `.repeat(span - 1);
    },
  });
  turndown.addRule('tableRow', {
    filter: 'tr',
    replacement: (content) => ROW + content.replace(/\n/g, ' '),
  });
  turndown.addRule('tableCaption', {
    filter: 'caption',
    replacement: (content) => ROW + CAPTION + content.replace(/\n/g, ' ') + ROW,
  });
  turndown.addRule('tableSection', {
    filter: ['thead', 'tbody', 'tfoot'],
    replacement: (content) => content,
  });
  turndown.addRule('table', {
    filter: 'table',
    replacement: (content, node) => tableMarkdown(content, node),
  });
  turndown.addRule('strikethrough', {
    filter: ['del', 's', 'strike'],
    replacement: (content) => (content.trim() ? `~~${content}~~` : content),
  });
  // "- item" with nested content indented to match, instead of Turndown's "-   item".
  turndown.addRule('listItem', {
    filter: 'li',
    replacement: (content, node, options) => {
      let prefix = `${options.bulletListMarker} `;
      const parent = node.parentNode;
      if (parent && parent.nodeName === 'OL') {
        const start = Number(parent.getAttribute('start')) || 1;
        const index = Array.prototype.indexOf.call(parent.children, node);
        prefix = `${start + index}. `;
      }
      const isParagraph = /\n$/.test(content);
      content = content.replace(/^\n+/, '').replace(/\n+$/, '') + (isParagraph ? '\n' : '');
      content = content.replace(/\n/gm, `\n${' '.repeat(prefix.length)}`);
      return prefix + content + (node.nextSibling ? '\n' : '');
    },
  });
  // Cells are converted one by one by the table rule.
  turndown.keep([]);
  return turndown;
}

const TASK_MARK = new RegExp(`${TASK_OPEN}([x ])${TASK_CLOSE}`, 'g');

function tidy(markdown) {
  return markdown
    .replace(TASK_MARK, '[$1]')
    .replace(/[ \t]+\n/g, (m) => (m.endsWith('  \n') ? m : '\n'))
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

// Markdown of `root` (an element of any DOM), prepared in place first (prepare.js):
// pictures and links absolute against baseUrl, formulas as TeX.
export function elementToMarkdown(root, baseUrl) {
  preparePiece(root, baseUrl);
  return tidy(makeTurndown().turndown(root));
}

// Every ![](url) address in a Markdown text, in order, each once.
export function pictureUrls(markdown) {
  const urls = [];
  const re = /!\[\]\(([^)\s]+)\)/g;
  let match;
  while ((match = re.exec(markdown)) !== null) {
    if (!urls.includes(match[1])) urls.push(match[1]);
  }
  return urls;
}
