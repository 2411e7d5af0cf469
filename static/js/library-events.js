// How a module tells the page's library notice (page-libraries.js) that a browser library
// is missing although its file loaded (markdown-it that did not define itself). An event on
// the window, so the notice, which may sit in another bundle (the preview's head script),
// needs no reference to its reporters; a page without the notice ignores it.
export const LIBRARY_MISSING_EVENT = 'mosslet:library-missing';

export function reportMissingLibrary(name) {
  window.dispatchEvent(new CustomEvent(LIBRARY_MISSING_EVENT, { detail: { name } }));
}
