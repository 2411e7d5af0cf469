// The Firefox build end to end in Debian's firefox-esr: puppeteer-core over WebDriver BiDi
// starts it, installs the extension as a temporary add-on and selects text in a fixture
// page; clip() runs in the add-on's background page through Firefox's own debugging
// protocol (firefox-rdp.mjs), since BiDi reaches no extension page; the note is read back
// from the service. The fixture pages are served on 127.0.0.1 (another port than the
// service's, so another origin), which the build's host permission covers: Firefox's match
// patterns take no port.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import puppeteer from 'puppeteer-core';
import { startService, waitFor } from '../browser/support.mjs';
import { buildExtension, startPages, readNote, tempProfile, closedPort } from './support.mjs';
import { connectRdp, evaluateInAddon } from './firefox-rdp.mjs';

const FIREFOX = process.env.FIREFOX || '/usr/bin/firefox-esr';
const GECKO_ID = 'browser-extension@mosslet.md';

test('Firefox: a selection is captured end to end', { skip: !existsSync(FIREFOX) && `${FIREFOX} is missing` }, async () => {
  const dir = buildExtension('firefox');
  const pages = await startPages('127.0.0.1');
  const service = await startService();
  const profile = tempProfile();
  const rdpPort = await closedPort();
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: FIREFOX,
    headless: true,
    userDataDir: profile.dir,
    args: ['--start-debugger-server', String(rdpPort)],
    extraPrefsFirefox: { 'devtools.debugger.remote-enabled': true, 'devtools.chrome.enabled': true, 'devtools.debugger.prompt-connection': false },
  });
  let rdp = null;
  try {
    const id = await browser.installExtension(dir);
    assert.equal(id, GECKO_ID);
    const page = await browser.newPage();
    await page.goto(pages.url('/posts/blog.html'));
    await page.evaluate(() => {
      const range = document.createRange();
      range.setStartBefore(document.querySelector('article h2'));
      range.setEndAfter(document.querySelector('article pre'));
      getSelection().removeAllRanges();
      getSelection().addRange(range);
    });

    rdp = await connectRdp(rdpPort);
    const result = JSON.parse(await evaluateInAddon(rdp, GECKO_ID, `(async () => {
      await browser.storage.local.set({ serviceUrl: ${JSON.stringify(service.url(''))} });
      const tabs = await browser.tabs.query({});
      const tab = tabs.find((t) => t.url === ${JSON.stringify(pages.url('/posts/blog.html'))});
      return JSON.stringify(await clip({ mode: 'selection', tabId: tab.id }));
    })()`));
    assert.equal(result.status, 'sent', JSON.stringify(result));
    const note = await waitFor(() => readNote(service, result.id), { what: 'the note' });
    assert.equal(note.title, 'Tuning a write-ahead log | Field Notes');
    assert.match(note.body, /^## Measuring first\n/);
    assert.ok(note.body.includes('| Group commit | 1.9 | 5.2 |'));
    assert.ok(note.body.includes('```cpp\nvoid Log::append(std::string line) {'));
    assert.match(note.body, /!\[\]\(images\/[^)]+\)/, 'the picture is stored with the note');
    assert.equal(service.latest(result.id).origin_url, pages.url('/posts/blog.html'));
  } finally {
    if (rdp) rdp.close();
    await browser.close();
    profile.remove();
    await service.stop();
    await pages.close();
  }
});
