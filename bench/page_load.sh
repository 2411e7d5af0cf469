#!/bin/sh
# Builds the service and the note-log generator, then runs the browser benchmark
# (bench/page_load.mjs) on generated note logs of 1 MiB and 60 MiB in Debian's headless
# Chromium (MOSSLET_BENCH_SIZES overrides the sizes). Extra arguments go to the benchmark,
# e.g. --runs 11.
set -eu
cd "$(dirname "$0")/.."
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja >/dev/null
ninja -C build mosslet mosslet-service capture_query_bench >/dev/null
[ -d node_modules/playwright-core ] || npm ci --no-audit --no-fund --loglevel=error >/dev/null
if [ ! -f static/vendor/markdown-it/markdown-it.min.js ] || [ ! -f static/vendor/highlight.js/highlight.js ]; then
  node cmake/vendor-static.js
fi
exec node bench/page_load.mjs "$@"
