// The frame the preview's log-tool dialogs share (compact-dialog.js, restore-dialog.js,
// extension-dialog.js): a modal <dialog> with a heading, a body its owner fills, a progress
// line, a result and a row of two buttons (cancel or close, and the action; a dialog with
// nothing to do shows only "Close", see finish()). Escape closes it, as any modal
// dialog, and focus goes back to the control that opened it (or, when that control has
// gone from view meanwhile, to fallbackFocus).
import { i18n } from './i18n.js';

const doc = window.document;

export function el(tag, className, text) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export class LogDialog {
  // id: the dialog element's id; its parts get ids made from it (`${id}-confirm`, ...).
  // titleKey, confirmKey: translation keys of the heading and the action button.
  // onConfirm(): runs when the action button is pressed. fallbackFocus: an element that
  // stays in view.
  constructor({ id, titleKey, confirmKey, onConfirm, fallbackFocus }) {
    const t = i18n.t;
    this.returnTo = null;
    this.fallbackFocus = fallbackFocus || null;
    this.dialog = el('dialog', 'log-dialog');
    this.dialog.id = id;
    this.dialog.setAttribute('aria-labelledby', `${id}-heading`);
    const heading = el('h2', 'log-dialog-heading', t(titleKey));
    heading.id = `${id}-heading`;
    this.body = el('div', 'log-dialog-body');
    this.body.id = `${id}-body`;

    this.progress = el('div', 'log-dialog-progress');
    this.progress.id = `${id}-progress`;
    this.progress.setAttribute('role', 'status');
    this.progress.hidden = true;
    this.progressBar = el('progress', 'log-dialog-progress-bar');
    this.progressText = el('span', 'log-dialog-progress-text');
    this.progress.append(this.progressBar, this.progressText);

    this.result = el('div', 'log-dialog-result');
    this.result.id = `${id}-result`;
    this.result.setAttribute('aria-live', 'polite');
    this.result.hidden = true;

    const actions = el('div', 'log-dialog-actions');
    this.cancel = el('button', 'button button-quiet', t('logTools.cancel'));
    this.cancel.type = 'button';
    this.cancel.id = `${id}-cancel`;
    this.confirm = el('button', 'button button-primary', t(confirmKey));
    this.confirm.type = 'button';
    this.confirm.id = `${id}-confirm`;
    actions.append(el('span', 'log-dialog-spacer'), this.cancel, this.confirm);

    this.dialog.append(heading, this.body, this.progress, this.result, actions);
    doc.body.append(this.dialog);

    this.cancel.addEventListener('click', () => this.dialog.close());
    this.confirm.addEventListener('click', () => onConfirm());
    this.dialog.addEventListener('close', () => {
      const shown = (node) => node && node.isConnected && !node.closest('[hidden]');
      const target = shown(this.returnTo) ? this.returnTo : this.fallbackFocus;
      this.returnTo = null;
      if (shown(target)) target.focus();
    });
  }

  get isOpen() {
    return this.dialog.open;
  }

  // Shows the dialog as it stands; focus returns to returnTo when it closes.
  show(returnTo) {
    this.returnTo = returnTo || doc.activeElement;
    if (!this.dialog.open) this.dialog.showModal();
  }

  // Back to the first step: the action offered, nothing shown below the body.
  reset() {
    this.body.replaceChildren();
    this.setProgress(null);
    this.showResult(null);
    this.confirm.hidden = false;
    this.confirm.disabled = true;
    this.cancel.textContent = i18n.t('logTools.cancel');
  }

  // text: what is under way (the action cannot be pressed meanwhile), or null when nothing is.
  setProgress(text) {
    this.progress.hidden = text === null;
    this.progressText.textContent = text === null ? '' : text;
    if (text !== null) this.confirm.disabled = true;
  }

  // The action has been sent: closing the dialog no longer cancels anything.
  startWork(text) {
    this.showResult(null);
    this.setProgress(text);
    this.cancel.textContent = i18n.t('logTools.close');
  }

  // lines: texts shown one per line, or null to hide the result. kind: "success" or "error".
  showResult(lines, kind) {
    if (lines === null) {
      this.result.hidden = true;
      this.result.textContent = '';
      return;
    }
    this.result.textContent = lines.join('\n');
    this.result.className = `log-dialog-result is-${kind}`;
    this.result.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    this.result.hidden = false;
  }

  // The action is done: only "Close" is left, and it takes the focus.
  finish() {
    this.confirm.hidden = true;
    this.cancel.textContent = i18n.t('logTools.close');
    if (this.dialog.open) this.cancel.focus();
  }
}
