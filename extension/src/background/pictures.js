// The bytes of a capture's pictures, sent with it so the note keeps them even when the
// service could not fetch them (a login, a blob: address, a page gone by then). Each is
// fetched by the background first (its host permissions, the site's cookies), then by the
// page for what the background could not get (same-origin pictures, blob: addresses).
// A picture over EACH_LIMIT bytes, or past TOTAL_LIMIT of base64 text for the capture (so
// the request stays within what the service reads), stays a remote ![](url), which the
// service downloads after it answered.
export const EACH_LIMIT = 16 * 1024 * 1024;
export const TOTAL_LIMIT = 48 * 1024 * 1024;
// The service takes at most 99 pictures with one capture; later ones stay remote.
export const COUNT_LIMIT = 99;
const TIMEOUT_MS = 20000;
const PARALLEL = 4;

export function bytesToBase64(bytes) {
  let text = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) text += String.fromCharCode.apply(null, bytes.subarray(i, i + step));
  return btoa(text);
}

export function base64Size(data) {
  return Math.floor((data.length * 3) / 4) - (data.endsWith('==') ? 2 : data.endsWith('=') ? 1 : 0);
}

// A data: address → { url, data, type }; null when it is not a picture.
export function dataUrlPicture(url) {
  const match = /^data:([^,;]*)((?:;[^,;]*)*?)(;base64)?,(.*)$/is.exec(url);
  if (!match) return null;
  const type = match[1] || 'application/octet-stream';
  if (!/^image\//i.test(type)) return null;
  if (match[3]) return { url, data: match[4].replace(/\s+/g, ''), type };
  const bytes = new TextEncoder().encode(decodeURIComponent(match[4]));
  return { url, data: bytesToBase64(bytes), type };
}

async function fetchHere(url) {
  try {
    const res = await fetch(url, { credentials: 'include', signal: AbortSignal.timeout(TIMEOUT_MS) });
    if (!res.ok) return null;
    const declared = Number(res.headers.get('content-length')) || 0;
    if (declared > EACH_LIMIT) return { url, tooLarge: true };
    const bytes = new Uint8Array(await res.arrayBuffer());
    if (!bytes.length) return null;
    if (bytes.length > EACH_LIMIT) return { url, tooLarge: true };
    const type = (res.headers.get('content-type') || '').split(';')[0].trim();
    return { url, data: bytesToBase64(bytes), type };
  } catch {
    return null;
  }
}

async function inBatches(items, fn) {
  const results = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next;
      next += 1;
      results[i] = await fn(items[i]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(PARALLEL, items.length) }, worker));
  return results;
}

// The pictures of urls as [{ url, data, type }], within the limits. fetchInPage(urls,
// limits) asks the page for the rest ([{ url, data, type } | null] in the same order).
export async function collectPictures(allUrls, fetchInPage) {
  const urls = allUrls.slice(0, COUNT_LIMIT);
  const found = new Map();
  const inPage = [];
  const remote = [];
  for (const url of urls) {
    if (/^data:/i.test(url)) {
      const picture = dataUrlPicture(url);
      if (picture && base64Size(picture.data) <= EACH_LIMIT) found.set(url, picture);
    } else if (/^blob:/i.test(url)) {
      inPage.push(url);
    } else if (/^https?:/i.test(url)) {
      remote.push(url);
    }
  }
  const fetched = await inBatches(remote, fetchHere);
  fetched.forEach((picture, i) => {
    if (picture && picture.data) found.set(remote[i], picture);
    else if (!picture) inPage.push(remote[i]);
  });
  let total = 0;
  for (const picture of found.values()) total += picture.data.length;
  if (inPage.length && fetchInPage && total < TOTAL_LIMIT) {
    let fromPage = [];
    try {
      fromPage = await fetchInPage(inPage, { each: EACH_LIMIT, total: TOTAL_LIMIT - total });
    } catch {
      fromPage = [];
    }
    (fromPage || []).forEach((picture) => { if (picture && picture.data) found.set(picture.url, picture); });
  }
  // In the order of the note, until the capture's limit.
  const pictures = [];
  total = 0;
  for (const url of urls) {
    const picture = found.get(url);
    if (!picture) continue;
    const size = picture.data.length;
    if (total + size > TOTAL_LIMIT) continue;
    total += size;
    pictures.push({ url, data: picture.data, type: picture.type || 'application/octet-stream' });
  }
  return pictures;
}
