// "Restore from export…": the user picks a .zip made by the export, the page posts its bytes
// as they are to POST /mosslet/import-export and shows what the service made of them (notes
// created, notes already here and skipped, pictures copied or already there).
import { requestJson } from './api.js';
import { errorMessage } from './api-message.js';
import { i18n } from './i18n.js';
import { LogDialog, el } from './log-dialog.js';
import { megabytes } from './log-tools-texts.js';
import { show as showToast } from './toast.js';

// Time for the upload and the restore together; a large export on a slow LAN takes a while.
const RESTORE_WAIT_MS = 10 * 60 * 1000;

function count(value) {
  return Number.isFinite(Number(value)) ? Number(value) : 0;
}

export class RestoreDialog {
  // onRestored(answer): after a restore succeeded, whether the dialog is still open or not.
  // fallbackFocus: where the focus goes after the dialog when its opener has gone from view.
  constructor({ onRestored, fallbackFocus }) {
    this.onRestored = onRestored;
    this.fallbackFocus = fallbackFocus;
    this.frame = null;
    this.input = null;
    this.running = false;
  }

  build() {
    const t = i18n.t;
    this.frame = new LogDialog({
      id: 'restore-dialog',
      titleKey: 'logTools.restoreDialog.title',
      confirmKey: 'logTools.restoreDialog.confirm',
      onConfirm: () => this.run(),
      fallbackFocus: this.fallbackFocus,
    });
    this.input = el('input', 'log-dialog-file');
    this.input.type = 'file';
    this.input.id = 'restore-dialog-file';
    this.input.accept = '.zip,application/zip';
    this.input.addEventListener('change', () => {
      this.frame.showResult(null);
      this.frame.confirm.disabled = this.running || !this.chosenFile();
    });
    this.label = el('label', 'log-dialog-label', t('logTools.restoreDialog.file'));
    this.label.htmlFor = this.input.id;
  }

  chosenFile() {
    return this.input.files && this.input.files.length ? this.input.files[0] : null;
  }

  open(returnTo) {
    if (!this.frame) this.build();
    const frame = this.frame;
    if (this.running) {
      frame.show(returnTo);
      return;
    }
    frame.reset();
    this.input.value = '';
    const field = el('div', 'log-dialog-field');
    field.append(this.label, this.input);
    frame.body.replaceChildren(el('p', 'log-dialog-intro', i18n.t('logTools.restoreDialog.intro')), field);
    frame.show(returnTo);
    this.input.focus();
  }

  async run() {
    const file = this.chosenFile();
    if (this.running || !file) return;
    const t = i18n.t;
    const frame = this.frame;
    this.running = true;
    this.input.disabled = true;
    frame.startWork(t('logTools.restoreDialog.working', { name: file.name, size: megabytes(file.size) }));
    let answer;
    try {
      answer = await requestJson('/mosslet/import-export', {
        method: 'POST', rawBody: file, contentType: 'application/zip', timeoutMs: RESTORE_WAIT_MS,
      });
    } catch (err) {
      this.running = false;
      this.input.disabled = false;
      frame.setProgress(null);
      frame.confirm.disabled = false;
      // A 413 from something in between (a proxy) comes without the service's envelope.
      const bare = err && err.status === 413 && !(err.payload && err.payload.error);
      const detail = bare ? t('logTools.restoreDialog.tooLarge') : errorMessage(err);
      frame.showResult([t('logTools.restoreDialog.failed'), detail], 'error');
      if (!frame.isOpen) showToast(`${t('logTools.restoreDialog.failed')}: ${detail}`, 'error');
      return;
    }
    this.running = false;
    this.input.disabled = false;
    frame.setProgress(null);
    const created = count(answer.created);
    frame.showResult([
      t('logTools.restoreDialog.done', { created, skipped: count(answer.skipped) }),
      t('logTools.restoreDialog.pictures', { copied: count(answer.images_copied), kept: count(answer.images_skipped) }),
    ], 'success');
    frame.finish();
    if (!frame.isOpen) showToast(t('logTools.restoreDialog.doneToast', { created }), 'success');
    this.onRestored(answer);
  }
}
