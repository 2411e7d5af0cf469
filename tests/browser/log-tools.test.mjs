// The preview's note-log tools: the "⋯" menu (labels in both languages, keyboard use),
// compacting a log full of updates, and the banner for a log at or above the warning size.
import assert from 'node:assert/strict';
import { appendFileSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  BANNER_BYTES, DAY, MIB, NOW, PICTURE, activeId, chooseFromMenu, focusReaches, listedNotes, mb, notesWithHistory,
  openPreview, putPicture, waitForList,
} from './log-fixtures.mjs';
import { launchBrowser, startService, waitFor } from './support.mjs';

const LANGUAGES = [
  {
    lang: 'en',
    path: '/preview',
    more: 'More',
    items: ['Export all notes (.zip)', 'Compact note log…', 'Restore from export…', 'Browser extension…'],
    compactTitle: 'Compact note log',
    restoreTitle: 'Restore from export',
    extensionTitle: 'Browser extension',
    banner: (size) => `The note log is ${size} MB. Captures are refused from 70 MB on; compacting it leaves out earlier versions and old deletions.`,
    bannerAction: 'Compact now',
  },
  {
    lang: 'zh',
    path: '/preview?lang=zh',
    more: '更多',
    items: ['导出全部笔记（.zip）', '压缩笔记日志…', '从导出文件恢复…', '浏览器扩展…'],
    compactTitle: '压缩笔记日志',
    restoreTitle: '从导出文件恢复',
    extensionTitle: '浏览器扩展',
    banner: (size) => `笔记日志已有 ${size} MB。达到 70 MB 后将无法再保存新的笔记；压缩会去掉旧版本和较早的删除记录。`,
    bannerAction: '立即压缩',
  },
];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe('note-log menu', () => {
  let service;
  before(async () => {
    service = await startService({ notes: notesWithHistory().notes, prepare: putPicture });
  });
  after(async () => {
    await service?.stop();
  });

  for (const language of LANGUAGES) {
    test(`labels and keyboard use (${language.lang})`, async () => {
      const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
      const page = await openPreview(context, service, language.path);
      const button = page.locator('#log-menu-button');
      assert.equal(await button.textContent(), '⋯');
      assert.equal(await button.getAttribute('aria-label'), language.more);
      assert.equal(await button.getAttribute('aria-expanded'), 'false');
      assert.equal(await page.locator('#log-menu-list').isVisible(), false);

      await button.focus();
      await page.keyboard.press('Enter');
      assert.equal(await button.getAttribute('aria-expanded'), 'true');
      assert.deepEqual(await page.locator('#log-menu-list [role="menuitem"]').allTextContents(), language.items);
      const moves = [[null, 'log-menu-export'], ['ArrowDown', 'log-menu-compact'], ['End', 'log-menu-extension'],
        ['ArrowDown', 'log-menu-export'], ['ArrowUp', 'log-menu-extension'], ['ArrowUp', 'log-menu-restore'],
        ['Home', 'log-menu-export']];
      for (const [key, expected] of moves) {
        if (key) await page.keyboard.press(key);
        assert.equal(await activeId(page), expected, `focus after ${key}`);
      }
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#log-menu-list').isVisible(), false);
      assert.equal(await activeId(page), 'log-menu-button');

      // Each dialog opens from the keyboard, closes on Escape and gives the focus back.
      for (const [itemId, dialogId, heading] of [['log-menu-compact', 'compact-dialog', language.compactTitle],
        ['log-menu-restore', 'restore-dialog', language.restoreTitle],
        ['log-menu-extension', 'extension-dialog', language.extensionTitle]]) {
        await page.keyboard.press('ArrowDown');
        while (await activeId(page) !== itemId) await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
        const dialog = page.locator(`#${dialogId}`);
        await dialog.waitFor();
        assert.equal(await dialog.locator('h2').textContent(), heading);
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'hidden' });
        await focusReaches(page, 'log-menu-button');
      }

      // A click elsewhere closes the menu.
      await button.click();
      await page.mouse.click(20, 600);
      assert.equal(await page.locator('#log-menu-list').isVisible(), false);
      assert.deepEqual(page.pageErrors, []);
      await context.close();
    });
  }
});

