// The edit page: the round trip from the preview's Edit action, the refusals shown instead
// of an editor, and saves that fail or happen without an opener.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { IDS, realisticNotes } from './notes.mjs';
import { launchBrowser, openPage, startService, waitFor, watchPage } from './support.mjs';

let browser;
let service;

before(async () => {
  browser = await launchBrowser();
  service = await startService({ notes: realisticNotes() });
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

test('Edit on a card opens the note, saves it, refreshes the preview and closes', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const preview = await openPage(context, service.url('/preview'));
  const card = preview.locator(`.entry[data-id="${IDS.chat}"]`);
  await card.waitFor();

  const [popup] = await Promise.all([
    context.waitForEvent('page'),
    card.locator('a[data-action="edit-body"]').click(),
  ]);
  watchPage(popup);
  await popup.waitForLoadState();
  assert.equal(new URL(popup.url()).pathname, '/edit');
  assert.equal(new URL(popup.url()).searchParams.get('uuid'), IDS.chat);
  assert.equal(await popup.evaluate(() => window.opener !== null), true);
  await popup.locator('#editor').waitFor();
  assert.equal(await popup.inputValue('#editor'), realisticNotes()[2].content);
  assert.equal(await popup.locator('#edit-heading').textContent(), 'Why is my CMake build slow?');

  const body = '## Faster builds\n\nUse **mold** as the linker, too.';
  await popup.fill('#editor', body);
  await Promise.all([popup.waitForEvent('close'), popup.click('#save-button')]);

  const latest = service.latest(IDS.chat);
  assert.equal(latest.type, 'update');
  assert.equal(latest.content, body);
  await card.locator('.entry-content h2', { hasText: 'Faster builds' }).waitFor();
  assert.equal(await card.locator('.entry-content strong').textContent(), 'mold');
  assert.deepEqual(preview.pageErrors, []);
});

describe('refusals are shown instead of an editor', () => {
  const CASES = [
    ['no uuid', '/edit', 'No note was given to edit.'],
    ['a blank uuid', '/edit?uuid=%20%20', 'UUID cannot be empty.'],
    ['an unknown note', '/edit?uuid=no-such-note', 'Note not found: no-such-note'],
    ['a deleted note', `/edit?uuid=${IDS.deleted}`, 'This note has been deleted.'],
  ];
  for (const [name, path, message] of CASES) {
    test(name, async () => {
      const page = await openPage(await browser.newContext(), service.url(path), { allowConsoleErrors: true });
      await page.locator('#edit-error').waitFor();
      assert.equal(await page.locator('#edit-error-text').textContent(), message);
      assert.equal(await page.isVisible('#editor'), false);
      assert.equal(await page.isVisible('#save-button'), false);
    });
  }
});

test('a failed save keeps the text and shows the reason', async () => {
  const page = await openPage(await browser.newContext(), service.url(`/edit?uuid=${IDS.code}`), { allowConsoleErrors: true });
  await page.locator('#editor').waitFor();
  await page.route('**/mosslet/edit', (route) => route.fulfill({
    status: 500, contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'write_error', message: 'No space left on device' }),
  }));
  await page.fill('#editor', 'unsaved change');
  await page.click('#save-button');
  await waitFor(async () => (await page.locator('#status').textContent()).startsWith('❌'), { what: 'the failure status' });
  assert.equal(await page.locator('#status').textContent(), '❌ No space left on device');
  assert.equal(await page.inputValue('#editor'), 'unsaved change');
  assert.equal(service.latest(IDS.code).content.startsWith('Backoff helper'), true);
});

test('opened on its own, a save stays on the page and says so', async () => {
  const page = await openPage(await browser.newContext(), service.url(`/edit?uuid=${IDS.chinese}&lang=zh`));
  await page.locator('#editor').waitFor();
  await page.fill('#editor', '# 周会记录\n\n- 发布改到下周四');
  await page.click('#save-button');
  await waitFor(async () => (await page.locator('#status').textContent()) === '✅ 已保存', { what: 'the saved status' });
  assert.equal(page.isClosed(), false);
  assert.equal(service.latest(IDS.chinese).content, '# 周会记录\n\n- 发布改到下周四');
});
