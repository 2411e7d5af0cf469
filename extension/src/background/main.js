// The background: one way in for every capture, globalThis.clip(request), used by the
// popup, the context menus and the keyboard command alike; the outbox and its sending.
//
// A capture is saved first and sent second: its body goes into the outbox (outbox.js) with
// the id the note will have before any request to the service, and leaves it only once the
// service answered that it stored it. What could not be sent waits and is sent again,
// oldest first and one at a time, on an alarm, when the browser starts, when the popup
// opens and after every capture that got through.
import { ext, readSettings } from './ext.js';
import { uuidv7 } from './uuid7.js';
import { listOutbox, putCapture, readBody, removeCapture, updateSummary } from './outbox.js';
import { postCapture } from './send.js';
import { buildCapture, fetchInPage, CaptureError, MODES } from './capture.js';
import { collectPictures } from './pictures.js';

const ALARM = 'mosslet-outbox';
const RECENT_KEY = 'recent';
const RECENT_COUNT = 8;
const STATUS_KEY = 'serviceStatus';
// Bodies just written to the outbox, so their first sending need not read them back.
const justKept = new Map();
const t = (key, ...subs) => ext.i18n.getMessage(key, subs) || key;

// ---- badge ----------------------------------------------------------------------------

let flashUntil = 0;

async function showWaiting() {
  if (Date.now() < flashUntil) return;
  const list = await listOutbox();
  const failed = list.some((item) => item.state === 'failed');
  await ext.action.setBadgeBackgroundColor({ color: failed ? '#b3261e' : '#8a5a00' });
  await ext.action.setBadgeText({ text: list.length ? String(list.length) : '' });
  await ext.action.setTitle({ title: list.length ? t('badgeWaiting', String(list.length)) : t('extName') });
}

// A capture made without the popup says how it went on the toolbar button for a moment.
async function announce(result) {
  const ok = result.status === 'sent';
  const waiting = result.status === 'queued';
  flashUntil = Date.now() + 4000;
  await ext.action.setBadgeBackgroundColor({ color: ok ? '#2f7d4f' : waiting ? '#8a5a00' : '#b3261e' });
  await ext.action.setBadgeText({ text: ok ? '✓' : waiting ? '…' : '!' });
  await ext.action.setTitle({ title: ok ? t('badgeSaved') : waiting ? t('badgeQueued') : t('badgeFailed', result.message || '') });
  setTimeout(() => { flashUntil = 0; showWaiting().catch(() => {}); }, 4100);
}

// ---- sending --------------------------------------------------------------------------

async function rememberSent(summary, answer) {
  const stored = await ext.storage.local.get(RECENT_KEY);
  const recent = (stored[RECENT_KEY] || []).filter((item) => item.id !== summary.id);
  recent.unshift({ id: summary.id, title: summary.title, url: summary.url, mode: summary.mode, created: summary.created, sentAt: Date.now() });
  await ext.storage.local.set({
    [RECENT_KEY]: recent.slice(0, RECENT_COUNT),
    [STATUS_KEY]: { at: Date.now(), state: 'ok', warning: answer.warning || '', currentSizeMb: answer.current_size_mb ?? null },
  });
}

async function noteProblem(result) {
  await ext.storage.local.set({ [STATUS_KEY]: { at: Date.now(), state: result.code, message: result.message || '', status: result.status } });
}

// A capture whose pictures were being fetched when the background stopped goes as it is.
const PREPARING_LIMIT_MS = 2 * 60 * 1000;
function isReady(item) {
  return item.state === 'queued' || (item.state === 'preparing' && Date.now() - (item.created || 0) > PREPARING_LIMIT_MS);
}

