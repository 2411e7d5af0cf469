// "Browser extension…": how to load the unpacked browser extension into Chromium and into
// Firefox, with the folders GET /mosslet/extension names for this installation (each with a
// button that copies it). When the service did not find the folder, the dialog says where
// the package puts it and how a development checkout makes it.
import { getJson } from './api.js';
import { errorMessage } from './api-message.js';
import { i18n } from './i18n.js';
import { LogDialog, el } from './log-dialog.js';

const doc = window.document;
const COPIED_MS = 2000;
const CHROMIUM_ADDRESS = 'chrome://extensions';
const FIREFOX_ADDRESS = 'about:debugging#/runtime/this-firefox';

// Appends text to parent with each {name} in it replaced by the node nodes[name]; the text
// goes in as text nodes, never as markup.
function fill(parent, text, nodes) {
  const parts = text.split(/\{(\w+)\}/);
  parts.forEach((part, n) => {
    if (n % 2 === 0) {
      if (part) parent.append(doc.createTextNode(part));
    } else {
      parent.append(nodes[part] || doc.createTextNode(`{${part}}`));
    }
  });
  return parent;
}

function code(text) {
  return el('code', 'extension-dialog-code', text);
}

// Puts text on the clipboard: the Clipboard API where the page may use it (a secure
// context: the service's loopback address), else the selected node and the copy command
// (a LAN address over plain HTTP). Resolves whether it worked; on failure node stays
// selected so the user can copy it by hand.
async function copyText(text, node) {
  if (window.isSecureContext && navigator.clipboard && navigator.clipboard.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (err) {
      // Refused (no permission, page not focused): the selection below is the way left.
    }
  }
  const selection = window.getSelection();
  const range = doc.createRange();
  range.selectNodeContents(node);
  selection.removeAllRanges();
  selection.addRange(range);
  try {
    return doc.execCommand('copy');
  } catch (err) {
    return false;
  }
}

export class ExtensionDialog {
  // fallbackFocus: where the focus goes after the dialog when its opener has gone from view.
  constructor({ fallbackFocus }) {
    this.fallbackFocus = fallbackFocus;
    this.frame = null;
    this.session = 0;
  }

  // Asks the service afresh each time: the folder may have been built or installed meanwhile.
  async open(returnTo) {
    if (!this.frame) {
      this.frame = new LogDialog({
        id: 'extension-dialog',
        titleKey: 'logTools.extensionDialog.title',
        confirmKey: 'logTools.close',
        onConfirm: () => {},
        fallbackFocus: this.fallbackFocus,
      });
    }
    const frame = this.frame;
    const session = ++this.session;
    // Nothing to do but read: only "Close" is offered.
    frame.reset();
    frame.finish();
    frame.setProgress(i18n.t('logTools.extensionDialog.reading'));
    frame.show(returnTo);
    frame.cancel.focus();
    let answer;
    try {
      answer = await getJson('/mosslet/extension');
    } catch (err) {
      if (session !== this.session) return;
      frame.setProgress(null);
      frame.showResult([i18n.t('logTools.extensionDialog.readFailed'), errorMessage(err)], 'error');
      return;
    }
    if (session !== this.session) return;
    frame.setProgress(null);
    this.describe(answer);
  }

  describe(answer) {
    const t = i18n.t;
    const text = (value) => (typeof value === 'string' ? value : '');
    const parts = [el('p', 'log-dialog-intro', t('logTools.extensionDialog.intro'))];
    if (answer.found !== true) {
      const missing = fill(el('p', 'extension-dialog-missing'), t('logTools.extensionDialog.notFound'), {
        path: code(text(answer.folder)),
        command: code('cmake --build build'),
      });
      missing.id = 'extension-dialog-missing';
      missing.setAttribute('role', 'note');
      parts.push(missing);
    }
    parts.push(
      this.section('chromium', 'Chromium / Chrome', [
        fill(el('li'), t('logTools.extensionDialog.open'), { address: code(CHROMIUM_ADDRESS) }),
        el('li', '', t('logTools.extensionDialog.chromiumDeveloper')),
        el('li', '', t('logTools.extensionDialog.chromiumLoad')),
      ], text(answer.chromium)),
      this.section('firefox', 'Firefox', [
        fill(el('li'), t('logTools.extensionDialog.open'), { address: code(FIREFOX_ADDRESS) }),
        fill(el('li'), t('logTools.extensionDialog.firefoxLoad'), { file: code('manifest.json') }),
      ], text(answer.firefox), t('logTools.extensionDialog.firefoxTemporary')));
    this.frame.body.replaceChildren(...parts);
  }

  // One browser's steps, the folder to choose (with its Copy button) and an optional note.
  section(name, heading, steps, folder, note) {
    const t = i18n.t;
    const section = el('section', 'extension-dialog-browser');
    section.id = `extension-dialog-${name}`;
    const list = el('ol', 'log-dialog-list extension-dialog-steps');
    list.append(...steps);
    const path = el('code', 'extension-dialog-path', folder);
    path.id = `extension-dialog-${name}-path`;
    const copy = el('button', 'button button-quiet extension-dialog-copy', t('logTools.extensionDialog.copy'));
    copy.type = 'button';
    copy.id = `extension-dialog-${name}-copy`;
    let timer = null;
    copy.addEventListener('click', async () => {
      this.frame.showResult(null);
      const copied = await copyText(folder, path);
      if (!copied) {
        this.frame.showResult([t('logTools.extensionDialog.copyFailed')], 'error');
        return;
      }
      copy.textContent = t('logTools.extensionDialog.copied');
      if (timer !== null) window.clearTimeout(timer);
      timer = window.setTimeout(() => {
        timer = null;
        copy.textContent = t('logTools.extensionDialog.copy');
      }, COPIED_MS);
    });
    const row = el('div', 'extension-dialog-folder');
    row.append(path, copy);
    section.append(el('h3', 'extension-dialog-heading', heading), list, row);
    if (note) section.append(el('p', 'log-dialog-notes', note));
    return section;
  }
}
