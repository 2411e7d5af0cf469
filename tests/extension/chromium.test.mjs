// The extension end to end in headless Chromium: every capture mode against fixture pages
// on 127.0.0.2 (a foreign origin to the service), each note read back from `mosslet serve`;
// a capture the service refuses; and the outbox across a stopped service, a killed
// background worker and a restarted browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { startService, waitFor } from '../browser/support.mjs';
import {
  buildExtension, startPages, launchWithExtension, extensionWorker, extensionId, tempProfile, tabIdOf,
  setService, clip, outbox, badgeText, selectBetween, readNote, closedPort,
} from './support.mjs';

let dir;
let pages;

before(async () => {
  dir = buildExtension('chromium-test');
  pages = await startPages();
});

after(async () => {
  await pages.close();
});

// The local pictures a note's body points at (the service swaps ![](url) for images/<file>).
function localPictures(body) {
  return [...body.matchAll(/!\[\]\((images\/[^)]+)\)/g)].map((m) => m[1]);
}

function assertPicturesStored(service, body, count) {
  const local = localPictures(body);
  assert.equal(local.length, count, `pictures in:\n${body}`);
  for (const path of local) assert.ok(existsSync(`${service.dataDir}/mosslet/${path.slice('images/'.length)}`) || existsSync(`${service.dataDir}/${path}`), path);
}

