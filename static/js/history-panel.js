// The history dialog of the preview page: the versions of one note as the service keeps
// them (GET /api/entry/{uuid}/history, newest first), one version in full when chosen
// (GET /api/entry/{uuid}/version/{handle}) and restoring it (POST /mosslet/restore).
//
// Everything a note holds goes into the dialog as text, except the chosen version's body,
// which is rendered like a card body (renderer.js: raw HTML disabled). Answers that
// arrive after the dialog moved on (another note, another version) are dropped.
//
// new MossletHistoryPanel({ terms, onRestored }): terms() gives the folded search terms
// to mark in the shown version; onRestored(uuid, answer) runs after a successful restore.
import { getJson, postJson } from './api.js';
import { errorMessage } from './api-message.js';
import { i18n } from './i18n.js';
import { renderInto } from './renderer.js';
import { highlight } from './search-highlight.js';
import { show as showToast } from './toast.js';

const doc = window.document;
const t = i18n.t;

function el(tag, className, text) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function pad(n) {
  return String(n).padStart(2, '0');
}

// Unix seconds as local "YYYY-MM-DD HH:MM:SS".
function formatTime(seconds) {
  const d = new Date(Number(seconds) * 1000);
  if (!Number.isFinite(d.getTime())) return '';
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} `
    + `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

function kindLabel(version) {
  const kind = version.deleted ? 'delete' : String(version.type || 'update');
  return { kind, text: i18n.has(`history.kinds.${kind}`) ? t(`history.kinds.${kind}`) : kind };
}

function entryPath(uuid, suffix) {
  return `/api/entry/${encodeURIComponent(uuid)}/${suffix}`;
}

export class MossletHistoryPanel {
  constructor(options) {
    const opts = options || {};
    this.terms = opts.terms || (() => []);
    this.onRestored = opts.onRestored || (() => {});
    this.uuid = null;
    this.versions = [];
    this.token = 0;        // bumped when the dialog shows another note
    this.versionToken = 0; // bumped when another version is chosen
    this.build();
  }

  build() {
    const dialog = el('dialog', 'history-dialog');
    dialog.setAttribute('aria-labelledby', 'history-heading');

    const head = el('div', 'history-head');
    const heading = el('h2', 'history-heading', t('history.title'));
    heading.id = 'history-heading';
    this.noteTitle = el('span', 'history-note-title');
    const close = el('button', 'button button-quiet history-close', t('common.close'));
    close.type = 'button';
    close.addEventListener('click', () => this.close());
    head.append(heading, this.noteTitle, close);

    this.status = el('div', 'history-status');
    this.status.setAttribute('role', 'status');

    this.list = el('ol', 'history-list');
    this.list.addEventListener('click', (event) => {
      const item = event.target.closest('button.history-item');
      if (item && this.list.contains(item)) this.choose(item.getAttribute('data-version'));
    });

    this.pane = el('section', 'history-version');
    this.hint = el('p', 'history-hint', t('history.choose'));
    this.pane.append(this.hint);

    const body = el('div', 'history-body');
    body.append(this.list, this.pane);
    dialog.append(head, this.status, body);
    // A click on the backdrop (outside the dialog's box) closes it.
    dialog.addEventListener('click', (event) => {
      if (event.target === dialog) this.close();
    });
    dialog.addEventListener('close', () => {
      this.token += 1;
      this.versionToken += 1;
    });
    doc.body.append(dialog);
    this.dialog = dialog;
  }

  isOpen() {
    return this.dialog.open;
  }

  close() {
    if (this.dialog.open) this.dialog.close();
  }

  // Opens the dialog on the history of note uuid; title is shown in its head.
  async open(uuid, title) {
    this.uuid = uuid;
    const token = ++this.token;
    this.versionToken += 1;
    this.versions = [];
    this.noteTitle.textContent = title || t('card.untitled');
    this.list.replaceChildren();
    this.pane.replaceChildren(this.hint);
    this.setStatus(t('history.loading'), '');
    if (!this.dialog.open) this.dialog.showModal();
    let answer;
    try {
      answer = await getJson(entryPath(uuid, 'history'));
    } catch (err) {
      if (token !== this.token) return;
      this.setStatus(`${t('history.loadFailed')}: ${errorMessage(err)}`, 'error');
      return;
    }
    if (token !== this.token) return;
    this.versions = Array.isArray(answer.versions) ? answer.versions.filter((v) => v && v.version !== undefined) : [];
    if (this.versions.length === 0) {
      this.setStatus(t('history.empty'), '');
      return;
    }
    const count = this.versions.length;
    this.setStatus(count === 1 ? t('history.countOne') : t('history.count', { count }), '');
    this.list.replaceChildren(...this.versions.map((v, i) => this.listItem(v, i === 0)));
  }

