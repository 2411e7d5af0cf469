// The preview page against the real service: rendering, hostile bodies, infinite scroll,
// filters, the card actions, Chinese texts, a phone-sized screen and a screenshot.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fillerNotes, HOSTILE_BODY, IDS, realisticNotes } from './notes.mjs';
import { ARTIFACTS, launchBrowser, openPage, startFakeProvider, startService, waitFor } from './support.mjs';

const SUMMARY = 'Backoff helper: retries five times, doubling the wait, with jitter.';

let browser;
let provider;
let service;

before(async () => {
  browser = await launchBrowser();
  provider = await startFakeProvider(SUMMARY);
  service = await startService({
    notes: realisticNotes(),
    env: { MOSSLET_PRO_DEEPSEEK_API_KEY: 'test-key', MOSSLET_PRO_DEEPSEEK_BASE_URL: provider.baseUrl },
  });
});

after(async () => {
  await browser?.close();
  await service?.stop();
  await provider?.close();
});

function card(page, id) {
  return page.locator(`.entry[data-id="${id}"]`);
}

async function openPreview(path = '/preview', options = {}) {
  const context = await browser.newContext(options.context || { viewport: { width: 1280, height: 900 } });
  const page = await openPage(context, service.url(path), options);
  await page.locator('#entry-list .entry').first().waitFor();
  return page;
}

function cardIds(page) {
  return page.locator('#entry-list .entry').evaluateAll((cards) => cards.map((c) => c.getAttribute('data-id')));
}

describe('cards', () => {
  test('bodies render as Markdown with coloured code, newest first', async () => {
    const page = await openPreview();
    assert.deepEqual(await cardIds(page), [IDS.imported, IDS.chinese, IDS.hostile, IDS.chat, IDS.code, IDS.markdown]);
    assert.equal(await page.locator('#entry-count').textContent(), '6 notes');

    const markdown = card(page, IDS.markdown).locator('.entry-content');
    await markdown.scrollIntoViewIfNeeded();
    await markdown.locator('h2').waitFor();
    assert.equal(await markdown.locator('h2').textContent(), 'Reading list');
    assert.equal(await markdown.locator('ol > li').count(), 3);
    assert.equal(await markdown.locator('strong').first().textContent(), 'before Monday');
    assert.equal(await markdown.locator('table td').first().textContent(), 'Compaction');
    assert.equal(await markdown.locator('blockquote').textContent(), '\nWrite less, read more.\n');
    const link = markdown.locator('a', { hasText: 'LSM-tree paper' });
    assert.equal(await link.getAttribute('href'), 'https://example.org/lsm.pdf');
    assert.equal(await link.getAttribute('target'), '_blank');

    const code = card(page, IDS.code).locator('.entry-content pre code');
    await code.scrollIntoViewIfNeeded();
    await code.locator('.hljs-keyword').first().waitFor();
    assert.match(await code.getAttribute('class'), /\blanguage-python\b/);
    const colours = await code.evaluate((el) => ({
      keyword: getComputedStyle(el.querySelector('.hljs-keyword')).color,
      plain: getComputedStyle(el).color,
    }));
    assert.equal(colours.keyword, 'rgb(215, 58, 73)');  // the github style's keyword red
    assert.notEqual(colours.plain, colours.keyword);
    assert.equal(await card(page, IDS.code).locator('.entry-ai-summary-body').textContent(),
      'A small Python helper that retries a call with exponential backoff and jitter.');

    const chat = card(page, IDS.chat);
    assert.equal(await chat.locator('.entry-meta-origin a').getAttribute('href'), 'https://chat.example.com/c/42');
    assert.equal(await chat.locator('.entry-meta-origin a').getAttribute('target'), '_blank');
    assert.deepEqual(page.pageErrors, []);
  });

  test('HTML in a note shows as text and runs nothing', async () => {
    const page = await openPreview();
    const dialogs = [];
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      dialog.dismiss();
    });
    const body = card(page, IDS.hostile).locator('.entry-content');
    await body.scrollIntoViewIfNeeded();
    await waitFor(() => body.getAttribute('data-rendered'), { what: 'the hostile body to render' });
    const text = await body.innerText();
    for (const line of HOSTILE_BODY.split('\n').filter((l) => l.startsWith('<'))) {
      assert.ok(text.includes(line), `missing as text: ${line}`);
    }
    assert.equal(await body.locator('script, img, iframe, object, embed, style').count(), 0);
    assert.equal(await body.locator('a[href^="javascript:"]').count(), 0);
    assert.ok(text.includes("[click me](javascript:window.__pwned='link')"));
    await body.locator('p', { hasText: 'click me' }).click();
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(page.pageErrors, []);
  });

  test('Chinese texts with ?lang=zh', async () => {
    const page = await openPreview('/preview?lang=zh');
    assert.equal(await page.locator('html').getAttribute('lang'), 'zh-CN');
    assert.equal(await page.locator('#entry-count').textContent(), '6 条笔记');
    const actions = await card(page, IDS.code).locator('.entry-actions a').allTextContents();
    assert.deepEqual(actions, ['编辑', '标题', '生成摘要', '删除']);
    assert.equal(await card(page, IDS.code).locator('.entry-ai-summary-label').textContent(), '摘要');
    assert.equal(await page.locator('label.filter span').first().textContent(), '来源');
    assert.equal(await page.locator('#lang-link').textContent(), 'English');
  });

  test('usable on a phone-sized screen', async () => {
    const page = await openPreview('/preview', {
      context: { viewport: { width: 375, height: 740 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
    });
    const layout = await page.evaluate(() => ({
      scrollWidth: document.documentElement.scrollWidth,
      actionsOpacity: getComputedStyle(document.querySelector('.entry-actions')).opacity,
    }));
    assert.ok(layout.scrollWidth <= 375, `page is ${layout.scrollWidth}px wide`);
    assert.equal(layout.actionsOpacity, '1');
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'preview-phone.png') });
  });

  test('screenshot of the preview', async () => {
    const page = await openPreview();
    await card(page, IDS.hostile).locator('.entry-content[data-rendered="1"]').waitFor();
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'preview.png'), fullPage: true });
  });
});

