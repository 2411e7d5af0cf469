// Fixtures of the note-log tools' browser tests (log-tools.test.mjs, log-export.test.mjs):
// a log made mostly of old versions, a picture, and helpers for the preview's list and menu.
import { randomUUID } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, waitFor } from './support.mjs';

export const DAY = 86400;
export const NOW = Math.floor(Date.now() / 1000);
export const MIB = 1048576;
export const BANNER_BYTES = 50 * MIB;

export function mb(bytes) {
  return (bytes / MIB).toFixed(1);
}

// Three live notes, each edited a dozen times with a large body (so the log is mostly old
// versions), one deleted 40 days ago and one deleted 5 days ago; one note shows a picture.
export const PICTURE = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000', 'hex');
export function notesWithHistory() {
  const ids = { garden: randomUUID(), reading: randomUUID(), trip: randomUUID(), oldGone: randomUUID(), recentGone: randomUUID() };
  const notes = [
    { id: ids.oldGone, created_at: NOW - 100 * DAY, title: 'Old shopping list', content: 'Milk, bread.' },
    { id: ids.oldGone, type: 'delete', deleted: true, created_at: NOW - 100 * DAY, updated_at: NOW - 40 * DAY, title: 'Old shopping list' },
    { id: ids.recentGone, created_at: NOW - 20 * DAY, title: 'Draft reply', content: 'Thanks for the invitation.' },
    { id: ids.recentGone, type: 'delete', deleted: true, created_at: NOW - 20 * DAY, updated_at: NOW - 5 * DAY, title: 'Draft reply' },
  ];
  const titles = { garden: 'Garden plan', reading: '读书笔记：数据密集型应用', trip: 'Trip checklist' };
  ['garden', 'reading', 'trip'].forEach((key, n) => {
    const created = NOW - (10 - n) * DAY;
    notes.push({ id: ids[key], created_at: created, title: titles[key], content: `First draft of ${key}.` });
    for (let v = 1; v <= 12; v += 1) {
      notes.push({
        id: ids[key], type: 'update', created_at: created, updated_at: created + v * 60, title: titles[key],
        content: `Version ${v} of ${key}.\n\n${'Lorem ipsum dolor sit amet. '.repeat(1400)}`,
      });
    }
    const last = key === 'garden' ? `Final plan.\n\n![bed layout](images/garden-beds.png)` : `Final version of ${key}.`;
    notes.push({ id: ids[key], type: 'update', created_at: created, updated_at: created + 3600, title: titles[key], content: last });
  });
  return { ids, notes };
}

export function putPicture(dataDir) {
  mkdirSync(join(dataDir, 'mosslet'), { recursive: true });
  writeFileSync(join(dataDir, 'mosslet', 'garden-beds.png'), PICTURE);
}

// The cards the preview shows, in order: id and title.
export async function listedNotes(page) {
  return page.locator('#entry-list .entry[data-id]').evaluateAll((cards) => cards.map((card) => ({
    id: card.getAttribute('data-id'),
    title: card.querySelector('.entry-title').textContent.trim(),
  })));
}

export async function waitForList(page, expected) {
  const want = JSON.stringify(expected);
  await waitFor(async () => JSON.stringify(await listedNotes(page)) === want, { what: 'the list to show the expected notes' });
}

export async function openPreview(context, service, path = '/preview', options = {}) {
  const page = await openPage(context, service.url(path), options);
  await page.locator('#entry-list .entry').first().waitFor();
  return page;
}

export async function activeId(page) {
  return page.evaluate(() => (document.activeElement ? document.activeElement.id : ''));
}

// The dialog gives the focus back on its close event, a task after it closed.
export async function focusReaches(page, id) {
  await waitFor(async () => (await activeId(page)) === id, { timeoutMs: 3000, what: `focus on #${id}` });
}

export async function chooseFromMenu(page, itemId) {
  await page.click('#log-menu-button');
  await page.locator('#log-menu-list').waitFor();
  await page.click(`#${itemId}`);
}
