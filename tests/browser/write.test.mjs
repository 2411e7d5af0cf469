// The write page against the real service: save, blank and failed outcomes, the quick-note
// window's bridge, the preview button, and a pasted image that ends up in a stored note.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, renameSync, rmSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage, startService, waitFor } from './support.mjs';

let browser;
let service;

before(async () => {
  browser = await launchBrowser();
  service = await startService();
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

async function openWrite(options = {}) {
  const context = await browser.newContext({ viewport: { width: 520, height: 680 } });
  const page = await openPage(context, null, options);
  if (options.bridge) {
    await page.addInitScript(() => {
      window.bridgeCalls = 0;
      window.mossletBridge = { close() { window.bridgeCalls += 1; } };
    });
  }
  if (options.clock) await page.clock.install();
  await page.goto(service.url(options.path || '/write'));
  if (options.clock) await page.clock.pauseAt(Date.now() + 1000);
  return page;
}

function status(page) {
  return page.locator('#status').textContent();
}

async function statusBecomes(page, predicate, what) {
  await waitFor(async () => predicate(await status(page)), { what });
  return status(page);
}

describe('saving', () => {
  test('a note is stored with its title and the editor is emptied', async () => {
    const page = await openWrite();
    await page.fill('#note-title', 'Groceries');
    await page.fill('#editor', '- eggs\n- 牛奶\n');
    await page.click('#submit-button');
    assert.equal(await statusBecomes(page, (s) => s.startsWith('✅'), 'the saved status'), '✅ Saved');
    assert.equal(await page.inputValue('#editor'), '');
    assert.equal(await page.inputValue('#note-title'), '');
    const stored = service.readLog().at(-1);
    assert.equal(stored.type, 'create');
    assert.equal(stored.title, 'Groceries');
    assert.equal(stored.content, '- eggs\n- 牛奶');
    assert.deepEqual(page.pageErrors, []);
  });

  test('Ctrl+Enter saves', async () => {
    const page = await openWrite();
    const before = service.readLog().length;
    await page.fill('#editor', 'saved from the keyboard');
    await page.press('#editor', 'Control+Enter');
    await statusBecomes(page, (s) => s.startsWith('✅'), 'the saved status');
    assert.equal(service.readLog().length, before + 1);
    assert.equal(service.readLog().at(-1).content, 'saved from the keyboard');
  });

  test('a blank note is not stored and the page says so', async () => {
    const page = await openWrite();
    const before = service.readLog().length;
    await page.fill('#editor', '  \n\t ');
    await page.click('#submit-button');
    assert.equal(await statusBecomes(page, (s) => s !== 'Saving…' && s !== '', 'the outcome'),
      'Nothing saved: the note is empty.');
    assert.equal(service.readLog().length, before);
  });

  test('a failed write keeps the text, shows the reason and can be repeated', async () => {
    const page = await openWrite({ allowConsoleErrors: true });
    const log = join(service.dataDir, 'mosslet.jsonl');
    const aside = join(service.dataDir, 'mosslet.jsonl.aside');
    renameSync(log, aside);
    mkdirSync(log);
    try {
      await page.fill('#editor', 'precious words');
      await page.click('#submit-button');
      const shown = await statusBecomes(page, (s) => s.startsWith('❌'), 'the failure status');
      assert.notEqual(shown, '❌ Could not save the note');  // the service's own message
      assert.equal(await page.inputValue('#editor'), 'precious words');
      assert.equal(await page.isEnabled('#submit-button'), true);
    } finally {
      rmSync(log, { recursive: true });
      renameSync(aside, log);
    }
    await page.click('#submit-button');
    await statusBecomes(page, (s) => s.startsWith('✅'), 'the saved status');
    assert.equal(service.readLog().at(-1).content, 'precious words');
  });

  test('an unreachable service keeps the text', async () => {
    const page = await openWrite({ allowConsoleErrors: true });
    await page.route('**/mosslet/local', (route) => route.abort('connectionrefused'));
    await page.fill('#editor', 'offline thought');
    await page.click('#submit-button');
    assert.equal(await statusBecomes(page, (s) => s.startsWith('❌'), 'the failure status'),
      '❌ Cannot reach the Mosslet.md service. Is it running?');
    assert.equal(await page.inputValue('#editor'), 'offline thought');
  });

  test('a save that gets no answer in time is given up, text kept', async () => {
    const page = await openWrite({ allowConsoleErrors: true, clock: true });
    await page.route('**/mosslet/local', () => {});  // never answered
    await page.fill('#editor', 'slow thought');
    await page.click('#submit-button');
    await statusBecomes(page, (s) => s === 'Saving…', 'the saving status');
    await page.clock.runFor(20100);
    assert.match(await statusBecomes(page, (s) => s.startsWith('❌'), 'the timeout status'), /did not answer within 20 s/);
    assert.equal(await page.inputValue('#editor'), 'slow thought');
  });
});

describe('quick-note window bridge', () => {
  test('after a save the window closes through the bridge', async () => {
    const page = await openWrite({ bridge: true });
    await page.fill('#editor', 'from the quick-note window');
    await page.click('#submit-button');
    await waitFor(() => page.evaluate(() => window.bridgeCalls === 1), { what: 'the bridge close call' });
    assert.equal(service.readLog().at(-1).content, 'from the quick-note window');
  });

  test('cancel closes through the bridge after confirming; without a bridge it clears', async () => {
    const page = await openWrite({ bridge: true });
    await page.fill('#editor', 'draft');
    page.once('dialog', (dialog) => dialog.dismiss());
    await page.click('#cancel-button');
    assert.equal(await page.evaluate(() => window.bridgeCalls), 0);
    page.once('dialog', (dialog) => dialog.accept());
    await page.click('#cancel-button');
    assert.equal(await page.evaluate(() => window.bridgeCalls), 1);

    const tab = await openWrite();
    await tab.fill('#editor', 'draft');
    tab.once('dialog', (dialog) => dialog.accept());
    await tab.click('#cancel-button');
    assert.equal(await tab.inputValue('#editor'), '');
    assert.equal(tab.isClosed(), false);
  });
});

test('the preview button shows the rendered Markdown and returns to the editor', async () => {
  const page = await openWrite();
  await page.fill('#editor', '# Heading\n\n<b>raw</b>');
  await page.click('#preview-button');
  assert.equal(await page.locator('#write-preview h1').textContent(), 'Heading');
  assert.ok((await page.locator('#write-preview').textContent()).includes('<b>raw</b>'));
  assert.equal(await page.isVisible('#editor'), false);
  assert.equal(await page.locator('#preview-button').textContent(), 'Edit');
  await page.click('#preview-button');
  assert.equal(await page.isVisible('#editor'), true);
  assert.equal(await page.inputValue('#editor'), '# Heading\n\n<b>raw</b>');
});

test('a pasted image is uploaded, renamed for the stored note and shown in the preview', async () => {
  const page = await openWrite();
  await page.fill('#editor', 'Whiteboard after the meeting:\n\n');
  await page.evaluate(() => {
    const el = document.getElementById('editor');
    el.setSelectionRange(el.value.length, el.value.length);
  });
  await page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 200;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#2f7d4f';
    ctx.fillRect(0, 0, 320, 200);
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(40, 40, 240, 120);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    const dt = new DataTransfer();
    dt.items.add(new File([blob], 'board.png', { type: 'image/png' }));
    document.getElementById('editor').dispatchEvent(
      new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  await waitFor(async () => /!\[\]\(images\/tmp_/.test(await page.inputValue('#editor')), { what: 'the temporary reference' });
  const temp = /images\/(tmp_[^)]+)\)/.exec(await page.inputValue('#editor'))[1];
  assert.ok(existsSync(join(service.imagesDir, temp)));

  await page.click('#submit-button');
  await statusBecomes(page, (s) => s.startsWith('✅ Saved'), 'the saved status');
  const stored = service.readLog().at(-1);
  const match = /^Whiteboard after the meeting:\n\n!\[\]\(images\/(\d{4}-\d{2}-\d{2}-([0-9a-f-]{36})-01\.png)\)$/.exec(stored.content);
  assert.ok(match, stored.content);
  assert.equal(match[2], stored.id);
  assert.ok(existsSync(join(service.imagesDir, match[1])));
  assert.ok(!existsSync(join(service.imagesDir, temp)));
  assert.ok(!readdirSync(service.imagesDir).includes(temp));

  const preview = await openPage(await browser.newContext(), service.url('/preview'));
  const img = preview.locator(`.entry[data-id="${stored.id}"] .entry-content img`);
  await img.waitFor();
  assert.equal(await img.getAttribute('src'), `images/${match[1]}`);
  await waitFor(() => img.evaluate((el) => el.complete && el.naturalWidth === 320), { what: 'the image to load' });
});
