// Loads the preview of an installed copy in headless Chromium and checks that the note
// bodies render as Markdown with coloured code, which only happens when the page libraries
// (markdown-it, highlight.js) came from the installed copy. Every request the page makes
// must succeed. Keeps a screenshot.
//
//   node tests/install/installed_preview.mjs BASE_URL NOTE_ID SCREENSHOT
// Exit status 0 when everything holds; otherwise 1 with the reasons.
import assert from 'node:assert/strict';
import { launchBrowser, openPage } from '../browser/support.mjs';

const [baseUrl, noteId, screenshot] = process.argv.slice(2);
const browser = await launchBrowser();
let status = 0;
try {
  const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
  const page = await openPage(context, null);
  const failed = [];
  const served = new Set();
  page.on('response', (res) => {
    const path = new URL(res.url()).pathname;
    if (res.status() >= 400) failed.push(`${res.status()} ${path}`);
    else served.add(path);
  });
  page.on('requestfailed', (req) => failed.push(`failed ${new URL(req.url()).pathname}`));
  await page.goto(`${baseUrl}/preview`);

  const body = page.locator(`.entry[data-id="${noteId}"] .entry-content`);
  await body.locator('h2').waitFor({ timeout: 15000 });
  assert.equal(await body.locator('h2').textContent(), 'Installed copy');
  assert.equal(await body.locator('strong').textContent(), 'rendered');
  await body.locator('pre code .hljs-keyword').first().waitFor({ timeout: 15000 });
  // markdown-it comes within the page's script.
  assert.ok(served.has('/static/bundle/preview.js'), 'the page script was not loaded');
  assert.ok(served.has('/static/vendor/highlight.js/highlight.js'), 'highlight.js was not loaded');
  assert.deepEqual(failed, []);
  assert.deepEqual(page.pageErrors, []);
  await page.screenshot({ path: screenshot });
  console.log(`preview renders Markdown and code from the installed copy (${served.size} files served)`);
} catch (err) {
  console.error(String(err && err.stack ? err.stack : err));
  status = 1;
} finally {
  await browser.close();
}
process.exit(status);
