// Summaries from the preview: the "AI settings" dialog (kept in the browser, sent with
// every generate request, its "Test" button), a summary that comes after the page stopped
// waiting, and error answers in Chinese. The service has no server-side key here.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { IDS, realisticNotes } from './notes.mjs';
import { launchBrowser, openPage, ROOT, startFakeProvider, startService, waitFor } from './support.mjs';

const SUMMARY = 'Three papers and a chapter to read before Monday.';
const KEY = 'sk-browser-test-7f3a9c21';

let browser;
let provider;
let service;

before(async () => {
  browser = await launchBrowser();
  provider = await startFakeProvider(SUMMARY);
  service = await startService({
    notes: realisticNotes(),
    env: { MOSSLET_PRO_DEEPSEEK_API_KEY: '', MOSSLET_PRO_DEEPSEEK_BASE_URL: '', MOSSLET_PRO_DEEPSEEK_MODEL: '' },
  });
});

after(async () => {
  await browser?.close();
  await service?.stop();
  await provider?.close();
});

// The summary client's default template, as its header spells it.
function defaultTemplate() {
  const header = readFileSync(join(ROOT, 'src', 'ai', 'ai_client.h'), 'utf8');
  const literal = /DEFAULT_SUMMARY_PROMPT_TEMPLATE =\n([\s\S]*?);\n/.exec(header)[1];
  return [...literal.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map(([, part]) => part.replace(/\\n/g, '\n')).join('');
}

function card(page, id) {
  return page.locator(`.entry[data-id="${id}"]`);
}

async function openPreview(context, path = '/preview') {
  const page = await openPage(context, service.url(path), { allowConsoleErrors: true });
  await page.locator('#entry-list .entry').first().waitFor();
  return page;
}

// Every place the key could show up in the page: markup, and the values of form fields.
function keyInPage(page) {
  return page.evaluate((key) => document.documentElement.outerHTML.includes(key) ||
    Array.from(document.querySelectorAll('input, textarea')).some((el) => el.value.includes(key)), KEY);
}

function userMessage(request) {
  return request.body.messages.at(-1).content;
}

describe('AI settings dialog', () => {
  test('settings are kept across reloads, sent with generate, and the key never shows again', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await openPreview(context);
    await page.click('#ai-settings-button');
    const dialog = page.locator('#ai-settings-dialog');
    await dialog.waitFor();
    assert.equal(await dialog.locator('h2').textContent(), 'AI settings');
    assert.equal(await page.inputValue('#ai-settings-template'), defaultTemplate());
    assert.equal(await page.locator('#ai-settings-key').getAttribute('type'), 'password');

    await page.fill('#ai-settings-key', KEY);
    await page.fill('#ai-settings-base-url', `${provider.baseUrl}/`);
    await page.fill('#ai-settings-model', 'tiny-model');
    await page.fill('#ai-settings-template', 'Summarise {{title}}: {{content}}');
    await page.click('#ai-settings-save');
    await page.locator('#toast', { hasText: 'AI settings saved' }).waitFor();
    assert.equal(await dialog.isVisible(), false);
    assert.equal(await keyInPage(page), false);

    await page.reload();
    await page.locator('#entry-list .entry').first().waitFor();
    await page.click('#ai-settings-button');
    assert.equal(await page.inputValue('#ai-settings-base-url'), `${provider.baseUrl}/`);
    assert.equal(await page.inputValue('#ai-settings-model'), 'tiny-model');
    assert.equal(await page.inputValue('#ai-settings-template'), 'Summarise {{title}}: {{content}}');
    assert.equal(await page.inputValue('#ai-settings-key'), '');
    assert.equal(await page.getAttribute('#ai-settings-key', 'placeholder'), 'A key is saved (hidden). Type a new one to replace it.');
    assert.equal(await keyInPage(page), false);
    await page.click('#ai-settings-cancel');

    const before = provider.requests.length;
    const entry = card(page, IDS.imported);
    await entry.locator('a[data-action="generate-ai-summary"]').click();
    await entry.locator('.entry-ai-summary-body', { hasText: SUMMARY }).waitFor();
    assert.equal(provider.requests.length, before + 1);
    const sent = provider.requests.at(-1);
    assert.equal(sent.url, '/chat/completions');
    assert.equal(sent.headers.authorization, `Bearer ${KEY}`);
    assert.equal(sent.body.model, 'tiny-model');
    assert.equal(userMessage(sent), 'Summarise Imported meeting notes: Agenda: budget, hiring, roadmap.');
    assert.equal(service.latest(IDS.imported).ai_summary, SUMMARY);
    assert.equal(await keyInPage(page), false);

    // Only this origin's storage holds it.
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('mosslet.aiSettings')));
    assert.deepEqual(stored, { api_key: KEY, base_url: `${provider.baseUrl}/`, model: 'tiny-model', prompt_template: 'Summarise {{title}}: {{content}}' });
    await context.close();
  });

  test('"Test" shows the provider\'s answer or its error and stores nothing', async () => {
    const context = await browser.newContext();
    const page = await openPreview(context);
    const records = service.readLog().length;
    await page.click('#ai-settings-button');
    await page.fill('#ai-settings-key', KEY);
    await page.fill('#ai-settings-base-url', provider.baseUrl);

    const before = provider.requests.length;
    await page.click('#ai-settings-test');
    const result = page.locator('#ai-settings-result.is-success');
    await result.waitFor();
    assert.equal(await result.innerText(), `The provider answered:\n${SUMMARY}`);
    assert.equal(provider.requests.length, before + 1);
    assert.equal(provider.requests.at(-1).headers.authorization, `Bearer ${KEY}`);
    assert.ok(userMessage(provider.requests.at(-1)).includes('Alice and Bob agreed to go hiking'));
    // The default template is not sent: the service's own default applies, and it is the same text.
    assert.ok(userMessage(provider.requests.at(-1)).startsWith(`${defaultTemplate()}\n\n标题：\nWeekend plan`));

    provider.respond = () => ({ status: 401, body: { error: { message: 'Authentication Fails (no such key)' } } });
    try {
      await page.click('#ai-settings-test');
      await page.locator('#ai-settings-result.is-error').waitFor();
      assert.equal(await page.locator('#ai-settings-result').innerText(), 'The test failed:\nAuthentication Fails (no such key)');
    } finally {
      provider.respond = null;
    }
    assert.equal(service.readLog().length, records);
    // Nothing was saved, and the typed key leaves the page with the dialog (its close event
    // comes a task after the key press).
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => localStorage.getItem('mosslet.aiSettings')), null);
    await waitFor(async () => !(await keyInPage(page)), { what: 'the typed key to leave the page' });
    await context.close();
  });

  test('"Reset to default" brings the default template back, which is then not stored', async () => {
    const context = await browser.newContext();
    const page = await openPreview(context);
    await page.click('#ai-settings-button');
    await page.fill('#ai-settings-template', 'Just {{content}}');
    await page.click('#ai-settings-reset');
    assert.equal(await page.inputValue('#ai-settings-template'), defaultTemplate());
    await page.fill('#ai-settings-model', 'm2');
    await page.click('#ai-settings-save');
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('mosslet.aiSettings'))), { model: 'm2' });
    await context.close();
  });

  test('without any key the refusal names the dialog, in English and in Chinese', async () => {
    const CASES = [
      ['/preview', /“AI settings” at the top of the preview/],
      ['/preview?lang=zh', /^此服务器没有配置 AI 密钥。请在预览页顶栏的“AI 设置”中填写你自己的密钥。\nThis server has no server-side AI key configured\./],
    ];
    for (const [path, expected] of CASES) {
      const context = await browser.newContext();
      const page = await openPreview(context, path);
      if (path.includes('zh')) assert.equal(await page.locator('#ai-settings-button').textContent(), 'AI 设置');
      await card(page, IDS.chat).locator('a[data-action="generate-ai-summary"]').click();
      await page.locator('#toast.is-error').waitFor();
      assert.match(await page.locator('#toast').innerText(), expected);
      await context.close();
    }
  });

  test('screenshots of the dialog in English and Chinese', async () => {
    for (const [path, name] of [['/preview', 'ai-settings.png'], ['/preview?lang=zh', 'ai-settings-zh.png']]) {
      const context = await browser.newContext({ viewport: { width: 1100, height: 900 } });
      const page = await openPreview(context, path);
      await page.evaluate(() => localStorage.setItem('mosslet.aiSettings', JSON.stringify({ api_key: 'sk-x', model: 'deepseek-chat' })));
      await page.click('#ai-settings-button');
      await page.locator('#ai-settings-dialog').waitFor();
      await page.screenshot({ path: join(ROOT, 'build', 'browser-tests', name) });
      const box = await page.locator('#ai-settings-dialog').boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= 900, `the dialog does not fit: ${JSON.stringify(box)}`);
      await context.close();
    }
  });
});