describe('filters', () => {
  test('choices come from /api/filters and narrow the list', async () => {
    const page = await openPreview();
    const domains = await page.locator('#filter-domain option').allTextContents();
    assert.deepEqual(domains, ['All sources', 'Local (3)', 'All web sources (3)', 'github.com (2)', 'chat.example.com (1)']);

    const requests = [];
    page.on('request', (req) => { if (req.url().includes('/api/entries')) requests.push(new URL(req.url()).searchParams); });
    await page.selectOption('#filter-domain', 'github.com');
    await waitFor(async () => (await cardIds(page)).length === 2, { what: 'the github.com notes' });
    assert.deepEqual(await cardIds(page), [IDS.code, IDS.markdown]);
    assert.equal(requests.at(-1).get('domain'), 'github.com');
    assert.equal(requests.at(-1).get('page'), '1');
    assert.match(page.url(), /domain=github\.com/);

    await page.selectOption('#filter-domain', '__local__');
    await waitFor(async () => (await cardIds(page)).length === 3, { what: 'the local notes' });
    assert.deepEqual(await cardIds(page), [IDS.imported, IDS.chinese, IDS.hostile]);

    await page.selectOption('#filter-type', 'Import');
    await waitFor(async () => (await cardIds(page)).length === 1, { what: 'the imported note' });
    assert.deepEqual(await cardIds(page), [IDS.imported]);

    await page.click('#filter-reset');
    await waitFor(async () => (await cardIds(page)).length === 6, { what: 'the whole list' });
    assert.equal(await page.inputValue('#filter-domain'), '');
  });

  test('a date range and the deleted view', async () => {
    const page = await openPreview();
    const chatDay = await card(page, IDS.chat).locator('.entry-meta').first().evaluate((el) => /📅 (\d{4}-\d{2}-\d{2})/u.exec(el.textContent)[1]);
    await page.fill('#filter-start', chatDay);
    await page.fill('#filter-end', chatDay);
    await page.locator('#filter-end').dispatchEvent('change');
    await waitFor(async () => (await cardIds(page)).length === 1, { what: 'one day of notes' });
    assert.deepEqual(await cardIds(page), [IDS.chat]);

    await page.click('#filter-reset');
    await page.check('#filter-deleted');
    await waitFor(async () => (await cardIds(page)).join() === IDS.deleted, { what: 'the deleted notes' });
    assert.equal(await card(page, IDS.deleted).locator('.entry-actions').isVisible(), false);
    assert.match(page.url(), /show_deleted=true/);
  });

  test('the date fields are date fields once the first cards are out, and keep a date from the address', async () => {
    for (const [path, start] of [['/preview', ''], ['/preview?start_date=2000-01-01', '2000-01-01']]) {
      const page = await openPreview(path);
      await waitFor(async () => (await page.locator('#filter-start').getAttribute('type')) === 'date'
        && (await page.locator('#filter-end').getAttribute('type')) === 'date', { what: `date fields on ${path}` });
      assert.equal(await page.inputValue('#filter-start'), start, path);
      assert.equal(await page.inputValue('#filter-end'), '', path);
    }
  });

  test('filters in the address survive a reload', async () => {
    const page = await openPreview('/preview?domain=chat.example.com');
    assert.deepEqual(await cardIds(page), [IDS.chat]);
    assert.equal(await page.inputValue('#filter-domain'), 'chat.example.com');
  });
});

