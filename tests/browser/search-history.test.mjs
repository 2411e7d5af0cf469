// The preview page's search box, the marking of search terms in the cards, the history
// dialog with restore, and bringing back a deleted note, against the real service.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fillerNotes } from './notes.mjs';
import { ARTIFACTS, launchBrowser, openPage, startService, waitFor } from './support.mjs';

const T = 1741600000;
const ID = {
  lsm: randomUUID(),
  chinese: randomUUID(),
  markup: randomUUID(),
  drafts: randomUUID(),
  lost: randomUUID(),
};

const MARKUP_BODY = [
  'The tag `<script>alert(1)</script>` is shown as text.',
  '',
  '<script>window.__pwned = 1</script>',
  '<b onmouseover="window.__pwned = 2">not bold</b>',
].join('\n');

function notes() {
  return [
    {
      id: ID.lsm,
      created_at: T,
      title: 'Compaction in LSM trees',
      source: ['github.com'],
      content: '## Compaction\n\nLeveled compaction merges **SSTables** in the background.',
    },
    { id: ID.chinese, created_at: T + 60, content: '# 读书笔记\n\n今天读了存储引擎。Привет, мир.' },
    { id: ID.markup, created_at: T + 120, title: 'Pasted markup', content: MARKUP_BODY },
    { id: ID.drafts, created_at: T + 180, title: 'Draft one', content: 'First **draft** body.' },
    { id: ID.drafts, type: 'update', created_at: T + 180, updated_at: T + 240, title: 'Draft two', content: 'Second draft body.' },
    { id: ID.drafts, type: 'update', created_at: T + 180, updated_at: T + 300, title: 'Final', content: 'Final body.', ai_summary: 'The final word.' },
    { id: ID.lost, created_at: T + 360, title: 'Lost idea', source: ['ideas.example'], content: 'An idea worth keeping.' },
    { id: ID.lost, type: 'delete', deleted: true, created_at: T + 360, updated_at: T + 420 },
  ];
}

let browser;
let service;

before(async () => {
  browser = await launchBrowser();
  service = await startService({ notes: notes(), env: { TZ: 'UTC' } });
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

// Goes to path and waits for the first page of the list; page.entryRequests holds the
// /api/entries queries made since.
async function visit(page, path) {
  page.entryRequests = [];
  await page.goto(service.url(path));
  await waitFor(async () => !(await page.locator('#list-status').textContent()).startsWith('Loading'), { what: 'the first page' });
  return page;
}

async function openPreview(path = '/preview', options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, timezoneId: 'UTC' });
  const page = await openPage(context, null, options);
  page.on('request', (req) => {
    if (req.url().includes('/api/entries')) page.entryRequests.push(new URL(req.url()).searchParams);
  });
  return visit(page, path);
}

function card(page, id) {
  return page.locator(`.entry[data-id="${id}"]`);
}

function cardIds(page) {
  return page.locator('#entry-list .entry').evaluateAll((cards) => cards.map((c) => c.getAttribute('data-id')));
}

async function waitForIds(page, ids, what) {
  await waitFor(async () => (await cardIds(page)).join() === ids.join(), { what });
}

// Tag names of the elements under a card's rendered body, marks left out.
function bodyTags(locator) {
  return locator.evaluate((el) => Array.from(el.querySelectorAll('*')).map((n) => n.tagName).filter((t) => t !== 'MARK'));
}

