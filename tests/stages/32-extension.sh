#!/usr/bin/env bash
# Browser extension tests: `web-ext lint` of the Firefox build, then every capture mode, the
# outbox across a stopped service and a restarted browser, and a refused capture in
# headless Chromium (Debian's /usr/bin/chromium driven by playwright-core), and a selection
# captured end to end in Debian's firefox-esr (driven by puppeteer-core over WebDriver
# BiDi), all against build/mosslet serve on temporary base directories and loopback ports
# the system chooses. The conversion's unit tests (tests/js/extension-*.test.mjs) run in
# 30-browser. Needs build/ ready (its browser_extension step made build/extension/) and
# `npm ci` done (scripts/setup.sh test does both steps' installs).
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ ! -x build/mosslet ]; then
  echo "build/mosslet is missing: build first" >&2
  exit 1
fi
if [ ! -d node_modules/web-ext ] || [ ! -d node_modules/puppeteer-core ] || [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
fi
node extension/build.mjs --out build/extension

status=0
echo "web-ext lint build/extension/firefox"
node_modules/.bin/web-ext lint --source-dir build/extension/firefox --no-input --no-config-discovery || status=1
node --test --test-concurrency=1 tests/extension/*.test.mjs || status=1
exit "$status"