describe('a summary that comes after the page stopped waiting', () => {
  async function openWithShortWait(refreshes) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.addInitScript((n) => {
      window.MossletPreviewTimings = { summaryWaitMs: 400, summaryRefreshMs: 250, summaryRefreshes: n };
    }, refreshes);
    const page = await openPreview(context);
    await page.evaluate(([key, baseUrl]) => localStorage.setItem('mosslet.aiSettings', JSON.stringify({ api_key: key, base_url: baseUrl })),
      [KEY, provider.baseUrl]);
    return { context, page };
  }

  test('shows on the card when a refresh of the card finds it', async () => {
    const { context, page } = await openWithShortWait(20);
    provider.respond = () => ({ delayMs: 1500 });
    try {
      const entry = card(page, IDS.chinese);
      const link = entry.locator('a[data-action="generate-ai-summary"]');
      await link.click();
      await page.locator('#toast', { hasText: 'The summary is taking longer than expected.' }).waitFor();
      assert.match(await link.getAttribute('class'), /\bis-busy\b/);
      assert.equal(await entry.locator('.entry-ai-summary').count(), 0);
      await entry.locator('.entry-ai-summary-body', { hasText: SUMMARY }).waitFor({ timeout: 8000 });
      assert.equal(await page.locator('#toast').textContent(), 'Summary generated');
      assert.doesNotMatch(await link.getAttribute('class') || '', /is-busy/);
      assert.equal(await link.textContent(), 'Generate Summary');
      assert.equal(service.latest(IDS.chinese).ai_summary, SUMMARY);
    } finally {
      provider.respond = null;
      await context.close();
    }
  });

  test('when none comes, the card says so and can be asked again', async () => {
    const { context, page } = await openWithShortWait(2);
    provider.respond = () => ({ delayMs: 2500, status: 500, body: { error: { message: 'overloaded' } } });
    try {
      const link = card(page, IDS.code).locator('a[data-action="generate-ai-summary"]');
      await link.click();
      await page.locator('#toast', { hasText: 'No summary arrived. Try again later.' }).waitFor({ timeout: 8000 });
      assert.doesNotMatch(await link.getAttribute('class') || '', /is-busy/);
      assert.equal(await card(page, IDS.code).locator('.entry-ai-summary-body').textContent(),
        'A small Python helper that retries a call with exponential backoff and jitter.');
    } finally {
      provider.respond = null;
      await context.close();
    }
  });
});

