// The page's texts for modules that also serve the static preview page of a legacy log,
// which has no translation object: the text of key in the page's language where the page
// loaded i18n.js (window.MossletI18n, also what the paste script reads), else fallback.
// Looked up at each call, so a module may be evaluated before i18n.js.
export function pageText(key, fallback, vars) {
  const i18n = window.MossletI18n;
  return i18n && typeof i18n.t === 'function' ? i18n.t(key, vars) : fallback;
}