  setStatus(text, kind) {
    this.status.className = `history-status${kind ? ` is-${kind}` : ''}`;
    this.status.textContent = text;
  }

  listItem(version, newest) {
    const li = el('li');
    const button = el('button', 'history-item');
    button.type = 'button';
    button.setAttribute('data-version', String(version.version));
    button.setAttribute('aria-pressed', 'false');
    const { kind, text } = kindLabel(version);
    const line = el('span', 'history-item-line');
    line.append(el('span', `history-kind is-${kind}`, text), el('span', 'history-time', formatTime(version.updated_at)));
    if (newest) line.append(el('span', 'history-current', t('history.current')));
    button.append(line);
    if (!version.deleted) {
      button.append(el('span', 'history-item-title', String(version.title || '') || t('card.untitled')));
      const preview = String(version.preview || '');
      if (preview) button.append(el('span', 'history-preview', preview));
    }
    li.append(button);
    return li;
  }

  async choose(handle) {
    const index = this.versions.findIndex((v) => String(v.version) === handle);
    if (index < 0) return;
    const summary = this.versions[index];
    const token = ++this.versionToken;
    this.list.querySelectorAll('button.history-item').forEach((b) => {
      b.setAttribute('aria-pressed', b.getAttribute('data-version') === handle ? 'true' : 'false');
    });
    this.pane.replaceChildren(el('p', 'history-hint', t('history.versionLoading')));
    let version;
    try {
      version = await getJson(entryPath(this.uuid, `version/${encodeURIComponent(handle)}`));
    } catch (err) {
      if (token !== this.versionToken) return;
      const failed = el('p', 'history-error', `${t('history.versionFailed')}: ${errorMessage(err)}`);
      failed.setAttribute('role', 'alert');
      this.pane.replaceChildren(failed);
      return;
    }
    if (token !== this.versionToken) return;
    this.showVersion(version, index === 0 && !summary.deleted);
  }

  showVersion(version, current) {
    const { kind, text } = kindLabel(version);
    const bar = el('div', 'history-version-bar');
    const meta = el('div', 'history-version-meta');
    meta.append(el('span', `history-kind is-${kind}`, text), el('span', 'history-time', formatTime(version.updated_at)));
    const restore = el('button', 'button button-primary history-restore', t('history.restore'));
    restore.type = 'button';
    const error = el('p', 'history-error');
    error.setAttribute('role', 'alert');
    error.hidden = true;
    bar.append(meta, restore);
    const parts = [bar, error];

    if (version.deleted) {
      restore.disabled = true;
      parts.push(el('p', 'history-hint', t('history.isDeletion')));
    } else {
      if (current) {
        restore.disabled = true;
        restore.textContent = t('history.isCurrent');
      }
      parts.push(el('h3', 'history-version-title', String(version.title || '') || t('card.untitled')));
      const facts = [];
      const sources = Array.isArray(version.source) ? version.source.map(String).filter(Boolean) : [];
      if (sources.length) facts.push(`🔗 ${sources.join(', ')}`);
      if (version.content_type) facts.push(`📝 ${version.content_type}`);
      if (version.origin_url) facts.push(`↗ ${version.origin_url}`);
      if (facts.length) parts.push(el('div', 'entry-meta', facts.join('   ')));
      const summary = String(version.ai_summary || '').trim();
      if (summary) {
        const box = el('div', 'entry-ai-summary');
        box.append(el('div', 'entry-ai-summary-label', t('card.summaryLabel')), el('div', 'entry-ai-summary-body', summary));
        parts.push(box);
      }
      const content = el('div', 'entry-content history-version-content');
      renderInto(content, String(version.body || ''));
      parts.push(content);
    }
    this.pane.replaceChildren(...parts);
    const terms = this.terms();
    if (terms.length) {
      this.pane.querySelectorAll('.history-version-title, .entry-ai-summary-body, .history-version-content')
        .forEach((node) => highlight(node, terms));
    }
    restore.addEventListener('click', () => this.restore(version, restore, error));
  }

  async restore(version, button, error) {
    const uuid = this.uuid;
    const token = this.token;
    const label = button.textContent;
    button.disabled = true;
    button.textContent = t('history.restoring');
    error.hidden = true;
    try {
      const answer = await postJson('/mosslet/restore', { uuid, version: String(version.version) });
      if (token === this.token) this.close();
      showToast(t('history.restored'), 'success');
      this.onRestored(uuid, answer);
    } catch (err) {
      const message = errorMessage(err, 'history.restoreFailed');
      if (token === this.token && this.dialog.open) {
        // The modal dialog covers the toast, so the failure is shown in the dialog.
        error.textContent = `${t('history.restoreFailed')}: ${message}`;
        error.hidden = false;
        button.disabled = false;
        button.textContent = label;
      } else {
        showToast(message, 'error');
      }
    }
  }
}

MossletHistoryPanel.formatTime = formatTime;
