// HTML -> Markdown for pasted rich text (used by the paste handler, and usable alone).
// HTML fragment -> Markdown. Only structure is kept: emphasis, links, code, paragraphs,
// lists, quotes, headings and rules. Media and scripts are dropped with their contents;
// every other element contributes its inner Markdown. Text is never escaped.
export class HtmlToMarkdown {
  convert(html) {
    if (typeof html !== 'string' || html === '') return '';
    const doc = new DOMParser().parseFromString(html, 'text/html');
    const markdown = doc.body ? this.convertNodes(doc.body.childNodes) : '';
    return markdown.replace(/\n{3,}/g, '\n\n').trim();
  }

  convertNodes(nodes) {
    let out = '';
    for (const node of Array.from(nodes)) {
      if (node.nodeType === Node.TEXT_NODE) {
        out += node.nodeValue;
      } else if (node.nodeType === Node.ELEMENT_NODE) {
        out += this.convertElement(node);
      }
    }
    return out;
  }

  convertElement(el) {
    const tag = el.tagName.toLowerCase();
    if (HtmlToMarkdown.DROPPED_TAGS.has(tag)) return '';
    if (tag === 'pre') return this.convertPre(el);
    if (tag === 'ul' || tag === 'ol') return `\n\n${this.renderList(el, tag === 'ol')}\n\n`;

    const inner = this.convertNodes(el.childNodes);
    const trimmed = inner.trim();
    switch (tag) {
      case 'strong':
      case 'b':
        return trimmed ? `**${trimmed}**` : '';
      case 'em':
      case 'i':
        return trimmed ? `*${trimmed}*` : '';
      case 'a': {
        if (!trimmed) return '';
        const href = el.getAttribute('href');
        if (!href || href.startsWith('javascript:')) return trimmed;
        return `[${trimmed}](${href})`;
      }
      case 'code': {
        const parent = el.parentElement;
        if (parent && parent.tagName.toLowerCase() === 'pre') return inner;
        return trimmed ? `\`${trimmed}\`` : '';
      }
      case 'p':
      case 'div':
        return `\n\n${trimmed}\n\n`;
      case 'br':
        return '\n';
      case 'blockquote':
        return `\n\n${trimmed.split('\n').map((line) => `> ${line}`).join('\n')}\n\n`;
      case 'li':
        return trimmed;
      case 'h1':
      case 'h2':
      case 'h3':
      case 'h4':
      case 'h5':
      case 'h6':
        return `\n\n${'#'.repeat(Number(tag[1]))} ${trimmed}\n\n`;
      case 'hr':
        return '\n\n---\n\n';
      default:
        return inner;
    }
  }

  // A fenced block of the code's own text; inline markup inside is not converted.
  convertPre(pre) {
    const code = pre.querySelector('code');
    const text = (code || pre).textContent.replace(/\s+$/, '');
    const match = code ? /(?:language-|lang-)(\w*)/.exec(code.getAttribute('class') || '') : null;
    const language = match ? match[1] : '';
    return `\n\n\`\`\`${language}\n${text}\n\`\`\`\n\n`;
  }

  // Items in order; empty items are skipped without using up a number; continuation lines
  // are indented to the width of the item's prefix. The list's start attribute is ignored.
  renderList(list, ordered) {
    let counter = 1;
    const items = [];
    for (const child of Array.from(list.children)) {
      if (child.tagName.toLowerCase() !== 'li') continue;
      const content = this.convertNodes(child.childNodes).trim();
      if (!content) continue;
      const prefix = ordered ? `${counter}. ` : '- ';
      if (ordered) counter += 1;
      const indent = ' '.repeat(prefix.length);
      items.push(content.split('\n').map((line, i) => (i === 0 ? prefix : indent) + line).join('\n'));
    }
    return items.join('\n');
  }
}

HtmlToMarkdown.DROPPED_TAGS = new Set(
  ['style', 'script', 'svg', 'img', 'video', 'audio', 'iframe', 'object', 'embed']);
