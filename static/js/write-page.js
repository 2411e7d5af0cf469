// The write page (also the page of the quick-note window): an editor with the paste
// handler, saved through POST /mosslet/local. After a failure the text stays for another
// try. Inside the quick-note window the page closes the window through
// window.mossletBridge.close(); in a normal tab there is no bridge and it stays open.
//
// The page's script (static/bundle/write.js) is built from this module. It runs first, so
// the library notice sees the page libraries' failures and the translation object is there
// before /shared/paste-handler.js loads (it reads it once); PasteHandler, which that
// script defines, is taken once the document has loaded.
import './page-libraries.js';
import { postJson, ApiFailure } from './api.js';
import { errorMessage } from './api-message.js';
import { bindPreview, bindSaveShortcut, createStatus } from './composer.js';
import { i18n } from './i18n.js';

const doc = window.document;
const t = i18n.t;

const SUBMIT_TIMEOUT_MS = 20000;
const CLOSE_AFTER_SAVE_MS = 600;

const editor = doc.getElementById('editor');
const titleInput = doc.getElementById('note-title');
const submitButton = doc.getElementById('submit-button');
const cancelButton = doc.getElementById('cancel-button');
const showStatus = createStatus(doc.getElementById('status'));
let submitting = false;
let pasteHandler = null;
let preview = null;

function bridge() {
  const candidate = window.mossletBridge;
  return candidate && typeof candidate.close === 'function' ? candidate : null;
}

function closeWindow() {
  const b = bridge();
  if (!b) return false;
  try {
    const result = b.close();
    if (result && typeof result.catch === 'function') result.catch(() => {});
  } catch (err) {
    return false;
  }
  return true;
}

async function submit() {
  if (submitting) return;
  submitting = true;
  submitButton.disabled = true;
  showStatus(t('write.saving'), 'uploading');
  const body = { content: pasteHandler.getContent() };
  const title = titleInput.value.trim();
  if (title) body.title = title;
  try {
    const answer = await postJson('/mosslet/local', body, { timeoutMs: SUBMIT_TIMEOUT_MS });
    if (answer.ignored) {
      showStatus(t('write.ignored'), 'info');
      editor.focus();
      return;
    }
    pasteHandler.clear();
    titleInput.value = '';
    preview.showEditor();
    showStatus(`✅ ${t('write.saved')}`, 'success', 2500);
    if (bridge()) {
      window.setTimeout(closeWindow, CLOSE_AFTER_SAVE_MS);
    } else {
      editor.focus();
    }
  } catch (err) {
    const message = err instanceof ApiFailure && err.kind === 'timeout'
      ? t('write.timeout', { seconds: SUBMIT_TIMEOUT_MS / 1000 })
      : errorMessage(err, 'write.failed');
    showStatus(`❌ ${message}`, 'error');
  } finally {
    submitting = false;
    submitButton.disabled = false;
  }
}

function cancel() {
  const dirty = pasteHandler.getContent().trim() || titleInput.value.trim();
  if (dirty && !window.confirm(t('write.confirmDiscard'))) return;
  if (closeWindow()) return;
  pasteHandler.clear();
  titleInput.value = '';
  preview.showEditor();
  showStatus('', '');
  editor.focus();
}

function start() {
  doc.title = t('write.pageTitle');
  i18n.apply(doc);
  pasteHandler = new window.PasteHandler(editor, { onStatus: showStatus });
  preview = bindPreview({
    button: doc.getElementById('preview-button'),
    editor,
    preview: doc.getElementById('write-preview'),
    previewKey: 'write.preview',
    editKey: 'write.edit',
    emptyKey: 'write.previewEmpty',
  });
  submitButton.addEventListener('click', submit);
  cancelButton.addEventListener('click', cancel);
  bindSaveShortcut(submit);
  editor.focus();
}

if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', start); else start();