test('every capture mode makes one note with the page title, its address and its site', async (t) => {
  const service = await startService();
  const profile = tempProfile();
  const context = await launchWithExtension(profile.dir, dir);
  await context.addCookies([{ name: 'session', value: 'yes', domain: '127.0.0.2', path: '/' }]);
  try {
    const worker = await extensionWorker(context);
    await setService(worker, service.url(''));
    const page = await context.newPage();

    // [name, page, prepare(page), request, check(note, record)]
    const CASES = [
      ['selection: a heading, text, a lazy picture and a table', '/posts/blog.html',
        (p) => selectBetween(p, 'article h2', 'article table'), { mode: 'selection' },
        (note, record) => {
          assert.match(note.body, /^## Measuring first\n\nWe started with a flame graph/);
          assert.ok(note.body.includes('| Group commit | 1.9 | 5.2 |'));
          assert.ok(!note.body.includes('Every note the service keeps'), 'only the selection');
          assertPicturesStored(service, note.body, 1);
          assert.equal(record.content_type, '');
        }],
      ['selection inside a code block keeps its language', '/posts/blog.html',
        (p) => p.evaluate(() => {
          const code = document.querySelector('pre code');
          const range = document.createRange();
          range.setStart(code.firstChild, 0);
          range.setEnd(code.firstChild, code.firstChild.data.indexOf('}') + 1);
          getSelection().removeAllRanges();
          getSelection().addRange(range);
        }), { mode: 'selection', title: 'Group commit code' },
        (note) => {
          assert.equal(note.title, 'Group commit code');
          assert.match(note.body, /^```cpp\nvoid Log::append\(std::string line\) \{\n  std::unique_lock lock\(mutex_\);\n[\s\S]*\}\n```$/);
        }],
      ['article, with a comment after the page text', '/posts/blog.html', null,
        { mode: 'article', comment: 'Read again before the design review.' },
        (note) => {
          assert.ok(note.body.includes('```cpp\nvoid Log::append'));
          assert.ok(!note.body.includes('Related posts') && !note.body.includes('Great write-up'));
          assert.ok(note.body.trim().endsWith('Read again before the design review.'));
          assert.ok(note.body.indexOf('That is the whole story') < note.body.indexOf('Read again'));
          assertPicturesStored(service, note.body, 2);
        }],
      ['the keyboard command: the article when nothing is selected', '/news/news.html',
        (p) => p.evaluate(() => getSelection().removeAllRanges()), { mode: 'selection', orArticle: true },
        (note) => {
          assert.ok(note.body.includes('The trial runs for six months'));
          assert.ok(!note.body.includes('Mortgage rates'));
          assertPicturesStored(service, note.body, 1);
        }],
      ['page: a bookmark with the page description', '/news/news.html', null, { mode: 'page' },
        (note, record) => {
          assert.equal(record.content_type, 'Bookmark');
          assert.ok(note.body.includes(`(${pages.url('/news/news.html')})`));
          assert.ok(note.body.includes('> The reading room on Elm Street now stays open until 2 a.m.'));
        }],
      ['link: its address and its text from the page', '/news/news.html', null,
        { mode: 'link', linkUrl: pages.url('/n1') },
        (note) => {
          assert.equal(note.body, `[Bus lanes extended to the harbour](${pages.url('/n1')})`);
          assert.equal(note.title, 'Bus lanes extended to the harbour');
        }],
      ['image: the picture stored with the note', '/news/news.html', null,
        { mode: 'image', srcUrl: pages.url('/img/library-1200.jpg') },
        (note) => assertPicturesStored(service, note.body, 1)],
      ['screenshot: the visible page as a PNG', '/news/news.html', null, { mode: 'screenshot' },
        (note) => assertPicturesStored(service, note.body, 1)],
      ['conversation: every turn with its speaker', '/c/chat.html', null, { mode: 'conversation' },
        (note, record) => {
          assert.equal(record.content_type, 'Conversation');
          const speakers = [...note.body.matchAll(/^\*\*(User|Assistant)\*\*$/gm)].map((m) => m[1]);
          assert.deepEqual(speakers, ['User', 'Assistant', 'User', 'Assistant']);
          assert.ok(note.body.includes('```python\nitems.reverse()\nprint(items)\n```'));
          assert.ok(note.body.includes('**User**\n\nAnd a tuple?  \nIt is t = (1, 2, 3) and I want \\*all\\* of it reversed.\n\nThanks'), note.body);
          assert.ok(!note.body.includes('Earlier chat about dinner') && !note.body.includes('Message the assistant'));
          assertPicturesStored(service, note.body, 1);
        }],
      ['selection: pictures behind a login, made by the page and inline, all kept', '/p/pictures.html',
        async (p) => {
          await p.waitForFunction(() => document.body.dataset.ready === '1');
          await selectBetween(p, '#gallery p:first-child', '#gallery p:last-child');
        }, { mode: 'selection' },
        (note) => {
          assert.ok(!/blob:|\/private\/|data:/.test(note.body), note.body);
          assertPicturesStored(service, note.body, 3);
        }],
    ];

    for (const [name, path, prepare, request, check] of CASES) {
      await t.test(name, async () => {
        const url = pages.url(path);
        if (page.url() !== url) await page.goto(url);
        if (prepare) await prepare(page);
        const tabId = await tabIdOf(worker, url);
        const result = await clip(worker, { ...request, tabId });
        assert.equal(result.status, 'sent', JSON.stringify(result));
        const note = await readNote(service, result.id);
        assert.ok(note, `note ${result.id} not found`);
        const record = service.latest(result.id);
        assert.equal(record.origin_url, url);
        assert.ok(JSON.stringify(record.source).includes('127.0.0.2'), JSON.stringify(record.source));
        if (!request.title && request.mode !== 'link') assert.equal(note.title, await page.title());
        await check(note, record);
      });
    }
    assert.deepEqual(await outbox(worker), []);
    assert.equal(await badgeText(worker), '');

    // Nothing selected: refused before anything is stored.
    await page.evaluate(() => getSelection().removeAllRanges());
    const count = service.readLog().length;
    await assert.rejects(clip(worker, { mode: 'selection', tabId: await tabIdOf(worker, page.url()) }), /nothing is selected/);
    await assert.rejects(clip(worker, { mode: 'conversation', tabId: await tabIdOf(worker, page.url()) }), /no conversation/);
    assert.deepEqual(await outbox(worker), []);
    assert.equal(service.readLog().length, count);
  } finally {
    await context.close();
    profile.remove();
    await service.stop();
  }
});

test('a capture the service refuses stays in the outbox, can be saved as .md and discarded', async () => {
  const service = await startService();
  const profile = tempProfile();
  const context = await launchWithExtension(profile.dir, dir);
  try {
    const worker = await extensionWorker(context);
    await setService(worker, service.url(''));
    const page = await context.newPage();
    await page.goto(pages.url('/p/pictures.html'));
    await selectBetween(page, '#broken p');
    const result = await clip(worker, { mode: 'selection', tabId: await tabIdOf(worker, page.url()) });
    assert.equal(result.status, 'failed');
    assert.equal(result.error, 'invalid_image');
    const [waiting] = await outbox(worker);
    assert.equal(waiting.id, result.id);
    assert.equal(waiting.state, 'failed');
    assert.equal(await badgeText(worker), '1');
    assert.equal(service.readLog().filter((r) => r.id === result.id).length, 0);

    const popup = await context.newPage();
    await popup.goto(`chrome-extension://${extensionId(worker)}/popup.html`);
    const item = popup.locator('#outbox-list li');
    await item.waitFor();
    assert.match(await item.textContent(), /refused/);
    await item.getByRole('button', { name: 'Save as .md file' }).click();
    const download = await waitFor(() => worker.evaluate(async () => {
      const [d] = await chrome.downloads.search({ state: 'complete' });
      return d ? d.url : null;
    }), { what: 'the .md download' });
    const file = decodeURIComponent(download.slice(download.indexOf(',') + 1));
    assert.ok(download.startsWith('data:text/markdown'));
    assert.match(file, new RegExp(`^---\ntitle: "Pictures of every kind"\nid: ${result.id}\nurl: "${page.url()}"\ncaptured: 20`));
    assert.ok(file.includes('A picture that is not one:'));
    await item.getByRole('button', { name: 'Discard' }).click();
    await waitFor(async () => (await outbox(worker)).length === 0, { what: 'the outbox to empty' });
    assert.equal(await badgeText(worker), '');
  } finally {
    await context.close();
    profile.remove();
    await service.stop();
  }
});

test('captures wait while the service is down and arrive once each after the worker and the browser restart', async () => {
  const profile = tempProfile();
  let context = await launchWithExtension(profile.dir, dir);
  let service = null;
  try {
    let worker = await extensionWorker(context);
    await setService(worker, `http://127.0.0.1:${await closedPort()}`);
    const page = await context.newPage();
    await page.goto(pages.url('/posts/blog.html'));
    const tabId = await tabIdOf(worker, page.url());
    await selectBetween(page, 'article h2');
    const ids = [];
    for (const request of [{ mode: 'page' }, { mode: 'selection' }, { mode: 'article' }]) {
      const result = await clip(worker, { ...request, tabId });
      assert.equal(result.status, 'queued');
      ids.push(result.id);
    }
    assert.deepEqual((await outbox(worker)).map((item) => item.id), ids);
    assert.equal(await badgeText(worker), '3');
    const alarm = await worker.evaluate(() => chrome.alarms.get('mosslet-outbox'));
    assert.equal(alarm && alarm.periodInMinutes, 1, 'a timer sends them again');

    const popupPath = `chrome-extension://${extensionId(worker)}/popup.html`;
    const popup = await context.newPage();
    await popup.goto(popupPath);
    await waitFor(async () => (await popup.locator('#status').textContent()).startsWith('Service not running'), { what: 'the popup to tell the service is not running' });
    assert.equal(await popup.locator('#outbox-list li').count(), 3);

    // The background worker is stopped, as the browser does to an idle one.
    const cdp = await context.newCDPSession(page);
    const { targetInfos } = await cdp.send('Target.getTargets');
    const target = targetInfos.find((info) => info.type === 'service_worker' && info.url.startsWith('chrome-extension://'));
    assert.ok(target, 'the extension worker is a target');
    await cdp.send('Target.closeTarget', { targetId: target.targetId });

    // The service starts while the browser is closed; the next browser start sends what waits.
    service = await startService();
    await popup.evaluate((url) => chrome.storage.local.set({ serviceUrl: url }), service.url(''));
    await context.close();
    assert.equal(service.readLog().filter((r) => ids.includes(r.id)).length, 0);

    context = await launchWithExtension(profile.dir, dir);
    worker = await extensionWorker(context);
    await waitFor(async () => (await outbox(worker)).length === 0, { timeoutMs: 20000, what: 'the outbox to empty after the start' });
    for (const id of ids) {
      assert.equal(service.readLog().filter((r) => r.id === id).length, 1, `note ${id} once`);
      assert.ok(await readNote(service, id));
    }
    assert.equal(await badgeText(worker), '');
    assert.equal(await worker.evaluate(() => chrome.alarms.get('mosslet-outbox')) ?? null, null);
    const again = await context.newPage();
    await again.goto(popupPath);
    await waitFor(async () => (await again.locator('#recent-list a').count()) === 3, { what: 'the last captures in the popup' });
    assert.match(await again.locator('#recent-list a').first().getAttribute('href'), /\/preview\?q=/);
    await waitFor(async () => (await again.locator('#status').textContent()) === 'Service running', { what: 'the popup to tell the service runs' });

    // The same capture waiting again (its answer lost, say) is answered as known and leaves
    // the outbox: still one note.
    await worker.evaluate(async (id) => {
      await chrome.storage.local.set({
        [`outbox:${id}`]: { id, mode: 'page', title: 'again', content: 'again', origin_url: 'http://127.0.0.2/', source_url: 'http://127.0.0.2/', content_type: '', images: [] },
        outbox: [{ id, title: 'again', mode: 'page', url: 'http://127.0.0.2/', created: Date.now(), state: 'queued', error: null, attempts: 0 }],
      });
    }, ids[0]);
    await again.reload();  // opening the popup sends what waits
    await waitFor(async () => (await outbox(worker)).length === 0, { what: 'the outbox to empty again' });
    assert.equal(service.readLog().filter((r) => r.id === ids[0]).length, 1);
  } finally {
    await context.close();
    profile.remove();
    if (service) await service.stop();
  }
});
