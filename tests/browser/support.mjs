// Fixtures of the browser tests: `build/mosslet serve` on a temporary base directory and a
// loopback port the system chooses, Debian's Chromium driven by playwright-core, notes written straight
// into the note log before the service starts, and a loopback chat-completions provider.
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BINARY = process.env.MOSSLET_BINARY || join(ROOT, 'build', 'mosslet');
export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
export const ARTIFACTS = join(ROOT, 'build', 'browser-tests');

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

// Polls fn until it returns a truthy value; throws after timeoutMs.
export async function waitFor(fn, { timeoutMs = 10000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}

// The port named by the banner's line "  🌐 Server: http://{host}:{port}" in its
// output so far (it is started with --port 0, so the system chooses); 0 before that line.
export function listeningPort(output) {
  const match = /^  🌐 Server: http:\/\/.*:(\d+)\n/m.exec(output);
  return match ? Number(match[1]) : 0;
}

// A note record line as the service writes it (keys in their fixed order).
export function noteRecord(fields) {
  const created = fields.created_at ?? 1700000000;
  return {
    type: fields.type ?? 'create',
    id: fields.id ?? randomUUID(),
    created_at: created,
    updated_at: fields.updated_at ?? created,
    title: fields.title ?? '',
    source: fields.source ?? [],
    content: fields.content ?? '',
    deleted: fields.deleted ?? false,
    ai_summary: fields.ai_summary ?? '',
    content_type: fields.content_type ?? '',
    origin_url: fields.origin_url ?? '',
  };
}

// `mosslet serve --port 0` on baseDir, the one way the tests and benchmarks start the
// service: waits for the banner's port and an answered /health (timeoutMs), and throws
// with everything it printed when it ends first. home: its HOME (and XDG_CONFIG_HOME
// beneath it). stop() ends it with SIGTERM and waits; it leaves the folders alone.
export async function spawnService({ binary = BINARY, baseDir, home, env = {}, timeoutMs = 15000 }) {
  if (!existsSync(binary)) throw new Error(`${binary} is missing: build it first`);
  const output = [];
  const child = spawn(binary, ['serve', '--base-dir', baseDir, '--host', '127.0.0.1', '--port', '0'], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), MOSSLET_BASE_DIR: baseDir, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout.on('data', (chunk) => output.push(chunk.toString()));
  child.stderr.on('data', (chunk) => output.push(chunk.toString()));
  const exited = new Promise((resolve) => child.on('exit', resolve));

  let port = 0;
  const url = (path) => `http://127.0.0.1:${port}${path}`;
  await waitFor(async () => {
    if (child.exitCode !== null) throw new Error(`mosslet serve exited early:\n${output.join('')}`);
    port = port || listeningPort(output.join(''));
    if (!port) return false;
    try {
      const res = await fetch(url('/health'));
      return res.ok;
    } catch (err) {
      return false;
    }
  }, { timeoutMs, what: 'the service to answer /health' });

  return {
    port,
    url,
    child,
    output: () => output.join(''),
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

// `mosslet serve` on a fresh base directory. notes: records for the note log, written
// before the start. env: extra environment (HOME always points into the temp directory).
// prepare(dataDir): runs after the note log is written, before the start (more lines, pictures).
export async function startService({ notes = [], env = {}, prepare = null } = {}) {
  const temp = mkdtempSync(join(tmpdir(), 'mosslet-browser-'));
  const baseDir = join(temp, 'base');
  const dataDir = join(baseDir, 'data');
  mkdirSync(dataDir, { recursive: true });
  const records = notes.map(noteRecord);
  writeFileSync(join(dataDir, 'mosslet.jsonl'), records.map((r) => `${JSON.stringify(r)}\n`).join(''));
  if (prepare) prepare(dataDir);

  const service = await spawnService({ baseDir, home: temp, env });
  return {
    port: service.port,
    baseDir,
    dataDir,
    imagesDir: join(dataDir, 'mosslet'),
    records,
    url: service.url,
    output: service.output,
    // The note log's records, in file order.
    readLog: () => readFileSync(join(dataDir, 'mosslet.jsonl'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)),
    // The latest record of one note (the one with the highest updated_at).
    latest(id) {
      const mine = this.readLog().filter((r) => r.id === id);
      return mine.reduce((a, b) => (b.updated_at >= a.updated_at ? b : a), mine[0]);
    },
    async stop() {
      await service.stop();
      rmSync(temp, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

// A new page that fails the test on any script error or console error of the page.
export async function openPage(context, url, { allowConsoleErrors = false } = {}) {
  const page = await context.newPage();
  watchPage(page, { allowConsoleErrors });
  if (url) await page.goto(url);
  return page;
}

export function watchPage(page, { allowConsoleErrors = false } = {}) {
  page.pageErrors = [];
  page.on('pageerror', (err) => page.pageErrors.push(String(err)));
  if (!allowConsoleErrors) {
    page.on('console', (msg) => {
      if (msg.type() === 'error') page.pageErrors.push(`console: ${msg.text()}`);
    });
  }
  return page;
}

// A loopback chat-completions provider that remembers what it was sent and answers with
// `summary`, or with what its `respond(request)` gives: { status, body, delayMs }.
export async function startFakeProvider(summary) {
  const requests = [];
  const fake = { baseUrl: '', requests, respond: null };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      const received = { method: req.method, url: req.url, headers: req.headers, body: body ? JSON.parse(body) : null };
      requests.push(received);
      const planned = (fake.respond && fake.respond(received)) || {};
      const answer = planned.body ?? { choices: [{ message: { role: 'assistant', content: summary } }] };
      setTimeout(() => {
        res.writeHead(planned.status ?? 200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(answer));
      }, planned.delayMs ?? 0);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  fake.baseUrl = `http://127.0.0.1:${server.address().port}`;
  fake.close = () => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  });
  return fake;
}

// A PNG of the given size drawn in the page (a gradient, so it is not trivially small).
export async function makePngInPage(page, width, height) {
  return page.evaluate(async ([w, h]) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d');
    const gradient = ctx.createLinearGradient(0, 0, w, h);
    gradient.addColorStop(0, '#2f7d4f');
    gradient.addColorStop(1, '#9ecbff');
    ctx.fillStyle = gradient;
    ctx.fillRect(0, 0, w, h);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  }, [width, height]);
}
