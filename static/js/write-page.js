// The write page (also the page of the quick-note window): an editor with the paste
// handler, saved through POST /mosslet/local. After a failure the text stays for another
// try. Inside the quick-note window the page closes the window through
// window.mossletBridge.close(); in a normal tab there is no bridge and it stays open.
(function (global) {
  'use strict';

  const doc = global.document;
  const i18n = global.MossletI18n;
  const api = global.MossletApi;
  const composer = global.MossletComposer;
  const t = i18n.t;

  const SUBMIT_TIMEOUT_MS = 20000;
  const CLOSE_AFTER_SAVE_MS = 600;

  const editor = doc.getElementById('editor');
  const titleInput = doc.getElementById('note-title');
  const submitButton = doc.getElementById('submit-button');
  const cancelButton = doc.getElementById('cancel-button');
  const showStatus = composer.createStatus(doc.getElementById('status'));
  let submitting = false;

  doc.title = t('write.pageTitle');
  i18n.apply(doc);

  const pasteHandler = new global.PasteHandler(editor, { onStatus: showStatus });
  const preview = composer.bindPreview({
    button: doc.getElementById('preview-button'),
    editor,
    preview: doc.getElementById('write-preview'),
    previewKey: 'write.preview',
    editKey: 'write.edit',
    emptyKey: 'write.previewEmpty',
  });

  function bridge() {
    const candidate = global.mossletBridge;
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
      const answer = await api.postJson('/mosslet/local', body, { timeoutMs: SUBMIT_TIMEOUT_MS });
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
        global.setTimeout(closeWindow, CLOSE_AFTER_SAVE_MS);
      } else {
        editor.focus();
      }
    } catch (err) {
      const message = err instanceof api.ApiFailure && err.kind === 'timeout'
        ? t('write.timeout', { seconds: SUBMIT_TIMEOUT_MS / 1000 })
        : api.errorMessage(err, 'write.failed');
      showStatus(`❌ ${message}`, 'error');
    } finally {
      submitting = false;
      submitButton.disabled = false;
    }
  }

  function cancel() {
    const dirty = pasteHandler.getContent().trim() || titleInput.value.trim();
    if (dirty && !global.confirm(t('write.confirmDiscard'))) return;
    if (closeWindow()) return;
    pasteHandler.clear();
    titleInput.value = '';
    preview.showEditor();
    showStatus('', '');
    editor.focus();
  }

  submitButton.addEventListener('click', submit);
  cancelButton.addEventListener('click', cancel);
  composer.bindSaveShortcut(submit);
  editor.focus();
})(window);
