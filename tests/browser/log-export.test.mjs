// The preview's export and restore: "Export all notes (.zip)" downloads a zip of the notes
// and their pictures, and "Restore from export…" puts such a zip back into an empty base
// directory.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { PICTURE, chooseFromMenu, listedNotes, notesWithHistory, openPreview, putPicture, waitForList } from './log-fixtures.mjs';
import { launchBrowser, openPage, startService, waitFor } from './support.mjs';
import { readZip } from './zip.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe('export', () => {
  let service;
  let fixture;
  before(async () => {
    fixture = notesWithHistory();
    service = await startService({ notes: fixture.notes, prepare: putPicture });
  });
  after(async () => {
    await service?.stop();
  });

  test('downloads a zip with one Markdown file per live note and the pictures they show', async () => {
    const context = await browser.newContext({ acceptDownloads: true });
    const page = await openPreview(context, service);
    const [download] = await Promise.all([page.waitForEvent('download'), chooseFromMenu(page, 'log-menu-export')]);
    assert.match(download.suggestedFilename(), /^mosslet-export-\d{8}-\d{6}\.zip$/);
    const entries = readZip(readFileSync(await download.path()));

    const markdown = [...entries.keys()].filter((name) => name.endsWith('.md'));
    const live = [fixture.ids.garden, fixture.ids.reading, fixture.ids.trip];
    assert.equal(markdown.length, live.length, `entries: ${[...entries.keys()].join(', ')}`);
    for (const id of live) {
      const name = markdown.find((entry) => entry.endsWith(`-${id.slice(0, 8)}.md`));
      assert.ok(name, `a file for ${id}`);
      const text = entries.get(name).toString('utf8');
      assert.ok(text.includes(id), `${name} names its id`);
      assert.ok(!text.includes('Version 12 of'), `${name} holds the latest body only`);
    }
    const garden = entries.get(markdown.find((entry) => entry.endsWith(`-${fixture.ids.garden.slice(0, 8)}.md`))).toString('utf8');
    assert.ok(garden.includes('Final plan.'));
    const picture = [...entries.keys()].find((name) => name.endsWith('images/garden-beds.png'));
    assert.ok(picture, 'the picture is in the archive');
    assert.deepEqual(entries.get(picture), PICTURE);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });
});

describe('restore from an export', () => {
  let source;
  let target;
  let exported;
  before(async () => {
    source = await startService({ notes: notesWithHistory().notes, prepare: putPicture });
    const answer = await fetch(source.url('/api/export.zip'));
    assert.equal(answer.status, 200);
    exported = Buffer.from(await answer.arrayBuffer());
    target = await startService();
  });
  after(async () => {
    await source?.stop();
    await target?.stop();
  });

  test('into an empty base directory lists the same notes; a second restore skips them', async () => {
    const context = await browser.newContext();
    const original = await openPreview(context, source);
    await waitFor(async () => (await listedNotes(original)).length === 3, { what: 'three cards' });
    const expected = await listedNotes(original);

    const page = await openPage(context, target.url('/preview'));
    await page.locator('#list-status', { hasText: 'No notes yet' }).waitFor();
    for (const [created, skipped, copied, kept] of [[3, 0, 1, 0], [0, 3, 0, 1]]) {
      await chooseFromMenu(page, 'log-menu-restore');
      assert.equal(await page.locator('#restore-dialog-confirm').isDisabled(), true);
      await page.setInputFiles('#restore-dialog-file', { name: 'notes.zip', mimeType: 'application/zip', buffer: exported });
      await page.click('#restore-dialog-confirm');
      const result = page.locator('#restore-dialog-result.is-success');
      await result.waitFor({ timeout: 60000 });
      assert.equal(await result.textContent(),
        `Restored: ${created} notes created, ${skipped} already here and skipped.\nPictures: ${copied} copied, ${kept} already there.`);
      await waitForList(page, expected);
      await page.keyboard.press('Escape');
      await page.locator('#restore-dialog').waitFor({ state: 'hidden' });
    }
    assert.ok(readFileSync(join(target.imagesDir, 'garden-beds.png')).equals(PICTURE));
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });

  test('a file that is not an export is refused and shown, and nothing is written', async () => {
    const logPath = join(target.dataDir, 'mosslet.jsonl');
    const before = readFileSync(logPath);
    const context = await browser.newContext();
    const page = await openPage(context, target.url('/preview'), { allowConsoleErrors: true });
    await chooseFromMenu(page, 'log-menu-restore');
    await page.setInputFiles('#restore-dialog-file', { name: 'holiday.zip', mimeType: 'application/zip', buffer: Buffer.from('not a zip at all') });
    await page.click('#restore-dialog-confirm');
    const result = page.locator('#restore-dialog-result.is-error');
    await result.waitFor();
    const lines = (await result.textContent()).split('\n');
    assert.equal(lines[0], 'Could not restore from this file');
    assert.ok(lines.length >= 2 && lines[1].length > 0, `a reason is given: ${lines.join(' | ')}`);
    assert.equal(await page.locator('#restore-dialog-confirm').isEnabled(), true);
    assert.ok(readFileSync(logPath).equals(before));
    await context.close();
  });
});
