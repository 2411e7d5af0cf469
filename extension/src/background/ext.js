// The extension API: Firefox's promise-based `browser`, else Chromium's `chrome` (whose
// MV3 calls return promises too).
export const ext = globalThis.browser ?? globalThis.chrome;

export const DEFAULT_SERVICE = 'http://127.0.0.1:8124';

// The service address without a trailing slash; the default for an empty or unusable one.
export function serviceBase(value) {
  try {
    const url = new URL(String(value || '').trim() || DEFAULT_SERVICE);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return DEFAULT_SERVICE;
    return url.origin + url.pathname.replace(/\/+$/, '');
  } catch {
    return DEFAULT_SERVICE;
  }
}

// { serviceUrl, token } from storage. The token is only ever put into a request header.
export async function readSettings() {
  const stored = await ext.storage.local.get(['serviceUrl', 'token']);
  return { serviceUrl: serviceBase(stored.serviceUrl), token: String(stored.token || '') };
}

export function authHeaders(settings) {
  return settings.token ? { Authorization: `Bearer ${settings.token}` } : {};
}
