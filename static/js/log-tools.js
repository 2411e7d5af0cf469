// The preview's note-log tools: the "⋯" menu of the top bar (export every note as a .zip,
// compact the note log, restore from an export, how to load the browser extension) and the
// banner that offers a compaction once the log has grown to the size where captures are
// warned about.
//
// The menu follows the menu-button pattern: Enter, Space or Arrow Down open it on its first
// item (Arrow Up on its last), the arrows, Home and End move between the items, Escape
// closes it and gives the focus back to the button, Tab or a click elsewhere close it.
import { getJson } from './api.js';
import { CompactDialog } from './compact-dialog.js';
import { ExtensionDialog } from './extension-dialog.js';
import { i18n } from './i18n.js';
import { megabytes } from './log-tools-texts.js';
import { RestoreDialog } from './restore-dialog.js';
import { show as showToast } from './toast.js';
import SHARED from './shared-values.json' with { type: 'json' };

const doc = window.document;
// The size from which captures are answered with a warning; the service names it too.
const DEFAULT_BANNER_BYTES = SHARED.size_limit_warn;

export class LogTools {
  // onNotesChanged(): after a compaction or a restore changed the note log.
  constructor({ onNotesChanged }) {
    this.button = doc.getElementById('log-menu-button');
    this.menu = doc.getElementById('log-menu-list');
    this.banner = doc.getElementById('log-banner');
    this.bannerText = doc.getElementById('log-banner-text');
    this.bannerButton = doc.getElementById('log-banner-compact');
    this.sizeChecked = false;
    const changed = () => {
      onNotesChanged();
      this.checkLogSize();
    };
    this.compactDialog = new CompactDialog({ onCompacted: changed, fallbackFocus: this.button });
    this.restoreDialog = new RestoreDialog({ onRestored: changed, fallbackFocus: this.button });
    this.extensionDialog = new ExtensionDialog({ fallbackFocus: this.button });
  }

  items() {
    return Array.from(this.menu.querySelectorAll('[role="menuitem"]'));
  }

  isOpen() {
    return !this.menu.hidden;
  }

  openMenu(focusIndex) {
    this.menu.hidden = false;
    this.button.setAttribute('aria-expanded', 'true');
    const items = this.items();
    const index = focusIndex < 0 ? items.length - 1 : focusIndex;
    if (items[index]) items[index].focus();
  }

  closeMenu(returnFocus) {
    if (!this.isOpen()) return;
    this.menu.hidden = true;
    this.button.setAttribute('aria-expanded', 'false');
    if (returnFocus) this.button.focus();
  }

  moveFocus(step) {
    const items = this.items();
    const at = items.indexOf(doc.activeElement);
    const next = at < 0 ? 0 : (at + step + items.length) % items.length;
    items[next].focus();
  }

  bind() {
    if (!this.button || !this.menu) return;
    this.button.addEventListener('click', () => {
      if (this.isOpen()) this.closeMenu(false); else this.openMenu(0);
    });
    this.button.addEventListener('keydown', (event) => {
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        this.openMenu(event.key === 'ArrowUp' ? -1 : 0);
      }
    });
    this.menu.addEventListener('keydown', (event) => this.onMenuKey(event));
    doc.addEventListener('pointerdown', (event) => {
      if (this.isOpen() && !this.menu.contains(event.target) && !this.button.contains(event.target)) this.closeMenu(false);
    });

    doc.getElementById('log-menu-export').addEventListener('click', () => {
      this.closeMenu(true);
      showToast(i18n.t('logTools.exportStarted'), 'info');
    });
    doc.getElementById('log-menu-compact').addEventListener('click', () => {
      this.closeMenu(false);
      this.compactDialog.open(this.button);
    });
    doc.getElementById('log-menu-restore').addEventListener('click', () => {
      this.closeMenu(false);
      this.restoreDialog.open(this.button);
    });
    doc.getElementById('log-menu-extension').addEventListener('click', () => {
      this.closeMenu(false);
      this.extensionDialog.open(this.button);
    });
    if (this.bannerButton) this.bannerButton.addEventListener('click', () => this.compactDialog.open(this.bannerButton));
  }

  onMenuKey(event) {
    const items = this.items();
    switch (event.key) {
      case 'ArrowDown': this.moveFocus(1); break;
      case 'ArrowUp': this.moveFocus(-1); break;
      case 'Home': items[0].focus(); break;
      case 'End': items[items.length - 1].focus(); break;
      case 'Escape': this.closeMenu(true); break;
      case 'Tab': this.closeMenu(false); return;
      case ' ':
        // Space on the link item does what Enter does (a link knows only Enter).
        if (doc.activeElement && doc.activeElement.tagName === 'A') doc.activeElement.click(); else return;
        break;
      default: return;
    }
    event.preventDefault();
  }

  // Asks the service for the log's size and shows the banner when it is at or above the
  // warning size. Quiet when the answer does not come: the banner is only a hint.
  async checkLogSize() {
    if (!this.banner) return;
    let status;
    try {
      status = await getJson('/mosslet/compact');
    } catch (err) {
      return;
    }
    const size = Number(status.log_bytes) || 0;
    const limit = Number(status.banner_bytes) > 0 ? Number(status.banner_bytes) : DEFAULT_BANNER_BYTES;
    if (size >= limit) {
      this.bannerText.textContent = i18n.t('logTools.banner.text', { size: megabytes(size) });
      this.banner.hidden = false;
    } else {
      this.banner.hidden = true;
    }
    this.banner.setAttribute('data-checked', '1');
  }

  // The first check, once the first cards are on screen: the list's own request goes first.
  checkLogSizeOnce() {
    if (this.sizeChecked) return;
    this.sizeChecked = true;
    window.requestAnimationFrame(() => window.setTimeout(() => this.checkLogSize(), 0));
  }
}
