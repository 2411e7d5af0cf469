// A one-line message at the bottom of the page. Success messages go away by themselves,
// errors stay until clicked or replaced.
(function (global) {
  'use strict';

  const SUCCESS_MS = 2500;
  const INFO_MS = 4000;
  let timer = null;

  function show(message, kind, durationMs) {
    const el = global.document.getElementById('toast');
    if (!el) return;
    if (timer !== null) global.clearTimeout(timer);
    timer = null;
    el.textContent = message;
    el.className = `toast is-${kind || 'info'}`;
    el.hidden = false;
    const wait = durationMs || (kind === 'error' ? 0 : kind === 'success' ? SUCCESS_MS : INFO_MS);
    if (wait > 0) timer = global.setTimeout(hide, wait);
  }

  function hide() {
    const el = global.document.getElementById('toast');
    if (el) el.hidden = true;
  }

  global.document.addEventListener('click', (event) => {
    if (event.target && event.target.id === 'toast') hide();
  });

  global.MossletToast = { show, hide };
})(window);
