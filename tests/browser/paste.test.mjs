// The paste-handling script in a real page: HtmlToMarkdown, the paste priorities, the
// editable-element guards, the translation helpers and the image pipeline.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makePngInPage, openPage, startService, waitFor } from './support.mjs';

let service;
let browser;

before(async () => {
  service = await startService();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

// Dispatches a paste event on the element matching selector; returns whether the page
// cancelled the browser's own pasting.
function paste(page, selector, { html, text, image } = {}) {
  return page.evaluate(async ({ selector, html, text, image }) => {
    const dt = new DataTransfer();
    if (image) {
      let bytes;
      if (image.noise) {
        const canvas = document.createElement('canvas');
        canvas.width = image.width;
        canvas.height = image.height;
        const ctx = canvas.getContext('2d');
        const pixels = ctx.createImageData(image.width, image.height);
        for (let at = 0; at < pixels.data.length; at += 65536) {
          crypto.getRandomValues(pixels.data.subarray(at, Math.min(at + 65536, pixels.data.length)));
        }
        for (let i = 3; i < pixels.data.length; i += 4) pixels.data[i] = 255;
        ctx.putImageData(pixels, 0, 0);
        bytes = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
      } else if (image.width) {
        const canvas = document.createElement('canvas');
        canvas.width = image.width;
        canvas.height = image.height;
        const ctx = canvas.getContext('2d');
        const gradient = ctx.createLinearGradient(0, 0, image.width, image.height);
        gradient.addColorStop(0, '#2f7d4f');
        gradient.addColorStop(1, '#9ecbff');
        ctx.fillStyle = gradient;
        ctx.fillRect(0, 0, image.width, image.height);
        bytes = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
      } else if (image.bytes) {
        bytes = new Blob([new Uint8Array(image.bytes)]);
      } else {
        bytes = new Blob([image.raw]);
      }
      dt.items.add(new File([bytes], 'pasted.png', { type: image.type || 'image/png' }));
    }
    if (html !== undefined) dt.setData('text/html', html);
    if (text !== undefined) dt.setData('text/plain', text);
    const event = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
    document.querySelector(selector).dispatchEvent(event);
    return event.defaultPrevented;
  }, { selector, html, text, image });
}

function statusText(page) {
  return page.locator('#status').textContent();
}

// Width and height from a PNG file's IHDR chunk.
function pngSize(path) {
  const data = readFileSync(path);
  return { width: data.readUInt32BE(16), height: data.readUInt32BE(20) };
}

function tempImages() {
  return readdirSync(service.imagesDir).filter((name) => name.startsWith('tmp_'));
}

describe('HtmlToMarkdown in the page', () => {
  const CASES = [
    ['paragraphs separated by a line feed', '<p>a</p>\n<p>b</p>', 'a\n\nb'],
    ['unordered list', '<ul><li>one</li><li>two</li></ul>', '- one\n- two'],
    ['nested list indented under its item',
      '<ul><li>a<ul><li>b</li><li>c</li></ul></li><li>d</li></ul>', '- a\n  \n  - b\n  - c\n- d'],
    ['ordered list skips empty items without a gap', '<ol><li>x</li><li> </li><li>y</li><li>z</li></ol>', '1. x\n2. y\n3. z'],
    ['ordered item of two lines indents by the prefix width', '<ol><li>first<br>second</li></ol>', '1. first\n   second'],
    ['start attribute is not read', '<ol start="5"><li>a</li></ol>', '1. a'],
    ['tenth item indents by four', `<ol>${'<li>i</li>'.repeat(9)}<li>j<br>k</li></ol>`,
      `${Array.from({ length: 9 }, (_, n) => `${n + 1}. i`).join('\n')}\n10. j\n    k`],
    ['list ignores text and non-item children', '<ul> gap <p>no</p><li>yes</li></ul>', '- yes'],
    ['pre/code with lang- among other classes', '<pre><code class="hljs lang-js extra">const a = 1;\n\n</code></pre>', '```js\nconst a = 1;\n```'],
    ['pre/code with language-', '<pre><code class="language-python">print(1)</code></pre>', '```python\nprint(1)\n```'],
    ['first of lang-/language- wins', '<pre><code class="lang-go language-rust">x</code></pre>', '```go\nx\n```'],
    ['class without a language', '<pre><code class="hljs">x  </code></pre>', '```\nx\n```'],
    ['pre without code keeps text, not markup', '<pre>a <b>bold</b>\n  b   </pre>', '```\na bold\n  b\n```'],
    ['link', '<a href="https://example.org/a?b=1&amp;c=2">site</a>', '[site](https://example.org/a?b=1&c=2)'],
    ['javascript: link keeps only its text', '<a href="javascript:alert(1)">click</a>', 'click'],
    ['javascript: check is case-sensitive', '<a href="JavaScript:x">y</a>', '[y](JavaScript:x)'],
    ['link without text converts to nothing', 'a<a href="https://x.org"> </a>b', 'ab'],
    ['link without href keeps its text', '<a>plain</a> <a href="">empty</a>', 'plain empty'],
    ['blockquote lines', '<blockquote>line1<br>line2<br><br>line4</blockquote>', '> line1\n> line2\n> \n> line4'],
    ['headings', '<h1>T</h1><h3> Sub </h3><h6>six</h6>', '# T\n\n### Sub\n\n###### six'],
    ['inline emphasis and code', '<p><strong> bold </strong> and <em>it</em>, <b></b><i> </i><code>x()</code></p>',
      '**bold** and *it*, `x()`'],
    ['media and scripts dropped with their contents',
      '<p>keep<script>alert(1)</script><style>p{}</style><img src="x"><svg><text>no</text></svg><iframe>f</iframe></p>', 'keep'],
    ['horizontal rule', '<p>a</p><hr><p>b</p>', 'a\n\n---\n\nb'],
    ['other tags give their inner text', '<table><tr><td>a</td><td>b</td></tr></table><span>c</span>', 'abc'],
    ['text is not escaped', '<p>2 * 3 _x_ [y]</p>', '2 * 3 _x_ [y]'],
    ['comments give nothing', '<!-- c -->x', 'x'],
    ['runs of line feeds collapse to two', '<div>a</div><div></div><div></div><div>b</div>', 'a\n\nb'],
  ];

  let page;
  before(async () => {
    page = await openPage(await browser.newContext(), service.url('/write'));
  });

  for (const [name, html, expected] of CASES) {
    test(name, async () => {
      assert.equal(await page.evaluate((h) => new HtmlToMarkdown().convert(h), html), expected);
    });
  }

  test('input that is not a text, or empty, gives empty text', async () => {
    const results = await page.evaluate(() => [null, undefined, 42, '', {}].map((v) => new HtmlToMarkdown().convert(v)));
    assert.deepEqual(results, ['', '', '', '', '']);
  });
});

describe('pasting text into the write page', () => {
  let page;
  before(async () => {
    page = await openPage(await browser.newContext(), service.url('/write'));
  });

  test('HTML becomes Markdown at the selection, with a success status', async () => {
    await page.fill('#editor', 'before X after');
    await page.evaluate(() => {
      const el = document.getElementById('editor');
      el.setSelectionRange(7, 8);
    });
    const cancelled = await paste(page, '#editor', { html: '<h2>Title</h2><ul><li>x</li></ul>', text: 'Title x' });
    assert.equal(cancelled, true);
    assert.equal(await page.inputValue('#editor'), 'before ## Title\n\n- x after');
    const caret = await page.evaluate(() => [document.activeElement.id, document.getElementById('editor').selectionStart]);
    assert.deepEqual(caret, ['editor', 'before ## Title\n\n- x'.length]);
    assert.equal(await statusText(page), '✅ Pasted as Markdown');
  });

  test('HTML that converts to nothing falls back to the plain text', async () => {
    await page.fill('#editor', '');
    assert.equal(await paste(page, '#editor', { html: '<img src="x.png">', text: 'plain words' }), true);
    assert.equal(await page.inputValue('#editor'), 'plain words');
  });

  test('empty plain text inserts nothing but still cancels the paste', async () => {
    await page.fill('#editor', 'kept');
    assert.equal(await paste(page, '#editor', { text: '' }), true);
    assert.equal(await page.inputValue('#editor'), 'kept');
  });

  test('an event without clipboard data is left to the browser', async () => {
    const cancelled = await page.evaluate(() => {
      const event = new ClipboardEvent('paste', { bubbles: true, cancelable: true });
      document.getElementById('editor').dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(cancelled, false);
  });

  test('input listeners of the page see a paste into the text area', async () => {
    await page.fill('#editor', '');
    await page.evaluate(() => {
      window.inputEvents = 0;
      document.body.addEventListener('input', () => { window.inputEvents += 1; });
    });
    await paste(page, '#editor', { text: 'x' });
    assert.equal(await page.evaluate(() => window.inputEvents), 1);
  });
});

describe('editable elements', () => {
  let page;
  before(async () => {
    page = await openPage(await browser.newContext(), service.url('/write'));
    await page.evaluate(() => {
      const div = document.createElement('div');
      div.id = 'rich';
      div.contentEditable = 'true';
      div.style.minHeight = '40px';
      document.body.prepend(div);
      window.richHandler = new PasteHandler(div);
    });
  });

  test('bold, italic and underline keys are cancelled in an editable element, not in a text area', async () => {
    const results = await page.evaluate(() => {
      const press = (el, init) => {
        const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
        el.dispatchEvent(event);
        return event.defaultPrevented;
      };
      const rich = document.getElementById('rich');
      const area = document.getElementById('editor');
      return {
        metaB: press(rich, { key: 'b', metaKey: true }),
        ctrlI: press(rich, { key: 'i', ctrlKey: true }),
        metaShiftU: press(rich, { key: 'U', metaKey: true, shiftKey: true }),
        ctrlK: press(rich, { key: 'k', ctrlKey: true }),
        plainB: press(rich, { key: 'b' }),
        areaCtrlB: press(area, { key: 'b', ctrlKey: true }),
      };
    });
    assert.deepEqual(results, { metaB: true, ctrlI: true, metaShiftU: true, ctrlK: false, plainB: false, areaCtrlB: false });
  });

  test('typing Control+B leaves no bold markup', async () => {
    await page.click('#rich');
    await page.keyboard.type('abc');
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Control+B');
    assert.equal(await page.evaluate(() => document.getElementById('rich').innerHTML), 'abc');
  });

  test('drops are cancelled in an editable element, not in a text area', async () => {
    const results = await page.evaluate(() => {
      const drop = (el) => {
        const dt = new DataTransfer();
        dt.setData('text/plain', 'dropped');
        const event = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
        el.dispatchEvent(event);
        return event.defaultPrevented;
      };
      return [drop(document.getElementById('rich')), drop(document.getElementById('editor'))];
    });
    assert.deepEqual(results, [true, false]);
  });

  test('text pasted into an editable element enters as plain text; getContent and clear', async () => {
    await page.evaluate(() => { document.getElementById('rich').innerHTML = ''; });
    await paste(page, '#rich', { html: '<p><b>big</b> <a href="https://e.org">link</a></p>', text: 'big link' });
    const state = await page.evaluate(() => {
      const rich = document.getElementById('rich');
      const before = { html: rich.innerHTML, content: window.richHandler.getContent() };
      window.richHandler.clear();
      return { ...before, after: window.richHandler.getContent() };
    });
    assert.equal(state.content, '**big** [link](https://e.org)');
    assert.ok(!/<(b|a|strong)\b/.test(state.html), state.html);
    assert.equal(state.after, '');
  });
});

describe('translation helpers', () => {
  test('the page texts are used; API errors and Chinese messages in English', async () => {
    const page = await openPage(await browser.newContext(), service.url('/write'));
    const results = await page.evaluate(() => ({
      t: pasteT('paste.imageTooLarge', { size: '6.2' }),
      envelope: pasteApiErrorMessage({ ok: false, error: 'image_too_large', message: 'Image exceeds 5MB limit (6.0MB).' }, 'paste.uploadFailed'),
      noMessage: pasteApiErrorMessage({ ok: false }, ''),
      chinese: pasteUiMessage('上传失败', 'paste.uploadFailed'),
      blank: pasteUiMessage('   ', 'paste.uploadFailed'),
      absent: pasteUiMessage(undefined, 'paste.uploadFailed'),
      kept: pasteUiMessage('  disk full  ', 'paste.uploadFailed'),
    }));
    assert.deepEqual(results, {
      t: 'Image is too large even after scaling down (6.2 MB, limit 5 MB)',
      envelope: 'Image exceeds 5MB limit (6.0MB).',
      noMessage: 'Something went wrong. Please try again.',
      chinese: 'Image upload failed',
      blank: 'Image upload failed',
      absent: 'Image upload failed',
      kept: 'disk full',
    });
  });

  test('in Chinese a Chinese message is kept', async () => {
    const page = await openPage(await browser.newContext(), service.url('/write?lang=zh'));
    assert.equal(await page.evaluate(() => pasteUiMessage('上传失败：磁盘已满', 'paste.uploadFailed')), '上传失败：磁盘已满');
    assert.equal(await page.evaluate(() => pasteT('paste.uploadTimeout')), '图片上传超时（15 秒）');
  });

  test('without MossletI18n the statuses show the bare keys', async () => {
    const page = await openPage(await browser.newContext());
    await page.route(service.url('/bare-page'), (route) => route.fulfill({
      contentType: 'text/html',
      body: '<meta charset="utf-8"><textarea id="e"></textarea><div id="s"></div><script src="/shared/paste-handler.js"></script>' +
        '<script>new PasteHandler(document.getElementById("e"), {onStatus: (m) => { document.getElementById("s").textContent = m; }});' +
        'window.MossletI18n = {t: () => "too late"};</script>',
    }));
    await page.goto(service.url('/bare-page'));
    await paste(page, '#e', { html: '<p>x</p>' });
    assert.equal(await page.locator('#s').textContent(), '✅ paste.htmlConverted');
    assert.equal(await page.evaluate(() => pasteApiErrorMessage({ message: 'm' })), 'common.messages.unknownError');
  });
});

describe('pasted images', () => {
  test('an image is capped at 1600 px, uploaded and referenced; HTML beside it is ignored', async () => {
    const page = await openPage(await browser.newContext(), service.url('/write'));
    await page.fill('#editor', 'see: ');
    await page.evaluate(() => document.getElementById('editor').setSelectionRange(5, 5));
    const before = new Set(tempImages());
    await paste(page, '#editor', { image: { width: 2400, height: 1800 }, html: '<p>ignored</p>', text: 'ignored' });
    await waitFor(async () => (await page.inputValue('#editor')).includes('![]('), { what: 'the image reference' });
    const value = await page.inputValue('#editor');
    const match = /^see: !\[\]\(images\/(tmp_\d{8}_\d{6}_[0-9a-f]{6}\.png)\)$/.exec(value);
    assert.ok(match, value);
    assert.equal(await statusText(page), '✅ Image uploaded');
    const added = tempImages().filter((name) => !before.has(name));
    assert.deepEqual(added, [match[1]]);
    assert.deepEqual(pngSize(join(service.imagesDir, match[1])), { width: 1600, height: 1200 });
  });

  test('a PNG over 5 MiB is tried again at the downscale factors', async () => {
    const page = await openPage(await browser.newContext(), service.url('/write'));
    const sent = [];
    page.on('request', (req) => {
      if (req.url().endsWith('/upload-image')) sent.push(req.postData().length);
    });
    await paste(page, '#editor', { image: { width: 1600, height: 1200, noise: true } });
    await waitFor(async () => (await page.inputValue('#editor')).startsWith('![]('), { timeoutMs: 30000, what: 'the image reference' });
    const name = /images\/(tmp_[^)]+)\)/.exec(await page.inputValue('#editor'))[1];
    assert.deepEqual(pngSize(join(service.imagesDir, name)), { width: 1200, height: 900 });
    assert.equal(sent.length, 1);
  });

  test('upload failures are reported once, with nothing inserted', async () => {
    const page = await openPage(await browser.newContext(), service.url('/write'), { allowConsoleErrors: true });
    const answers = [
      { status: 413, body: { ok: false, error: 'image_too_large', message: 'Image exceeds 5MB limit (5.1MB).' }, shown: '❌ Image exceeds 5MB limit (5.1MB).' },
      { status: 500, body: { ok: false, error: 'image_write_failed', message: '文件写入失败' }, shown: '❌ Image upload failed' },
      { status: 200, body: { ok: false, error: 'image_write_failed' }, shown: '❌ The image could not be stored.' },
      { status: 200, body: { ok: true }, shown: '❌ Image upload failed' },
      // The browser's own words for an answer that is not JSON, and for no answer at all.
      { status: 502, raw: '<b>bad</b>', shown: '❌ Unexpected token \'<\', "<b>bad</b>" is not valid JSON' },
      { aborted: true, shown: '❌ Failed to fetch' },
    ];
    for (const answer of answers) {
      await page.unrouteAll();
      await page.route('**/upload-image', (route) => (answer.aborted ? route.abort() : route.fulfill({
        status: answer.status,
        contentType: answer.raw ? 'text/html' : 'application/json',
        body: answer.raw ?? JSON.stringify(answer.body),
      })));
      await page.fill('#editor', 'unchanged');
      await paste(page, '#editor', { image: { width: 20, height: 10 } });
      await waitFor(async () => (await statusText(page)).startsWith('❌'), { what: 'the failure status' });
      assert.equal(await statusText(page), answer.shown);
      assert.equal(await page.inputValue('#editor'), 'unchanged');
    }
  });

  test('an image that cannot be decoded fails before any upload', async () => {
    const page = await openPage(await browser.newContext(), service.url('/write'), { allowConsoleErrors: true });
    let uploads = 0;
    page.on('request', (req) => { if (req.url().endsWith('/upload-image')) uploads += 1; });
    await paste(page, '#editor', { image: { raw: 'not a picture', type: 'image/png' } });
    await waitFor(async () => (await statusText(page)).startsWith('❌'), { what: 'the failure status' });
    assert.equal(await statusText(page), '❌ The pasted image could not be read');
    assert.equal(uploads, 0);
  });

  test('a canvas without a 2D context fails with the conversion error, before any upload', async () => {
    const page = await openPage(await browser.newContext(), service.url('/write'), { allowConsoleErrors: true });
    const png = await makePngInPage(page, 40, 30);
    const before = tempImages().length;
    let uploads = 0;
    page.on('request', (req) => { if (req.url().endsWith('/upload-image')) uploads += 1; });
    await page.evaluate(() => { HTMLCanvasElement.prototype.getContext = () => null; });
    await page.fill('#editor', 'unchanged');
    await paste(page, '#editor', { image: { bytes: png } });
    await waitFor(async () => (await statusText(page)).startsWith('❌'), { what: 'the failure status' });
    assert.equal(await statusText(page), '❌ The image could not be converted to PNG');
    assert.equal(await page.inputValue('#editor'), 'unchanged');
    assert.equal(uploads, 0);
    assert.equal(tempImages().length, before);
  });

  test('an upload whose answer does not begin within 15 s is aborted', async () => {
    const context = await browser.newContext();
    const page = await openPage(context, null, { allowConsoleErrors: true });
    await page.clock.install();
    await page.route('**/upload-image', () => {});  // never answered
    await page.goto(service.url('/write'));
    await page.clock.pauseAt(Date.now() + 1000);
    await paste(page, '#editor', { image: { width: 20, height: 10 } });
    await waitFor(async () => (await statusText(page)) === 'Uploading image…', { what: 'the upload to start' });
    await page.clock.runFor(14900);
    assert.equal(await statusText(page), 'Uploading image…');
    await page.clock.runFor(200);
    await waitFor(async () => (await statusText(page)).startsWith('❌'), { what: 'the timeout status' });
    assert.equal(await statusText(page), '❌ Image upload timed out (15 s)');
  });
});
