// A capture request → the body posted to the service (without its id), and the page
// pictures to fetch. Every mode reads the page through page/collect.js, injected now (the
// extension runs nothing in pages before a capture).
import { ext } from './ext.js';
import { convertPage } from './convert-client.js';
import { pictureUrls } from '../convert/markdown.js';

export const MODES = ['selection', 'article', 'page', 'link', 'image', 'screenshot', 'conversation'];

export class CaptureError extends Error {
  constructor(code, message) {
    super(message || code);
    this.code = code;
  }
}

// A long page's HTML comes over in pieces of this many characters.
const PIECE = 256 * 1024;

async function inject(tabId) {
  await ext.scripting.executeScript({ target: { tabId }, files: ['collect.js'] });
}

async function collect(tabId, mode, options = {}) {
  try {
    await inject(tabId);
    const [result] = await ext.scripting.executeScript({
      target: { tabId },
      func: (m, o) => globalThis.__mossletCollect(m, o),
      args: [mode, options],
    });
    const page = result && result.result;
    if (page && page.html === null && page.htmlLength) {
      const pieces = [];
      for (let start = 0; start < page.htmlLength; start += PIECE) {
        const [piece] = await ext.scripting.executeScript({
          target: { tabId },
          func: (a, b) => globalThis.__mossletTake(a, b),
          args: [start, start + PIECE],
        });
        pieces.push(piece.result);
      }
      page.html = pieces.join('');
    }
    if (page) return page;
  } catch (err) {
    // Pages the extension may not read (the browser's own, a store): what the tab tells.
    if (mode === 'selection' || mode === 'article' || mode === 'auto' || mode === 'conversation') {
      throw new CaptureError('page_not_readable', String((err && err.message) || err));
    }
  }
  const tab = await ext.tabs.get(tabId);
  return { title: tab.title || '', url: tab.url || '', baseUrl: tab.url || '', description: '' };
}

export async function fetchInPage(tabId, urls, limits) {
  await inject(tabId);
  const [result] = await ext.scripting.executeScript({
    target: { tabId },
    func: (u, l) => globalThis.__mossletFetchPictures(u, l),
    args: [urls, limits],
  });
  return (result && result.result) || [];
}

function escapeText(text) {
  return String(text).replace(/([\\[\]])/g, '\\$1').replace(/\s+/g, ' ').trim();
}

function linkTo(text, url) {
  return `[${escapeText(text || url)}](${String(url).replace(/\(/g, '%28').replace(/\)/g, '%29').replace(/ /g, '%20')})`;
}

async function screenshot(tabId) {
  const tab = await ext.tabs.get(tabId);
  const dataUrl = await ext.tabs.captureVisibleTab(tab.windowId, { format: 'png' });
  return dataUrl.slice(dataUrl.indexOf(',') + 1);
}

// { body: { mode, title, content, origin_url, source_url, content_type, images }, pictures }
// where pictures are the addresses in content whose bytes are still to be fetched.
export async function buildCapture(request) {
  const { tabId } = request;
  let mode = request.mode;
  if (!MODES.includes(mode)) throw new CaptureError('unknown_mode', `unknown capture mode ${mode}`);
  if (typeof tabId !== 'number') throw new CaptureError('no_tab', 'a capture needs the tab it is made of');
  const collectMode = mode === 'selection' && request.orArticle ? 'auto' : mode;
  const page = await collect(tabId, collectMode, { linkUrl: request.linkUrl });
  let title = page.title;
  let content = '';
  let contentType = '';
  const images = [];
  if (mode === 'selection' && !page.selectionHtml && request.orArticle && page.html) mode = 'article';
  switch (mode) {
    case 'selection': {
      if (!page.selectionHtml) throw new CaptureError('nothing_selected', 'nothing is selected on the page');
      content = (await convertPage({ kind: 'selection', html: page.selectionHtml, baseUrl: page.baseUrl })).markdown;
      break;
    }
    case 'article': {
      const article = await convertPage({ kind: 'article', html: page.html, baseUrl: page.baseUrl });
      content = article.markdown;
      title = title || article.title;
      break;
    }
    case 'conversation': {
      if (!page.turns || !page.turns.length) throw new CaptureError('no_conversation', 'no conversation found on the page');
      content = (await convertPage({ kind: 'conversation', turns: page.turns, baseUrl: page.baseUrl })).markdown;
      contentType = 'Conversation';
      break;
    }
    case 'page': {
      content = linkTo(page.title || page.url, page.url);
      if (page.description) content += `\n\n> ${page.description.replace(/\s+/g, ' ')}`;
      contentType = 'Bookmark';
      break;
    }
    case 'link': {
      if (!request.linkUrl) throw new CaptureError('no_link', 'no link to save');
      const text = request.linkText || page.linkText || request.linkUrl;
      content = linkTo(text, request.linkUrl);
      title = text;
      break;
    }
    case 'image': {
      if (!request.srcUrl) throw new CaptureError('no_picture', 'no picture to save');
      let src = request.srcUrl;
      try { src = new URL(src, page.baseUrl || undefined).href; } catch { /* kept as given */ }
      content = `![](${src.replace(/\(/g, '%28').replace(/\)/g, '%29').replace(/ /g, '%20')})`;
      break;
    }
    case 'screenshot': {
      images.push({ url: 'screenshot:1', data: await screenshot(tabId), type: 'image/png' });
      content = '![](screenshot:1)';
      break;
    }
    default:
      break;
  }
  if (!content.trim()) throw new CaptureError('empty_capture', 'the capture has no content');
  const comment = String(request.comment || '').trim();
  if (comment) content += `\n\n---\n\n${comment}`;
  const given = String(request.title || '').trim();
  const body = {
    mode,
    title: given || String(title || '').trim(),
    content,
    origin_url: page.url || '',
    source_url: page.url || '',
    content_type: contentType,
    images,
  };
  const pictures = pictureUrls(content).filter((url) => !images.some((image) => image.url === url));
  return { body, pictures };
}
