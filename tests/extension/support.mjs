// Fixtures of the extension's end-to-end tests: Debian's Chromium with the test build of the
// extension loaded (build/extension/chromium-test, which may read pages of any loopback
// address without a user's click), a server of fixture pages on a second loopback address
// (a foreign origin to the service), and the service itself (tests/browser/support.mjs).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { bigArticle } from './big-article.mjs';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const FIXTURES = join(ROOT, 'tests', 'extension', 'fixtures');
export const EXTENSION_OUT = join(ROOT, 'build', 'extension');
export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
export const PAGES_HOST = '127.0.0.2';

// Builds the extension (quiet when nothing changed) and gives the folder of one flavour.
export function buildExtension(flavour = 'chromium-test') {
  execFileSync(process.execPath, [join(ROOT, 'extension', 'build.mjs'), '--out', EXTENSION_OUT], { stdio: ['ignore', 'ignore', 'inherit'] });
  return join(EXTENSION_OUT, flavour);
}

// Pictures of the fixture pages: the application's icons, real PNGs of several sizes.
const PICTURE_SIZES = { 'flame.png': 48, 'chart-400.png': 32, 'chart-800.png': 64, 'chart-1600.png': 128, 'library-1200.jpg': 256, 'library-480.jpg': 16 };
export function pictureBytes(name) {
  const size = PICTURE_SIZES[name] || 24;
  return readFileSync(join(ROOT, 'packaging', 'icons', 'hicolor', `${size}x${size}`, 'apps', 'mosslet.png'));
}

// The fixture pages on http://127.0.0.2:<port>/: tests/extension/fixtures/*.html, every
// picture under any /images/ or /img/ folder, /private/*.png only with the cookie
// session=yes (a picture behind a login), /big/<bytes>.html a long article.
export async function startPages(host = PAGES_HOST) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    requests.push({ path: url.pathname, cookie: req.headers.cookie || '' });
    const name = url.pathname.split('/').pop();
    if (/\/(images|img)\/[^/]+\.(png|jpg)$/.test(url.pathname)) {
      res.writeHead(200, { 'Content-Type': 'image/png' });
      res.end(pictureBytes(name));
      return;
    }
    if (url.pathname.startsWith('/private/')) {
      if (!/(^|;\s*)session=yes/.test(req.headers.cookie || '')) { res.writeHead(403); res.end(); return; }
      res.writeHead(200, { 'Content-Type': 'image/png' });
      res.end(pictureBytes('private.png'));
      return;
    }
    const big = /^\/big\/(\d+)\.html$/.exec(url.pathname);
    if (big) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(bigArticle(Number(big[1]), { picture: '/images/chart-400.png' }));
      return;
    }
    const file = join(FIXTURES, name || 'index.html');
    if (/^[\w.-]+\.html$/.test(name) && existsSync(file)) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(readFileSync(file));
      return;
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
  });
  await new Promise((resolve) => server.listen(0, host, resolve));
  const base = `http://${host}:${server.address().port}`;
  return {
    base,
    requests,
    url: (path) => `${base}${path}`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

// Chromium with the extension loaded on the profile userDataDir.
export async function launchWithExtension(userDataDir, dir) {
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', `--disable-extensions-except=${dir}`, `--load-extension=${dir}`,
    ],
  });
  return context;
}

// The extension's service worker (waits for it to start).
export async function extensionWorker(context) {
  let [worker] = context.serviceWorkers().filter((w) => w.url().startsWith('chrome-extension://'));
  if (!worker) worker = await context.waitForEvent('serviceworker', { predicate: (w) => w.url().startsWith('chrome-extension://'), timeout: 15000 });
  return worker;
}

export function extensionId(worker) {
  return new URL(worker.url()).host;
}

// A fresh profile folder, removed by the returned function.
export function tempProfile() {
  const dir = mkdtempSync(join(tmpdir(), 'mosslet-extension-profile-'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// The tab id of the page at url, as the extension sees it.
export async function tabIdOf(worker, url) {
  return worker.evaluate(async (u) => {
    const tabs = await chrome.tabs.query({});
    const tab = tabs.find((t) => t.url === u);
    return tab ? tab.id : null;
  }, url);
}

export async function setService(worker, serviceUrl, token = '') {
  await worker.evaluate(([u, tk]) => chrome.storage.local.set({ serviceUrl: u, token: tk }), [serviceUrl, token]);
}

export async function clip(worker, request) {
  return worker.evaluate((r) => globalThis.clip(r), request);
}

export async function outbox(worker) {
  return worker.evaluate(async () => (await chrome.storage.local.get('outbox')).outbox || []);
}

export async function badgeText(worker) {
  return worker.evaluate(() => chrome.action.getBadgeText({}));
}

// Selects the text of the elements matched by startSelector .. endSelector (inclusive).
export async function selectBetween(page, startSelector, endSelector = startSelector) {
  await page.evaluate(([a, b]) => {
    const range = document.createRange();
    range.setStartBefore(document.querySelector(a));
    range.setEndAfter(document.querySelector(b));
    const selection = getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }, [startSelector, endSelector]);
}

// A note as the service gives it (GET /api/entry/<id>).
export async function readNote(service, id) {
  const res = await fetch(service.url(`/api/entry/${id}`));
  if (res.status !== 200) return null;
  const body = await res.json();
  return body.entry || body;
}

// A port nothing listens on: bound once by the system and closed again.
export async function closedPort() {
  const server = http.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}
