// Paste handling for note editors (the write page and the quick-note window).
//
// Attached to an editor, a PasteHandler takes over pasting: an image is scaled to at most
// 1600 px on its longer side, exported as PNG (smaller still when the PNG is over 5 MiB),
// uploaded to POST /upload-image and referenced as ![](images/tmp_...); HTML becomes
// Markdown through HtmlToMarkdown; anything else is inserted as plain text. In an editable
// element that is not a text area it also blocks the bold/italic/underline shortcuts and
// drops, so no rich text gets in. Progress and failures go to the page's onStatus(message,
// kind, durationMs) callback, in the page's language.
//
// The page defines window.MossletI18n before loading the script; it is read once, when the
// script runs. Without it every status shows its bare translation key.
import { ApiFailure, postJson } from '../api.js';
import { HtmlToMarkdown } from './html-to-markdown.js';

const MossletPasteI18n =
  typeof window !== 'undefined' && window.MossletI18n
    ? window.MossletI18n
    : { t: (key) => key };

export function pasteT(key, vars) {
  return MossletPasteI18n.t(key, vars);
}

export function pasteApiErrorMessage(payload, fallbackKey, vars) {
  const key = fallbackKey || 'common.messages.unknownError';
  if (typeof MossletPasteI18n.apiErrorMessage === 'function') {
    return MossletPasteI18n.apiErrorMessage(payload, key, vars);
  }
  return pasteT(key, vars);
}

// A failure text fit to show: the message itself, or the fallback's text when the message
// is blank, or when it holds Chinese characters while the page speaks English.
export function pasteUiMessage(message, fallbackKey, vars) {
  const text = (message === undefined || message === null ? '' : String(message)).trim();
  if (!text) return pasteT(fallbackKey, vars);
  if (typeof MossletPasteI18n.getLocale === 'function' && MossletPasteI18n.getLocale() === 'en' &&
      /[\u4e00-\u9fff]/.test(text)) {
    return pasteT(fallbackKey, vars);
  }
  return text;
}

// The upload's answer, whatever its HTTP status (only the answer's ok and path count).
// The clock stops once the answer's headers are in; reading its body is not limited.
async function uploadAnswer(dataUrl) {
  try {
    return await postJson('/upload-image', { image_data: dataUrl },
      { timeoutMs: PasteHandler.UPLOAD_TIMEOUT_MS, timeoutCoversBody: false });
  } catch (err) {
    if (err instanceof ApiFailure && err.kind === 'api' && err.payload !== null) return err.payload;
    throw err;
  }
}

// The text of an image paste's failure: a preparation step's translated text, or the
// browser's own for a failed request or an answer that is not JSON.
function failureText(err) {
  if (err instanceof ApiFailure) return err.cause ? err.cause.message : '';
  return err && err.message;
}

export class PasteHandler {
  constructor(el, options) {
    const opts = options || {};
    this.el = el;
    this.isTextarea = el.tagName === 'TEXTAREA';
    this.onStatus = typeof opts.onStatus === 'function' ? opts.onStatus : () => {};
    this.htmlToMd = new HtmlToMarkdown();
    this.maxDimension = PasteHandler.MAX_DIMENSION;
    this.maxSizeBytes = PasteHandler.MAX_SIZE_BYTES;

    el.addEventListener('paste', (event) => this.handlePaste(event));
    if (!this.isTextarea) {
      el.addEventListener('drop', (event) => event.preventDefault());
      el.addEventListener('keydown', (event) => {
        if (!(event.ctrlKey || event.metaKey)) return;
        const key = String(event.key || '').toLowerCase();
        if (key === 'b' || key === 'i' || key === 'u') event.preventDefault();
      });
    }
  }

  getContent() {
    if (this.isTextarea) return this.el.value;
    return this.el.innerText || '';
  }

  clear() {
    if (this.isTextarea) {
      this.el.value = '';
    } else {
      this.el.innerText = '';
    }
  }

  handlePaste(event) {
    const data = event.clipboardData;
    if (!data) return;

    const file = this.firstImageFile(data);
    if (file) {
      event.preventDefault();
      this.handleImage(file);
      return;
    }

    const html = data.getData('text/html');
    if (html && html.trim()) {
      const markdown = this.htmlToMd.convert(html);
      if (markdown.trim()) {
        event.preventDefault();
        this.insertText(markdown);
        this.onStatus(`✅ ${pasteT('paste.htmlConverted')}`, 'success', PasteHandler.SUCCESS_DURATION_MS);
        return;
      }
    }

    event.preventDefault();
    const text = data.getData('text/plain');
    if (text) this.insertText(text);
  }

