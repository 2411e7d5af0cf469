#!/bin/sh
# Builds the service and the capture/query benchmark, then runs the benchmark on generated
# note logs of 5 MiB and 60 MiB (MOSSLET_BENCH_SIZES overrides the sizes). Extra arguments
# go to every run, e.g. --posts 200.
set -eu
cd "$(dirname "$0")/.."
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja >/dev/null
ninja -C build mosslet capture_query_bench >/dev/null
for size in ${MOSSLET_BENCH_SIZES:-0 5 20 60}; do
  echo "== ${size} MiB note log"
  build/bench/capture_query_bench --size-mib "$size" "$@"
done