describe('search box', () => {
  test('typing searches after a pause, the address keeps it, clearing brings all back', async () => {
    const page = await openPreview();
    assert.equal((await cardIds(page)).length, 4);
    const keys = 'compaction';
    await page.locator('#filter-q').pressSequentially(keys);
    await waitForIds(page, [ID.lsm], 'the search result');
    const searched = page.entryRequests.map((p) => p.get('q')).filter((q) => q !== null);
    assert.equal(searched.at(-1), keys);
    assert.ok(searched.length < keys.length, `one request per pause, not per key: ${searched}`);
    assert.equal(new URL(page.url()).searchParams.get('q'), keys);
    assert.equal(await page.locator('#entry-count').textContent(), '1 note');
    assert.equal(await page.locator('#search-clear').isVisible(), true);

    await page.reload();
    await waitForIds(page, [ID.lsm], 'the search after a reload');
    assert.equal(await page.inputValue('#filter-q'), keys);
    assert.equal(page.entryRequests.at(-1).get('q'), keys);

    await page.click('#search-clear');
    await waitFor(async () => (await cardIds(page)).length === 4, { what: 'every note again' });
    assert.equal(await page.inputValue('#filter-q'), '');
    assert.equal(new URL(page.url()).searchParams.has('q'), false);
    assert.equal(await page.locator('#search-clear').isVisible(), false);
    assert.equal(page.entryRequests.at(-1).has('q'), false);
    assert.deepEqual(page.pageErrors, []);
  });

  test('terms, case, CJK, other filters and no results, from the address', async () => {
    const cases = [
      { query: '?q=COMPACTION%20sstables', ids: [ID.lsm] },
      { query: '?q=%E7%AC%94%E8%AE%B0', ids: [ID.chinese] },                 // 笔记 inside 读书笔记
      { query: '?q=%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82', ids: [ID.chinese] }, // привет finds Привет
      { query: '?q=compaction&domain=github.com', ids: [ID.lsm] },
      { query: '?q=body&show_deleted=true', ids: [], status: 'No notes contain “body” with these filters.' },
      { query: '?q=compaction&domain=__local__', ids: [], status: 'No notes contain “compaction” with these filters.' },
      { query: '?q=compaction%20%E7%AC%94%E8%AE%B0', ids: [], status: 'No notes contain “compaction 笔记”.' },
      { query: '?q=%E7%AC%94%E8%AE%B0%20nothing&lang=zh', ids: [], status: '没有包含“笔记 nothing”的笔记。' },
    ];
    const page = await openPreview();
    for (const c of cases) {
      await visit(page, `/preview${c.query}`);
      assert.deepEqual(await cardIds(page), c.ids, c.query);
      const expected = new URLSearchParams(c.query);
      expected.delete('lang');
      for (const [key, value] of expected) assert.equal(page.entryRequests.at(-1).get(key), value, `${c.query}: ${key}`);
      if (c.status) {
        assert.equal(await page.locator('#list-status').evaluate((el) => el.firstChild.textContent), c.status, c.query);
        await page.locator('#list-status button').click();
        await waitFor(async () => (await cardIds(page)).length > 0, { what: 'the list without the search' });
        assert.equal(new URL(page.url()).searchParams.has('q'), false, c.query);
      }
    }
    assert.deepEqual(page.pageErrors, []);
  });

  test('choosing a filter keeps the search, and a blank search asks nothing new', async () => {
    const page = await openPreview('/preview?q=body');
    await waitForIds(page, [ID.drafts], 'the note with "body"');
    await page.check('#filter-deleted');
    await waitFor(async () => (await page.locator('#list-status').textContent()).includes('with these filters'), { what: 'no deleted match' });
    assert.equal(page.entryRequests.at(-1).get('q'), 'body');
    assert.equal(page.entryRequests.at(-1).get('show_deleted'), 'true');
    await page.click('#filter-reset');
    await waitFor(async () => (await cardIds(page)).length === 4, { what: 'the reset list' });
    assert.equal(await page.inputValue('#filter-q'), '');

    // A blank q is no search: the same requests as a plain page (none: both come with their
    // first page) and no marks.
    const plain = await openPreview('/preview');
    const blank = await openPreview('/preview?q=%20%20');
    const asked = (p) => p.entryRequests.map((params) => params.toString());
    assert.deepEqual(asked(blank), asked(plain));
    assert.deepEqual(asked(plain), []);
    assert.deepEqual(await cardIds(blank), await cardIds(plain));
    assert.equal((await cardIds(plain)).length, 4);
    assert.equal(await blank.locator('mark').count(), 0);
    assert.equal(await blank.inputValue('#filter-q'), '');
  });

  test('a search pages through infinite scroll', async () => {
    const many = await startService({ notes: fillerNotes(45).map((n, i) => (i % 9 === 0 ? n : { ...n, content: `Body ${i}.` })) });
    try {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const page = await openPage(context);
      const asked = [];
      page.on('request', (req) => {
        if (req.url().includes('/api/entries')) asked.push(new URL(req.url()).searchParams);
      });
      await page.goto(many.url('/preview?q=body'));
      await waitFor(async () => (await page.locator('#entry-list .entry').count()) === 20, { what: 'page 1' });
      assert.equal(await page.locator('#entry-count').textContent(), '45 notes');
      await page.locator('#scroll-sentinel').scrollIntoViewIfNeeded();
      await waitFor(async () => (await page.locator('#entry-list .entry').count()) === 40, { what: 'page 2' });
      await page.locator('#scroll-sentinel').scrollIntoViewIfNeeded();
      await waitFor(async () => (await page.locator('#entry-list .entry').count()) === 45, { what: 'page 3' });
      await page.locator('#list-status', { hasText: 'That is all.' }).waitFor();
      assert.deepEqual(asked.map((p) => [p.get('page'), p.get('q')]), [['1', 'body'], ['2', 'body'], ['3', 'body']]);

      // Filler notes 1, 10, 19, ... keep "filler" in their bodies.
      await page.fill('#filter-q', 'FILLER note');
      await page.press('#filter-q', 'Enter');
      await waitFor(async () => (await page.locator('#entry-count').textContent()) === '45 notes'
        && (await page.locator('#entry-list .entry').count()) === 20, { what: 'the title matches' });
      await page.fill('#filter-q', 'of filler');
      await page.press('#filter-q', 'Enter');
      await waitFor(async () => (await page.locator('#entry-count').textContent()) === '5 notes', { what: 'the body matches' });
      assert.equal(await page.locator('#entry-list .entry').count(), 5);
      assert.deepEqual(page.pageErrors, []);
    } finally {
      await many.stop();
    }
  });
});

