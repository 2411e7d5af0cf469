// The static page of a legacy Markdown log (build/mosslet-preview), served beside the
// service's /static files: its script renders the bodies and adds the outline. The page
// names its libraries on a public CDN; here they come from the local copies.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, ROOT, startService } from './support.mjs';

const TOOL = join(ROOT, 'build', 'mosslet-preview');
const LOG = [
  '## 2024-03-01 09:15', 'Source: example.com', '', 'Some **bold** words.', '',
  '## 2024-03-02 10:30', 'Source: local', '', '```js', 'const legacy = true;', '```', '',
].join('\n');

let service;
let browser;
let temp;

before(async () => {
  service = await startService();
  browser = await launchBrowser();
  temp = mkdtempSync(join(tmpdir(), 'mosslet-legacy-'));
});

after(async () => {
  await browser?.close();
  await service?.stop();
  if (temp) rmSync(temp, { recursive: true, force: true });
});

test('the static preview renders its bodies and shows the outline', async () => {
  writeFileSync(join(temp, 'mosslet.md'), LOG);
  const html = execFileSync(TOOL, [join(temp, 'mosslet.md')], { encoding: 'utf8' });
  const context = await browser.newContext();
  const vendor = (file) => readFileSync(join(ROOT, 'static', 'vendor', file));
  await context.route('https://cdn.jsdelivr.net/**', (route) => {
    const url = route.request().url();
    if (url.endsWith('/markdown-it.min.js')) return route.fulfill({ contentType: 'application/javascript', body: vendor('markdown-it/markdown-it.min.js') });
    if (url.endsWith('/highlight.min.js')) return route.fulfill({ contentType: 'application/javascript', body: vendor('highlight.js/highlight.js') });
    return route.fulfill({ contentType: 'text/css', body: vendor('highlight.js/styles/github.min.css') });
  });
  await context.route(service.url('/legacy-preview'), (route) => route.fulfill({ contentType: 'text/html', body: html }));
  const page = await openPage(context, service.url('/legacy-preview'));
  await page.locator('.entry-content strong').waitFor();
  assert.equal(await page.locator('.entry-content strong').textContent(), 'bold');
  await page.locator('.entry-content pre code .hljs-keyword').first().waitFor();
  assert.equal(await page.locator('.entry-outline .entry-outline-item').count(), 2);
  assert.deepEqual(page.pageErrors, []);
  await context.close();
});
