// page_load.mjs: the preview page as a browser sees it, in Debian's headless Chromium driven
// by playwright-core, against `mosslet serve` on the benchmark's generated note logs.
//
//   node bench/page_load.mjs [--sizes "1 60"] [--runs N] [--fetches N] [--binary PATH]
//                            [--generator PATH] [--keep] [--trace]
//
// (bench/page_load.sh builds what it needs and runs this.) For each size a note log is made by
// capture_query_bench --generate-only (the same generator, the same seed), the service is
// started on it, and one Chromium with a fresh profile measures, --runs times each (medians
// printed, with the fastest and slowest):
//   - floor: a trivial one-element page from a loopback server, cache cleared: from the start
//     of the navigation to the first frame drawn with the element in the page;
//   - cold: /preview with the cache cleared, from the start of the navigation to the first
//     frame drawn with the first card's body rendered; also when the first /api/entries
//     request started and the bytes transferred (navigation and every resource);
//   - warm: a reload of the same tab, to the first frame with a rendered card; bytes;
//   - scroll: /api/entries?page=N&limit=20, as the page's script would fetch it (the
//     browser's own Accept-Encoding), p50 and p99 over --fetches requests;
//   - search: /api/entries?page=1&limit=20&q=... (a common, a rare and a Chinese term), each
//     asked afresh; and the next pages of the common term's search (from the matches the
//     service keeps);
//   - fetch floor: the same fetch loop for a 15-byte JSON answer from the trivial server,
//     what any fetch costs this browser at least;
//   - then the same loads (page clock only) and fetches in a second Chromium whose network
//     DevTools does not watch (startBareChromium): what a user's browser does.
// With --trace each cold load is also traced, and the page's main thread is accounted for
// from the start of the navigation to the first card's frame: time busy in all, and how
// much of it went to script, style, layout, paint and HTML parsing (self time, medians):
// where the time to the first card goes. On a busy machine these grow too (a slice that
// loses the processor counts the wait), if less than the wall clock.
// Tracing slows the loads it watches: compare the times of a --trace run only with another.
// Page timings are on the page's own clock, from the start of its navigation: the moment
// the element appears is noted by a mutation observer installed before any page script, and
// the frame after it by requestAnimationFrame. (The driver's own wait polls at growing
// intervals, up to half a second, so its wall clock would measure its polling.) Fetch timings
// are wall-clock as the page's script sees them: compression, transfer and decoding included.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { spawnService } from '../tests/browser/support.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // The browser's own omnibox popup is a web page too: a headless Chromium still loads it (and
  // its AI-mode variant) at start and with new tabs, in a renderer of its own, competing for
  // this machine's two cores with the page being timed. Nothing of it is ever shown here.
  '--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup,WebUIOmniboxFullPopup',
];
const FIRST_CARD = '.entry[data-id] .entry-content[data-rendered="1"]';
const SEARCHES = ['Design', 'p/4242', '笔记 索引'];

function parseArgs(argv) {
  const opt = {
    sizes: (process.env.MOSSLET_BENCH_SIZES || '1 60').split(/\s+/).filter(Boolean).map(Number),
    runs: 7,
    fetches: 40,
    binary: join(ROOT, 'build', 'mosslet'),
    generator: join(ROOT, 'build', 'bench', 'capture_query_bench'),
    keep: false,
    trace: false,
  };
  for (let i = 2; i < argv.length; i += 1) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`missing value for ${a}`);
      i += 1;
      return argv[i];
    };
    if (a === '--sizes') opt.sizes = value().split(/\s+/).filter(Boolean).map(Number);
    else if (a === '--runs') opt.runs = Number(value());
    else if (a === '--fetches') opt.fetches = Number(value());
    else if (a === '--binary') opt.binary = value();
    else if (a === '--generator') opt.generator = value();
    else if (a === '--keep') opt.keep = true;
    else if (a === '--trace') opt.trace = true;
    else {
      console.error('usage: page_load.mjs [--sizes "1 60"] [--runs N] [--fetches N] [--binary PATH] [--generator PATH] [--keep] [--trace]');
      process.exit(2);
    }
  }
  if (!(opt.runs > 0) || !(opt.fetches > 0) || opt.sizes.some((s) => !(s >= 0))) {
    console.error('--runs and --fetches must be positive, sizes non-negative');
    process.exit(2);
  }
  return opt;
}

