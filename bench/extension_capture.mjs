// Capture benchmark of the browser extension: headless Chromium (Debian's /usr/bin/chromium,
// playwright-core) with the test build loaded, `build/mosslet serve` on a temporary base
// directory, pages on 127.0.0.2. Times clip() in the background worker until it resolves
// with the note stored by the service ("sent"), and the longest task of the captured page's
// main thread during each capture (PerformanceObserver 'longtask': tasks over 50 ms).
//
//   node bench/extension_capture.mjs [--runs N]
//
// Prints p50 and the slowest of: a selection (a few paragraphs and a table of the blog
// fixture), an article of about 100 KB of HTML, and one of about 2 MB, each against its budget.
import { startService } from '../tests/browser/support.mjs';
import {
  buildExtension, startPages, launchWithExtension, extensionWorker, tempProfile, tabIdOf, setService, clip, selectBetween,
} from '../tests/extension/support.mjs';

const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const RUNS = runsAt >= 0 ? Number(args[runsAt + 1]) : 11;

// [name, page, prepare, request, runs, budget of p50 (ms)]
const CASES = [
  ['selection', '/posts/blog.html', (page) => selectBetween(page, 'article h2', 'article table'), { mode: 'selection' }, RUNS, 150],
  ['article ~100 KB', '/big/100000.html', null, { mode: 'article' }, RUNS, 400],
  ['article ~2 MB', '/big/2000000.html', null, { mode: 'article' }, Math.max(3, Math.ceil(RUNS / 3)), 2000],
];
const LONG_TASK_BUDGET = 100;

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length - 1) * p))];
}

async function main() {
  const dir = buildExtension('chromium-test');
  const pages = await startPages();
  const service = await startService();
  const profile = tempProfile();
  const context = await launchWithExtension(profile.dir, dir);
  // Every page watches its own main thread from its start.
  await context.addInitScript(() => {
    window.__longestTask = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longestTask = Math.max(window.__longestTask, entry.duration);
    }).observe({ type: 'longtask', buffered: true });
  });
  const rows = [];
  let failed = false;
  try {
    const worker = await extensionWorker(context);
    await setService(worker, service.url(''));
    const page = await context.newPage();
    for (const [name, path, prepare, request, runs, budget] of CASES) {
      await page.goto(pages.url(path));
      const bytes = await page.evaluate(() => document.documentElement.outerHTML.length);
      const tabId = await tabIdOf(worker, page.url());
      if (prepare) await prepare(page);
      // One capture first, not counted: the worker's and the offscreen document's first run.
      await clip(worker, { ...request, tabId });
      const times = [];
      let longest = 0;
      for (let i = 0; i < runs; i += 1) {
        await page.evaluate(() => { window.__longestTask = 0; });
        const started = performance.now();
        const result = await clip(worker, { ...request, tabId });
        times.push(performance.now() - started);
        if (result.status !== 'sent') throw new Error(`${name}: capture ${JSON.stringify(result)}`);
        // Long tasks are reported after they end; give the observer a frame.
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
        longest = Math.max(longest, await page.evaluate(() => window.__longestTask));
      }
      times.sort((a, b) => a - b);
      const p50 = percentile(times, 0.5);
      const ok = p50 <= budget && longest <= LONG_TASK_BUDGET;
      failed = failed || !ok;
      rows.push({ name, kb: Math.round(bytes / 1024), runs, p50, max: times[times.length - 1], budget, longest, ok });
    }
  } finally {
    await context.close();
    profile.remove();
    await service.stop();
    await pages.close();
  }
  console.log('capture            page HTML  runs   p50 ms   max ms   budget   longest page task');
  for (const r of rows) {
    console.log(`${r.name.padEnd(18)} ${`${r.kb} KB`.padStart(9)} ${String(r.runs).padStart(5)} ${r.p50.toFixed(0).padStart(8)} ${r.max.toFixed(0).padStart(8)} ${`${r.budget}`.padStart(8)}   ${r.longest ? `${r.longest.toFixed(0)} ms` : 'none over 50 ms'}${r.ok ? '' : '   OVER BUDGET'}`);
  }
  if (failed) process.exitCode = 1;
}

main().catch((err) => {
  console.error(`extension_capture: ${err.stack || err}`);
  process.exitCode = 1;
});