describe('error answers on Chinese pages', () => {
  // Every error code the service answers with.
  const CODES = ['invalid_json', 'invalid_uuid', 'not_found', 'tombstone', 'write_error', 'delete_failed',
    'render_failed', 'file_too_large', 'image_data_required', 'invalid_base64_image', 'image_too_large',
    'image_write_failed', 'cleanup_failed', 'import_empty_content', 'ai_request_failed', 'empty_summary',
    'pro_ai_not_configured', 'invalid_version', 'version_not_found', 'deleted_version'];

  test('every known code shows its Chinese text, with the service message as the detail line', async () => {
    const context = await browser.newContext();
    const zh = await openPage(context, service.url('/write?lang=zh'));
    const en = await openPage(context, service.url('/write?lang=en'));
    const show = (page) => page.evaluate((codes) => codes.map((error) => [
      MossletI18n.apiErrorMessage({ ok: false, error, message: 'Service said so.' }),
      MossletI18n.apiErrorMessage({ ok: false, error }),
    ]), CODES);
    const zhTexts = await show(zh);
    const enTexts = await show(en);
    CODES.forEach((code, i) => {
      const [withMessage, alone] = zhTexts[i];
      assert.match(alone, /[\u4e00-\u9fff]/, `${code} has no Chinese text: ${alone}`);
      assert.notEqual(alone, enTexts[i][1], code);
      assert.equal(withMessage, `${alone}\nService said so.`, code);
      assert.equal(enTexts[i][0], 'Service said so.', code);
    });
    // An unknown code keeps the message; a message equal to the text is not repeated.
    assert.equal(await zh.evaluate(() => MossletI18n.apiErrorMessage({ ok: false, error: 'something_new', message: 'New failure.' })), 'New failure.');
    assert.equal(await zh.evaluate(() => MossletI18n.apiErrorMessage({ ok: false, error: 'not_found', message: '找不到这条笔记。' })), '找不到这条笔记。');
    await context.close();
  });

  test('a real refusal of the service shows both lines in the preview', async () => {
    const context = await browser.newContext();
    const page = await openPreview(context, '/preview?lang=zh');
    const gone = await fetch(service.url('/mosslet/delete'), {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ uuid: IDS.markdown }),
    });
    assert.equal(gone.status, 200);
    await card(page, IDS.markdown).locator('a[data-action="generate-ai-summary"]').click();
    await page.locator('#toast.is-error').waitFor();
    assert.equal(await page.locator('#toast').innerText(), '这条笔记已被删除。\nThis note has been deleted.');
    await context.close();
  });
});