// Sends what waits, oldest first, one at a time; stops at the first capture the service
// could not take now (it is not reachable, needs pairing, its log is full).
async function sendWaiting() {
  const settings = await readSettings();
  const skipped = new Set();
  for (;;) {
    const list = await listOutbox();
    const next = list.find((item) => !skipped.has(item.id) && isReady(item));
    if (!next) return;
    const body = justKept.get(next.id) || (await readBody(next.id));
    justKept.delete(next.id);
    if (!body) { await removeCapture(next.id); continue; }
    const result = await postCapture(settings, body);
    if (result.outcome === 'sent') {
      await rememberSent(next, result.answer);
      await removeCapture(next.id);
      continue;
    }
    const error = { code: result.code, message: result.message, status: result.status, at: Date.now() };
    if (result.outcome === 'failed') {
      await updateSummary(next.id, { state: 'failed', error, attempts: (next.attempts || 0) + 1 });
      skipped.add(next.id);
      continue;
    }
    await updateSummary(next.id, { error, attempts: (next.attempts || 0) + 1 });
    await noteProblem(result);
    return;
  }
}

let sending = null;
let sendAgain = false;

// Runs sendWaiting once at a time; a call made while it runs makes it run once more.
export function flush() {
  if (sending) { sendAgain = true; return sending; }
  sending = (async () => {
    try {
      do {
        sendAgain = false;
        await sendWaiting();
      } while (sendAgain);
    } finally {
      sending = null;
      await afterFlush().catch(() => {});
    }
  })();
  return sending;
}

async function afterFlush() {
  const list = await listOutbox();
  if (list.some((item) => item.state !== 'failed')) {
    await ext.alarms.create(ALARM, { periodInMinutes: 1 });
  } else {
    await ext.alarms.clear(ALARM);
  }
  await showWaiting();
}

// ---- the one way in --------------------------------------------------------------------

// request = { mode, tabId, title?, comment?, srcUrl?, linkUrl?, linkText?, orArticle? }
// Resolves with { id, status } once the capture is in the outbox and, where the service
// could be reached, delivered: status "sent", "queued" (waits to be sent again) or
// "failed" (refused by the service; kept in the outbox with its message). Rejects, with
// nothing stored, when the page gave nothing to capture.
async function clip(request) {
  const { body, pictures } = await buildCapture(request || {});
  const id = uuidv7();
  const withId = { id, ...body };
  const summary = { title: body.title, mode: body.mode, url: body.origin_url, created: Date.now() };
  // Kept before anything is sent; "preparing" while its pictures are fetched (which may run
  // meanwhile: it asks the page's sites, not the service), so no sending in between posts it
  // without them.
  const kept = putCapture(withId, { ...summary, state: pictures.length ? 'preparing' : 'queued' });
  if (pictures.length) {
    const fetching = collectPictures(pictures, (urls, limits) => fetchInPage(request.tabId, urls, limits)).catch(() => []);
    await kept;
    withId.images = [...withId.images, ...(await fetching)];
    await putCapture(withId, { ...summary, state: 'queued' });
  } else {
    await kept;
  }
  justKept.set(id, withId);
  await flush();
  justKept.delete(id);
  const left = (await listOutbox()).find((item) => item.id === id);
  if (!left) {
    const stored = await ext.storage.local.get(STATUS_KEY);
    const status = stored[STATUS_KEY] || {};
    return { id, status: 'sent', warning: status.warning || '' };
  }
  return { id, status: left.state, error: left.error ? left.error.code : '', message: left.error ? left.error.message : '' };
}
globalThis.clip = clip;

async function clipAndAnnounce(request) {
  try {
    await announce(await clip(request));
  } catch (err) {
    await announce({ status: 'error', message: err.message || String(err) }).catch(() => {});
  }
}

// ---- the outbox from the popup ------------------------------------------------------------

function markdownFile(body) {
  const quote = (value) => JSON.stringify(String(value || ''));
  let content = body.content;
  // Pictures the note has only as bytes go into the file as data: addresses.
  for (const image of body.images || []) {
    if (/^https?:/i.test(image.url)) continue;
    content = content.split(`![](${image.url})`).join(`![](data:${image.type};base64,${image.data})`);
  }
  const front = ['---', `title: ${quote(body.title)}`, `id: ${body.id}`, `url: ${quote(body.origin_url)}`,
    `captured: ${new Date(parseInt(body.id.replace(/-/g, '').slice(0, 12), 16)).toISOString()}`];
  if (body.content_type) front.push(`content_type: ${quote(body.content_type)}`);
  front.push('---', '');
  return `${front.join('\n')}\n${content}\n`;
}

