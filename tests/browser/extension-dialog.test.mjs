// "Browser extension…" in the preview's "⋯" menu: the steps for Chromium and Firefox with
// the folders GET /mosslet/extension names, in English and Chinese, from a copy of the
// service in a folder of its own: first with no extension folder anywhere (the dialog says
// where the package puts it), then with a development build's beside it. The paths copy to
// the clipboard and go in as text; a failed request is said in the dialog.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, realpathSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { activeId, chooseFromMenu, focusReaches, openPreview } from './log-fixtures.mjs';
import { ARTIFACTS, BINARY, ROOT, launchBrowser, noteRecord, spawnService } from './support.mjs';

const LANGUAGES = [
  {
    lang: 'en',
    path: '/preview',
    item: 'Browser extension…',
    title: 'Browser extension',
    steps: {
      chromium: ['Open chrome://extensions.', 'Switch on “Developer mode”.', 'Click “Load unpacked” and choose this folder:'],
      firefox: ['Open about:debugging#/runtime/this-firefox.',
        'Click “Load Temporary Add-on…” and choose manifest.json in this folder:'],
    },
    missing: (folder) => `The extension’s folder was not found at ${folder}, where the package puts it. In a development checkout, cmake --build build makes it.`,
    copy: 'Copy',
    copied: 'Copied',
  },
  {
    lang: 'zh',
    path: '/preview?lang=zh',
    item: '浏览器扩展…',
    title: '浏览器扩展',
    steps: {
      chromium: ['打开 chrome://extensions。', '开启“开发者模式”（Developer mode）。',
        '点击“加载已解压的扩展程序”（Load unpacked），选择这个文件夹：'],
      firefox: ['打开 about:debugging#/runtime/this-firefox。',
        '点击“临时载入附加组件…”（Load Temporary Add-on…），选择这个文件夹中的 manifest.json：'],
    },
    missing: (folder) => `在安装包存放扩展的位置 ${folder} 没有找到扩展文件夹。在开发用的源码目录中，运行 cmake --build build 即可生成。`,
    copy: '复制',
    copied: '已复制',
  },
];

// What the dialog shows: the steps and folder of each browser, and the not-found line.
async function shownDialog(page) {
  return page.locator('#extension-dialog').evaluate((dialog) => {
    const browser = (name) => ({
      steps: Array.from(dialog.querySelectorAll(`#extension-dialog-${name} li`), (li) => li.textContent),
      folder: dialog.querySelector(`#extension-dialog-${name}-path`).textContent,
    });
    const missing = dialog.querySelector('#extension-dialog-missing');
    return { chromium: browser('chromium'), firefox: browser('firefox'), missing: missing ? missing.textContent : null };
  });
}