describe('marked terms', () => {
  test('matches are marked in titles and rendered bodies, on text only', async () => {
    const cases = [
      { q: 'compaction', id: ID.lsm, marks: ['Compaction', 'Compaction', 'compaction'] },
      { q: 'SSTABLES leveled', id: ID.lsm, marks: ['Leveled', 'SSTables'] },
      { q: '笔记', id: ID.chinese, marks: ['笔记', '笔记'] },  // derived title and heading
      { q: 'ПРИВЕТ', id: ID.chinese, marks: ['Привет'] },
      { q: '<script>', id: ID.markup, marks: ['<script>', '<script>'] },
      { q: 'onmouseover="window.__pwned', id: ID.markup, marks: ['onmouseover="window.__pwned'] },
    ];
    const plain = await openPreview('/preview');
    const page = await openPreview('/preview');
    const dialogs = [];
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      dialog.dismiss();
    });
    for (const c of cases) {
      await visit(page, `/preview?q=${encodeURIComponent(c.q)}`);
      const body = card(page, c.id).locator('.entry-content');
      await body.scrollIntoViewIfNeeded();
      await waitFor(() => body.getAttribute('data-rendered'), { what: `${c.q}: the body to render` });
      const marks = await card(page, c.id).locator('mark.search-hit').allTextContents();
      assert.deepEqual(marks, c.marks, c.q);

      // The same text and the same elements as without the search, apart from the marks.
      const plainBody = card(plain, c.id).locator('.entry-content');
      await plainBody.scrollIntoViewIfNeeded();
      await waitFor(() => plainBody.getAttribute('data-rendered'), { what: 'the plain body' });
      assert.equal(await body.textContent(), await plainBody.textContent(), c.q);
      assert.deepEqual(await bodyTags(body), await bodyTags(plainBody), c.q);
      assert.equal(await card(page, c.id).locator('mark *').count(), 0, c.q);
      assert.equal(await page.locator('#entry-list script, #entry-list [onmouseover]').count(), 0, c.q);
      await body.hover();
      assert.equal(await page.evaluate(() => window.__pwned), undefined, c.q);
    }
    assert.deepEqual(dialogs, []);
    assert.deepEqual(page.pageErrors, []);
  });

  test('screenshot of a search', async () => {
    const page = await openPreview('/preview?q=the');
    await waitFor(async () => (await page.locator('.entry-content mark.search-hit').count()) >= 2, { what: 'marks' });
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'preview-search.png'), fullPage: true });
  });
});

