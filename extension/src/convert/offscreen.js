// The offscreen document's script (Chromium): converts for the background, whose worker
// has no DOM parser. Only requests addressed to it are answered.
import { convert } from './capture.js';

const parseHtml = (html) => new DOMParser().parseFromString(html, 'text/html');

chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (!message || message.target !== 'mosslet-offscreen') return false;
  try {
    sendResponse({ ok: true, result: convert(parseHtml, message.request) });
  } catch (err) {
    sendResponse({ ok: false, error: String((err && err.message) || err) });
  }
  return false;
});
