// How the pages load: served files carry validators and revalidate to 304, their compressed
// forms decode to the very bytes of the file, entry lists are not compressed for a peer on
// this machine, the pages name their files by version so a reload asks for none of them,
// the preview asks for its list while its scripts are still loading (or, unfiltered, comes
// with its first page), and for highlight.js only once a code block is on screen.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import zlib from 'node:zlib';
import { launchBrowser, openPage, ROOT, startService, waitFor } from './support.mjs';

let service;
let browser;

const CODE_NOTE = { title: 'Offline', content: 'Some words first.\n\n```js\nconst offline = true;\n```', created_at: 1700000100 };
const PLAIN_NOTE = { title: 'Plain', content: 'Nothing to colour here.', created_at: 1700000000 };

before(async () => {
  service = await startService({ notes: [PLAIN_NOTE, CODE_NOTE] });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

// A GET with exactly the given headers; the body as sent (nothing decoded).
function rawGet(path, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.get(service.url(path), { headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
  });
}

const DECODERS = { br: zlib.brotliDecompressSync, gzip: zlib.gunzipSync };

test('served files revalidate to 304 and every coding decodes to the file', async () => {
  const FILES = [
    ['/static/js/renderer.js', 'static/js/renderer.js'],
    ['/static/css/app.css', 'static/css/app.css'],
    ['/static/vendor/highlight.js/highlight.js', 'static/vendor/highlight.js/highlight.js'],
    ['/app-icons/icon_32x32.png', 'app-icons/icon_32x32.png'],
  ];
  for (const [path, file] of FILES) {
    const bytes = readFileSync(join(ROOT, file));
    const plain = await rawGet(path);
    assert.equal(plain.status, 200, path);
    assert.equal(plain.headers['content-encoding'], undefined, path);
    assert.ok(plain.body.equals(bytes), `${path}: plain body differs from the file`);
    const { etag } = plain.headers;
    assert.match(etag ?? '', /^"[0-9a-f]+-[0-9a-f]+"$/, path);
    assert.equal(plain.headers['cache-control'], 'no-cache', path);
    assert.ok(plain.headers['last-modified'], path);

    const CONDITIONS = [
      [{ 'If-None-Match': etag }, 304],
      [{ 'If-None-Match': `"elsewhere", W/${etag}` }, 304],
      [{ 'If-None-Match': '"elsewhere"' }, 200],
      [{ 'If-Modified-Since': plain.headers['last-modified'] }, 304],
      [{ 'If-Modified-Since': 'Thu, 01 Jan 1970 00:00:00 GMT' }, 200],
      // A validator that does not match wins over a date that would.
      [{ 'If-None-Match': '"elsewhere"', 'If-Modified-Since': plain.headers['last-modified'] }, 200],
    ];
    for (const [headers, status] of CONDITIONS) {
      const res = await rawGet(path, headers);
      assert.equal(res.status, status, `${path} ${JSON.stringify(headers)}`);
      if (status === 304) assert.equal(res.body.length, 0, path);
    }

    if (file.endsWith('.png')) {
      assert.equal((await rawGet(path, { 'Accept-Encoding': 'gzip, deflate, br' })).headers['content-encoding'], undefined);
      continue;
    }
    // The compressed forms are made in the background after the first request.
    for (const coding of ['br', 'gzip']) {
      const coded = await waitFor(async () => {
        const res = await rawGet(path, { 'Accept-Encoding': coding });
        return res.headers['content-encoding'] === coding ? res : null;
      }, { what: `${path} in ${coding}` });
      assert.equal(coded.status, 200);
      assert.ok(coded.body.length < bytes.length, `${path} ${coding} is not smaller`);
      assert.ok(DECODERS[coding](coded.body).equals(bytes), `${path} ${coding} does not decode to the file`);
      assert.match(coded.headers.vary ?? '', /Accept-Encoding/);
      assert.notEqual(coded.headers.etag, etag, 'a coded body needs its own validator');
      // The coded validator revalidates as well, in any coding.
      assert.equal((await rawGet(path, { 'Accept-Encoding': coding, 'If-None-Match': coded.headers.etag })).status, 304);
      assert.equal((await rawGet(path, { 'If-None-Match': coded.headers.etag })).status, 304);
    }
    const refused = await rawGet(path, { 'Accept-Encoding': 'br;q=0, gzip;q=0' });
    assert.equal(refused.headers['content-encoding'], undefined, `${path}: a refused coding was used`);
    assert.ok(refused.body.equals(bytes));
  }
});

test('answers to a peer on this machine are not compressed, whatever it accepts', async () => {
  for (const path of ['/api/entries?limit=20', '/api/filters', '/preview', '/api/entries?limit=0', '/no-such-route']) {
    const res = await rawGet(path, { 'Accept-Encoding': 'gzip, deflate, br' });
    assert.equal(res.headers['content-encoding'], undefined, path);
    assert.equal(Number(res.headers['content-length']), res.body.length, path);
  }
  const list = await rawGet('/api/entries?limit=20', { 'Accept-Encoding': 'gzip, deflate, br' });
  assert.equal(JSON.parse(list.body.toString('utf8')).data.length, 2);
});

test('the preview asks for its list before it asks for highlight.js, and only when code shows', async () => {
  const context = await browser.newContext();
  const requests = [];
  context.on('request', (r) => requests.push(new URL(r.url()).pathname));
  const page = await openPage(context, service.url('/preview?q=offline'));
  // The block is rendered again once coloured, so it is found anew at each step.
  const code = page.locator('.entry-content pre code').first();
  await code.locator('.hljs-keyword').first().waitFor();
  const list = requests.indexOf('/api/entries');
  const highlighter = requests.indexOf('/static/vendor/highlight.js/highlight.js');
  assert.ok(list >= 0 && highlighter > list, `requests in order: ${requests.join(' ')}`);
  assert.match(await code.getAttribute('class'), /\blanguage-js\b/);
  // The block was coloured after it was marked: the search mark is back on the new block.
  await code.locator('mark.search-hit').first().waitFor();
  assert.equal(await code.locator('mark.search-hit').first().textContent(), 'offline');
  assert.deepEqual(page.pageErrors, []);
  await context.close();

  const plainContext = await browser.newContext();
  const plainRequests = [];
  plainContext.on('request', (r) => plainRequests.push(new URL(r.url()).pathname));
  const plainPage = await openPage(plainContext, service.url('/preview?q=colour'));
  await plainPage.locator('.entry-content[data-rendered="1"]').first().waitFor();
  await plainPage.waitForLoadState('networkidle');
  assert.ok(plainRequests.includes('/api/entries'));
  assert.ok(!plainRequests.includes('/static/vendor/highlight.js/highlight.js'), 'highlight.js loaded without any code');
  assert.deepEqual(plainPage.pageErrors, []);
  await plainContext.close();
});

// The files the service was asked for, from its request log, after the first `from` lines.
function servedFiles(from) {
  const lines = service.output().split('\n').slice(from);
  return lines.map((line) => /"GET (\/(?:static|app-icons)\/[^ ?"]+)[^"]* HTTP/.exec(line)?.[1]).filter(Boolean);
}

test('a reload asks the service for none of the files the page already has', async () => {
  const context = await browser.newContext();
  const page = await openPage(context, service.url('/preview?q=offline'));
  await page.locator('.entry-content pre code .hljs-keyword').first().waitFor();
  await page.waitForLoadState('networkidle');
  const html = await (await fetch(service.url('/preview'))).text();
  const named = [...html.matchAll(/(?:src|href)="(\/(?:static|app-icons)\/[^"]+)"/g)].map((m) => m[1]);
  assert.ok(named.length >= 4, named.join(' '));
  for (const path of named) assert.match(path, /\?v=[0-9a-f]+-[0-9a-f]+$/);

  const before = service.output().split('\n').length - 1;
  await page.reload();
  await page.locator('.entry-content pre code .hljs-keyword').first().waitFor();
  await page.waitForLoadState('networkidle');
  // highlight.js is asked for by the renderer, by its plain address: it is revalidated.
  assert.deepEqual(servedFiles(before).filter((path) => path !== '/static/vendor/highlight.js/highlight.js'), []);
  assert.deepEqual(page.pageErrors, []);
  await context.close();
});

test('the preview asks for its list while its scripts are still on their way', async () => {
  const context = await browser.newContext();
  const lists = [];
  context.on('request', (r) => {
    const url = new URL(r.url());
    if (url.pathname === '/api/entries') lists.push(url.search);
  });
  // The page's script is held until the list has been asked for; asked in time or not, it
  // then goes on.
  const heldInTime = [];
  await context.route((url) => url.pathname === '/static/bundle/preview.js', async (route) => {
    heldInTime.push(await waitFor(() => lists.length > 0, { timeoutMs: 5000, what: 'the list request' }).then(() => true, () => false));
    await route.continue();
  });
  const page = await openPage(context, null);
  await page.goto(service.url('/preview?q=offline'), { waitUntil: 'commit' });
  await page.locator('.entry-content[data-rendered="1"]').first().waitFor();
  await page.waitForLoadState('networkidle');
  assert.deepEqual(heldInTime, [true]);
  // Asked once, with the page's filters, and taken by the page.
  assert.deepEqual(lists, ['?page=1&limit=20&q=offline']);
  assert.equal(await page.locator('.entry').count(), 1);
  assert.deepEqual(page.pageErrors, []);
  await context.close();
});

test('the preview without filters comes with its first page and asks for no list; a filtered one asks', async () => {
  // Texts that would end the carried page's element, or open a comment in it, early.
  const own = await startService({
    notes: [{
      title: 'Closing </script><script>window.leaked = 1</script>',
      content: 'Body </script><!-- <script>window.leaked = 2</script>',
      created_at: 1700000000,
    }],
  });
  try {
    assert.equal((await fetch(own.url('/preview'))).headers.get('cache-control'), 'no-store');
    const context = await browser.newContext();
    const lists = [];
    context.on('request', (r) => {
      const url = new URL(r.url());
      if (url.pathname === '/api/entries') lists.push(url.search);
    });
    const page = await openPage(context, own.url('/preview'));
    const body = page.locator('.entry-content[data-rendered="1"]').first();
    await body.waitFor();
    assert.equal(await page.locator('.entry-title').first().textContent(), 'Closing </script><script>window.leaked = 1</script>');
    assert.equal((await body.textContent()).trim(), 'Body </script><!-- <script>window.leaked = 2</script>');
    assert.equal(await page.evaluate(() => window.leaked), undefined);
    // Read once and gone from the page.
    assert.equal(await page.locator('#first-page').count(), 0);
    assert.deepEqual(lists, []);

    // A note written since shows on the next load: the page with the list is not kept.
    const saved = await fetch(own.url('/mosslet/local'), {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ content: 'Fresh note' }),
    });
    assert.equal(saved.status, 200);
    await page.reload();
    await page.locator('.entry-title', { hasText: 'Fresh note' }).waitFor();
    assert.equal(await page.locator('.entry').count(), 2);
    assert.deepEqual(lists, []);

    // A filtered list is asked for by the page, with its filters.
    await page.goto(own.url('/preview?q=fresh'));
    await page.locator('.entry-content[data-rendered="1"]').first().waitFor();
    assert.equal(await page.locator('.entry').count(), 1);
    assert.deepEqual(lists, ['?page=1&limit=20&q=fresh']);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  } finally {
    await own.stop();
  }
});