describe('card actions', () => {
  test('title edited in place', async () => {
    const page = await openPreview();
    const entry = card(page, IDS.chat);
    let busyWhileSaving = null;
    await page.route('**/mosslet/title', async (route) => {
      busyWhileSaving = await entry.locator('a[data-action="edit-title"]').getAttribute('class');
      await route.continue();
    });
    await entry.locator('a[data-action="edit-title"]').click();
    const input = entry.locator('input.entry-title-input');
    assert.equal(await input.inputValue(), 'Why is my CMake build slow?');
    await input.fill('  Faster   CMake builds  ');
    await input.press('Enter');
    await entry.locator('button.entry-title', { hasText: 'Faster CMake builds' }).waitFor();
    assert.match(busyWhileSaving, /\bis-busy\b/);
    assert.doesNotMatch(await entry.locator('a[data-action="edit-title"]').getAttribute('class') || '', /is-busy/);
    assert.equal(service.latest(IDS.chat).title, 'Faster CMake builds');

    // Escape leaves the title as it was, without a request.
    await entry.locator('button.entry-title').click();
    await input.fill('discarded');
    await input.press('Escape');
    assert.equal(await entry.locator('button.entry-title').textContent(), 'Faster CMake builds');
    assert.equal(service.latest(IDS.chat).title, 'Faster CMake builds');
  });

  test('summary generated through the provider', async () => {
    const page = await openPreview();
    const entry = card(page, IDS.markdown);
    await entry.scrollIntoViewIfNeeded();
    const before = provider.requests.length;
    await entry.locator('a[data-action="generate-ai-summary"]').click();
    await entry.locator('.entry-ai-summary-body', { hasText: SUMMARY }).waitFor();
    assert.equal(provider.requests.length, before + 1);
    const sent = provider.requests.at(-1);
    assert.equal(sent.url, '/chat/completions');
    assert.equal(sent.headers.authorization, 'Bearer test-key');
    assert.ok(sent.body.messages.at(-1).content.includes('Three things to finish **before Monday**'));
    assert.equal(service.latest(IDS.markdown).ai_summary, SUMMARY);
    assert.equal(await entry.locator('a[data-action="generate-ai-summary"]').textContent(), 'Generate Summary');
  });

  test('a refused summary shows the service message', async () => {
    const page = await openPreview();
    await page.route('**/mosslet/ai-summary/generate', (route) => route.fulfill({
      status: 503,
      contentType: 'application/json',
      body: JSON.stringify({ ok: false, error: 'pro_ai_not_configured', message: 'No server-side AI key is configured on this server.' }),
    }));
    await card(page, IDS.imported).locator('a[data-action="generate-ai-summary"]').click();
    await page.locator('#toast.is-error').waitFor();
    assert.equal(await page.locator('#toast').textContent(), 'No server-side AI key is configured on this server.');
    assert.equal(await card(page, IDS.imported).locator('.entry-ai-summary').count(), 0);
  });

  test('delete asks first, then removes the card', async () => {
    const page = await openPreview();
    const entry = card(page, IDS.imported);
    page.once('dialog', (dialog) => dialog.dismiss());
    await entry.locator('a[data-action="delete"]').click();
    assert.equal(await entry.count(), 1);
    assert.equal(service.latest(IDS.imported).deleted, false);

    let prompt = '';
    page.once('dialog', (dialog) => {
      prompt = dialog.message();
      dialog.accept();
    });
    await entry.locator('a[data-action="delete"]').click();
    await waitFor(async () => (await entry.count()) === 0, { what: 'the card to go' });
    assert.ok(prompt.includes('Imported meeting notes'), prompt);
    assert.equal(service.latest(IDS.imported).deleted, true);
    assert.equal(await page.locator('#entry-count').textContent(), '5 notes');
  });

  test('a failed list request is shown and can be retried', async () => {
    const context = await browser.newContext();
    const page = await openPage(context, null, { allowConsoleErrors: true });
    await page.route('**/api/entries**', (route) => route.fulfill({
      status: 500, contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'render_failed', message: 'boom' }),
    }));
    // With a filter (every note passes it) the page asks for its list rather than carrying it.
    await page.goto(service.url('/preview?start_date=2000-01-01'));
    await page.locator('#list-status.is-error').waitFor();
    assert.equal(await page.locator('#list-status').evaluate((el) => el.firstChild.textContent), 'Could not load notes: boom');
    assert.equal(await page.locator('#list-status button').textContent(), 'Retry');
    await page.unrouteAll();
    await page.click('#list-status button');
    await page.locator('#entry-list .entry').first().waitFor();
  });
});

