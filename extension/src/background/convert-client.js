// Markdown is made where a DOM parser is: in Firefox the background page itself, in
// Chromium (whose background is a worker without one) an offscreen document kept for it.
import { ext } from './ext.js';
import { convert } from '../convert/capture.js';

const OFFSCREEN_URL = 'offscreen.html';
let creating = null;

async function ensureOffscreen() {
  if (ext.offscreen.hasDocument && (await ext.offscreen.hasDocument())) return;
  if (!creating) {
    creating = ext.offscreen.createDocument({
      url: OFFSCREEN_URL,
      reasons: ['DOM_PARSER'],
      justification: 'Turns the captured page or selection into Markdown.',
    }).catch((err) => {
      if (!/single offscreen document/i.test(String(err && err.message))) throw err;
    }).finally(() => { creating = null; });
  }
  await creating;
}

export async function convertPage(request) {
  if (typeof DOMParser === 'function') {
    return convert((html) => new DOMParser().parseFromString(html, 'text/html'), request);
  }
  await ensureOffscreen();
  const answer = await ext.runtime.sendMessage({ target: 'mosslet-offscreen', request });
  if (!answer || !answer.ok) throw new Error((answer && answer.error) || 'the conversion did not answer');
  return answer.result;
}