async function openFromKeyboard(page) {
  await page.locator('#log-menu-button').focus();
  await page.keyboard.press('Enter');
  await page.keyboard.press('End');
  assert.equal(await activeId(page), 'log-menu-extension');
  await page.keyboard.press('Enter');
  await page.locator('#extension-dialog-chromium-path').waitFor();
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe('browser extension dialog', () => {
  // The service program alone in <temp>/prefix/bin with links to the checkout's pages, so
  // the folders around it are the test's to make.
  let temp;
  let bin;
  let service;
  before(async () => {
    temp = mkdtempSync(join(tmpdir(), 'mosslet-extension-'));
    bin = join(realpathSync(temp), 'prefix', 'bin');
    mkdirSync(bin, { recursive: true });
    copyFileSync(join(dirname(BINARY), 'mosslet-service'), join(bin, 'mosslet-service'));
    for (const name of ['templates', 'static', 'app-icons']) symlinkSync(join(ROOT, name), join(bin, name));
    const baseDir = join(temp, 'base');
    mkdirSync(join(baseDir, 'data'), { recursive: true });
    const note = noteRecord({ title: 'Reading list', content: 'Capture articles from the browser.' });
    writeFileSync(join(baseDir, 'data', 'mosslet.jsonl'), `${JSON.stringify(note)}\n`);
    service = await spawnService({ binary: join(bin, 'mosslet-service'), baseDir, home: temp });
  });
  after(async () => {
    await service?.stop();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  async function askService() {
    const res = await fetch(service.url('/mosslet/extension'));
    assert.equal(res.status, 200);
    return res.json();
  }

  for (const language of LANGUAGES) {
    test(`steps and folders, not found and then found (${language.lang})`, async () => {
      rmSync(join(bin, 'extension'), { recursive: true, force: true });
      const missing = await askService();
      assert.equal(missing.found, false);
      assert.equal(missing.folder, join(dirname(bin), 'share', 'mosslet', 'browser-extension'));

      const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: service.url('') });
      const page = await openPreview(context, service, language.path);
      assert.equal(await page.locator('#log-menu-extension').textContent(), language.item);
      await openFromKeyboard(page);
      const dialog = page.locator('#extension-dialog');
      assert.equal(await dialog.locator('h2').textContent(), language.title);
      assert.deepEqual(await shownDialog(page), {
        chromium: { steps: language.steps.chromium, folder: missing.chromium },
        firefox: { steps: language.steps.firefox, folder: missing.firefox },
        missing: language.missing(missing.folder),
      });
      await page.screenshot({ path: join(ARTIFACTS, `extension-dialog-${language.lang}.png`) });
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });
      await focusReaches(page, 'log-menu-button');

      // A development build's folder appears beside the program: the next opening shows it.
      for (const name of ['chromium', 'firefox']) mkdirSync(join(bin, 'extension', name), { recursive: true });
      const built = await askService();
      assert.equal(built.found, true);
      assert.equal(built.chromium, join(bin, 'extension', 'chromium'));
      await chooseFromMenu(page, 'log-menu-extension');
      await page.locator('#extension-dialog-missing').waitFor({ state: 'detached' });
      assert.deepEqual(await shownDialog(page), {
        chromium: { steps: language.steps.chromium, folder: built.chromium },
        firefox: { steps: language.steps.firefox, folder: built.firefox },
        missing: null,
      });

      for (const name of ['chromium', 'firefox']) {
        const copy = page.locator(`#extension-dialog-${name}-copy`);
        assert.equal(await copy.textContent(), language.copy);
        await copy.click();
        await page.waitForFunction(([id, text]) => document.getElementById(id).textContent === text,
          [`extension-dialog-${name}-copy`, language.copied]);
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), built[name]);
      }
      await page.click('#extension-dialog-cancel');
      await dialog.waitFor({ state: 'hidden' });
      await focusReaches(page, 'log-menu-button');
      assert.deepEqual(page.pageErrors, []);
      await context.close();
    });
  }

  // The answer replaced in the browser: an error, no answer at all, and paths with markup.
  const ANSWERS = [
    {
      name: 'an error answer shows the service’s message',
      answer: (route) => route.fulfill({
        status: 500,
        contentType: 'application/json',
        body: JSON.stringify({ ok: false, error: 'internal_error', message: 'The program folder could not be read.' }),
      }),
      result: 'Could not ask the service where the extension is\nThe program folder could not be read.',
    },
    {
      name: 'no answer says the service cannot be reached',
      answer: (route) => route.abort('connectionrefused'),
      result: 'Could not ask the service where the extension is\nCannot reach the Mosslet.md service. Is it running?',
    },
    {
      name: 'markup in the paths stays text',
      answer: (route) => route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({
          ok: true, folder: '/opt/<b>x</b>', chromium: '/opt/<b>x</b>/chromium', firefox: '/opt/<img src=x>/firefox', found: false,
        }),
      }),
      shown: {
        chromium: { steps: LANGUAGES[0].steps.chromium, folder: '/opt/<b>x</b>/chromium' },
        firefox: { steps: LANGUAGES[0].steps.firefox, folder: '/opt/<img src=x>/firefox' },
        missing: LANGUAGES[0].missing('/opt/<b>x</b>'),
      },
    },
  ];
  for (const c of ANSWERS) {
    test(c.name, async () => {
      const context = await browser.newContext();
      // The browser reports the failed request on the console; script errors still count.
      const page = await openPreview(context, service, '/preview', { allowConsoleErrors: true });
      await page.route('**/mosslet/extension', c.answer);
      await chooseFromMenu(page, 'log-menu-extension');
      const dialog = page.locator('#extension-dialog');
      if (c.result) {
        const result = dialog.locator('#extension-dialog-result.is-error');
        await result.waitFor();
        assert.equal(await result.textContent(), c.result);
        assert.equal(await dialog.locator('#extension-dialog-chromium').count(), 0);
      } else {
        await dialog.locator('#extension-dialog-chromium-path').waitFor();
        assert.deepEqual(await shownDialog(page), c.shown);
        assert.equal(await dialog.locator('b, img').count(), 0);
      }
      assert.equal(await dialog.locator('#extension-dialog-progress').isVisible(), false);
      assert.deepEqual(page.pageErrors, []);
      await context.close();
    });
  }
});