describe('compaction', () => {
  test('a log full of updates shrinks, the old log is archived and the list shows the same notes', async () => {
    const fixture = notesWithHistory();
    const service = await startService({ notes: fixture.notes, prepare: putPicture });
    try {
      const logPath = join(service.dataDir, 'mosslet.jsonl');
      const oldBytes = readFileSync(logPath);
      const context = await browser.newContext();
      const page = await openPreview(context, service);
      await waitFor(async () => (await listedNotes(page)).length === 3, { what: 'three cards' });
      const shown = await listedNotes(page);
      assert.deepEqual(shown.map((note) => note.id), [fixture.ids.trip, fixture.ids.reading, fixture.ids.garden]);

      await chooseFromMenu(page, 'log-menu-compact');
      const dialog = page.locator('#compact-dialog');
      await dialog.locator('#compact-dialog-size').waitFor();
      assert.equal(await dialog.locator('#compact-dialog-size').textContent(), `The note log is ${mb(oldBytes.length)} MB.`);
      assert.deepEqual(await dialog.locator('#compact-dialog-keeps li').allTextContents(), [
        'the latest version of each of the 3 notes;',
        '1 deletion of the last 30 days, so it can still be undone.',
      ]);
      assert.equal(await activeId(page), 'compact-dialog-cancel');

      await page.click('#compact-dialog-confirm');
      const result = dialog.locator('#compact-dialog-result.is-success');
      await result.waitFor({ timeout: 60000 });
      const newSize = statSync(logPath).size;
      assert.ok(newSize < oldBytes.length / 10, `log shrank from ${oldBytes.length} to ${newSize}`);
      const text = await result.textContent();
      const archives = readdirSync(join(service.dataDir, 'archive'));
      assert.equal(archives.length, 1);
      assert.match(archives[0], /^mosslet-\d{8}-\d{6}\.jsonl$/);
      assert.equal(text, `Compacted: ${mb(oldBytes.length)} MB → ${mb(newSize)} MB.\nThe old log is kept as data/archive/${archives[0]}.`);
      assert.ok(readFileSync(join(service.dataDir, 'archive', archives[0])).equals(oldBytes), 'the archive holds the old bytes');
      assert.ok(readFileSync(join(service.imagesDir, 'garden-beds.png')).equals(PICTURE));

      // The action is done: only Close is left; the list came back with the same notes.
      assert.equal(await page.locator('#compact-dialog-confirm').isVisible(), false);
      await waitForList(page, shown);
      await page.click('#compact-dialog-cancel');
      await dialog.waitFor({ state: 'hidden' });
      await focusReaches(page, 'log-menu-button');
      const reloaded = await openPreview(context, service);
      await waitForList(reloaded, shown);
      assert.deepEqual(page.pageErrors, []);
      await context.close();
    } finally {
      await service.stop();
    }
  });

  test('a failed compaction is shown in the page language and can be tried again', async () => {
    const service = await startService({ notes: notesWithHistory().notes });
    try {
      const before = readFileSync(join(service.dataDir, 'mosslet.jsonl'));
      const context = await browser.newContext();
      const page = await openPreview(context, service, '/preview?lang=zh', { allowConsoleErrors: true });
      await page.route('**/mosslet/compact', (route) => (route.request().method() === 'POST'
        ? route.fulfill({
          status: 500,
          contentType: 'application/json',
          body: JSON.stringify({ ok: false, error: 'compact_failed', message: 'No space left on device' }),
        })
        : route.continue()));
      await chooseFromMenu(page, 'log-menu-compact');
      await page.locator('#compact-dialog-size').waitFor();
      await page.click('#compact-dialog-confirm');
      const result = page.locator('#compact-dialog-result.is-error');
      await result.waitFor();
      assert.equal(await result.getAttribute('role'), 'alert');
      assert.equal(await result.textContent(), '笔记日志压缩失败\n笔记日志压缩失败，没有做任何改动。\nNo space left on device');
      assert.equal(await page.locator('#compact-dialog-confirm').isEnabled(), true);
      assert.ok(readFileSync(join(service.dataDir, 'mosslet.jsonl')).equals(before));
      await context.close();
    } finally {
      await service.stop();
    }
  });
});

describe('large-log banner', () => {
  // A log of exactly `bytes`: a few notes, then a line of spaces, which the replay skips.
  async function serviceWithLogOf(bytes) {
    return startService({
      notes: notesWithHistory().notes.slice(0, 4).concat([{ created_at: NOW - DAY, title: 'Kept note', content: 'Still here.' }]),
      prepare: (dataDir) => {
        const logPath = join(dataDir, 'mosslet.jsonl');
        appendFileSync(logPath, `${' '.repeat(bytes - statSync(logPath).size - 1)}\n`);
      },
    });
  }

  async function bannerState(page) {
    await page.locator('#log-banner[data-checked="1"]').waitFor({ state: 'attached' });
    return page.locator('#log-banner').isVisible();
  }

  test('below the warning size there is no banner', async () => {
    const service = await serviceWithLogOf(BANNER_BYTES - 1);
    try {
      const context = await browser.newContext();
      const page = await openPreview(context, service);
      assert.equal(await bannerState(page), false);
      await context.close();
    } finally {
      await service.stop();
    }
  });

  test('at the warning size the banner shows the size in both languages, after the first cards, and compacts', async () => {
    const service = await serviceWithLogOf(BANNER_BYTES);
    try {
      const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
      for (const language of LANGUAGES) {
        const page = await context.newPage();
        const requests = [];
        page.on('request', (request) => requests.push(`start ${new URL(request.url()).pathname}`));
        page.on('requestfinished', (request) => requests.push(`end ${new URL(request.url()).pathname}`));
        await page.goto(service.url(language.path));
        await page.locator('#entry-list .entry').first().waitFor();
        assert.equal(await bannerState(page), true);
        assert.equal(await page.locator('#log-banner-text').textContent(), language.banner('50.0'));
        assert.equal(await page.locator('#log-banner-compact').textContent(), language.bannerAction);
        // The list's first page (carried by the page itself) was in before the log's size
        // was asked for.
        assert.equal(requests.indexOf('start /api/entries'), -1, requests.join(', '));
        const listed = requests.indexOf('end /preview');
        assert.ok(listed >= 0 && listed < requests.indexOf('start /mosslet/compact'), requests.join(', '));
        if (language.lang === 'en') await page.close();
        else {
          await page.click('#log-banner-compact');
          await page.locator('#compact-dialog-size').waitFor();
          assert.equal(await page.locator('#compact-dialog-size').textContent(), '笔记日志大小为 50.0 MB。');
          await page.click('#compact-dialog-confirm');
          await page.locator('#compact-dialog-result.is-success').waitFor({ timeout: 60000 });
          await page.locator('#log-banner').waitFor({ state: 'hidden' });
          // The banner is gone with the button that opened the dialog: the focus goes to the menu's.
          await page.click('#compact-dialog-cancel');
          await focusReaches(page, 'log-menu-button');
        }
      }
      assert.ok(statSync(join(service.dataDir, 'mosslet.jsonl')).size < MIB);
      await context.close();
    } finally {
      await service.stop();
    }
  });
});
