// A one-line message at the bottom of the page. Success messages go away by themselves,
// errors stay until clicked or replaced.
const SUCCESS_MS = 2500;
const INFO_MS = 4000;
let timer = null;

export function show(message, kind, durationMs) {
  const el = window.document.getElementById('toast');
  if (!el) return;
  if (timer !== null) window.clearTimeout(timer);
  timer = null;
  el.textContent = message;
  el.className = `toast is-${kind || 'info'}`;
  el.hidden = false;
  const wait = durationMs || (kind === 'error' ? 0 : kind === 'success' ? SUCCESS_MS : INFO_MS);
  if (wait > 0) timer = window.setTimeout(hide, wait);
}

export function hide() {
  const el = window.document.getElementById('toast');
  if (el) el.hidden = true;
}

window.document.addEventListener('click', (event) => {
  if (event.target && event.target.id === 'toast') hide();
});