describe('history and restore', () => {
  test('versions newest first, one shown in full, restored into the card', async () => {
    const page = await openPreview();
    const entry = card(page, ID.drafts);
    await entry.locator('a[data-action="history"]').click();
    const dialog = page.locator('dialog.history-dialog');
    await dialog.locator('button.history-item').first().waitFor();
    assert.equal(await dialog.locator('.history-note-title').textContent(), 'Final');
    const items = dialog.locator('button.history-item');
    assert.deepEqual(await items.locator('.history-kind').allTextContents(), ['Updated', 'Updated', 'Created']);
    assert.deepEqual(await items.locator('.history-item-title').allTextContents(), ['Final', 'Draft two', 'Draft one']);
    assert.deepEqual(await items.locator('.history-time').allTextContents(),
      ['2025-03-10 09:51:40', '2025-03-10 09:50:40', '2025-03-10 09:49:40']);
    assert.deepEqual(await items.locator('.history-preview').allTextContents(), ['Final body.', 'Second draft body.', 'First **draft** body.']);
    assert.equal(await items.nth(0).locator('.history-current').count(), 1);

    await items.nth(0).click();
    await dialog.locator('.history-version-title', { hasText: 'Final' }).waitFor();
    assert.equal(await dialog.locator('.history-restore').isDisabled(), true);
    assert.equal(await dialog.locator('.history-version .entry-ai-summary-body').textContent(), 'The final word.');

    await items.nth(2).click();
    await dialog.locator('.history-version-title', { hasText: 'Draft one' }).waitFor();
    assert.equal(await dialog.locator('.history-version-content strong').textContent(), 'draft');
    assert.equal(await items.nth(2).getAttribute('aria-pressed'), 'true');
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'preview-history.png') });

    await dialog.locator('.history-restore').click();
    await page.locator('#toast.is-success', { hasText: 'Version restored' }).waitFor();
    assert.equal(await dialog.isVisible(), false);
    await entry.locator('button.entry-title', { hasText: 'Draft one' }).waitFor();
    const latest = service.latest(ID.drafts);
    assert.deepEqual([latest.type, latest.title, latest.content, latest.ai_summary], ['update', 'Draft one', 'First **draft** body.', '']);
    assert.ok(latest.updated_at > T + 300);

    await entry.locator('a[data-action="history"]').click();
    await waitFor(async () => (await items.count()) === 4, { what: 'the restored version in the history' });
    assert.equal(await items.nth(0).locator('.history-item-title').textContent(), 'Draft one');
    await page.keyboard.press('Escape');
    assert.equal(await dialog.isVisible(), false);
    assert.deepEqual(page.pageErrors, []);
  });

  test('failures are shown where the user looks', async () => {
    const page = await openPreview('/preview?lang=zh', { allowConsoleErrors: true });
    assert.equal(await page.getAttribute('#filter-q', 'placeholder'), '搜索笔记');
    const dialog = page.locator('dialog.history-dialog');
    const cases = [
      {
        route: '**/api/entry/*/history',
        answer: { status: 500, body: { ok: false, error: 'boom', message: 'disk on fire' } },
        act: async () => {},
        shown: dialog.locator('.history-status.is-error'),
        text: '历史版本加载失败: disk on fire',
      },
      {
        route: '**/mosslet/restore',
        answer: { status: 404, body: { ok: false, error: 'version_not_found' } },
        act: async () => {
          await dialog.locator('button.history-item').last().click();
          await dialog.locator('.history-restore:not([disabled])').click();
        },
        shown: dialog.locator('.history-error'),
        text: '版本恢复失败: 这个版本不存在。',
      },
    ];
    for (const c of cases) {
      const before = service.readLog().length;
      await page.route(c.route, (route) => route.fulfill({
        status: c.answer.status, contentType: 'application/json', body: JSON.stringify(c.answer.body),
      }));
      const link = card(page, ID.drafts).locator('a[data-action="history"]');
      assert.equal(await link.textContent(), '历史');
      await link.click();
      await c.act();
      await c.shown.waitFor();
      assert.equal(await c.shown.textContent(), c.text);
      assert.equal(await dialog.isVisible(), true);
      assert.equal(service.readLog().length, before);
      await dialog.locator('.history-close').click();
      await page.unrouteAll();
    }
  });

  test('a deleted note is brought back from the deleted view', async () => {
    const page = await openPreview('/preview?show_deleted=true');
    const entry = card(page, ID.lost);
    assert.deepEqual(await cardIds(page), [ID.lost]);
    assert.equal(await entry.locator('.entry-actions').isVisible(), false);
    assert.deepEqual(await entry.locator('.entry-page-actions a').allTextContents(), ['Restore', 'History']);
    await entry.locator('a[data-action="restore"]').click();
    await page.locator('#toast.is-success', { hasText: 'Note restored' }).waitFor();
    await waitFor(async () => (await entry.count()) === 0, { what: 'the card to leave the deleted view' });
    const latest = service.latest(ID.lost);
    assert.deepEqual([latest.deleted, latest.title, latest.content, latest.source], [false, 'Lost idea', 'An idea worth keeping.', ['ideas.example']]);

    await page.uncheck('#filter-deleted');
    await waitFor(async () => (await cardIds(page))[0] === ID.lost, { what: 'the note back in the list' });
    assert.deepEqual(page.pageErrors, []);
  });
});
