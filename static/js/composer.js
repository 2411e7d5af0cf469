// Pieces shared by the write and edit pages: the status line, the Markdown preview toggle
// and the save shortcut (Ctrl/Cmd + Enter).
// Status line: kind is "success", "uploading", "error" or "info"; durationMs clears it.
import { i18n } from './i18n.js';
import { renderInto } from './renderer.js';

export function createStatus(el) {
  let timer = null;
  return function show(message, kind, durationMs) {
    if (timer !== null) window.clearTimeout(timer);
    timer = null;
    el.textContent = message || '';
    el.className = `status${kind ? ` is-${kind}` : ''}`;
    if (durationMs > 0) {
      timer = window.setTimeout(() => {
        el.textContent = '';
        el.className = 'status';
      }, durationMs);
    }
  };
}

// Switches between the editor and a rendered preview of its text.
export function bindPreview({ button, editor, preview, previewKey, editKey, emptyKey }) {
  const t = i18n.t;
  function showEditor() {
    preview.hidden = true;
    editor.hidden = false;
    button.textContent = t(previewKey);
    button.setAttribute('aria-pressed', 'false');
  }
  button.addEventListener('click', () => {
    if (!preview.hidden) {
      showEditor();
      editor.focus();
      return;
    }
    const text = editor.value;
    if (text.trim()) {
      renderInto(preview, text);
    } else {
      preview.textContent = t(emptyKey);
    }
    preview.hidden = false;
    editor.hidden = true;
    button.textContent = t(editKey);
    button.setAttribute('aria-pressed', 'true');
  });
  return { showEditor };
}

export function bindSaveShortcut(save) {
  window.document.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey) && !event.isComposing) {
      event.preventDefault();
      save();
    }
  });
}