describe('infinite scroll', () => {
  let many;
  before(async () => {
    many = await startService({ notes: fillerNotes(45) });
  });
  after(async () => {
    await many?.stop();
  });

  test('the next page is appended at the end of the list', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await openPage(context);
    const pages = [];
    page.on('request', (req) => {
      if (req.url().includes('/api/entries')) pages.push(new URL(req.url()).searchParams.get('page'));
    });
    await page.goto(many.url('/preview'));
    await waitFor(async () => (await page.locator('#entry-list .entry').count()) === 20, { what: 'page 1' });
    assert.equal(await page.locator('#entry-count').textContent(), '45 notes');
    assert.equal(await page.locator('.entry-title').first().textContent(), 'Filler note 45');

    await page.locator('#scroll-sentinel').scrollIntoViewIfNeeded();
    await waitFor(async () => (await page.locator('#entry-list .entry').count()) === 40, { what: 'page 2' });
    assert.equal(await page.locator('.entry-title').nth(20).textContent(), 'Filler note 25');

    await page.locator('#scroll-sentinel').scrollIntoViewIfNeeded();
    await waitFor(async () => (await page.locator('#entry-list .entry').count()) === 45, { what: 'page 3' });
    await page.locator('#list-status', { hasText: 'That is all.' }).waitFor();
    await page.mouse.wheel(0, 4000);
    // Page 1 came with the page.
    assert.deepEqual(pages, ['2', '3']);
    const ids = await cardIds(page);
    assert.equal(new Set(ids).size, 45);
  });
});