  // The file of the first image item, or null (also when the browser gives no file for it).
  firstImageFile(data) {
    const items = data.items;
    if (!items) return null;
    for (let i = 0; i < items.length; i += 1) {
      const item = items[i];
      if (item.kind === 'file' && typeof item.type === 'string' && item.type.startsWith('image/')) {
        return item.getAsFile() || null;
      }
    }
    return null;
  }

  async handleImage(file) {
    try {
      this.onStatus(pasteT('paste.processingImage'), 'uploading');
      const dataUrl = await this.prepareImage(file);
      this.onStatus(pasteT('paste.uploading'), 'uploading');

      const payload = await uploadAnswer(dataUrl);
      if (payload && payload.ok === true && typeof payload.path === 'string' && payload.path) {
        this.insertText(`![](${payload.path})`);
        this.onStatus(`✅ ${pasteT('paste.imageUploaded')}`, 'success', PasteHandler.SUCCESS_DURATION_MS);
        return;
      }
      throw new Error(pasteApiErrorMessage(payload, 'paste.uploadFailed'));
    } catch (err) {
      const timedOut = err instanceof ApiFailure && err.kind === 'timeout';
      const message = timedOut
        ? pasteT('paste.uploadTimeout')
        : pasteUiMessage(failureText(err), 'paste.uploadFailed');
      this.onStatus(`❌ ${message}`, 'error');
    }
  }

  // The pasted image as a PNG data URL, at most maxDimension on its longer side and at most
  // maxSizeBytes long. Rejects with a translated message.
  async prepareImage(file) {
    const image = await this.decodeImage(file);

    let width = image.naturalWidth;
    let height = image.naturalHeight;
    const longer = Math.max(width, height);
    if (longer > this.maxDimension) {
      const scale = this.maxDimension / longer;
      width = Math.round(width * scale);
      height = Math.round(height * scale);
    }

    const capped = this.drawScaled(image, width, height);
    let png = await this.exportPng(capped);
    if (png.size > this.maxSizeBytes) {
      for (const factor of PasteHandler.DOWNSCALE_FACTORS) {
        const w = Math.round(width * factor);
        const h = Math.round(height * factor);
        if (w < 1 || h < 1) continue;
        png = await this.exportPng(this.drawScaled(capped, w, h));
        if (png.size <= this.maxSizeBytes) break;
      }
    }
    if (png.size > this.maxSizeBytes) {
      throw new Error(pasteT('paste.imageTooLarge', { size: (png.size / 1024 / 1024).toFixed(1) }));
    }
    return this.readDataUrl(png);
  }

  decodeImage(file) {
    return new Promise((resolve, reject) => {
      const url = URL.createObjectURL(file);
      const image = new Image();
      image.onload = () => {
        URL.revokeObjectURL(url);
        resolve(image);
      };
      image.onerror = () => {
        URL.revokeObjectURL(url);
        reject(new Error(pasteT('paste.imageLoadFailed')));
      };
      image.src = url;
    });
  }

  drawScaled(source, width, height) {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    // Without a 2D context the canvas would export as a blank picture of the right size.
    const context = canvas.getContext('2d');
    if (!context) throw new Error(pasteT('paste.imageConvertFailed'));
    context.drawImage(source, 0, 0, width, height);
    return canvas;
  }

  exportPng(canvas) {
    return new Promise((resolve, reject) => {
      const fail = () => reject(new Error(pasteT('paste.imageConvertFailed')));
      try {
        canvas.toBlob((blob) => (blob ? resolve(blob) : fail()), 'image/png');
      } catch (err) {
        fail();
      }
    });
  }

  readDataUrl(blob) {
    return new Promise((resolve, reject) => {
      const fail = () => reject(new Error(pasteT('paste.base64Failed')));
      const reader = new FileReader();
      reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : fail());
      reader.onerror = fail;
      reader.readAsDataURL(blob);
    });
  }

  // Inserts at the editor's selection as it is now, so the page's listeners and the
  // browser's undo history see an ordinary edit.
  insertText(text) {
    const el = this.el;
    if (this.isTextarea) {
      const start = el.selectionStart;
      const end = el.selectionEnd;
      el.value = el.value.slice(0, start) + text + el.value.slice(end);
      el.selectionStart = start + text.length;
      el.selectionEnd = start + text.length;
      el.focus();
      el.dispatchEvent(new Event('input', { bubbles: true }));
    } else {
      el.focus();
      document.execCommand('insertText', false, text);
    }
  }
}

PasteHandler.MAX_DIMENSION = 1600;
PasteHandler.MAX_SIZE_BYTES = 5 * 1024 * 1024;
PasteHandler.UPLOAD_TIMEOUT_MS = 15000;
PasteHandler.DOWNSCALE_FACTORS = [0.75, 0.5, 0.35, 0.25];
PasteHandler.SUCCESS_DURATION_MS = 2000;
