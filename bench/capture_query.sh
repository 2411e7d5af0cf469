#!/bin/sh
# Builds the service and the capture/query benchmark, then runs the benchmark on generated
# note logs of 5 MiB and 60 MiB (MOSSLET_BENCH_SIZES overrides the sizes). Extra arguments
# go to every run, e.g. --posts 200. MOSSLET_BENCH_BINARY names another build's `mosslet`
# to measure (its mosslet-service beside it), e.g. main's as the "before". Then the compaction
# of a 60 MiB log where half the records are updates (MOSSLET_BENCH_COMPACTION_SIZES overrides
# the sizes; empty skips it).
set -eu
cd "$(dirname "$0")/.."
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja >/dev/null
ninja -C build mosslet capture_query_bench >/dev/null
for size in ${MOSSLET_BENCH_SIZES:-0 5 20 60}; do
  echo "== ${size} MiB note log"
  if [ -n "${MOSSLET_BENCH_BINARY:-}" ]; then
    build/bench/capture_query_bench --size-mib "$size" --binary "$MOSSLET_BENCH_BINARY" "$@"
  else
    build/bench/capture_query_bench --size-mib "$size" "$@"
  fi
done
for size in ${MOSSLET_BENCH_COMPACTION_SIZES-60}; do
  echo "== compaction of a ${size} MiB note log, half of it updates"
  build/bench/capture_query_bench --size-mib "$size" --update-share 0.5 --compaction
done
