// The edit page: loads the note named by ?uuid= from GET /api/entry/{uuid}, and saves its
// body with POST /mosslet/edit. The service's refusals (no id, unknown note, deleted note)
// are shown instead of an editor. After a save it refreshes the preview page that opened
// it and closes; opened on its own it stays and says so. The preview is reached through
// window.MossletPreview of the opener window (preview-app.js); any other opener is
// reloaded.
// The page's script (static/bundle/edit.js) is built from this module and runs before the
// page libraries load, so the library notice (page-libraries.js) sees their failures.
import './page-libraries.js';
import { getJson, postJson } from './api.js';
import { errorMessage } from './api-message.js';
import { bindPreview, bindSaveShortcut, createStatus } from './composer.js';
import { i18n } from './i18n.js';

const doc = window.document;
const t = i18n.t;

const SAVE_TIMEOUT_MS = 20000;

const els = {
  heading: doc.getElementById('edit-heading'),
  meta: doc.getElementById('edit-meta'),
  loading: doc.getElementById('edit-loading'),
  error: doc.getElementById('edit-error'),
  errorText: doc.getElementById('edit-error-text'),
  back: doc.getElementById('edit-back'),
  editor: doc.getElementById('editor'),
  preview: doc.getElementById('edit-preview'),
  actions: doc.getElementById('edit-actions'),
  hint: doc.getElementById('edit-hint'),
  save: doc.getElementById('save-button'),
  cancel: doc.getElementById('cancel-button'),
};
const showStatus = createStatus(doc.getElementById('status'));
let note = null;
let saving = false;

doc.title = t('edit.pageTitle');
i18n.apply(doc);
if (i18n.getLocale() === 'zh') els.back.href = '/preview?lang=zh';

bindPreview({
  button: doc.getElementById('preview-button'),
  editor: els.editor,
  preview: els.preview,
  previewKey: 'edit.preview',
  editKey: 'edit.edit',
  emptyKey: 'write.previewEmpty',
});

function showError(message) {
  els.loading.hidden = true;
  els.editor.hidden = true;
  els.preview.hidden = true;
  els.actions.hidden = true;
  els.hint.hidden = true;
  els.errorText.textContent = message;
  els.error.hidden = false;
}

function showEditor(answer) {
  note = { uuid: String(answer.uuid || ''), body: typeof answer.body === 'string' ? answer.body : '' };
  const title = typeof answer.title === 'string' ? answer.title.trim() : '';
  if (title) {
    els.heading.textContent = title;
    doc.title = `${title} · ${t('edit.pageTitle')}`;
  }
  if (answer.created_at) els.meta.textContent = t('edit.created', { time: answer.created_at });
  els.editor.value = note.body;
  els.loading.hidden = true;
  els.error.hidden = true;
  els.editor.hidden = false;
  els.actions.hidden = false;
  els.hint.hidden = false;
  els.editor.focus();
  els.editor.setSelectionRange(0, 0);
}

async function load() {
  const uuid = new URLSearchParams(window.location.search).get('uuid') || '';
  if (uuid === '') {
    showError(t('edit.missingUuid'));
    return;
  }
  try {
    showEditor(await getJson(`/api/entry/${encodeURIComponent(uuid)}`));
  } catch (err) {
    showError(errorMessage(err, 'edit.loadFailed'));
  }
}

function refreshOpener() {
  const opener = window.opener;
  if (!opener || opener.closed) return false;
  try {
    if (opener.MossletPreview && typeof opener.MossletPreview.reload === 'function') {
      opener.MossletPreview.reload();
    } else {
      opener.location.reload();
    }
    return true;
  } catch (err) {
    return false;  // an opener from another origin cannot be reached
  }
}

async function save() {
  if (!note || saving || els.actions.hidden) return;
  saving = true;
  els.save.disabled = true;
  showStatus(t('edit.saving'), 'uploading');
  try {
    await postJson('/mosslet/edit', { uuid: note.uuid, body_markdown: els.editor.value },
      { timeoutMs: SAVE_TIMEOUT_MS });
    note.body = els.editor.value;
    if (refreshOpener()) {
      window.close();
      return;
    }
    showStatus(`✅ ${t('edit.saved')}`, 'success', 2500);
  } catch (err) {
    showStatus(`❌ ${errorMessage(err, 'edit.failed')}`, 'error');
  } finally {
    saving = false;
    els.save.disabled = false;
  }
}

function cancel() {
  if (note && els.editor.value !== note.body && !window.confirm(t('edit.confirmDiscard'))) return;
  if (window.opener) {
    window.close();
    return;
  }
  window.location.href = els.back.href;
}

els.save.addEventListener('click', save);
els.cancel.addEventListener('click', cancel);
bindSaveShortcut(save);
load();
