#!/usr/bin/env bash
# Browser tests: the preview, write and edit pages and the paste script in headless
# Chromium (Debian's /usr/bin/chromium driven by playwright-core) against build/mosslet
# serve on temporary base directories and loopback ports the system chooses (--port 0);
# and the page modules that need no browser, in node alone (tests/js/). Needs build/ ready
# and `npm ci` done (scripts/setup.sh test does both steps' installs).
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ ! -x build/mosslet ]; then
  echo "build/mosslet is missing: build first" >&2
  exit 1
fi
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
fi
# The served copies of the browser libraries (made by npm ci's postinstall step).
if [ ! -f static/vendor/markdown-it/markdown-it.min.js ] || [ ! -f static/vendor/highlight.js/highlight.js ]; then
  node cmake/vendor-static.js
fi

mkdir -p build/browser-tests
exec node --test --test-concurrency=1 tests/js/*.test.mjs tests/browser/*.test.mjs