test('the preview builds its outline only after the frame that shows the first cards', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  // Notes, in the page's order, the frame that draws the first rendered card and the
  // outline's arrival in the page.
  await context.addInitScript(() => {
    const order = [];
    window.mossletLoadOrder = order;
    let card = false;
    let outline = false;
    new MutationObserver(() => {
      if (!card && document.querySelector('.entry-content[data-rendered="1"]')) {
        card = true;
        requestAnimationFrame(() => order.push('first card drawn'));
      }
      if (!outline && document.querySelector('.entry-outline')) {
        outline = true;
        order.push('outline');
      }
    }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-rendered'] });
  });
  // The list's answer comes late, as from a big log: work the page sets off on its own
  // meanwhile would come before the first card. (A list with a filter, which every note
  // passes: the page asks for it rather than carrying it.)
  await context.route((url) => url.pathname === '/api/entries', async (route) => {
    await new Promise((resolve) => setTimeout(resolve, 300));
    await route.continue();
  });
  const page = await openPage(context, service.url('/preview?start_date=2000-01-01'));
  await page.locator('.entry-outline .entry-outline-item').nth(1).waitFor();
  assert.deepEqual(await page.evaluate(() => window.mossletLoadOrder), ['first card drawn', 'outline']);
  // Built late, it still outlines every card of the first page.
  assert.deepEqual(await page.locator('.entry-outline .entry-outline-item').allTextContents(), ['Offline', 'Plain']);
  assert.deepEqual(page.pageErrors, []);
  await context.close();
});