function fileName(title, id) {
  const base = String(title || '').replace(/[\\/:*?"<>|\u0000-\u001f]+/g, ' ').replace(/\s+/g, ' ').trim().slice(0, 80);
  return `${base || id}.md`;
}

async function saveAsMarkdown(id) {
  const body = await readBody(id);
  if (!body) throw new CaptureError('not_found', 'no such capture waits');
  const text = markdownFile(body);
  // Firefox's background page can hand the file over as a blob; Chromium's worker has no
  // object URLs, and a data: address does there.
  const canBlob = typeof URL.createObjectURL === 'function';
  const url = canBlob
    ? URL.createObjectURL(new Blob([text], { type: 'text/markdown;charset=utf-8' }))
    : `data:text/markdown;charset=utf-8,${encodeURIComponent(text)}`;
  try {
    return await ext.downloads.download({ url, filename: fileName(body.title, id), conflictAction: 'uniquify' });
  } finally {
    if (canBlob) setTimeout(() => URL.revokeObjectURL(url), 60000);
  }
}

async function popupState() {
  const stored = await ext.storage.local.get([RECENT_KEY, STATUS_KEY]);
  return { outbox: await listOutbox(), recent: stored[RECENT_KEY] || [], status: stored[STATUS_KEY] || null, settings: { serviceUrl: (await readSettings()).serviceUrl } };
}

async function handleMessage(message) {
  switch (message.type) {
    case 'clip':
      return clip(message.request);
    case 'state':
      return popupState();
    case 'flush':
      await flush();
      return popupState();
    case 'send-now':
      await updateSummary(message.id, { state: 'queued' });
      await flush();
      return popupState();
    case 'discard':
      await removeCapture(message.id);
      await showWaiting();
      return popupState();
    case 'save-md':
      await saveAsMarkdown(message.id);
      return popupState();
    default:
      return undefined;
  }
}

ext.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (!message || message.target !== 'mosslet-background') return false;
  handleMessage(message).then(
    (result) => sendResponse({ ok: true, result }),
    (err) => sendResponse({ ok: false, error: err.code || 'error', message: err.message || String(err) }),
  );
  return true;
});

// ---- menus, keys, timers ---------------------------------------------------------------

const MENUS = [
  { id: 'save-selection', contexts: ['selection'], title: 'menuSaveSelection' },
  { id: 'save-image', contexts: ['image'], title: 'menuSaveImage' },
  { id: 'save-link', contexts: ['link'], title: 'menuSaveLink' },
  { id: 'save-page', contexts: ['page'], title: 'menuSavePage' },
  { id: 'save-article', contexts: ['page'], title: 'menuSaveArticle' },
];

async function createMenus() {
  await ext.contextMenus.removeAll();
  for (const menu of MENUS) ext.contextMenus.create({ id: menu.id, contexts: menu.contexts, title: t(menu.title) });
}

ext.runtime.onInstalled.addListener(() => {
  createMenus().catch(() => {});
  flush().catch(() => {});
});
ext.runtime.onStartup.addListener(() => {
  flush().catch(() => {});
});
ext.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === ALARM) flush().catch(() => {});
});

ext.contextMenus.onClicked.addListener((info, tab) => {
  if (!tab || typeof tab.id !== 'number') return;
  const byMenu = {
    'save-selection': { mode: 'selection' },
    'save-image': { mode: 'image', srcUrl: info.srcUrl },
    'save-link': { mode: 'link', linkUrl: info.linkUrl, linkText: info.linkText },
    'save-page': { mode: 'page' },
    'save-article': { mode: 'article' },
  }[info.menuItemId];
  if (byMenu) clipAndAnnounce({ ...byMenu, tabId: tab.id });
});

ext.commands.onCommand.addListener(async (command, tab) => {
  if (command !== 'save-selection-or-article') return;
  let target = tab;
  if (!target || typeof target.id !== 'number') [target] = await ext.tabs.query({ active: true, currentWindow: true });
  if (target) clipAndAnnounce({ mode: 'selection', orArticle: true, tabId: target.id });
});

export { clip, MODES };
