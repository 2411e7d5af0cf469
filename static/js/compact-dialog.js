// "Compact note log…": asks GET /mosslet/compact what a compaction would keep, shows it
// with the log's size, and on the user's word posts POST /mosslet/compact and shows the
// sizes before and after. The service holds captures back while it compacts, so the page
// simply waits for the answer.
import { getJson, postJson } from './api.js';
import { errorMessage } from './api-message.js';
import { i18n } from './i18n.js';
import { LogDialog, el } from './log-dialog.js';
import { megabytes } from './log-tools-texts.js';
import { show as showToast } from './toast.js';

// A compaction of a log near the size limit takes seconds; the page waits much longer
// before it gives up on the answer (the work goes on in the service either way).
const COMPACT_WAIT_MS = 10 * 60 * 1000;
const KEEP_DELETED_DAYS = 30;

function count(value) {
  return Number.isFinite(Number(value)) ? Number(value) : 0;
}

export class CompactDialog {
  // onCompacted(answer): after a compaction succeeded, whether the dialog is still open or not.
  // fallbackFocus: where the focus goes after the dialog when its opener has gone from view.
  constructor({ onCompacted, fallbackFocus }) {
    this.onCompacted = onCompacted;
    this.fallbackFocus = fallbackFocus;
    this.frame = null;
    this.running = false;
    this.session = 0;
  }

  async open(returnTo) {
    if (!this.frame) {
      this.frame = new LogDialog({
        id: 'compact-dialog',
        titleKey: 'logTools.compactDialog.title',
        confirmKey: 'logTools.compactDialog.confirm',
        onConfirm: () => this.run(),
        fallbackFocus: this.fallbackFocus,
      });
    }
    const frame = this.frame;
    if (this.running) {
      frame.show(returnTo);
      return;
    }
    const session = ++this.session;
    frame.reset();
    frame.setProgress(i18n.t('logTools.compactDialog.reading'));
    frame.show(returnTo);
    let status;
    try {
      status = await getJson('/mosslet/compact');
    } catch (err) {
      if (session !== this.session) return;
      frame.setProgress(null);
      frame.showResult([i18n.t('logTools.compactDialog.readFailed'), errorMessage(err)], 'error');
      return;
    }
    if (session !== this.session) return;
    frame.setProgress(null);
    this.describe(status);
    frame.confirm.disabled = false;
  }

  describe(status) {
    const t = i18n.t;
    const notes = count(status.notes);
    const tombstones = count(status.tombstones);
    const days = count(status.keep_deleted_days) || KEEP_DELETED_DAYS;
    const size = el('p', 'log-dialog-size', t('logTools.compactDialog.size', { size: megabytes(status.log_bytes) }));
    size.id = 'compact-dialog-size';
    const kept = el('ul', 'log-dialog-list');
    kept.id = 'compact-dialog-keeps';
    kept.append(
      el('li', '', notes === 1 ? t('logTools.compactDialog.keepNotesOne') : t('logTools.compactDialog.keepNotes', { notes })),
      el('li', '', tombstones === 1 ? t('logTools.compactDialog.keepTombstonesOne', { days })
        : t('logTools.compactDialog.keepTombstones', { tombstones, days })));
    const leftOut = el('ul', 'log-dialog-list log-dialog-notes');
    leftOut.append(
      el('li', '', t('logTools.compactDialog.drops')),
      el('li', '', t('logTools.compactDialog.archive')),
      el('li', '', t('logTools.compactDialog.pictures')));
    this.frame.body.replaceChildren(size, el('p', '', t('logTools.compactDialog.keeps')), kept, leftOut);
  }

  async run() {
    if (this.running) return;
    const t = i18n.t;
    const frame = this.frame;
    this.running = true;
    frame.startWork(t('logTools.compactDialog.working'));
    let answer;
    try {
      answer = await postJson('/mosslet/compact', {}, { timeoutMs: COMPACT_WAIT_MS });
    } catch (err) {
      this.running = false;
      frame.setProgress(null);
      frame.confirm.disabled = false;
      const detail = errorMessage(err);
      frame.showResult([t('logTools.compactDialog.failed'), detail], 'error');
      if (!frame.isOpen) showToast(`${t('logTools.compactDialog.failed')}: ${detail}`, 'error');
      return;
    }
    this.running = false;
    const sizes = { before: megabytes(answer.before_bytes), after: megabytes(answer.after_bytes) };
    frame.setProgress(null);
    const lines = [t('logTools.compactDialog.done', sizes)];
    if (typeof answer.archive === 'string' && answer.archive) {
      lines.push(t('logTools.compactDialog.archived', { archive: answer.archive }));
    }
    frame.showResult(lines, 'success');
    frame.finish();
    if (!frame.isOpen) showToast(t('logTools.compactDialog.doneToast', sizes), 'success');
    this.onCompacted(answer);
  }
}