function percentile(values, p) {
  const sorted = values.filter((v) => !Number.isNaN(v)).sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const i = Math.max(0, Math.ceil((p / 100) * sorted.length) - 1);
  return sorted[Math.min(i, sorted.length - 1)];
}

const median = (values) => percentile(values, 50);

async function startService(binary, temp) {
  const service = await spawnService({ binary, baseDir: join(temp, 'base'), home: temp, timeoutMs: 120000 });
  return { origin: `http://127.0.0.1:${service.port}`, stop: () => service.stop() };
}

// A loopback server with one page of one element: what any page costs at least.
async function startFloorServer() {
  const body = '<!DOCTYPE html><html><head><meta charset="utf-8"><title>floor</title></head><body>'
    + '<div class="entry" data-id="floor"><div class="entry-content" data-rendered="1">floor</div></div>'
    + '</body></html>';
  const json = '{"status":"ok"}';
  const server = http.createServer((req, res) => {
    const [type, text] = req.url.startsWith('/floor.json')
      ? ['application/json', json] : ['text/html; charset=utf-8', body];
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

// Bytes on the wire for the current document and everything it loaded, and when the first
// entry-list request started (ms on the page's clock; -1 when there was none).
function transferInPage() {
  const nav = performance.getEntriesByType('navigation')[0];
  const resources = performance.getEntriesByType('resource');
  let bytes = nav ? nav.transferSize : 0;
  for (const r of resources) bytes += r.transferSize;
  const list = resources.find((r) => r.name.includes('/api/entries'));
  return { bytes, listStart: list ? list.startTime : -1, resources: resources.length };
}

const pageTransfer = (page) => page.evaluate(transferInPage);

// Installed in every page before its own scripts: when the first rendered card is there,
// waits for the next frame to be drawn and reports the time (page clock) on the console and
// in globalThis.firstCardDrawn.
function noteFirstCard(selector) {
  let seen = false;
  const check = () => {
    if (seen || !document.querySelector(selector)) return;
    seen = true;
    // The first task after the frame is drawn; at the highest priority, so that tasks the
    // page queued meanwhile (the rest of the list) do not go first.
    const report = () => {
      // The mark lets a trace of the load find the same moment.
      performance.mark('first-card-drawn');
      globalThis.firstCardDrawn = performance.now();
      console.debug(`first-card-drawn ${globalThis.firstCardDrawn}`);
    };
    requestAnimationFrame(() => {
      if (globalThis.scheduler?.postTask) scheduler.postTask(report, { priority: 'user-blocking' });
      else setTimeout(report, 0);
    });
  };
  new MutationObserver(check).observe(document, {
    subtree: true, childList: true, attributes: true, attributeFilter: ['data-rendered'],
  });
}

// From the start of a navigation (goto or reload) to the first frame with a rendered card.
// The page reports it on its console, so the driver puts no script of its own into the page
// while it loads.
// Two clocks: the driver's, from the navigation call to the report's arrival (what the
// trivial page's 0.3 s were first measured with), and the page's own, from the start of its
// navigation.
async function timeNavigation(page, navigate) {
  let arrived = 0;
  const drawn = page.waitForEvent('console', {
    predicate: (message) => {
      if (!message.text().startsWith('first-card-drawn ')) return false;
      arrived = performance.now();
      return true;
    },
    timeout: 60000,
  });
  const t0 = performance.now();
  await navigate();
  const pageMs = Number((await drawn).text().split(' ')[1]);
  const ms = arrived - t0;
  // Let the late loads (lazy scripts, icons) finish before counting bytes.
  await page.waitForLoadState('networkidle').catch(() => {});
  return { ms, pageMs, ...(await pageTransfer(page)) };
}

const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink.user_timing', 'loading'];
// Trace event names by the kind of work they stand for; the rest of a busy main thread
// (tasks of the loader, the scheduler, garbage collection) counts as "other".
const WORK_KINDS = {
  script: ['EvaluateScript', 'v8.compile', 'v8.compileModule', 'v8.evaluateModule', 'FunctionCall', 'TimerFire',
    'RunMicrotasks', 'EventDispatch', 'FireAnimationFrame', 'v8.run', 'V8.GCScavenger', 'MajorGC', 'MinorGC'],
  style: ['UpdateLayoutTree', 'ParseAuthorStyleSheet'],
  layout: ['Layout'],
  paint: ['PrePaint', 'Paint', 'Layerize', 'Commit', 'UpdateLayer', 'PaintImage', 'Decode Image'],
  parse: ['ParseHTML'],
};

async function readTrace(cdp) {
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  const { stream } = await complete;
  const chunks = [];
  for (;;) {
    const { data, eof, base64Encoded } = await cdp.send('IO.read', { handle: stream, size: 1 << 20 });
    chunks.push(base64Encoded ? Buffer.from(data, 'base64').toString('utf8') : data);
    if (eof) break;
  }
  await cdp.send('IO.close', { handle: stream });
  const parsed = JSON.parse(chunks.join(''));
  return Array.isArray(parsed) ? parsed : parsed.traceEvents;
}

// The page's main thread from the start of its navigation to the first card's frame: busy
// time (its top-level tasks) and the self time of each kind of work. null when the trace
// lacks either end.
function mainThreadWork(events, url) {
  const start = events.find((e) => e.name === 'navigationStart' && e.args?.data?.documentLoaderURL === url);
  if (!start) return null;
  const end = events.find((e) => e.name === 'first-card-drawn' && e.pid === start.pid && e.ts >= start.ts);
  if (!end) return null;
  const slices = events
    .filter((e) => e.ph === 'X' && e.pid === start.pid && e.tid === start.tid && e.ts >= start.ts && e.ts <= end.ts)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const kindOf = new Map();
  for (const [kind, names] of Object.entries(WORK_KINDS)) for (const name of names) kindOf.set(name, kind);
  const work = { busy: 0, script: 0, style: 0, layout: 0, paint: 0, parse: 0 };
  // Self time: each slice's duration less that of the slices directly inside it.
  const stack = [];
  const close = (slice) => {
    const kind = kindOf.get(slice.name);
    if (kind) work[kind] += slice.self;
    else if (stack.length > 0) stack[stack.length - 1].self += slice.self;  // counted with its parent
  };
  for (const e of slices) {
    while (stack.length > 0 && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= e.ts) close(stack.pop());
    const parent = stack[stack.length - 1];
    if (parent) parent.self -= e.dur;
    else if (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask') work.busy += e.dur;
    stack.push({ ts: e.ts, dur: e.dur, name: e.name, self: e.dur });
  }
  while (stack.length > 0) close(stack.pop());
  for (const key of Object.keys(work)) work[key] /= 1000;
  return work;
}

async function coldPage(context, url, trace = false) {
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.clearBrowserCache');
  if (trace) {
    await cdp.send('Tracing.start', {
      transferMode: 'ReturnAsStream',
      traceConfig: { includedCategories: TRACE_CATEGORIES, excludedCategories: ['*'] },
    });
  }
  const result = await timeNavigation(page, () => page.goto(url, { waitUntil: 'commit' }));
  if (trace) result.work = mainThreadWork(await readTrace(cdp), url);
  await cdp.detach();
  return { page, result };
}

// Each URL fetched in turn by a page, as its own script would; wall-clock ms per answer
// (body read), the browser's own timing of each request (its Resource Timing entry: from the
// fetch's start to the answer's last byte, before the script is told) and the content
// encodings seen. Runs in the page: it is passed as source text, so it uses nothing outside.
async function fetchLoop(list) {
  const times = [];
  const browserTimes = [];
  const encodings = new Set();
  for (const u of list) {
    const t = performance.now();
    const res = await fetch(u, { cache: 'no-store' });
    await res.arrayBuffer();
    times.push(performance.now() - t);
    if (!res.ok) throw new Error(`${u}: ${res.status}`);
    const entries = performance.getEntriesByName(new URL(u, location.href).href);
    const entry = entries[entries.length - 1];
    browserTimes.push(entry ? entry.duration : NaN);  // NaN: no timing entry (not counted)
    encodings.add(entry && entry.encodedBodySize !== entry.decodedBodySize ? 'compressed' : 'identity');
  }
  performance.clearResourceTimings();
  return { times, browserTimes, encodings: [...encodings] };
}

const timeFetches = (page, urls) => page.evaluate(fetchLoop, urls);

// A browser no debugger watches the network of. Playwright turns on the DevTools network
// domain in every page it drives, and the browser then reports each request and each answer's
// bytes to it as they arrive: here that added over a millisecond to every fetch, more for
// larger answers, and to every resource of a page load, which no user's browser pays. So a
// second Chromium (same binary, same switches, a profile of its own) is started with a bare
// DevTools pipe, and its network domain is never turned on: pages are opened and navigated,
// scripts run in them and the cache cleared, nothing more.
async function startBareChromium(temp) {
  const profile = mkdtempSync(join(temp, 'unwatched-profile-'));
  const child = spawn(process.env.CHROMIUM || '/usr/bin/chromium',
    [...CHROMIUM_ARGS, '--remote-debugging-pipe', `--user-data-dir=${profile}`, 'about:blank'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const waiting = new Map();
  let nextId = 1;
  let pending = '';
  child.stdio[4].on('data', (chunk) => {
    pending += chunk.toString();
    for (let end; (end = pending.indexOf('\0')) >= 0;) {
      const message = JSON.parse(pending.slice(0, end));
      pending = pending.slice(end + 1);
      const w = message.id !== undefined && waiting.get(message.id);
      if (!w) continue;
      waiting.delete(message.id);
      if (message.error) w.reject(new Error(`${w.method}: ${message.error.message}`));
      else w.resolve(message.result);
    }
  });
  const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
    const id = nextId;
    nextId += 1;
    waiting.set(id, { resolve, reject, method });
    child.stdio[3].write(`${JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) })}\0`);
  });
  const evaluate = async (sessionId, expression) => {
    const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
    if (r.exceptionDetails) throw new Error(`in the page: ${r.exceptionDetails.exception?.description || r.exceptionDetails.text}`);
    return r.result.value;
  };
  // Polls the page until `expression` gives a value other than null; the page may be
  // between two documents meanwhile.
  const waitFor = async (sessionId, expression, what) => {
    const deadline = Date.now() + 60000;
    for (;;) {
      const value = await evaluate(sessionId, expression).catch(() => null);
      if (value !== null && value !== undefined) return value;
      if (Date.now() > deadline) throw new Error(`${what}: not within 60 s`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  };
  const open = async () => {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    // Scripts given for new documents run only with the page domain on.
    await send('Page.enable', {}, sessionId);
    return { targetId, sessionId };
  };
  return {
    // pageUrl loaded afresh with the cache cleared and, unless coldOnly, then reloaded: first
    // card on the page's clock each time (as noteFirstCard reports it), the bytes, and the tab.
    async load(pageUrl, coldOnly = false) {
      const tab = await open();
      await send('Page.addScriptToEvaluateOnNewDocument',
        { source: `(${noteFirstCard})(${JSON.stringify(FIRST_CARD)})` }, tab.sessionId);
      await send('Network.clearBrowserCache', {}, tab.sessionId);
      const drawn = 'globalThis.firstCardDrawn ?? null';
      await send('Page.navigate', { url: pageUrl }, tab.sessionId);
      const cold = await waitFor(tab.sessionId, drawn, pageUrl);
      if (coldOnly) return { cold, tab };
      // The late loads (lazy scripts, icons) are let finish before the bytes are counted.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const coldBytes = (await evaluate(tab.sessionId, `(${transferInPage})()`)).bytes;
      await evaluate(tab.sessionId, 'globalThis.firstCardDrawn = undefined');
      await send('Page.reload', {}, tab.sessionId);
      const warm = await waitFor(tab.sessionId, drawn, `${pageUrl} reloaded`);
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const warmBytes = (await evaluate(tab.sessionId, `(${transferInPage})()`)).bytes;
      return { cold, warm, coldBytes, warmBytes, tab };
    },
    async close(tab) {
      await send('Target.closeTarget', { targetId: tab.targetId });
    },
    // fetchLoop run in pageUrl's page, once it has loaded and settled.
    async fetchLoop(pageUrl, urls) {
      const tab = await open();
      await send('Page.navigate', { url: pageUrl }, tab.sessionId);
      await waitFor(tab.sessionId, `document.readyState === 'complete' && location.href === ${JSON.stringify(pageUrl)} || null`, pageUrl);
      // What the page does once loaded (its first cards, the filter choices) is let finish.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const result = await evaluate(tab.sessionId, `(${fetchLoop})(${JSON.stringify(urls)})`);
      await this.close(tab);
      return result;
    },
    async stop() {
      await Promise.race([send('Browser.close').catch(() => {}), exited]);
      const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(killer);
      // Its helper processes may still be writing to the profile for a moment.
      rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

function fmt(ms) {
  return ms >= 100 ? ms.toFixed(0) : ms.toFixed(1);
}

function spread(values) {
  return `${fmt(median(values))} (${fmt(Math.min(...values))}–${fmt(Math.max(...values))})`;
}

async function benchSize(opt, context, floor, size) {
  const temp = mkdtempSync(join(tmpdir(), 'mosslet-page-bench-'));
  try {
    const dataDir = join(temp, 'base', 'data');
    mkdirSync(join(dataDir, 'mosslet'), { recursive: true });
    const gen = spawnSync(opt.generator, ['--size-mib', String(size), '--generate-only', join(dataDir, 'mosslet.jsonl')],
      { encoding: 'utf8' });
    if (gen.status !== 0) throw new Error(`generator failed: ${gen.stderr}`);
    console.log(`== ${size} MiB note log: ${gen.stdout.trim().replace(/^note log: /, '')}`);
    const service = await startService(opt.binary, temp);
    try {
      const url = `${service.origin}/preview`;
      // One untimed load, so the service's first-use work is not in the figures.
      (await coldPage(context, url)).page.close();

      const floorMs = [];
      const cold = [];
      const warm = [];
      let lastPage = null;
      for (let i = 0; i < opt.runs; i += 1) {
        const f = await coldPage(context, floor.url);
        floorMs.push(f.result);
        await f.page.close();
        const c = await coldPage(context, url, opt.trace);
        cold.push(c.result);
        warm.push(await timeNavigation(c.page, () => c.page.reload({ waitUntil: 'commit' })));
        if (lastPage) await lastPage.close();
        lastPage = c.page;
      }
      const scrollUrls = [];
      for (let i = 0; i < opt.fetches; i += 1) scrollUrls.push(`/api/entries?page=${2 + i}&limit=20`);
      // Each search is asked afresh: blanks after the terms change no answer but make it a
      // new query for the service, which keeps the matches of its last few. The next pages of
      // one search come from those kept matches, and are timed apart.
      const searchUrls = [];
      for (let i = 0; i < opt.fetches; i += 1) {
        const blanks = ' '.repeat(1 + (i % 8));
        searchUrls.push(`/api/entries?page=1&limit=20&q=${encodeURIComponent(SEARCHES[i % SEARCHES.length] + blanks)}`);
      }
      const searchPageUrls = [];
      for (let i = 0; i < opt.fetches; i += 1) {
        searchPageUrls.push(`/api/entries?page=${2 + (i % 40)}&limit=20&q=${encodeURIComponent(SEARCHES[0])}`);
      }
      const scroll = await timeFetches(lastPage, scrollUrls);
      const search = await timeFetches(lastPage, searchUrls);
      const searchPages = await timeFetches(lastPage, searchPageUrls);
      await lastPage.close();
      const floorPage = (await coldPage(context, floor.url)).page;
      const floorUrls = Array.from({ length: opt.fetches }, (_, i) => `/floor.json?${i}`);
      const fetchFloor = await timeFetches(floorPage, floorUrls);
      await floorPage.close();
      // The same again in a browser whose network no debugger watches.
      const bare = await startBareChromium(temp);
      const uFloor = [];
      const uPreview = [];
      let uScroll;
      let uSearch;
      let uSearchPages;
      let uFetchFloor;
      try {
        await bare.close((await bare.load(url)).tab);  // untimed, as above
        for (let i = 0; i < opt.runs; i += 1) {
          const f = await bare.load(floor.url, true);
          uFloor.push(f.cold);
          await bare.close(f.tab);
          const p = await bare.load(url);
          uPreview.push(p);
          await bare.close(p.tab);
        }
        uScroll = await bare.fetchLoop(url, scrollUrls);
        uSearch = await bare.fetchLoop(url, searchUrls);
        uSearchPages = await bare.fetchLoop(url, searchPageUrls);
        uFetchFloor = await bare.fetchLoop(floor.url, floorUrls);
      } finally {
        await bare.stop();
      }

      const row = (label, runs) => {
        const ms = runs.map((r) => r.ms);
        const pageMs = runs.map((r) => r.pageMs);
        const ratio = (values, floorValues) => `${(median(values) / median(floorValues)).toFixed(1)} x floor`;
        const floorRuns = floorMs;
        console.log(`  ${label.padEnd(28)}${spread(ms)} ms${runs === floorRuns ? '' : `  = ${ratio(ms, floorRuns.map((r) => r.ms))}`}; `
          + `page clock ${spread(pageMs)} ms${runs === floorRuns ? '' : `  = ${ratio(pageMs, floorRuns.map((r) => r.pageMs))}`}`);
      };
      row('floor (trivial page, cold)', floorMs);
      row('first card, cold cache', cold);
      row('first card, warm reload', warm);
      const traced = cold.map((r) => r.work).filter(Boolean);
      if (opt.trace) {
        const part = (key) => `${key} ${fmt(median(traced.map((w) => w[key])))}`;
        console.log(traced.length === 0 ? '  main thread to first card   (no trace had both ends)'
          : `  main thread to first card   busy ${fmt(median(traced.map((w) => w.busy)))} ms: `
            + `${['script', 'style', 'layout', 'paint', 'parse'].map(part).join(', ')} (self time, ${traced.length} cold loads)`);
      }
      // The preview without filters carries its first page: then there is no such request.
      const listStart = (runs) => (runs.every((r) => r.listStart < 0) ? 'none, carried by the page,'
        : `${fmt(median(runs.filter((r) => r.listStart >= 0).map((r) => r.listStart)))} ms`);
      console.log(`  first list request starts at  ${listStart(cold)} cold; ${listStart(warm)} warm`);
      console.log(`  bytes transferred             ${median(cold.map((r) => r.bytes))} cold (${cold[0].resources} resources), `
        + `${median(warm.map((r) => r.bytes))} warm`);
      const fetchRow = (label, result, tail = '') => console.log(`  ${label.padEnd(30)}p50 ${fmt(percentile(result.times, 50))} ms, `
        + `p99 ${fmt(percentile(result.times, 99))} ms; browser's timing p50 ${fmt(percentile(result.browserTimes, 50))} ms, `
        + `p99 ${fmt(percentile(result.browserTimes, 99))} ms${tail}`);
      fetchRow('scroll page (limit=20)', scroll, ` [${scroll.encodings.join(', ')}]`);
      fetchRow('search (limit=20)', search, ` [${search.encodings.join(', ')}]`);
      // Each term apart (the browser's timing): a common word, a term with a separator, which
      // the word index cannot look up, and two Han terms.
      console.log(`    by term, browser's timing p50: ${SEARCHES.map((term, k) => {
        const own = search.browserTimes.filter((_, i) => i % SEARCHES.length === k);
        return `${term} ${fmt(percentile(own, 50))} ms`;
      }).join(', ')}`);
      fetchRow(`search's next pages`, searchPages, ` [${searchPages.encodings.join(', ')}]`);
      fetchRow('fetch floor (15 bytes)', fetchFloor);
      console.log('  the same, in a browser whose network DevTools does not watch (a second Chromium), page clock:');
      const uRatio = (values) => `${(median(values) / median(uFloor)).toFixed(1)} x floor`;
      console.log(`  ${'floor (trivial page, cold)'.padEnd(28)}${spread(uFloor)} ms`);
      console.log(`  ${'first card, cold cache'.padEnd(28)}${spread(uPreview.map((r) => r.cold))} ms  = ${uRatio(uPreview.map((r) => r.cold))}`);
      console.log(`  ${'first card, warm reload'.padEnd(28)}${spread(uPreview.map((r) => r.warm))} ms  = ${uRatio(uPreview.map((r) => r.warm))}`);
      console.log(`  bytes transferred             ${median(uPreview.map((r) => r.coldBytes))} cold, ${median(uPreview.map((r) => r.warmBytes))} warm`);
      fetchRow('scroll page (limit=20)', uScroll, ` [${uScroll.encodings.join(', ')}]`);
      fetchRow('search (limit=20)', uSearch, ` [${uSearch.encodings.join(', ')}]`);
      fetchRow(`search's next pages`, uSearchPages, ` [${uSearchPages.encodings.join(', ')}]`);
      fetchRow('fetch floor (15 bytes)', uFetchFloor);
    } finally {
      await service.stop();
    }
  } finally {
    if (opt.keep) console.log(`  kept ${temp}`);
    else rmSync(temp, { recursive: true, force: true });
  }
}

async function main() {
  const opt = parseArgs(process.argv);
  const profile = mkdtempSync(join(tmpdir(), 'mosslet-page-bench-profile-'));
  const floor = await startFloorServer();
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  await context.addInitScript(noteFirstCard, FIRST_CARD);
  try {
    console.log(`Chromium ${context.browser() ? context.browser().version() : ''}, ${opt.runs} runs per figure `
      + '(median, fastest–slowest), fresh profile, cache cleared before every cold load');
    for (const size of opt.sizes) await benchSize(opt, context, floor, size);
  } finally {
    await context.close();
    await floor.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
