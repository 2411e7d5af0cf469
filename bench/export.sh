#!/bin/sh
# Builds the service and the export benchmark, then for each size (60 MiB;
# MOSSLET_BENCH_SIZES overrides) generates a note log with the capture benchmark's
# generator and measures export and restore on it (bench/export_bench.cc).
set -eu
cd "$(dirname "$0")/.."
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja >/dev/null
ninja -C build mosslet capture_query_bench export_bench >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in ${MOSSLET_BENCH_SIZES:-60}; do
  echo "== ${size} MiB note log"
  build/bench/capture_query_bench --size-mib "$size" --generate-only "$tmp/mosslet.jsonl" >/dev/null
  build/bench/export_bench --log "$tmp/mosslet.jsonl" "$@"
done
