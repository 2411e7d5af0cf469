// Labels of the extension's pages from _locales, in the browser's language. Only text is
// ever put into these pages (textContent), whatever it came from.
import { ext } from '../background/ext.js';

export const t = (key, ...subs) => ext.i18n.getMessage(key, subs) || key;

export function translatePage(root = document) {
  document.documentElement.lang = ext.i18n.getUILanguage();
  for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
}

export async function askBackground(type, fields = {}) {
  const answer = await ext.runtime.sendMessage({ target: 'mosslet-background', type, ...fields });
  if (!answer) throw new Error('the extension did not answer');
  if (!answer.ok) {
    const err = new Error(answer.message || answer.error);
    err.code = answer.error;
    throw err;
  }
  return answer.result;
}
