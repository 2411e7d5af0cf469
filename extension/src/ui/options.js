// Options: the service's address and the LAN token (kept in storage.local, shown as a
// password field, never logged). An address other than this computer's needs a host
// permission, asked for on saving.
import { ext, serviceBase, DEFAULT_SERVICE } from '../background/ext.js';
import { t, translatePage } from './i18n.js';

const $ = (id) => document.getElementById(id);

function isLoopback(url) {
  return url.hostname === '127.0.0.1' || url.hostname === 'localhost' || url.hostname === '[::1]';
}

async function load() {
  translatePage();
  const stored = await ext.storage.local.get(['serviceUrl', 'token']);
  $('service').value = stored.serviceUrl || DEFAULT_SERVICE;
  $('token').value = stored.token || '';
}

$('form').addEventListener('submit', (event) => {
  event.preventDefault();
  const message = $('message');
  const text = $('service').value.trim() || DEFAULT_SERVICE;
  let url;
  try {
    url = new URL(text);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') throw new Error('scheme');
  } catch {
    message.textContent = t('optionsInvalid');
    return;
  }
  const save = async () => {
    await ext.storage.local.set({ serviceUrl: serviceBase(text), token: $('token').value.trim() });
    message.textContent = t('optionsSaved');
  };
  if (isLoopback(url)) {
    save();
    return;
  }
  // Asked at once, inside the click: browsers grant permissions only to a user's gesture.
  ext.permissions.request({ origins: [`${url.protocol}//${url.hostname}/*`] }).then((granted) => {
    if (granted) return save();
    message.textContent = t('optionsPermissionDenied');
    return undefined;
  }, () => { message.textContent = t('optionsPermissionDenied'); });
});

load();
