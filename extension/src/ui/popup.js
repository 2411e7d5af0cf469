// The toolbar popup: the service's state, the title and an optional comment, a button per
// capture mode, what waits in the outbox and the last captures.
import { ext, readSettings, authHeaders } from '../background/ext.js';
import { t, translatePage, askBackground } from './i18n.js';

const $ = (id) => document.getElementById(id);
let tab = null;
let serviceUrl = '';

function setStatus(kind, text, detail = '', detailKind = '') {
  const status = $('status');
  status.className = `status ${kind}`;
  status.textContent = text;
  const line = $('status-detail');
  line.hidden = !detail;
  line.className = `detail ${detailKind}`;
  line.textContent = detail;
}

// What the service says now (/health), and what the last capture answer said.
async function showServiceState(stored) {
  const settings = await readSettings();
  let reachable = false;
  let pairing = false;
  try {
    const res = await fetch(`${settings.serviceUrl}/health`, { headers: authHeaders(settings), signal: AbortSignal.timeout(4000) });
    reachable = true;
    if (res.status === 401) pairing = true;
  } catch {
    reachable = false;
  }
  const last = stored || {};
  if (!reachable) return setStatus('down', t('statusNotRunning'));
  if (pairing || last.state === 'lan_token_required') return setStatus('pairing', t('statusPairing'));
  if (last.state === 'file_too_large') return setStatus('full', t('statusLogFull'), last.message || '');
  return setStatus('ok', t('statusRunning'), last.warning || '', 'warning');
}

// Why a capture waits, in the user's words; the service's own message where it gave one.
function problemText(error) {
  if (error.code === 'service_unreachable') return t('statusNotRunning');
  if (error.code === 'lan_token_required') return t('statusPairing');
  if (error.code === 'file_too_large') return `${t('statusLogFull')}: ${error.message}`;
  return error.message || error.code;
}

function button(label, onClick) {
  const el = document.createElement('button');
  el.type = 'button';
  el.textContent = label;
  el.addEventListener('click', onClick);
  return el;
}

function render(state) {
  serviceUrl = state.settings.serviceUrl;
  const outbox = state.outbox || [];
  $('outbox').hidden = !outbox.length;
  const list = $('outbox-list');
  list.replaceChildren();
  for (const item of outbox) {
    const li = document.createElement('li');
    const title = document.createElement('div');
    title.textContent = item.title || item.url || item.id;
    li.appendChild(title);
    if (item.error) {
      const error = document.createElement('div');
      error.className = 'error';
      error.textContent = `${item.state === 'failed' ? `${t('outboxFailed')}: ` : ''}${problemText(item.error)}`;
      li.appendChild(error);
    }
    const actions = document.createElement('div');
    actions.className = 'actions';
    actions.appendChild(button(t('sendNow'), () => act('send-now', item.id)));
    actions.appendChild(button(t('saveMarkdown'), () => act('save-md', item.id)));
    if (item.state === 'failed') actions.appendChild(button(t('discard'), () => act('discard', item.id)));
    li.appendChild(actions);
    list.appendChild(li);
  }
  const recent = state.recent || [];
  $('recent').hidden = !recent.length;
  const recentList = $('recent-list');
  recentList.replaceChildren();
  for (const item of recent) {
    const li = document.createElement('li');
    const a = document.createElement('a');
    // The preview has no page of one note; a search for its title finds it.
    a.href = `${serviceUrl}/preview?q=${encodeURIComponent(item.title || '')}`;
    a.textContent = item.title || item.url || item.id;
    a.addEventListener('click', (event) => {
      event.preventDefault();
      ext.tabs.create({ url: a.href });
    });
    li.appendChild(a);
    recentList.appendChild(li);
  }
}

async function act(type, id) {
  try {
    render(await askBackground(type, { id }));
  } catch (err) {
    $('result').textContent = t('resultError', err.message);
  }
  showServiceState((await ext.storage.local.get('serviceStatus')).serviceStatus);
}

async function capture(mode) {
  const result = $('result');
  result.textContent = '…';
  for (const b of document.querySelectorAll('.modes button')) b.disabled = true;
  try {
    const answer = await askBackground('clip', {
      request: { mode, tabId: tab.id, title: $('title').value, comment: $('comment').value },
    });
    if (answer.status === 'sent') result.textContent = answer.warning ? `${t('resultSent')} ${answer.warning}` : t('resultSent');
    else if (answer.status === 'queued') result.textContent = t('resultQueued');
    else result.textContent = t('resultFailed', answer.message || answer.error || '');
  } catch (err) {
    result.textContent = t('resultError', err.message);
  } finally {
    for (const b of document.querySelectorAll('.modes button')) b.disabled = false;
  }
  render(await askBackground('state'));
  showServiceState((await ext.storage.local.get('serviceStatus')).serviceStatus);
}

async function start() {
  translatePage();
  [tab] = await ext.tabs.query({ active: true, currentWindow: true });
  $('title').value = (tab && tab.title) || '';
  for (const b of document.querySelectorAll('.modes button')) b.addEventListener('click', () => capture(b.dataset.mode));
  $('options').addEventListener('click', (event) => {
    event.preventDefault();
    ext.runtime.openOptionsPage();
  });
  render(await askBackground('state'));
  showServiceState((await ext.storage.local.get('serviceStatus')).serviceStatus);
  // Opening the popup sends what waits.
  render(await askBackground('flush'));
  showServiceState((await ext.storage.local.get('serviceStatus')).serviceStatus);
}

start().catch((err) => { $('result').textContent = t('resultError', err.message); });
