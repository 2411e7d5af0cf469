// What the service hands the browser: the page routes, the paste script compiled into the
// binary, the libraries under /static/vendor, and pages that never reach past the machine.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { bundlePasteHandler } from '../../cmake/bundle-pages.mjs';
import { launchBrowser, openPage, ROOT, startService } from './support.mjs';

let service;
let browser;

before(async () => {
  service = await startService({ notes: [{ title: 'Offline', content: '```js\nconst offline = true;\n```' }] });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

async function get(path) {
  const res = await fetch(service.url(path));
  return { status: res.status, type: res.headers.get('content-type'), body: Buffer.from(await res.arrayBuffer()) };
}

test('page routes answer their templates; query parameters change nothing', async () => {
  const CASES = [
    ['/preview', '/preview?user_id=someone&lang=zh', 'preview_shell.html'],
    ['/write', '/write?lang=zh', 'write.html'],
    ['/edit', '/edit?uuid=x', 'edit.html'],
  ];
  const firstPage = JSON.parse((await get('/api/entries?page=1&limit=20')).body.toString('utf8'));
  let carried = null;
  for (const [plain, withQuery, template] of CASES) {
    const a = await get(plain);
    const b = await get(withQuery);
    assert.equal(a.status, 200, plain);
    assert.match(a.type, /^text\/html/);
    assert.ok(a.body.equals(b.body), `${withQuery} differs from ${plain}`);
    // The page names its files with their versions (?v=…) and carries the scripts marked
    // data-inline in itself; otherwise it is the template.
    let served = a.body.toString('utf8').replace(/((?:src|href)="\/[^"?#]+)\?v=[0-9a-f]+-[0-9a-f]+"/g, '$1"');
    // The preview carries the first page of its list: what the list request answers now.
    served = served.replace(/(<script type="application\/json" id="first-page" data-path="[^"]*">)([^<]*)(<\/script>)/,
      (element, open, json, close) => {
        carried = JSON.parse(json);
        return open + close;
      });
    const expected = readFileSync(join(ROOT, 'templates', template), 'utf8');
    for (const [element, path] of expected.matchAll(/<script src="([^"]+)" data-inline><\/script>/g)) {
      served = served.replace(`<script>\n${readFileSync(join(ROOT, path), 'utf8')}</script>`, element);
    }
    assert.equal(served, expected, `${plain} is not ${template}`);
  }
  assert.equal(firstPage.data.length, 1);
  assert.deepEqual(carried, firstPage);
});

test('the paste script is served from the binary exactly as its bundle, and only there', async () => {
  const script = await get('/shared/paste-handler.js');
  assert.equal(script.status, 200);
  assert.equal(script.type, 'application/javascript');
  assert.ok(script.body.equals(Buffer.from(await bundlePasteHandler(), 'utf8')));
  for (const path of ['/static/js/paste-handler.js', '/static/js/html-to-markdown.js']) {
    assert.equal((await get(path)).status, 404, path);
  }
});

test('every script, style sheet and icon the pages name is served', async () => {
  const paths = new Set();
  for (const template of ['preview_shell.html', 'write.html', 'edit.html']) {
    const html = readFileSync(join(ROOT, 'templates', template), 'utf8');
    for (const [, path] of html.matchAll(/(?:src|href)="(\/[^"?#]+)"/g)) {
      if (/\.(js|css|svg|png)$/.test(path)) paths.add(path);
    }
    assert.doesNotMatch(html, /(?:src|href)="(?:https?:)?\/\//, `${template} loads something from elsewhere`);
  }
  // highlight.js is not in the pages: the renderer loads it when a code block needs it.
  const renderer = readFileSync(join(ROOT, 'static', 'js', 'renderer.js'), 'utf8');
  for (const [, path] of renderer.matchAll(/'(\/static\/vendor\/[^']+\.js)'/g)) paths.add(path);
  assert.ok(paths.has('/static/vendor/markdown-it/markdown-it.min.js'));
  assert.ok(paths.has('/static/vendor/highlight.js/highlight.js'));
  for (const path of paths) {
    const res = await get(path);
    assert.equal(res.status, 200, path);
    assert.ok(res.body.length > 0, path);
  }
  for (const icon of ['icon_16x16.svg', 'icon_32x32.png', 'icon_bw_48x48.png']) {
    assert.equal((await get(`/app-icons/${icon}`)).status, 200, icon);
  }
});

test('notes render with every request outside the service refused', async () => {
  const context = await browser.newContext();
  const elsewhere = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1' && url.port === String(service.port)) return route.continue();
    elsewhere.push(url.href);
    return route.abort();
  });
  const page = await openPage(context, service.url('/preview'));
  await page.locator('.entry-content pre code .hljs-keyword').first().waitFor();
  assert.equal(await page.locator('.entry-content pre code').textContent(), 'const offline = true;\n');
  assert.equal(await page.locator('.library-notice').count(), 0);
  for (const path of ['/write', '/edit']) await page.goto(service.url(path));
  assert.deepEqual(elsewhere, []);
  assert.deepEqual(page.pageErrors, []);
  assert.doesNotMatch(service.output(), /Page libraries missing/);
});

test('a page library that cannot be loaded is named in a notice', async () => {
  const MARKDOWN = '/static/vendor/markdown-it/markdown-it.min.js';
  const HIGHLIGHT = '/static/vendor/highlight.js/highlight.js';
  const FIX_EN = 'Run “npm ci” in the source folder of Mosslet.md, then build and start it again.';
  // The preview's script carries markdown-it within it: only the write and edit pages load
  // the library's file.
  const CASES = [
    ['/write', MARKDOWN,
      `Markdown display is off: the page library markdown-it could not be loaded (${MARKDOWN}). Note bodies are shown as plain text.`, FIX_EN],
    ['/edit?uuid=x', MARKDOWN,
      `Markdown display is off: the page library markdown-it could not be loaded (${MARKDOWN}). Note bodies are shown as plain text.`, FIX_EN],
    ['/preview?lang=zh', HIGHLIGHT, `代码着色已关闭：页面库 highlight.js 加载失败（${HIGHLIGHT}）。`,
      '请在 Mosslet.md 的源码目录中运行“npm ci”，然后重新构建并启动。'],
  ];
  for (const [path, library, line, fix] of CASES) {
    const context = await browser.newContext();
    // Pages name their files with a version (?v=…), so the path alone is matched.
    await context.route((url) => url.pathname === library, (route) => route.fulfill({ status: 404, contentType: 'text/plain', body: 'Not Found' }));
    const page = await openPage(context, service.url(path), { allowConsoleErrors: true });
    const notice = page.locator('.library-notice');
    await notice.waitFor();
    assert.deepEqual((await notice.innerText()).split('\n'), [line, fix], path);
    assert.equal(await notice.isVisible(), true, path);
    if (path === '/write') {
      // The text still shows in the preview, as plain text.
      await page.locator('#editor').fill('```js\nconst offline = true;\n```');
      await page.locator('#preview-button').click();
      const plain = page.locator('#write-preview pre.unicode-plain-block');
      await plain.waitFor();
      assert.equal(await plain.textContent(), '```js\nconst offline = true;\n```');
    }
    assert.deepEqual(page.pageErrors, [], path);
    await context.close();
  }
});
